/*
 * Drives one connection with blocking POSIX socket calls. connect() opens the socket and gives
 * each connection a fresh decoder, and sendBytes() writes until every byte is out. fill() polls
 * once within its wait and passes what recv returns to the decoder, whose messages queue in
 * received_. receive() takes from that queue and exchange() pairs a request with its answer.
 * sesinit() and logIn() chain exchanges for the login and pass the session id between them through
 * sessionID_.
 */
#include "client/WireClient.h"

#include "client/ClientRequests.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace tarvik::client {

using Clock = std::chrono::steady_clock;

WireClient::~WireClient()
{
    close();
}

int WireClient::openConnection(const QString& host, int port)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.toUtf8().constData(), QByteArray::number(port).constData(), &hints, &found) != 0)
        return -1;
    int result = -1;
    // Tries each resolved address in turn and stops at the first that connects. SOCK_CLOEXEC keeps
    // the descriptor out of any program this process starts with exec.
    for (addrinfo* address = found; address && result < 0; address = address->ai_next) {
        const int fd = ::socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC, address->ai_protocol);
        if (fd < 0)
            continue;
        if (::connect(fd, address->ai_addr, address->ai_addrlen) == 0) {
            // With no-delay, each small message goes out at once instead of being held back to
            // join later bytes.
            const int on = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            result = fd;
        } else {
            ::close(fd);
        }
    }
    ::freeaddrinfo(found);
    return result;
}

bool WireClient::connect(const QString& host, int port)
{
    close();
    fd_ = openConnection(host, port);
    ended_ = false;
    // A new decoder and an empty queue keep partial frames and messages of an earlier connection
    // out of this one.
    decoder_.emplace();
    received_.clear();
    sessionID_.clear();
    return fd_ >= 0;
}

void WireClient::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

bool WireClient::send(const QString& text)
{
    return sendBytes(libs::kelvo::net::Protocol::encodeBytes(text));
}

bool WireClient::sendBytes(const QByteArray& bytes)
{
    qsizetype sent = 0;
    while (fd_ >= 0 && sent < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of SIGPIPE. A
        // short write only advances `sent`, and the loop writes the rest.
        const ssize_t n = ::send(fd_, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += n;
    }
    return fd_ >= 0;
}

bool WireClient::fill(std::chrono::milliseconds wait)
{
    if (fd_ < 0 || ended_)
        return false;
    pollfd entry{fd_, POLLIN, 0};
    const int ready = ::poll(&entry, 1, int(wait.count()));
    // A timeout (0) keeps the connection counted as open, and so does a poll cut short by a
    // signal. Any other poll failure reports false without setting ended_.
    if (ready <= 0)
        return ready == 0 || errno == EINTR;
    char buffer[8192];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) {
        // recv returning 0 is the end of stream. An interrupted recv leaves the connection open
        // and returns true with nothing read.
        ended_ = n == 0 || errno != EINTR;
        return !ended_;
    }
    // One call reads at most 8192 bytes. The messages the decoder returns join the back of the
    // queue in their order.
    if (std::optional<QStringList> messages = decoder_->decode(buffer, size_t(n)))
        received_.insert(received_.end(), messages->begin(), messages->end());
    return true;
}

std::optional<QString> WireClient::receive(std::chrono::milliseconds wait)
{
    // Reads at least once, so that a wait of 0 takes what has arrived.
    const auto deadline = Clock::now() + wait;
    while (received_.empty()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // `left` is checked only after the fill, so a wait of 0 still polls the socket once, with
        // a timeout of 0.
        if (!fill(std::max(left, std::chrono::milliseconds(0))) || left.count() <= 0)
            break;
    }
    if (received_.empty())
        return std::nullopt;
    QString text = std::move(received_.front());
    received_.pop_front();
    return text;
}

std::optional<QString> WireClient::exchange(const QString& text, std::chrono::milliseconds wait)
{
    if (!send(text))
        return std::nullopt;
    // Chat goes to every connection and may come first.
    const bool chatting = ClientRequests::isReplyTo(text, QStringLiteral("broadcast"));
    const auto deadline = Clock::now() + wait;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        std::optional<QString> reply = receive(std::max(left, std::chrono::milliseconds(0)));
        // Another player's chat line is skipped and the wait goes on against the same deadline. A
        // chat line that carries an error is returned, and so is any message when the request was
        // a chat line itself.
        if (!reply || chatting || !ClientRequests::isReplyTo(*reply, QStringLiteral("broadcast"))
            || ClientRequests::attribute(*reply, QStringLiteral("error")))
            return reply;
    }
}

bool WireClient::closedByPeer(std::chrono::milliseconds wait)
{
    const auto deadline = Clock::now() + wait;
    while (!ended_) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        const bool open = fill(std::max(left, std::chrono::milliseconds(0)));
        // Whatever arrives before the end is thrown away, so a later receive() sees none of it.
        received_.clear();
        if (!open || left.count() <= 0)
            break;
    }
    return ended_;
}

std::optional<QString> WireClient::sesinit(std::chrono::milliseconds wait)
{
    const std::optional<QString> reply = exchange(ClientRequests::sesinit(), wait);
    if (!reply || !ClientRequests::isReplyTo(*reply, QStringLiteral("sesinit")))
        return std::nullopt;
    const std::optional<QString> id = ClientRequests::attribute(*reply, QStringLiteral("sesid"));
    // The session id is kept only when the reply carries one; otherwise the previous value stays.
    if (id)
        sessionID_ = *id;
    return id;
}

bool WireClient::logIn(const QString& username, const QString& password, bool create, std::chrono::milliseconds wait)
{
    const QString hash = ClientRequests::passwordHash(password);
    if (!sesinit(wait))
        return false;
    if (create) {
        const std::optional<QString> created = exchange(ClientRequests::usercreate(username, hash), wait);
        if (!created || ClientRequests::attribute(*created, QStringLiteral("error")))
            return false;
    }
    // The proof is made from the password digest and the session id that sesinit() just stored.
    const std::optional<QString> login =
        exchange(ClientRequests::seslogin(username, ClientRequests::loginProof(hash, sessionID_)), wait);
    if (!login)
        return false;
    // The server answers "sesexit" when the user has an older connection,
    // which it closes, keeping this one logged in. One that the caller
    // closed a moment ago may not have ended on the server's side yet.
    if (ClientRequests::isReplyTo(*login, QStringLiteral("sesexit")))
        return true;
    // Success needs a "seslogin" reply with a "userid" attribute. Any other reply, or one without
    // a userid, counts as a failed login.
    return ClientRequests::isReplyTo(*login, QStringLiteral("seslogin"))
        && ClientRequests::attribute(*login, QStringLiteral("userid")).has_value();
}

} // namespace tarvik::client
