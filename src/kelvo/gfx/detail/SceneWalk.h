#pragma once

#include "kelvo/gfx/Animation.h"

#include <optional>
#include <utility>
#include <vector>

namespace libs::kelvo::gfx::detail {

// Pre-order over a ring and the rings below it, with an explicit stack. Each
// visit gets the state its parent handed down and returns the state for the
// node's children, or none to skip them. A visit that sets `stop` ends the
// walk at once (it may have destroyed nodes the stack still names).
template <typename State, typename Visit>
void walkScene(Animation* first, const State& base, Visit&& visit, const bool* stop = nullptr)
{
    if (first == nullptr)
        return;
    struct Pending {
        Animation* node;
        Animation* first;
        State parent;
    };
    std::vector<Pending> stack;
    stack.push_back({first, first, base});
    while (!stack.empty()) {
        Pending& top = stack.back();
        Animation* node = top.node;
        State parent = top.parent;
        Animation* following = node->getNext();
        if (following == nullptr || following == top.first)
            stack.pop_back();
        else
            top.node = following;
        std::optional<State> own = visit(node, parent);
        if (stop != nullptr && *stop)
            return;
        if (own && node->getChild() != nullptr)
            stack.push_back({node->getChild(), node->getChild(), std::move(*own)});
    }
}

} // namespace libs::kelvo::gfx::detail
