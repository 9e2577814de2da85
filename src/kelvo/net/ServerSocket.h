#pragma once

#include "detail/ThreadedSocket.h"

#include <atomic>
#include <memory>
#include <vector>

namespace libs::kelvo::net {

class ListenSocket;

// Listens on a TCP port and serves every accepted connection on one I/O
// thread. The application arms the acceptance of one connection at a time,
// sends through each connection (or through this socket, which broadcasts
// to every connection) and learns every outcome from SocketEvents.
// Broadcasts not yet handed on when it stops listening are dropped, never
// kept for a later listen.
//
// The thread waits in epoll on the connections (edge-triggered: a wait
// costs what is ready, not what is open), on the listening channel while
// acceptance is armed and on a wake-up that sending, accepting and
// disconnecting signal. The pauses (sleep time with connections, five times
// it without) only bound that wait.
class ServerSocket : public ThreadedSocket {
public:
    // A broadcast is lossy: a connection whose unsent output is over this
    // many bytes does not get it, so a flood of broadcasts cannot
    // push a reading client over its cut-off bound.
    static constexpr size_t MAX_BROADCAST_BACKLOG = 65536;

    static std::shared_ptr<ServerSocket> create(util::EventDispatcher& dispatcher, SocketListener* listener,
                                                int32_t msgBufSize = 1048576);
    // Closes the listening channel and every connection without reports
    // and joins the I/O thread.
    ~ServerSocket() override;

    // any thread. Only while disconnected: binds all local addresses on the
    // port (0 lets the system choose; getPort() then tells which) and starts
    // the I/O thread, which reports CONNECTED.
    void listen(int32_t port);
    // any thread. While listening, lets the I/O thread accept exactly one
    // connection.
    void accept();
    // any thread
    bool isAccepting() const { return accepting_.load(std::memory_order_acquire); }
    bool isListening() const { return isConnected(); }
    // any thread. Disarms acceptance, then asks the I/O thread to close every
    // connection and the listening channel.
    void disconnect() override;
    // any thread
    QString toString() const override;

private:
    friend class SocketThread;
    friend class ListenSocket;

    using ThreadedSocket::ThreadedSocket; // made through create()

    // I/O thread only.
    void run();
    int pass();
    bool acceptOne();
    void pause(int timeout);
    void closeAll();

    // Watches the listening channel exactly while acceptance is armed.
    void watchListening(bool armed);

    std::vector<std::shared_ptr<ListenSocket>> sockets_; // I/O thread only
    bool connectionWaiting_ = false;                     // the last wait saw one to accept
    bool listeningWatched_ = false;
    int epoll_ = -1; // the wait's set: while the thread runs
    std::atomic<size_t> socketCount_{0};
    std::atomic<bool> accepting_{false};
};

} // namespace libs::kelvo::net
