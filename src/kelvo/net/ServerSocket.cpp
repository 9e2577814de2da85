#include "kelvo/net/ServerSocket.h"

#include "kelvo/net/ListenSocket.h"
#include "kelvo/net/SocketEvent.h"
#include "kelvo/util/Debugger.h"
#include "kelvo/util/EventDispatcher.h"
#include "detail/Connection.h"
#include "detail/Wakeup.h"

#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace libs::kelvo::net {

using util::Debugger;

namespace {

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
    thread_.join(); // the last one has closed everything and is ending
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
    if (isListening() && accepting_.compare_exchange_strong(armed, true, std::memory_order_acq_rel))
        wake();
}

void ServerSocket::disconnect()
{
    accepting_.store(false, std::memory_order_release);
    Socket::disconnect();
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
    if (changeStatus(CONNECTING, CONNECTED))
        post(SocketEvent::CONNECTED, std::nullopt, std::nullopt, getPort());
    while (status() == CONNECTED && !isSilenced())
        pause(pass());
    closeAll();
    Debugger::println(QStringLiteral("ServerSocket thread stopped."), Debugger::DEBUG);
}

// One pass over the listening channel and every connection; returns how
// long the following pause may last, in milliseconds.
int ServerSocket::pass()
{
    // What the pass posts wakes the dispatcher once, at its end.
    const util::EventDispatcher::WakeBatch batch(dispatcher_);
    const bool accepted = isAccepting() && connectionWaiting_ && acceptOne();
    const std::optional<QByteArray> broadcast = data_.pop(); // framed once for every connection
    const bool hadConnections = !sockets_.empty();
    const int64_t start = Connection::now();
    for (size_t i = 0; i < sockets_.size();) {
        ListenSocket& socket = *sockets_[i];
        if (broadcast && socket.isConnected()) {
            if (socket.connection_.unsentBytes() > MAX_BROADCAST_BACKLOG)
                socket.droppedBroadcasts_.fetch_add(1, std::memory_order_relaxed);
            else
                socket.data_.push(*broadcast, false); // behind the replies already queued there
        }
        if (socket.proceed(start))
            sockets_.erase(sockets_.begin() + static_cast<std::ptrdiff_t>(i));
        else
            ++i;
    }
    socketCount_.store(sockets_.size(), std::memory_order_release);

    if (accepted || !data_.isEmpty())
        return 0;
    const int64_t now = Connection::now();
    int64_t timeout = static_cast<int64_t>(protocol_.getSleepTime()) * (hadConnections ? 1 : 5);
    for (const auto& socket : sockets_)
        timeout = std::min(timeout, std::max<int64_t>(0, socket->nextDue(now) - now));
    return static_cast<int>(timeout);
}

// Takes one waiting connection; true when one was accepted.
bool ServerSocket::acceptOne()
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    Channel channel(
        ::accept4(channel_.descriptor(), reinterpret_cast<sockaddr*>(&address), &length, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!channel.isOpen() && isTransientAcceptError(errno))
        return false;
    const auto self = std::static_pointer_cast<ServerSocket>(weak_from_this().lock());
    if (!channel.isOpen() || !channel.configureConnection() || !self) {
        channel.close();
        accepting_.store(false, std::memory_order_release);
        post(SocketEvent::ACCEPT_FAILED, std::nullopt, std::nullopt, getPort());
        return false;
    }
    const auto* peer = reinterpret_cast<const sockaddr*>(&address);
    auto socket = std::make_shared<ListenSocket>(std::move(channel), self, wakeup_, Channel::addressText(peer),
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
        return false;
    }
    socket->watchedBy(epoll_);
    accepting_.store(false, std::memory_order_release);
    sockets_.push_back(socket);
    socket->noteReadable(false); // what came with the connection was never reported
    socketCount_.store(sockets_.size(), std::memory_order_release);
    socket->announce();
    return true;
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

// Waits until input, a wake-up or `timeout` ms, and tells each connection
// what its channel reported.
void ServerSocket::pause(int timeout)
{
    watchListening(isAccepting());
    constexpr int MAX_EVENTS = 256;
    epoll_event events[MAX_EVENTS];
    const int ready = wakeup_->sleep(timeout, [&](int ms) { return ::epoll_wait(epoll_, events, MAX_EVENTS, ms); });
    // Accepting costs a system call: made only when one is waiting.
    connectionWaiting_ = false;
    for (int i = 0; i < ready; ++i) {
        void* const source = events[i].data.ptr;
        if (source == wakeup_.get())
            wakeup_->drain();
        else if (source == this)
            connectionWaiting_ = true;
        else if (events[i].events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR))
            static_cast<ListenSocket*>(source)->noteReadable((events[i].events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR))
                                                             != 0);
    }
}

void ServerSocket::closeAll()
{
    const bool report = !isSilenced();
    const int64_t now = Connection::now();
    for (const auto& socket : sockets_) {
        if (report) {
            socket->disconnect();
            socket->proceed(now);
        } else {
            socket->close(false);
        }
    }
    sockets_.clear();
    socketCount_.store(0, std::memory_order_release);
    channel_.close();
    ::close(epoll_);
    epoll_ = -1;
    listeningWatched_ = false;
    accepting_.store(false, std::memory_order_release);
    const int32_t port = getPort();
    data_.close(); // broadcasts not handed on are not kept for the next listen
    setAddress(std::nullopt, -1);
    setStatus(DISCONNECTED);
    if (report)
        post(SocketEvent::DISCONNECTED, std::nullopt, std::nullopt, port);
}

} // namespace libs::kelvo::net
