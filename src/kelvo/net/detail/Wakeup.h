#pragma once

namespace libs::kelvo::net {

// Ends an I/O thread's pause early: the thread polls descriptor() beside its
// sockets, and any thread that hands it work calls signal().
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
    // -1 when the system refused one; the owner's pauses then run their full length.
    int descriptor() const { return fd_; }

private:
    int fd_;
};

} // namespace libs::kelvo::net
