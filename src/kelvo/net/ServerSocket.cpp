#include "kelvo/net/ServerSocket.h"

#include "kelvo/net/Descriptors.h"
#include "kelvo/net/ListenSocket.h"
#include "kelvo/net/SocketEvent.h"
#include "kelvo/util/Debugger.h"
#include "kelvo/util/EventDispatcher.h"
#include "detail/Connection.h"
#include "detail/Wakeup.h"
#include "detail/WorkList.h"

#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace libs::kelvo::net {

using util::Debugger;

namespace {

// While only the descriptors hold acceptance back, the limit is looked at
// again this often (ms): the operator may have raised it, and an accept
// that failed for want of descriptors is tried again.
constexpr int64_t ROOM_CHECK_INTERVAL = 1000;

// Failures of accept(2) that concern only the one connection being taken:
// the listening channel is fine and acceptance stays armed.
bool isTransientAcceptError(int error)
{
    switch (error) {
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    case EPERM:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH: return true;
    default: return false;
    }
}

// A non-blocking channel listening on every local address (IPv6 with IPv4
// mapped where the system has IPv6), or a closed one on failure.
Channel openListeningChannel(int32_t port)
{
    bool v6 = true;
    int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        v6 = false;
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    }
    Channel channel(fd);
    if (!channel.isOpen())
        return channel;
    const int on = 1;
    const int off = 0;
    // Lets a restarted server take its port back while old connections linger.
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    int bound;
    if (v6) {
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_any;
        address.sin6_port = htons(static_cast<uint16_t>(port));
        bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } else {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        address.sin_port = htons(static_cast<uint16_t>(port));
        bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    }
    if (bound != 0 || ::listen(fd, SOMAXCONN) != 0)
        channel.close();
    return channel;
}

int32_t localPort(const Channel& channel)
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(channel.descriptor(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return -1;
    return Channel::addressPort(reinterpret_cast<const sockaddr*>(&address));
}

} // namespace

std::shared_ptr<ServerSocket> ServerSocket::create(util::EventDispatcher& dispatcher, SocketListener* listener,
                                                   int32_t msgBufSize)
{
    return SocketThread::own(new ServerSocket(dispatcher, listener, msgBufSize));
}

ServerSocket::ServerSocket(util::EventDispatcher& dispatcher, SocketListener* listener, int32_t msgBufSize)
    : ThreadedSocket(dispatcher, listener, msgBufSize)
    , work_(std::make_shared<WorkList>(wakeup_))
{}

ServerSocket::~ServerSocket()
{
    accepting_.store(false, std::memory_order_release);
    stopThread();
}

void ServerSocket::listen(int32_t port)
{
    std::lock_guard lock(controlMutex_);
    if (status() != DISCONNECTED)
        return;
    thread_.join(); // the last one has closed everything and is ending; it waits for no thread
    if (port < 0 || port > 65535) {
        post(SocketEvent::INVALID_PORT, std::nullopt, std::nullopt, port);
        return;
    }
    Channel channel = openListeningChannel(port);
    const int32_t bound = channel.isOpen() ? localPort(channel) : -1;
    const int epoll = bound < 0 ? -1 : ::epoll_create1(EPOLL_CLOEXEC);
    epoll_event wakeup{};
    wakeup.events = EPOLLIN;
    wakeup.data.ptr = wakeup_.get();
    // Without a wake-up descriptor the pauses just run their full length.
    if (epoll < 0
        || (wakeup_->descriptor() >= 0 && ::epoll_ctl(epoll, EPOLL_CTL_ADD, wakeup_->descriptor(), &wakeup) != 0)) {
        if (epoll >= 0)
            ::close(epoll);
        post(SocketEvent::LISTEN_FAILED, std::nullopt, std::nullopt, port);
        return;
    }
    epoll_ = epoll;
    listeningWatched_ = false;
    channel_ = std::move(channel);
    setAddress(std::nullopt, bound);
    setStatus(CONNECTING);
    thread_.start(this, &ServerSocket::run);
}

void ServerSocket::accept()
{
    bool armed = false;
    if (isListening() && accepting_.compare_exchange_strong(armed, true, std::memory_order_acq_rel)) {
        acceptLimit_.store(0, std::memory_order_release);
        wake();
    }
}

void ServerSocket::acceptUpTo(int32_t limit)
{
    bool armed = false;
    if (limit > 0 && isListening() && accepting_.compare_exchange_strong(armed, true, std::memory_order_acq_rel)) {
        acceptLimit_.store(limit, std::memory_order_release);
        wake();
    }
}

void ServerSocket::setDescriptorReserve(int32_t count)
{
    descriptorReserve_.store(std::max(count, 0), std::memory_order_relaxed);
    reserveChanged_.store(true, std::memory_order_release);
    wake();
}

void ServerSocket::disconnect()
{
    accepting_.store(false, std::memory_order_release);
    Socket::disconnect();
}

void ServerSocket::send(const QString& text)
{
    // As Socket::send, but within the bound: an overloaded thread drops the
    // oldest broadcasts rather than holding replies back behind them.
    const uint64_t session = data_.session();
    if (!isConnected()) {
        post(SocketEvent::SEND_FAILED, text);
        return;
    }
    // Framed once, for every connection; the text is kept for their reports.
    const std::optional<size_t> dropped = data_.pushDroppingOldest(
        QueuedMessage{Protocol::encodeBytes(text), text.isNull() ? QStringLiteral("") : text, false, true, false},
        MAX_BROADCAST_BACKLOG, session);
    if (!dropped) {
        post(SocketEvent::SEND_FAILED, text);
        return;
    }
    if (*dropped > 0)
        droppedBroadcasts_.fetch_add(static_cast<uint32_t>(*dropped), std::memory_order_relaxed);
    wake();
}

QString ServerSocket::toString() const
{
    return QStringLiteral("[sockets=") + QString::number(socketCount_.load(std::memory_order_acquire))
        + QStringLiteral(", accepting=") + (isAccepting() ? QStringLiteral("true") : QStringLiteral("false")) + u']';
}

void ServerSocket::run()
{
    Debugger::println(QStringLiteral("ServerSocket thread started."), Debugger::DEBUG);
    data_.open(); // broadcasts are taken from here on
    reserveChanged_.store(false, std::memory_order_relaxed);
    measureRoom(true);
    if (changeStatus(CONNECTING, CONNECTED))
        post(SocketEvent::CONNECTED, std::nullopt, std::nullopt, getPort());
    while (status() == CONNECTED && !isSilenced()) {
        const bool again = turn();
        const int64_t now = Connection::now();
        watchAccepting(now);
        pause(again ? 0 : nextTimeout(now));
    }
    closeAll();
    Debugger::println(QStringLiteral("ServerSocket thread stopped."), Debugger::DEBUG);
}

// One turn: acceptance, broadcasts, the connections that were reported
// ready by the last wait, listed by other threads or due; then a slice of
// the connections given broadcasts.
bool ServerSocket::turn()
{
    const int64_t now = serveReady();
    {
        // Its own batch: what the others posted reaches the dispatcher first.
        const util::EventDispatcher::WakeBatch batch(dispatcher_);
        serveChatSlice(now);
    }
    socketCount_.store(sockets_.size(), std::memory_order_release);
    return !turn_.empty() || !data_.isEmpty() || !chat_.empty();
}

int64_t ServerSocket::serveReady()
{
    // What this posts wakes the dispatcher once, at its end.
    const util::EventDispatcher::WakeBatch batch(dispatcher_);
    if (isAccepting() && connectionWaiting_)
        acceptPending();
    fanOut();
    for (const std::weak_ptr<Socket>& listed : work_->take()) {
        const std::shared_ptr<Socket> socket = listed.lock();
        if (!socket)
            continue;
        auto& connection = static_cast<ListenSocket&>(*socket);
        // Work handed on after this is seen here or listed again.
        connection.listedForWork_.exchange(false, std::memory_order_acq_rel);
        if (connection.held_)
            addToTurn(connection);
    }
    const int64_t now = Connection::now();
    while (!timers_.empty() && timers_.top().at <= now) {
        const Due due = timers_.top();
        timers_.pop();
        if (due.socket->held_ && due.socket->dueAt_ == due.at) {
            due.socket->dueAt_ = Connection::NEVER;
            addToTurn(*due.socket);
        }
    }
    serving_.clear();
    serving_.swap(turn_);
    for (ListenSocket* socket : serving_) {
        socket->inTurn_ = false;
        serve(*socket, now);
    }
    return now;
}

void ServerSocket::serveChatSlice(int64_t now)
{
    // A hundred or so writes: a reply that comes meanwhile waits for well
    // under a millisecond of them, however many connections there are.
    constexpr int CHAT_SLICE = 128;
    for (int served = 0; served < CHAT_SLICE && !chat_.empty(); ++served) {
        const std::shared_ptr<ListenSocket> socket = std::move(chat_.front());
        chat_.pop_front();
        socket->inChat_ = false;
        serve(*socket, now);
    }
}

void ServerSocket::serve(ListenSocket& socket, int64_t now)
{
    if (!socket.held_)
        return;
    if (socket.proceed(now)) {
        socket.held_ = false;
        socket.dueAt_ = Connection::NEVER;
        if (socket.inTurn_) // listed for the next turn while its chat was written
            turn_.erase(std::find(turn_.begin(), turn_.end(), &socket));
        sockets_.erase(socket.place_); // may delete it
        return;
    }
    schedule(socket, now);
}

void ServerSocket::addToTurn(ListenSocket& socket)
{
    if (!socket.inTurn_) {
        socket.inTurn_ = true;
        turn_.push_back(&socket);
    }
}

void ServerSocket::schedule(ListenSocket& socket, int64_t now)
{
    const int64_t due = socket.nextDue(now);
    if (due <= now) {
        addToTurn(socket);
        return;
    }
    if (due == socket.dueAt_)
        return;
    socket.dueAt_ = due;
    if (due != Connection::NEVER)
        timers_.push({due, std::static_pointer_cast<ListenSocket>(socket.shared_from_this())});
}

int ServerSocket::nextTimeout(int64_t now)
{
    while (!timers_.empty() && (!timers_.top().socket->held_ || timers_.top().socket->dueAt_ != timers_.top().at))
        timers_.pop();
    int64_t due = timers_.empty() ? Connection::NEVER : timers_.top().at;
    if (roomCheckAt_ >= 0)
        due = std::min(due, roomCheckAt_);
    if (due == Connection::NEVER)
        return -1; // at rest: only an event ends the wait
    return static_cast<int>(std::clamp<int64_t>(due - now, 0, 60000));
}

void ServerSocket::fanOut()
{
    std::vector<QueuedMessage> broadcasts = data_.takeAll();
    if (broadcasts.empty())
        return;
    const bool report = broadcastReports_.load(std::memory_order_relaxed);
    for (const auto& socket : sockets_) {
        if (!socket->isConnected())
            continue;
        bool queued = false;
        for (const QueuedMessage& broadcast : broadcasts) {
            if (socket->connection_.unsentBytes() > MAX_BROADCAST_BACKLOG) {
                socket->droppedBroadcasts_.fetch_add(1, std::memory_order_relaxed);
            } else {
                // Behind the replies already queued there; the bytes and the text are shared.
                socket->data_.push(QueuedMessage{broadcast.framed, broadcast.text, false, report, false});
                queued = true;
            }
        }
        if (queued && !socket->inChat_) {
            socket->inChat_ = true;
            chat_.push_back(socket);
        }
    }
}

bool ServerSocket::belowLimit() const
{
    const int32_t limit = acceptLimit_.load(std::memory_order_acquire);
    return limit == 0 || sockets_.size() < static_cast<size_t>(limit);
}

// What the process opens after the count (the wake-ups of threads that
// start later, a save's files) comes out of the reserve: counted again while
// full, it would be taken for good from the connections' share, and the
// sessions that end would not all let a newcomer in.
void ServerSocket::measureRoom(bool recount)
{
    const int64_t limit = Descriptors::limit();
    if (limit < 0) {
        setRoom(SIZE_MAX);
        return;
    }
    if (recount || descriptorBase_ < 0) {
        const int64_t open = Descriptors::open();
        if (open < 0) {
            // Not even one free to count them with: counted again next time.
            descriptorBase_ = -1;
            setRoom(0);
            return;
        }
        descriptorBase_ = std::max<int64_t>(0, open - static_cast<int64_t>(sockets_.size()));
    }
    const int64_t room = limit - descriptorBase_ - descriptorReserve_.load(std::memory_order_relaxed);
    setRoom(static_cast<size_t>(std::max<int64_t>(0, room)));
}

void ServerSocket::setRoom(size_t room)
{
    descriptorRoom_ = room;
    descriptorRoomShown_.store(room == SIZE_MAX ? -1 : static_cast<int64_t>(room), std::memory_order_release);
}

void ServerSocket::waitForRoom(int64_t now)
{
    roomCheckAt_ = now + ROOM_CHECK_INTERVAL;
    if (!outOfDescriptors_) {
        outOfDescriptors_ = true;
        post(SocketEvent::OUT_OF_DESCRIPTORS, std::nullopt, std::nullopt, getPort());
    }
}

void ServerSocket::watchAccepting(int64_t now)
{
    if (reserveChanged_.load(std::memory_order_relaxed) && reserveChanged_.exchange(false, std::memory_order_acq_rel))
        measureRoom(true);
    const bool wanted = isAccepting() && belowLimit();
    if (!wanted || sockets_.size() < descriptorRoom_) {
        roomCheckAt_ = -1;
    } else if (roomCheckAt_ < 0 || now >= roomCheckAt_) {
        // Worked out when the waiting begins and now and then while it
        // lasts, never for every connection.
        measureRoom(false);
        if (sockets_.size() < descriptorRoom_)
            roomCheckAt_ = -1;
        else
            waitForRoom(now);
    }
    // The listening channel is watched level-triggered: what waits is
    // reported again once acceptance may go on.
    watchListening(wanted && sockets_.size() < descriptorRoom_);
}

// Takes the waiting connections: one per arming, or all while fewer than
// the limit are open.
void ServerSocket::acceptPending()
{
    // Failures that cost only one waiting connection, in a row: past a few the
    // next wait tells whether more wait.
    int transient = 0;
    while (isAccepting() && mayAcceptMore() && transient < 64) {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        Channel channel(::accept4(channel_.descriptor(), reinterpret_cast<sockaddr*>(&address), &length,
                                  SOCK_NONBLOCK | SOCK_CLOEXEC));
        const int error = channel.isOpen() ? 0 : errno;
        if (error == EAGAIN || error == EWOULDBLOCK) {
            connectionWaiting_ = false;
            outOfDescriptors_ = false; // none waits: a later shortage is news again
            return;
        }
        if (error == EMFILE || error == ENFILE) {
            // Not even this one fits (the process or the whole system is out
            // of descriptors): it waits in the backlog until a connection
            // closes, or is tried again a second later.
            measureRoom(false);
            setRoom(std::min(descriptorRoom_, sockets_.size()));
            waitForRoom(Connection::now());
            return;
        }
        if (error != 0 && isTransientAcceptError(error)) {
            ++transient; // that one is gone; others may wait
            continue;
        }
        transient = 0;
        const bool oneOnly = acceptLimit_.load(std::memory_order_acquire) == 0;
        // The connection names this socket weakly: a reference of this
        // thread's own, held across the report below, would make this thread
        // the socket's last owner when the owner let go meanwhile, and the
        // owner would go on (to destroy the dispatcher and the listener)
        // while this thread still posts to them.
        if (!channel.isOpen() || !channel.configureConnection() || weak_from_this().expired()) {
            channel.close();
            accepting_.store(false, std::memory_order_release);
            post(SocketEvent::ACCEPT_FAILED, std::nullopt, std::nullopt, getPort());
            return;
        }
        const auto* peer = reinterpret_cast<const sockaddr*>(&address);
        auto socket = std::make_shared<ListenSocket>(std::move(channel), *this, work_, Channel::addressText(peer),
                                                     Channel::addressPort(peer), protocol_.getMsgBufSize());
        // Every change is reported once; the connection keeps what it was told
        // until it has read or written all it could.
        epoll_event watch{};
        watch.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
        watch.data.ptr = socket.get();
        if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, socket->descriptor(), &watch) != 0) {
            socket->close(false);
            accepting_.store(false, std::memory_order_release);
            post(SocketEvent::ACCEPT_FAILED, std::nullopt, std::nullopt, getPort());
            return;
        }
        socket->watchedBy(epoll_);
        // Cleared before the report, so a listener that arms again on it is never undone.
        if (oneOnly)
            accepting_.store(false, std::memory_order_release);
        socket->place_ = sockets_.insert(sockets_.end(), socket);
        socket->held_ = true;
        socket->noteReadable(false); // what came with the connection was never reported
        addToTurn(*socket);
        socketCount_.store(sockets_.size(), std::memory_order_release);
        socket->announce();
        if (oneOnly)
            return;
    }
}

void ServerSocket::watchListening(bool armed)
{
    if (armed == listeningWatched_)
        return;
    epoll_event watch{};
    watch.events = EPOLLIN;
    watch.data.ptr = this;
    listeningWatched_ =
        ::epoll_ctl(epoll_, armed ? EPOLL_CTL_ADD : EPOLL_CTL_DEL, channel_.descriptor(), &watch) == 0 ? armed : !armed;
}

// Waits until an event, a wake-up or `timeout` ms (-1: no bound), and notes
// for each connection what its channel reported.
void ServerSocket::pause(int timeout)
{
    constexpr int MAX_EVENTS = 1024;
    epoll_event events[MAX_EVENTS];
    const int ready = wakeup_->sleep(timeout, [&](int ms) { return ::epoll_wait(epoll_, events, MAX_EVENTS, ms); });
    // Accepting costs a system call: made only when one is waiting.
    connectionWaiting_ = false;
    for (int i = 0; i < ready; ++i) {
        void* const source = events[i].data.ptr;
        if (source == wakeup_.get()) {
            wakeup_->drain();
        } else if (source == this) {
            connectionWaiting_ = true;
        } else {
            auto* const socket = static_cast<ListenSocket*>(source);
            const uint32_t reported = events[i].events;
            if (reported & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR))
                socket->noteReadable((reported & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0);
            if (reported & (EPOLLOUT | EPOLLHUP | EPOLLERR))
                socket->noteWritable();
            addToTurn(*socket);
        }
    }
}

void ServerSocket::closeAll()
{
    const bool report = !isSilenced();
    const int64_t now = Connection::now();
    for (const auto& socket : sockets_) {
        socket->held_ = false;
        if (report) {
            socket->disconnect();
            socket->proceed(now);
        } else {
            socket->close(false);
        }
    }
    sockets_.clear();
    turn_.clear();
    serving_.clear();
    chat_.clear();
    timers_ = {};
    work_->take();
    socketCount_.store(0, std::memory_order_release);
    channel_.close();
    ::close(epoll_);
    epoll_ = -1;
    listeningWatched_ = false;
    setRoom(SIZE_MAX);
    descriptorBase_ = -1;
    roomCheckAt_ = -1;
    outOfDescriptors_ = false;
    accepting_.store(false, std::memory_order_release);
    const int32_t port = getPort();
    data_.close(); // broadcasts not handed on are not kept for the next listen
    setAddress(std::nullopt, -1);
    setStatus(DISCONNECTED);
    if (report)
        post(SocketEvent::DISCONNECTED, std::nullopt, std::nullopt, port);
}

} // namespace libs::kelvo::net
