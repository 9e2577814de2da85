#pragma once

#include "kelvo/net/Socket.h"
#include "detail/Connection.h"

#include <atomic>
#include <list>
#include <memory>

namespace libs::kelvo::net {

class ServerSocket;
class WorkList;

// One connection accepted by a ServerSocket, served by the listening
// socket's I/O thread. Made only by that thread; never reused once closed.
class ListenSocket final : public Socket {
public:
    // I/O thread of `server`: `channel` is connected and configured, and
    // `host` and `port` name the peer.
    ListenSocket(Channel channel, ServerSocket& server, std::shared_ptr<WorkList> work, QString host, int32_t port,
                 int32_t msgBufSize);

    // any thread: the listening socket, or none once it is gone.
    std::shared_ptr<ServerSocket> getSocket() const;

    // I/O thread only: one turn for this connection. Closes the connection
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
    void noteWritable() { connection_.noteWritable(); }
    int descriptor() const { return connection_.descriptor(); }

    Connection connection_;
    int watchedBy_ = -1;                 // the epoll set of the listening socket's thread
    const std::weak_ptr<Socket> server_; // the listening socket, never held by its own thread
    const std::shared_ptr<WorkList> work_;
    // Listed for the I/O thread by another thread and not yet taken.
    std::atomic<bool> listedForWork_{false};
    // The listening socket's bookkeeping, on its I/O thread only.
    std::list<std::shared_ptr<ListenSocket>>::iterator place_; // in its list of connections
    bool held_ = false;                                        // in that list
    bool inTurn_ = false;                                      // to be served in the coming turn
    bool inChat_ = false;                                      // given broadcasts, not served since
    int64_t dueAt_ = Connection::NEVER;                        // its entry in the timers
};

} // namespace libs::kelvo::net
