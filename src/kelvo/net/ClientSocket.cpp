#include "kelvo/net/ClientSocket.h"

#include "kelvo/net/SocketEvent.h"
#include "kelvo/util/Debugger.h"
#include "detail/Connection.h"
#include "detail/Wakeup.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace libs::kelvo::net {

using util::Debugger;

namespace {

// A channel connecting (or connected) to the host's first address, or a
// closed one when the name does not resolve or the start fails.
Channel startConnecting(const QString& host, int32_t port)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const QByteArray service = QByteArray::number(port);
    if (host.isEmpty() || ::getaddrinfo(host.toUtf8().constData(), service.constData(), &hints, &found) != 0 || !found)
        return Channel();
    Channel channel(::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, found->ai_protocol));
    if (channel.isOpen()
        && (!channel.configureConnection()
            || (::connect(channel.descriptor(), found->ai_addr, found->ai_addrlen) != 0 && errno != EINPROGRESS)))
        channel.close();
    ::freeaddrinfo(found);
    return channel;
}

} // namespace

std::shared_ptr<ClientSocket> ClientSocket::create(util::EventDispatcher& dispatcher, SocketListener* listener,
                                                   int32_t msgBufSize)
{
    return SocketThread::own(new ClientSocket(dispatcher, listener, msgBufSize));
}

ClientSocket::~ClientSocket()
{
    stopThread();
}

void ClientSocket::connect(const std::optional<QString>& host, int32_t port)
{
    std::lock_guard lock(controlMutex_);
    if (status() != DISCONNECTED)
        return;
    thread_.join(); // the last one has closed everything and is ending; it waits for no thread
    data_.close();  // nothing of an earlier connection goes out on this one
    if (!host) {
        post(SocketEvent::UNKNOWN_HOST, std::nullopt, std::nullopt, port);
        return;
    }
    if (port < 0 || port > 65535) {
        post(SocketEvent::INVALID_PORT, std::nullopt, host, port);
        return;
    }
    Channel channel = startConnecting(*host, port);
    if (!channel.isOpen()) {
        post(SocketEvent::CONNECT_FAILED, std::nullopt, host, port);
        return;
    }
    channel_ = std::move(channel);
    setAddress(host, port);
    setStatus(CONNECTING);
    thread_.start(this, &ClientSocket::run);
}

QString ClientSocket::toString() const
{
    return connectionText();
}

// Whether the connection attempt has ended: connected (reported) or failed
// (reported, and the socket is disconnecting).
bool ClientSocket::finishConnecting()
{
    pollfd fds[2] = {{wakeup_->descriptor(), POLLIN, 0}, {channel_.descriptor(), POLLOUT, 0}};
    if (wakeup_->poll(fds, 2, protocol_.getSleepTime()) <= 0)
        return false;
    if (fds[1].revents == 0)
        return false;
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(channel_.descriptor(), SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        error = errno;
    if (error == 0 && (fds[1].revents & POLLOUT) != 0) {
        data_.open(); // before the status: sends seeing it connected queue here
        if (changeStatus(CONNECTING, CONNECTED))
            post(SocketEvent::CONNECTED);
        return true;
    }
    post(SocketEvent::CONNECT_FAILED);
    disconnect();
    return true;
}

void ClientSocket::run()
{
    Debugger::println(QStringLiteral("ClientSocket thread started."), Debugger::DEBUG);
    while (status() == CONNECTING && !isSilenced() && !finishConnecting()) {}

    Connection connection(*this, std::move(channel_));
    connection.noteReadable(false);
    while (status() == CONNECTED && !isSilenced()) {
        const int64_t start = Connection::now();
        bool busy = connection.sendStep(start);
        busy = connection.receiveStep() || busy;

        const int64_t now = Connection::now();
        const int64_t pause = static_cast<int64_t>(protocol_.getSleepTime()) * (busy ? 1 : 5);
        const int64_t timeout = std::clamp<int64_t>(connection.nextDue(now) - now, 0, pause);
        const short events = connection.pollEvents();
        pollfd fds[2] = {
            {wakeup_->descriptor(), POLLIN, 0},
            // Nothing wanted: left out, since poll() would report a hang-up
            // anyway, at every turn until the release wakes the thread.
            {events != 0 ? connection.descriptor() : -1, events, 0},
        };
        const int ready = wakeup_->poll(fds, 2, static_cast<int>(timeout));
        if (ready < 0 || (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0)
            connection.noteReadable(false);
        if (ready < 0 || (fds[1].revents & (POLLOUT | POLLHUP | POLLERR)) != 0)
            connection.noteWritable();
    }
    if (status() != DISCONNECTED)
        connection.close(!isSilenced());
    Debugger::println(QStringLiteral("ClientSocket thread stopped."), Debugger::DEBUG);
}

} // namespace libs::kelvo::net
