#pragma once

#include <memory>
#include <mutex>
#include <vector>

namespace libs::kelvo::net {

class Socket;
class Wakeup;

// The connections of a listening socket that other threads handed work (a
// text to send, a request to close, a released message): its I/O thread
// serves those, and the ones its channels report, rather than every
// connection it holds. Each connection is listed once until the thread
// takes the list; it keeps the connection only weakly.
class WorkList {
public:
    explicit WorkList(std::shared_ptr<Wakeup> wakeup) : wakeup_(std::move(wakeup)) {}

    // any thread: lists the connection and wakes the I/O thread.
    void add(std::weak_ptr<Socket> socket);
    // I/O thread: what was listed since the last time; the list is left empty.
    std::vector<std::weak_ptr<Socket>> take();

    Wakeup& wakeup() const { return *wakeup_; }

private:
    const std::shared_ptr<Wakeup> wakeup_;
    std::mutex mutex_;
    std::vector<std::weak_ptr<Socket>> listed_; // guarded by mutex_
};

} // namespace libs::kelvo::net
