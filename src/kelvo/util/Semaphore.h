#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace libs::kelvo::util {

// A counting semaphore with interruptible waits: a thread whose
// ThreadInterrupt is set (before or during the wait) gets false instead of a
// permit, and the request is consumed. All operations: any thread.
class Semaphore {
public:
    Semaphore() : Semaphore(1) {}
    // The count is taken as given, zero and negative counts included.
    explicit Semaphore(int32_t permits) : permits_(permits) {}

    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    // Waits for a permit; false when interrupted.
    bool acquire();
    // Waits at most `ms` milliseconds (not at all for 0 or less); false
    // when no permit became free in time or the wait was interrupted.
    bool attempt(int64_t ms);
    // Adds a permit and wakes one waiter; never blocks.
    void release();

private:
    template <typename WaitFn>
    bool take(WaitFn&& wait);

    std::mutex mutex_;
    std::condition_variable available_;
    int32_t permits_;
};

} // namespace libs::kelvo::util
