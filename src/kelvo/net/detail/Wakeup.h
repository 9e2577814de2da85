#pragma once

#include <atomic>
#include <cstddef>

struct pollfd;

namespace libs::kelvo::net {

// Ends an I/O thread's pause early: the thread waits on descriptor() beside
// its sockets, and any thread that hands it work calls signal().
class Wakeup {
public:
    Wakeup();
    ~Wakeup();
    Wakeup(const Wakeup&) = delete;
    Wakeup& operator=(const Wakeup&) = delete;

    // any thread; never blocks.
    void signal();
    // I/O thread: takes back every signal given so far.
    void drain();
    // any thread; never blocks. For a thread that waits in poll() or sleep()
    // below: makes a system call only while that thread sleeps; otherwise it
    // just marks the work, and the thread's next wait returns at once.
    void nudge();
    // I/O thread: poll() of the descriptors, fds[0] being this wake-up's,
    // for at most `timeout` ms, or not at all when a signal came since the
    // last one. Takes back every signal given so far.
    int poll(pollfd* fds, size_t count, int timeout);
    // I/O thread: the same for any kind of wait that watches descriptor()
    // beside others: runs `wait(ms)` with `timeout`, or with 0 when a signal
    // came since the last wait, and returns its result. The caller drains()
    // when the wait found descriptor() readable.
    template <typename Wait>
    int sleep(int timeout, Wait&& wait)
    {
        sleeping_.store(true);
        if (pending_.exchange(false))
            timeout = 0;
        const int ready = wait(timeout);
        sleeping_.store(false);
        // The pass that follows sees every piece of work signalled up to here.
        pending_.store(false);
        return ready;
    }
    // any thread: the I/O thread waits, or is about to.
    bool isSleeping() const { return sleeping_.load(); }
    // -1 when the system refused one; the owner's pauses then run their full length.
    int descriptor() const { return fd_; }

private:
    int fd_;
    std::atomic<bool> sleeping_{false}; // the I/O thread waits or is about to
    std::atomic<bool> pending_{false};  // signalled since the last wait
};

} // namespace libs::kelvo::net
