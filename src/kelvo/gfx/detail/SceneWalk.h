#pragma once

#include "kelvo/gfx/Animation.h"
#include "NodeWatch.h"

#include <cstddef>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

namespace libs::kelvo::gfx::detail {

// Pre-order over a ring and the rings below it, with an explicit stack. Each
// visit gets the state its parent handed down and returns the state for the
// node's children, or none to skip them.
//
// A visit may call program code that changes the tree in any way: removes,
// destroys, adds or moves nodes, the one visited and its ancestors included.
// The walk still ends, visits each node at most once, never visits a node
// removed or destroyed before it got there, and reads nothing freed; a node
// made meanwhile waits for the next walk (so that visits that keep making
// nodes cannot keep the walk going). While nothing changes the walk
// only follows the links. Once a visit changed something (treeChangesHere
// moved), the walk checks the nodes on its stack, drops the levels whose node
// died or left its ring (their subtrees are no longer where the walk was),
// goes on round the ring after a node that stayed and from the ring's start
// after one that did not, and skips the nodes it has visited. That costs a
// set of the visited nodes and, per ring, a look at each of them once.
template <typename State, typename Visit>
void walkScene(Animation* first, const State& base, Visit&& visit)
{
    if (first == nullptr)
        return;
    struct Level {
        Animation* owner;   // whose child ring this is; none for the ring of `first`
        Animation* current; // the node of this ring visited last; none before the first
        State parent;
        bool lost; // `current` left the ring or died: go on from the ring's start
    };
    NodeWatch watch;
    const uint64_t& changes = treeChangesHere;
    std::vector<Level> stack;
    stack.push_back({nullptr, nullptr, base, false});
    // Visited nodes: listed while nothing changed, a set after.
    std::vector<const Animation*> listed;
    std::unordered_set<const Animation*> visited;
    bool careful = false;

    const auto ringStart = [first](const Level& level) {
        return level.owner != nullptr ? level.owner->getChild() : first;
    };
    // Whether the level's node is still alive and in the ring the walk found
    // it in. Only reads nodes known to live.
    const auto inPlace = [&](const Level& level) {
        Animation* node = level.current;
        if (watch.destroyed(node))
            return false;
        if (level.owner != nullptr)
            return node->isChildMember() && node->getParent() == level.owner;
        return node == first
            || (node->isChildMember() && first->isChildMember() && node->getParent() == first->getParent());
    };
    size_t madeSeen = 0;
    // After a change: cut the stack below the first level whose node is gone
    // from its place; true while the walk can go on.
    const auto recheck = [&] {
        // New nodes count as visited.
        const std::vector<const Animation*>& made = watch.made();
        for (; madeSeen < made.size(); ++madeSeen)
            visited.insert(made[madeSeen]);
        if (watch.destroyed(first)) {
            stack.clear();
            return false;
        }
        for (size_t i = 0; i < stack.size(); ++i) {
            Level& level = stack[i];
            if (level.current == nullptr || level.lost)
                continue;
            if (!inPlace(level)) {
                level.lost = true;
                stack.erase(stack.begin() + static_cast<std::ptrdiff_t>(i) + 1, stack.end());
                break;
            }
        }
        return true;
    };
    // The next node of the level's ring to visit, or none at its end. Once
    // something changed, the ring may have been reordered (a node raised to
    // the top, say): the walk goes on round the ring from the node it is at
    // to that node again, over the nodes it has visited.
    const auto following = [&](Level& level) -> Animation* {
        Animation* const start = ringStart(level);
        if (start == nullptr)
            return nullptr;
        const bool fromStart = level.current == nullptr || level.lost;
        Animation* const from = fromStart ? start : level.current;
        Animation* node = fromStart ? start : level.current->getNext();
        if (!careful)
            return node == nullptr || (!fromStart && node == start) ? nullptr : node;
        if (node == nullptr || (!fromStart && node == from))
            return nullptr;
        while (visited.count(node) != 0) {
            node = node->getNext();
            if (node == nullptr || node == from)
                return nullptr;
        }
        return node;
    };

    while (!stack.empty()) {
        Level& level = stack.back();
        Animation* node = following(level);
        if (node == nullptr) {
            stack.pop_back();
            continue;
        }
        level.current = node;
        level.lost = false;
        if (careful)
            visited.insert(node);
        else
            listed.push_back(node);
        const uint64_t before = changes;
        std::optional<State> own = visit(node, std::as_const(level.parent));
        if (changes != before) {
            if (!careful) {
                careful = true;
                visited.insert(listed.begin(), listed.end());
                listed = {};
            }
            if (!recheck())
                return;
        }
        // The node may have gone, and its level with it.
        const Level& top = stack.back();
        if (!own || top.current != node || top.lost)
            continue;
        if (node->getChild() != nullptr)
            stack.push_back({node, nullptr, std::move(*own), false});
    }
}

} // namespace libs::kelvo::gfx::detail
