#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace libs::kelvo::util {

// An interruption request for one thread. A thread that owns one makes it
// current; the blocking waits of this library (Semaphore, the dispatcher's
// sleep) then fail as soon as it is interrupted, and consume the request.
// Threads without one wait uninterruptibly.
class ThreadInterrupt {
public:
    ThreadInterrupt() = default;
    // One destroyed on the thread where it is current stops being current
    // there, so that the thread's later waits do not use it.
    ~ThreadInterrupt();
    ThreadInterrupt(const ThreadInterrupt&) = delete;
    ThreadInterrupt& operator=(const ThreadInterrupt&) = delete;

    // any thread: sets the request and wakes the owner's current wait.
    void interrupt();
    // owner thread: tests and clears the request.
    bool consume();
    bool isSet() const { return requested_.load(std::memory_order_acquire); }

    // The calling thread's interruption, or nullptr.
    static ThreadInterrupt* current();

    // Makes an interruption current on this thread for the guard's lifetime.
    class Scope {
    public:
        explicit Scope(ThreadInterrupt& interrupt);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        ThreadInterrupt* previous_;
    };

    // Registers a wait on (condition, mutex) so that interrupt() can wake it.
    // Registration must not happen while `mutex` is held by the caller.
    class Wait {
    public:
        Wait(ThreadInterrupt* interrupt, std::condition_variable& condition, std::mutex& mutex);
        ~Wait();
        Wait(const Wait&) = delete;
        Wait& operator=(const Wait&) = delete;

    private:
        ThreadInterrupt* interrupt_;
    };

private:
    std::atomic<bool> requested_{false};
    std::mutex waitMutex_; // guards the two pointers below
    std::condition_variable* waitCondition_ = nullptr;
    std::mutex* waitConditionMutex_ = nullptr;
};

} // namespace libs::kelvo::util
