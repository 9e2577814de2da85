#pragma once

#include "kelvo/util/WaitCondition.h"

#include <mutex>
#include <thread>
#include <vector>

namespace libs::kelvo::util {

// Set once, at the end of some work of one thread (a frame loop, a worker),
// and waited for as the library's wait rule says: as a wait for that thread,
// on the GUI thread serving queued calls. Share it (std::shared_ptr) with the
// thread that sets it when the waiter's owner may be gone by then.
class Latch {
public:
    // any thread.
    void set();
    bool isSet() const;
    // any thread but the setter. Until set; known to the register as a wait
    // for `setter`, which names a thread: a wait for no one is refused, as
    // WaitCondition::wait says.
    void wait(std::thread::id setter);
    // The same, where the queued calls served on the GUI thread may destroy
    // the waiter's owner: `serve` runs them (WaitRule::serveQueuedCalls()),
    // in a call frame of that owner, and answers true.
    template <typename Serve>
    void wait(std::thread::id setter, Serve&& serve)
    {
        std::unique_lock lock(mutex_);
        changed_.wait(
            lock, [this] { return set_; }, [&] { return std::vector<std::thread::id>{setter}; },
            WaitCondition::OnCycle::WAIT, WaitCondition::Never(), serve);
    }

private:
    mutable std::mutex mutex_;
    WaitCondition changed_;
    bool set_ = false;
};

} // namespace libs::kelvo::util
