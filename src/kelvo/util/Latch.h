#pragma once

#include "kelvo/util/WaitCondition.h"

#include <mutex>
#include <thread>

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

private:
    mutable std::mutex mutex_;
    WaitCondition changed_;
    bool set_ = false;
};

} // namespace libs::kelvo::util
