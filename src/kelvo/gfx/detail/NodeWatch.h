#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_set>
#include <vector>

namespace libs::kelvo::gfx {
class Animation;
}

namespace libs::kelvo::gfx::detail {

// Changes to scene trees made on the calling thread so far: links, ring
// membership, mutator lists and destroyed nodes. A walk that calls out to
// program code compares it before and after each call, and does its careful
// work only once it moved. Changes to a tree a sequencer draws are made
// under its scene lock, and the walk holds that lock, so the ones that
// matter to a walk are made on the walk's own thread.
inline thread_local uint64_t treeChangesHere = 0;

class NodeWatch;
// The watches in progress on this thread, innermost first.
inline thread_local NodeWatch* nodeWatches = nullptr;

// Notes the nodes made and destroyed on this thread while it exists, so that
// a walk can tell which of the pointers it holds still name a node, and which
// nodes are new (a walk that visited those could be made to go on for ever).
// Made and ended on one thread, innermost last (a scope).
class NodeWatch {
public:
    NodeWatch() : outer_(nodeWatches) { nodeWatches = this; }
    ~NodeWatch() { nodeWatches = outer_; }
    NodeWatch(const NodeWatch&) = delete;
    NodeWatch& operator=(const NodeWatch&) = delete;

    // Whether the node was destroyed since the watch began. A node made
    // meanwhile at the address of a destroyed one counts as destroyed too.
    bool destroyed(const Animation* node)
    {
        if (lost_)
            return true;
        if (destroyed_.empty())
            return false;
        if (destroyed_.size() <= 8) {
            for (const Animation* gone : destroyed_)
                if (gone == node)
                    return true;
            return false;
        }
        while (indexed_ < destroyed_.size())
            index_.insert(destroyed_[indexed_++]);
        return index_.count(node) != 0;
    }

    // The nodes made since the watch began, oldest first.
    const std::vector<const Animation*>& made() const { return made_; }

    // Called by a node's destructor.
    static void noteDestroyed(const Animation* node) noexcept
    {
        ++treeChangesHere;
        note(&NodeWatch::destroyed_, node);
    }
    // Called by a node's constructors.
    static void noteMade(const Animation* node) noexcept { note(&NodeWatch::made_, node); }

private:
    static void note(std::vector<const Animation*> NodeWatch::*list, const Animation* node) noexcept
    {
        for (NodeWatch* watch = nodeWatches; watch != nullptr; watch = watch->outer_) {
            try {
                (watch->*list).push_back(node);
            } catch (...) {
                watch->lost_ = true;
            }
        }
    }

    NodeWatch* const outer_;
    std::vector<const Animation*> made_;
    std::vector<const Animation*> destroyed_;
    std::unordered_set<const Animation*> index_;
    size_t indexed_ = 0;
    bool lost_ = false;
};

// Called by every change to a node's links, ring membership or mutator list.
inline void noteTreeChange() noexcept
{
    ++treeChangesHere;
}

} // namespace libs::kelvo::gfx::detail
