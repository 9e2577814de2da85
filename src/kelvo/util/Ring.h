#pragma once

#include <utility>

namespace libs::kelvo::util {

// Exchanges the places of two nodes of one circular doubly linked ring, whose
// links are the members `next` and `prev`. Neighbours swap in place; two
// nodes alone in a ring already stand in each other's place, so their links
// stay as they are.
template <typename Node>
void swapInRing(Node* a, Node* b, Node* Node::*next, Node* Node::*prev)
{
    if (a == b || (a->*next == b && b->*next == a))
        return;
    if (b->*next == a)
        std::swap(a, b);
    if (a->*next == b) {
        // ... p a b n ...  becomes  ... p b a n ...
        Node* p = a->*prev;
        Node* n = b->*next;
        p->*next = b;
        b->*prev = p;
        b->*next = a;
        a->*prev = b;
        a->*next = n;
        n->*prev = a;
        return;
    }
    Node* pa = a->*prev;
    Node* na = a->*next;
    Node* pb = b->*prev;
    Node* nb = b->*next;
    pa->*next = b;
    b->*prev = pa;
    b->*next = na;
    na->*prev = b;
    pb->*next = a;
    a->*prev = pb;
    a->*next = nb;
    nb->*prev = a;
}

} // namespace libs::kelvo::util
