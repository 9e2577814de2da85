#pragma once

#include "kelvo/net/Socket.h"
#include "detail/Connection.h"

#include <memory>

namespace libs::kelvo::net {

class ServerSocket;
class Wakeup;

// One connection accepted by a ServerSocket, served by the listening
// socket's I/O thread. Made only by that thread; never reused once closed.
class ListenSocket : public Socket {
public:
    // I/O thread of `server`: `channel` is connected and configured, and
    // `host` and `port` name the peer.
    ListenSocket(Channel channel, const std::shared_ptr<ServerSocket>& server, std::shared_ptr<Wakeup> wakeup,
                 QString host, int32_t port, int32_t msgBufSize);

    // any thread: the listening socket, or none once it is gone.
    std::shared_ptr<ServerSocket> getSocket() const { return server_.lock(); }

    // I/O thread only: one pass for this connection. Closes the connection
    // when it is disconnecting; otherwise writes what is due and reads once
    // when input was reported. True when the connection is closed and must
    // be dropped.
    bool proceed(int64_t now);

    // any thread
    QString toString() const override;

protected:
    void wake() override;
    bool sendNow(const QByteArray& framed, const QString& text) override;

private:
    friend class ServerSocket;

    // I/O thread of the listening socket only.
    void announce();
    // Leaves the wait's set first: a process that shares the descriptor
    // (a child between its start and its program) would keep it there,
    // naming this socket, after the close.
    void close(bool report);
    void watchedBy(int epoll) { watchedBy_ = epoll; }
    int64_t nextDue(int64_t now) const { return connection_.nextDue(now); }
    void noteReadable(bool ended) { connection_.noteReadable(ended); }
    int descriptor() const { return connection_.descriptor(); }

    Connection connection_;
    int watchedBy_ = -1; // the epoll set of the listening socket's thread
    const std::weak_ptr<ServerSocket> server_;
    const std::shared_ptr<Wakeup> wakeup_;
};

} // namespace libs::kelvo::net
