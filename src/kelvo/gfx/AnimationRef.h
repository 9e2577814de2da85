#pragma once

#include <memory>

namespace libs::kelvo::gfx {

class Animation;

// A weak reference to a scene node: the node while it lives, none once
// ~Animation has begun. A subclass's destructor runs before that one, so
// while it runs the reference still answers the node. It watches a token
// that the node makes when first referred to and ~Animation drops first, so
// it keeps the node neither alive nor back.
//
// Threads: the check and the use that follows are one step only while the
// node cannot be destroyed in between; for a sequencer's nodes that is the
// scene lock (nodes of a running sequencer are destroyed under lockScene()).
// A reference is a plain value: share one between threads under a lock.
class AnimationRef {
public:
    AnimationRef() = default;
    // Refers to the node (none refers to nothing). The node must be alive.
    explicit AnimationRef(Animation* node);

    // The node, or none once it has been destroyed.
    Animation* get() const { return node_ != nullptr && !life_.expired() ? node_ : nullptr; }
    explicit operator bool() const { return get() != nullptr; }
    void reset()
    {
        node_ = nullptr;
        life_.reset();
    }

private:
    Animation* node_ = nullptr;
    std::weak_ptr<const void> life_;
};

} // namespace libs::kelvo::gfx
