#pragma once

#include "detail/ThreadedSocket.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <queue>
#include <vector>

namespace libs::kelvo::net {

class ListenSocket;
class WorkList;

// Listens on a TCP port and serves every accepted connection on one I/O
// thread. The application arms the acceptance of one connection at a time,
// or of every connection while fewer than a bound are open; sends through
// each connection (or through this socket, which broadcasts to every
// connection) and learns every outcome from SocketEvents. Broadcasts not
// yet handed on when it stops listening are dropped, never kept for a later
// listen.
//
// Every connection holds one of the process's descriptors. The descriptors
// the process holds besides its connections are counted when listening
// begins (and when the reserve is set); connections may take what the limit
// leaves beyond those and a reserve for what the process opens later.
// Acceptance waits while one more connection would eat into the reserve, as
// it waits when an accept fails for want of descriptors: the waiting
// connections stay in the system's backlog, each connection that closes
// lets the next one in, and the limit is looked at again each second
// meanwhile, so that a raised one is used.
//
// The thread's work follows events, not the number of connections: it
// waits in epoll on the connections (edge-triggered), on the listening
// channel while acceptance is armed and on a wake-up that other threads
// signal when they hand work to this socket or a connection (those list
// the connection for it); then it serves only the connections that were
// reported, listed or due. The times at which paced writes fall due wait in
// a heap, so the next one is found without a walk; with nothing due, the
// thread sleeps until something happens.
class ServerSocket final : public ThreadedSocket {
public:
    // A broadcast is lossy: a connection whose unsent output is over this
    // many bytes does not get it, so a flood of broadcasts cannot
    // push a reading client over its cut-off bound. The broadcasts not yet
    // handed to the connections are bounded alike: past this many bytes
    // (as framed) the oldest are dropped and counted in this socket's
    // getDroppedBroadcasts().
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
    // any thread. While listening, lets the I/O thread accept every waiting
    // connection while fewer than `limit` are open, and stays armed (until
    // disconnect() or a failure to accept, reported by ACCEPT_FAILED).
    void acceptUpTo(int32_t limit);
    // any thread. Keeps `count` descriptors, beyond those the process holds
    // besides its connections now (counted again by this call), for what it
    // opens later (files, pipes, the wake-ups of new threads): acceptance
    // waits while one more connection would eat into them (0, the default:
    // while none would be left). Each time acceptance, armed and below its
    // limit, begins to wait for descriptors, OUT_OF_DESCRIPTORS is reported
    // once; the spell ends when no connection waits any more.
    void setDescriptorReserve(int32_t count);
    // any thread. How many connections the descriptors allow at once, as
    // last worked out (before CONNECTED is reported, and again while
    // acceptance waits for them); -1 without a bound or while not listening.
    int64_t getDescriptorRoom() const { return descriptorRoomShown_.load(std::memory_order_acquire); }
    // any thread
    bool isAccepting() const { return accepting_.load(std::memory_order_acquire); }
    bool isListening() const { return isConnected(); }
    // any thread. Disarms acceptance, then asks the I/O thread to close every
    // connection and the listening channel.
    void disconnect() override;
    // any thread. Queues a broadcast (within the bound above) while listening.
    void send(const QString& text) override;
    // any thread: whether each connection reports DATA_SENT for its copy of
    // a broadcast, as for every message it writes (on unless turned off). A
    // listener with no use for them turns them off: with thousands of
    // connections they are nearly all the work a chat line makes.
    void setBroadcastReports(bool report) { broadcastReports_.store(report, std::memory_order_relaxed); }
    // any thread
    QString toString() const override;

private:
    friend class SocketThread;
    friend class ListenSocket;

    ServerSocket(util::EventDispatcher& dispatcher, SocketListener* listener, int32_t msgBufSize);

    // I/O thread only.
    void run();
    // Serves what was reported, listed or due; true when something is due
    // at once again.
    bool turn();
    // Acceptance, broadcasts, and the connections reported, listed or due;
    // the time they were served at.
    int64_t serveReady();
    void acceptPending();
    // Queues the waiting broadcasts on every connection; they are written
    // a slice of connections a turn.
    void fanOut();
    void serveChatSlice(int64_t now);
    void serve(ListenSocket& socket, int64_t now);
    void addToTurn(ListenSocket& socket);
    // The connection's next due time goes to the timers.
    void schedule(ListenSocket& socket, int64_t now);
    // Milliseconds until the next due time; -1 when nothing is due.
    int nextTimeout(int64_t now);
    void pause(int timeout);
    void closeAll();

    // Watches the listening channel exactly while acceptance is armed and
    // more connections may be open, and looks again at the descriptors
    // while only they hold acceptance back.
    void watchAccepting(int64_t now);
    void watchListening(bool armed);
    bool mayAcceptMore() const { return belowLimit() && sockets_.size() < descriptorRoom_; }
    bool belowLimit() const;
    // How many connections may be open with the reserve left free, by the
    // limit in force; `recount` first counts again the descriptors held
    // besides the connections.
    void measureRoom(bool recount);
    void setRoom(size_t room);
    // Acceptance waits for descriptors: says so once a spell, and looks
    // again a while later.
    void waitForRoom(int64_t now);

    struct Due {
        int64_t at;
        std::shared_ptr<ListenSocket> socket;
        bool operator>(const Due& other) const { return at > other.at; }
    };

    // I/O thread only.
    std::list<std::shared_ptr<ListenSocket>> sockets_; // in order of acceptance
    std::vector<ListenSocket*> turn_;                  // served in the coming turn (all in sockets_)
    std::vector<ListenSocket*> serving_;
    // Connections given broadcasts and not served since: a slice of them a
    // turn, so that what the others need waits for a slice, not for all.
    std::deque<std::shared_ptr<ListenSocket>> chat_;
    std::priority_queue<Due, std::vector<Due>, std::greater<>> timers_; // stale entries are skipped
    bool connectionWaiting_ = false;                                    // the last wait saw one to accept
    bool listeningWatched_ = false;
    size_t descriptorRoom_ = SIZE_MAX; // connections the descriptors allow
    int64_t descriptorBase_ = -1;      // held besides the connections when counted; -1: not yet
    int64_t roomCheckAt_ = -1;         // when to count them again while they hold acceptance back; -1: no need
    bool outOfDescriptors_ = false;    // a spell of waiting for them was reported
    int epoll_ = -1;                   // the wait's set: while the thread runs
    const std::shared_ptr<WorkList> work_;
    std::atomic<size_t> socketCount_{0};
    std::atomic<bool> accepting_{false};
    std::atomic<int32_t> acceptLimit_{0}; // 0: one connection per arming
    std::atomic<int32_t> descriptorReserve_{0};
    std::atomic<int64_t> descriptorRoomShown_{-1};
    std::atomic<bool> reserveChanged_{false};
    std::atomic<bool> broadcastReports_{true};
};

} // namespace libs::kelvo::net
