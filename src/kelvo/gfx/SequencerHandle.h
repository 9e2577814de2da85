#pragma once

#include <memory>
#include <thread>

namespace libs::kelvo::gfx {

class Sequencer;

// A weak handle to a sequencer (Sequencer::weakHandle()), for what may
// outlive it. lock() holds the sequencer whole on the calling thread while
// its answer lives; the sequencer's destructor first answers none to every
// lock() and then waits until no hold is left, as a wait for the threads
// holding one (util::WaitRule): so a cycle of waits through such a hold is
// seen, and a listener list's removal in it gives up. A copy is the same
// handle. any thread
class SequencerHandle {
    // What the handles of one sequencer share (SequencerHandle.cpp).
    struct Target;

public:
    // A pointer locked from the handle, held by the thread that locked it
    // until it goes; none once the sequencer's destruction has begun.
    // Neither copied nor moved: the hold ends on the thread it names.
    class Locked {
    public:
        ~Locked();
        Locked(const Locked&) = delete;
        Locked& operator=(const Locked&) = delete;

        Sequencer* get() const { return sequencer_; }
        Sequencer* operator->() const { return sequencer_; }
        Sequencer& operator*() const { return *sequencer_; }
        explicit operator bool() const { return sequencer_ != nullptr; }

    private:
        friend class SequencerHandle;
        explicit Locked(const std::shared_ptr<Target>& target);

        std::shared_ptr<Target> target_;
        Sequencer* sequencer_ = nullptr;
        std::thread::id holder_;
    };

    // A handle to no sequencer.
    SequencerHandle() = default;

    // any thread. Held until the answer goes; hold it for the call at hand
    // only, as Sequencer::weakHandle() says.
    [[nodiscard]] Locked lock() const;

private:
    friend class Sequencer;

    explicit SequencerHandle(Sequencer* sequencer);
    // The sequencer's destructor, on its thread: from now on lock() answers
    // none; then waits until no hold is left. A hold of this thread's own
    // is refused with a fatal message: it would wait for itself.
    void close() const;

    std::shared_ptr<Target> target_;
};

} // namespace libs::kelvo::gfx
