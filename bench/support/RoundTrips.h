#pragma once

// The baseline of the round-trip benchmarks: one thread, poll() over the
// listening socket and its connections, every byte read written straight
// back; a blocking loopback client without Nagle's delay; and the
// timing of request and reply through such a client.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QByteArray>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace kelvo_bench {

// A socket listening on a loopback port of the system's choice.
inline int listenLoopback(int& port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd, 16);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
}

// The baseline: one thread, poll() over the listening socket and its
// connections, every byte read written straight back.
class PollEchoServer {
public:
    PollEchoServer()
    {
        listener_ = listenLoopback(port_);
        thread_ = std::thread([this] { run(); });
    }
    ~PollEchoServer()
    {
        stop_ = true;
        thread_.join();
        ::close(listener_);
    }
    int port() const { return port_; }

private:
    void run()
    {
        std::vector<pollfd> fds{{listener_, POLLIN, 0}};
        char buffer[8192];
        while (!stop_) {
            if (::poll(fds.data(), fds.size(), 20) <= 0)
                continue;
            if (fds[0].revents & POLLIN) {
                const int fd = ::accept(listener_, nullptr, nullptr);
                const int on = 1;
                ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                fds.push_back({fd, POLLIN, 0});
            }
            for (size_t i = 1; i < fds.size(); ++i) {
                if (!(fds[i].revents & POLLIN))
                    continue;
                const ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
                if (n > 0)
                    ::send(fds[i].fd, buffer, static_cast<size_t>(n), MSG_NOSIGNAL);
            }
        }
        for (size_t i = 1; i < fds.size(); ++i)
            ::close(fds[i].fd);
    }

    int listener_;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The fastest plain way to answer one client at a time: a thread per
// connection, blocking reads, every byte read written straight back.
class BlockingEchoServer {
public:
    BlockingEchoServer()
    {
        listener_ = listenLoopback(port_);
        thread_ = std::thread([this] {
            for (;;) {
                const int fd = ::accept(listener_, nullptr, nullptr);
                if (fd < 0)
                    return;
                const int on = 1;
                ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                echoes_.emplace_back([fd] {
                    char buffer[8192];
                    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
                        ::send(fd, buffer, static_cast<size_t>(n), MSG_NOSIGNAL);
                    ::close(fd);
                });
            }
        });
    }
    // The clients must have closed their connections.
    ~BlockingEchoServer()
    {
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        for (std::thread& echo : echoes_)
            echo.join();
        ::close(listener_);
    }
    int port() const { return port_; }

private:
    int listener_;
    int port_ = 0;
    std::thread thread_;
    std::vector<std::thread> echoes_;
};

inline int connectLoopback(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    return fd;
}

// Microseconds per round trip of `message`, sent and read back whole.
inline std::vector<double> roundTrips(int fd, const QByteArray& message, int count = 2000)
{
    std::vector<double> samples;
    std::vector<char> buffer(static_cast<size_t>(message.size()));
    for (int i = 0; i < count; ++i) {
        const auto start = std::chrono::steady_clock::now();
        ::send(fd, message.constData(), static_cast<size_t>(message.size()), MSG_NOSIGNAL);
        size_t got = 0;
        while (got < buffer.size()) {
            const ssize_t n = ::recv(fd, buffer.data() + got, buffer.size() - got, 0);
            if (n <= 0)
                return samples;
            got += static_cast<size_t>(n);
        }
        samples.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    return samples;
}

// Requests per second of connected clients served by one thread: each
// sends `message` and, whenever a reply of the same size is back, sends it
// again. The server's replies must be the message itself, as an echo's are
// and as a logged-in game client's "ping" is answered. The descriptors stay
// open.
inline double closedLoopRate(const std::vector<int>& clients, const QByteArray& message,
                             std::chrono::milliseconds duration)
{
    std::vector<pollfd> fds;
    std::vector<size_t> got(clients.size(), 0);
    for (const int fd : clients) {
        ::send(fd, message.constData(), static_cast<size_t>(message.size()), MSG_NOSIGNAL);
        fds.push_back({fd, POLLIN, 0});
    }
    char buffer[8192];
    uint64_t answered = 0;
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + duration;
    while (std::chrono::steady_clock::now() < end) {
        if (::poll(fds.data(), fds.size(), 10) <= 0)
            continue;
        for (size_t i = 0; i < fds.size(); ++i) {
            if (!(fds[i].revents & POLLIN))
                continue;
            const ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                continue;
            got[i] += static_cast<size_t>(n);
            while (got[i] >= static_cast<size_t>(message.size())) {
                got[i] -= static_cast<size_t>(message.size());
                ++answered;
                ::send(fds[i].fd, message.constData(), static_cast<size_t>(message.size()), MSG_NOSIGNAL);
            }
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The last requests are answered before the clients go on to anything else.
    for (size_t i = 0; i < fds.size(); ++i) {
        size_t waiting = static_cast<size_t>(message.size()) - got[i];
        while (waiting > 0) {
            pollfd one{fds[i].fd, POLLIN, 0};
            if (::poll(&one, 1, 5000) <= 0)
                break;
            const ssize_t n = ::recv(fds[i].fd, buffer, std::min(sizeof buffer, waiting), 0);
            if (n <= 0)
                break;
            waiting -= static_cast<size_t>(n);
        }
    }
    return static_cast<double>(answered) / seconds;
}

} // namespace kelvo_bench
