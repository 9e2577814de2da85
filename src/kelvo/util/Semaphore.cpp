#include "kelvo/util/Semaphore.h"

#include "kelvo/util/ThreadInterrupt.h"

#include <chrono>

namespace libs::kelvo::util {

// `wait` blocks once on the condition and returns false when the time is up.
template <typename WaitFn>
bool Semaphore::take(WaitFn&& wait)
{
    ThreadInterrupt* interrupt = ThreadInterrupt::current();
    // Registered before the lock is taken and released after it is dropped,
    // which keeps the lock order the same as ThreadInterrupt::interrupt's.
    ThreadInterrupt::Wait registration(interrupt, available_, mutex_);
    std::unique_lock lock(mutex_);
    for (;;) {
        if (interrupt && interrupt->consume()) {
            // A release meant for this waiter goes on to another one.
            if (permits_ > 0)
                available_.notify_one();
            return false;
        }
        if (permits_ > 0) {
            --permits_;
            return true;
        }
        if (!wait(lock))
            return false;
    }
}

bool Semaphore::acquire()
{
    return take([this](std::unique_lock<std::mutex>& lock) {
        available_.wait(lock);
        return true;
    });
}

bool Semaphore::attempt(int64_t ms)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    return take([&](std::unique_lock<std::mutex>& lock) {
        if (ms <= 0)
            return false;
        // A permit released right at the deadline still counts.
        if (available_.wait_until(lock, deadline) == std::cv_status::timeout)
            return permits_ > 0;
        return true;
    });
}

void Semaphore::release()
{
    {
        std::lock_guard lock(mutex_);
        ++permits_;
    }
    available_.notify_one();
}

} // namespace libs::kelvo::util
