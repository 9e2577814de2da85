#pragma once

#include <memory>
#include <thread>

namespace libs::kelvo::net {

// The I/O thread of a listening or client socket, joined by the socket's
// owner. Such sockets are made by own(). The library's I/O threads hold no
// reference to their own socket, but should the last one be dropped on the
// I/O thread itself, the thread cannot join itself: the socket is then only
// orphaned there and deleted by its thread once the body has returned.
class SocketThread {
public:
    SocketThread() = default;
    SocketThread(const SocketThread&) = delete;
    SocketThread& operator=(const SocketThread&) = delete;
    ~SocketThread() { join(); }

    // `S` has a member `thread_` and the operation `orphan()`.
    template <typename S>
    static std::shared_ptr<S> own(S* socket)
    {
        return std::shared_ptr<S>(socket, [](S* s) {
            if (s->thread_.isCurrent())
                s->orphan();
            else
                delete s;
        });
    }

    // owner: runs `body` on a new thread; the last thread must have been
    // joined. An orphaned socket is deleted once the body has returned.
    template <typename S>
    void start(S* socket, void (S::*body)())
    {
        thread_ = std::thread([this, socket, body] {
            (socket->*body)();
            if (orphaned_) {
                thread_.detach();
                delete socket;
            }
        });
    }

    bool isCurrent() const { return thread_.get_id() == std::this_thread::get_id(); }
    // I/O thread: the owner is gone; the socket must stop and post nothing.
    void markOrphaned() { orphaned_ = true; }
    // owner: waits for a thread that has ended or is ending; never the calling
    // thread. A plain join: the I/O thread calls no program code (it posts to
    // the dispatcher) and waits for no other thread, so it cannot wait for this one.
    void join()
    {
        if (thread_.joinable() && !isCurrent())
            thread_.join();
    }

private:
    std::thread thread_;
    bool orphaned_ = false; // written and read by the I/O thread only
};

} // namespace libs::kelvo::net
