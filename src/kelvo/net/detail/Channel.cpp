/*
 * Wraps one TCP descriptor with move-only ownership, closing it on destruction or on reassignment.
 * The calls set up non-blocking connections and turn send and recv results into values. They retry
 * on interrupts, turn "would block" into zero or NOTHING and leave errno behind on real failures.
 * Two static helpers render a socket address and its port.
 */
#include "Channel.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace libs::kelvo::net {

Channel& Channel::operator=(Channel&& other) noexcept
{
    // Without the guard a self-move would close the descriptor and then take the -1 left behind.
    if (this != &other) {
        close();
        fd_ = other.release();
    }
    return *this;
}

// The descriptor is handed over unclosed; the caller now owns it, and this channel reads as
// closed.
int Channel::release()
{
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

void Channel::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    // Reset so that a second close, or the destructor, never closes a number the system has since
    // reused.
    fd_ = -1;
}

bool Channel::makeNonBlocking()
{
    const int flags = ::fcntl(fd_, F_GETFL, 0);
    // The existing flags are kept and only O_NONBLOCK is added; either fcntl failing gives false.
    return flags >= 0 && ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK) == 0;
}

bool Channel::configureConnection()
{
    const int on = 1;
    // The checks stop at the first refusal, so later options are not tried.
    return makeNonBlocking() && ::setsockopt(fd_, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) == 0
        && ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0;
}

std::optional<size_t> Channel::write(const char* bytes, size_t count)
{
    for (;;) {
        const ssize_t written = ::send(fd_, bytes, count, MSG_NOSIGNAL);
        if (written >= 0)
            return static_cast<size_t>(written);
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        return std::nullopt;
    }
}

Channel::ReadResult Channel::read(char* buffer, size_t capacity)
{
    for (;;) {
        const ssize_t count = ::recv(fd_, buffer, capacity, 0);
        if (count > 0)
            return {ReadResult::BYTES, static_cast<size_t>(count)};
        // recv returning 0 is the peer's orderly shutdown.
        if (count == 0)
            return {ReadResult::END, 0};
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return {ReadResult::NOTHING, 0};
        return {ReadResult::FAILED, 0};
    }
}

QString Channel::addressText(const sockaddr* address)
{
    // Zero-filled, so an unknown family or a failed conversion gives an empty string.
    char text[INET6_ADDRSTRLEN] = {};
    if (address->sa_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
        ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
    } else if (address->sa_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
        if (IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr))
            ::inet_ntop(AF_INET, &v6->sin6_addr.s6_addr[12], text, sizeof text);
        else
            ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
    }
    return QString::fromLatin1(text);
}

int32_t Channel::addressPort(const sockaddr* address)
{
    if (address->sa_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in*>(address)->sin_port);
    if (address->sa_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6*>(address)->sin6_port);
    // Any other family gives -1, the port the socket layer uses for no address.
    return -1;
}

} // namespace libs::kelvo::net
