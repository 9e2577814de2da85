// Round-trip latency of a small framed message through ServerSocket, the
// dispatcher and a reply, against a minimal poll() echo server; and the
// framing's encode and decode throughput against plain Latin-1 conversion.
#include "kelvo/net/ListenSocket.h"
#include "kelvo/net/Protocol.h"
#include "kelvo/net/ServerSocket.h"
#include "kelvo/net/SocketEvent.h"
#include "kelvo/net/SocketListener.h"
#include "kelvo/util/EventDispatcher.h"

#include "support/Figures.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

using libs::kelvo::net::Protocol;
using libs::kelvo::net::ServerSocket;
using libs::kelvo::net::SocketEvent;
using libs::kelvo::net::SocketListener;
using libs::kelvo::util::EventDispatcher;
using SteadyClock = std::chrono::steady_clock;

namespace {

constexpr int ROUND_TRIPS = 2000;

// Echoes every message back on the dispatcher thread, as the server's
// request handling would reply.
class Echo : public SocketListener {
public:
    void handleSocketEvent(const std::shared_ptr<SocketEvent>& event) override
    {
        if (event->getID() == SocketEvent::DATA_RECEIVED)
            event->getSocket()->send(*event->getData());
        if (event->getID() == SocketEvent::CONNECTED) {
            std::lock_guard lock(mutex_);
            ++connected_;
            changed_.notify_all();
        }
    }
    void waitConnected(int count)
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return connected_ >= count; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int connected_ = 0;
};

// The baseline: one thread, poll() over the listening socket and its
// connections, every byte read written straight back.
class PollEchoServer {
public:
    PollEchoServer()
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 16);
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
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

int connectLoopback(int port)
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
std::vector<double> roundTrips(int fd, const QByteArray& message)
{
    std::vector<double> samples;
    std::vector<char> buffer(static_cast<size_t>(message.size()));
    for (int i = 0; i < ROUND_TRIPS; ++i) {
        const auto start = SteadyClock::now();
        ::send(fd, message.constData(), static_cast<size_t>(message.size()), MSG_NOSIGNAL);
        size_t got = 0;
        while (got < buffer.size()) {
            const ssize_t n = ::recv(fd, buffer.data() + got, buffer.size() - got, 0);
            if (n <= 0)
                return samples;
            got += static_cast<size_t>(n);
        }
        samples.push_back(std::chrono::duration<double, std::micro>(SteadyClock::now() - start).count());
    }
    return samples;
}

void latency()
{
    const QByteArray message = Protocol::encodeBytes(QStringLiteral("<msg id=\"ping\" n=\"1\"/>"));

    std::vector<double> baseline;
    {
        PollEchoServer echo;
        const int fd = connectLoopback(echo.port());
        baseline = roundTrips(fd, message);
        ::close(fd);
    }

    std::vector<double> ours;
    {
        Echo echo;
        EventDispatcher dispatcher;
        auto server = ServerSocket::create(dispatcher, &echo);
        server->listen(0);
        while (!server->isListening())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        server->accept();
        const int fd = connectLoopback(server->getPort());
        echo.waitConnected(1);
        ours = roundTrips(fd, message);
        ::close(fd);
        server.reset();
    }

    const double baseMedian = kelvo_bench::quantile(baseline, 0.5);
    const double baseP99 = kelvo_bench::quantile(baseline, 0.99);
    kelvo_bench::figure("net_round_trip_median", kelvo_bench::quantile(ours, 0.5), "us", "poll_echo_median", baseMedian);
    kelvo_bench::figure("net_round_trip_p99", kelvo_bench::quantile(ours, 0.99), "us", "poll_echo_p99", baseP99);
}

// Megabytes of `bytes` per second of `work`, repeated for about `seconds`.
template <typename Work>
double throughput(qsizetype bytes, Work work, double seconds = 0.5)
{
    int rounds = 0;
    const auto start = SteadyClock::now();
    double elapsed = 0;
    do {
        work();
        ++rounds;
        elapsed = std::chrono::duration<double>(SteadyClock::now() - start).count();
    } while (elapsed < seconds);
    return static_cast<double>(bytes) * rounds / elapsed / 1e6;
}

void codec()
{
    // A typical document body: markup, attributes and a little non-ASCII text.
    QString text = QStringLiteral("<msg id=\"herosave\">");
    while (text.size() < 256 * 1024)
        text += QStringLiteral("<item name=\"Sword of Dawn\" value=\"1200\" slot=\"3\">H\u00e9ro's blade</item>");
    text += QStringLiteral("</msg>");
    const QByteArray wire = Protocol::encodeBytes(text);

    volatile qsizetype sink = 0;
    const double encode = throughput(wire.size(), [&] { sink = sink + Protocol::encodeBytes(text).size(); });
    const double latin1Out = throughput(wire.size(), [&] { sink = sink + text.toLatin1().size(); });
    const double decode = throughput(wire.size(), [&] {
        Protocol protocol(Protocol::getMaxMsgBufSize());
        for (qsizetype at = 0; at < wire.size(); at += Protocol::getBufferSize())
            if (auto messages = protocol.decode(wire.mid(at, Protocol::getBufferSize())))
                sink = sink + messages->front().size();
    });
    const double latin1In = throughput(wire.size(), [&] { sink = sink + QString::fromLatin1(wire).size(); });
    kelvo_bench::figure("protocol_encode", encode, "MB/s", "latin1_encode", latin1Out);
    kelvo_bench::figure("protocol_decode", decode, "MB/s", "latin1_decode", latin1In);
}

} // namespace

int main()
{
    latency();
    codec();
    return 0;
}
