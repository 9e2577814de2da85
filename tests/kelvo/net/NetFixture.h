#pragma once

// Helpers of the socket tests: a listener that records every report, plain
// blocking loopback peers that speak raw bytes, and a clock that holds a
// socket's thread in the middle of a report.

#include "kelvo/net/Socket.h"
#include "kelvo/net/SocketEvent.h"
#include "kelvo/net/SocketListener.h"
#include "kelvo/util/Clock.h"

#include "support/ThreadEnd.h"

#include <QByteArray>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace kelvo_test {

using libs::kelvo::net::Socket;
using libs::kelvo::net::SocketEvent;

// Generous: only a broken socket layer waits this long.
constexpr auto EVENTUALLY = std::chrono::seconds(30);

class EventLog : public libs::kelvo::net::SocketListener {
public:
    void handleSocketEvent(const std::shared_ptr<SocketEvent>& event) override
    {
        std::function<void(const std::shared_ptr<SocketEvent>&)> action;
        {
            std::lock_guard lock(mutex_);
            if (auto found = actions_.find(event->getID()); found != actions_.end())
                action = found->second;
        }
        if (action)
            action(event);
        std::lock_guard lock(mutex_);
        if (released_)
            return;
        events_.push_back(event);
        changed_.notify_all();
    }

    // Stops recording and acting, and drops the events kept so far, which
    // hold the last references to sockets: those close and join their
    // threads now, while the dispatcher still runs.
    void release()
    {
        std::vector<std::shared_ptr<SocketEvent>> dropped;
        std::map<int32_t, std::function<void(const std::shared_ptr<SocketEvent>&)>> actions;
        {
            std::lock_guard lock(mutex_);
            released_ = true;
            dropped.swap(events_);
            actions.swap(actions_);
        }
    }

    // Runs `action` on the dispatcher thread for every event of that id.
    void on(int32_t id, std::function<void(const std::shared_ptr<SocketEvent>&)> action)
    {
        std::lock_guard lock(mutex_);
        actions_[id] = std::move(action);
    }

    // The first event after position `from` that has the id (and, when
    // given, the source); null when none came in time.
    std::shared_ptr<SocketEvent> waitFor(int32_t id, const Socket* source = nullptr, size_t from = 0)
    {
        std::shared_ptr<SocketEvent> found;
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, EVENTUALLY, [&] {
            for (size_t i = from; i < events_.size(); ++i) {
                if (events_[i]->getID() == id && (!source || events_[i]->getSocket().get() == source)) {
                    found = events_[i];
                    return true;
                }
            }
            return false;
        });
        return found;
    }

    // The `n`-th (from 0) event that has the id and source; null when it never came.
    std::shared_ptr<SocketEvent> waitForNth(int32_t id, const Socket* source, size_t n)
    {
        std::shared_ptr<SocketEvent> found;
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, EVENTUALLY, [&] {
            size_t seen = 0;
            for (const auto& event : events_) {
                if (event->getID() == id && event->getSocket().get() == source && seen++ == n) {
                    found = event;
                    return true;
                }
            }
            return false;
        });
        return found;
    }

    // Waits until `count` events have come.
    bool waitForCount(size_t count)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, EVENTUALLY, [&] { return events_.size() >= count; });
    }

    std::vector<std::shared_ptr<SocketEvent>> events()
    {
        std::lock_guard lock(mutex_);
        return events_;
    }
    void clear()
    {
        std::lock_guard lock(mutex_);
        events_.clear();
    }
    size_t size()
    {
        std::lock_guard lock(mutex_);
        return events_.size();
    }
    std::vector<int32_t> ids(const Socket* source = nullptr)
    {
        std::lock_guard lock(mutex_);
        std::vector<int32_t> ids;
        for (const auto& event : events_)
            if (!source || event->getSocket().get() == source)
                ids.push_back(event->getID());
        return ids;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::shared_ptr<SocketEvent>> events_;
    std::map<int32_t, std::function<void(const std::shared_ptr<SocketEvent>&)>> actions_;
    bool released_ = false;
};

// Declared right after the dispatcher and before the sockets: at the end of
// a test it releases the log, so that the sockets the log kept alive are
// gone before the dispatcher they post to.
class ReleaseAtEnd {
public:
    explicit ReleaseAtEnd(EventLog& log) : log_(log) {}
    ~ReleaseAtEnd() { log_.release(); }
    ReleaseAtEnd(const ReleaseAtEnd&) = delete;
    ReleaseAtEnd& operator=(const ReleaseAtEnd&) = delete;

private:
    EventLog& log_;
};

// A blocking TCP client on 127.0.0.1 whose reads give up after EVENTUALLY.
class RawClient {
public:
    explicit RawClient(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0))
    {
        timeval timeout{EVENTUALLY.count(), 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawClient() { close(); }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool isConnected() const { return connected_; }

    int localPort() const
    {
        sockaddr_in address{};
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        return ntohs(address.sin_port);
    }

    bool write(const QByteArray& bytes)
    {
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t n =
                ::send(fd_, bytes.constData() + done, static_cast<size_t>(bytes.size() - done), MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            done += n;
        }
        return true;
    }

    // Exactly `count` bytes, or fewer when the peer closed or time ran out.
    QByteArray read(qsizetype count)
    {
        QByteArray bytes;
        char buffer[8192];
        while (bytes.size() < count) {
            const ssize_t n =
                ::recv(fd_, buffer, std::min<size_t>(sizeof buffer, static_cast<size_t>(count - bytes.size())), 0);
            if (n <= 0)
                break;
            bytes.append(buffer, n);
        }
        return bytes;
    }

    // What one read gives: at least a byte, unless the peer closed or time
    // ran out.
    QByteArray readSome()
    {
        char buffer[65536];
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        return n > 0 ? QByteArray(buffer, n) : QByteArray();
    }

    // True when the peer closed the connection (end of stream or reset)
    // once the bytes already sent have been read.
    bool readsEnd()
    {
        char buffer[8192];
        for (;;) {
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK))
                return true;
            if (n < 0)
                return false; // time ran out
        }
    }

    // Closes with a reset instead of an orderly end.
    void reset()
    {
        linger option{1, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &option, sizeof option);
        close();
    }

    void close()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

    // Ends the sending direction only: the peer reads the end, and may still write.
    void shutdownWriting() { ::shutdown(fd_, SHUT_WR); }

private:
    int fd_;
    bool connected_ = false;
};

// Binds `fd` to 127.0.0.1 on a port the system chooses, listening when
// `listen`: the port, or 0 when that failed.
inline int bindLoopback(int fd, bool listen)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || (listen && ::listen(fd, 4) != 0)
        || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    return ntohs(address.sin_port);
}

// A blocking listener on 127.0.0.1, on a port the system chose (0 when it
// could not listen), for tests that need the plain far end of a connection.
class RawListener {
public:
    RawListener() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)), port_(bindLoopback(fd_, true)) {}
    ~RawListener() { ::close(fd_); }
    RawListener(const RawListener&) = delete;
    RawListener& operator=(const RawListener&) = delete;

    int port() const { return port_; }
    // The next connection's descriptor, for the caller to close; -1 on failure.
    int accept() { return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC); }

private:
    int fd_;
    const int port_;
};

// A port on which nothing listens, held while this lives: bound by a
// socket that does not listen, so a connection to it is refused and no
// other socket (a server, another test's outgoing client) can take it.
class ClosedPort {
public:
    ClosedPort() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)), port_(bindLoopback(fd_, false)) {}
    ~ClosedPort() { ::close(fd_); }
    ClosedPort(const ClosedPort&) = delete;
    ClosedPort& operator=(const ClosedPort&) = delete;

    int port() const { return port_; }

private:
    int fd_;
    const int port_;
};

// The ids of the reports, and the thread they came on; unlike EventLog it
// keeps no event, so it holds no socket alive.
class Reports : public libs::kelvo::net::SocketListener {
public:
    void handleSocketEvent(const std::shared_ptr<SocketEvent>& event) override
    {
        std::lock_guard lock(mutex_);
        ids_.push_back(event->getID());
        thread_ = std::this_thread::get_id();
        changed_.notify_all();
    }
    bool waitFor(int32_t id)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, EVENTUALLY,
                                 [&] { return std::find(ids_.begin(), ids_.end(), id) != ids_.end(); });
    }
    std::vector<int32_t> ids()
    {
        std::lock_guard lock(mutex_);
        return ids_;
    }
    std::thread::id thread()
    {
        std::lock_guard lock(mutex_);
        return thread_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<int32_t> ids_;
    std::thread::id thread_;
};

// The system's time, but once armed it holds up the first reading made on
// a thread it was not told to spare. Every event reads the clock as it is
// made, so a socket's I/O thread is held there in the middle of a report.
// The reading goes on once released, or once the watched socket is gone.
class HoldingClock : public libs::kelvo::util::Clock {
public:
    qint64 wallMillis() const override
    {
        std::unique_lock lock(mutex_);
        if (armed_ && spared_.count(std::this_thread::get_id()) == 0) {
            armed_ = false;
            holding_ = true;
            heldThreadEnd_ = ThreadEnd::watchCurrent();
            changed_.notify_all();
            // Nothing tells of the socket's end: it is looked at now and then.
            while (!released_ && !watched_.expired())
                changed_.wait_for(lock, std::chrono::milliseconds(1));
        }
        return libs::kelvo::util::Clock::wallMillis();
    }

    void arm(std::weak_ptr<Socket> watched, std::set<std::thread::id> spared)
    {
        std::lock_guard lock(mutex_);
        watched_ = std::move(watched);
        spared_ = std::move(spared);
        armed_ = true;
    }
    // True once a reading is held; false when none came in time.
    bool waitHolding()
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, EVENTUALLY, [&] { return holding_; });
    }
    void release()
    {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    // Ready once the thread whose reading was held has ended.
    bool heldThreadEnds()
    {
        std::future<void> end;
        {
            std::lock_guard lock(mutex_);
            end = std::move(heldThreadEnd_);
        }
        return end.valid() && end.wait_for(EVENTUALLY) == std::future_status::ready;
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    mutable bool armed_ = false;
    mutable bool holding_ = false;
    mutable std::future<void> heldThreadEnd_;
    bool released_ = false;
    std::weak_ptr<Socket> watched_;
    std::set<std::thread::id> spared_;
};

} // namespace kelvo_test
