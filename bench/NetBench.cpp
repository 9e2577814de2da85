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
#include "support/RoundTrips.h"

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

using kelvo_bench::connectLoopback;
using kelvo_bench::PollEchoServer;
using kelvo_bench::roundTrips;

// Echoes every message back on the dispatcher thread, as the server's
// request handling would reply.
class Echo : public SocketListener {
public:
    // Runs on the dispatcher thread. Received data is sent straight back on the same socket, and
    // each connection bumps the count and wakes any waiter.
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
    // Blocks until at least count connections have been seen. The predicate also covers
    // connections that arrived before the wait began.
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

void latency()
{
    // Encoded once with the framing, so both servers receive exactly the same bytes.
    const QByteArray message = Protocol::encodeBytes(QStringLiteral("<msg id=\"ping\" n=\"1\"/>"));

    std::vector<double> baseline;
    {
        // Scoped so the poll echo server and its socket are gone before the second measurement
        // starts.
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
        // Port 0 lets the system choose one; getPort is read only after isListening turns true.
        while (!server->isListening())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        server->accept();
        const int fd = connectLoopback(server->getPort());
        // Waiting for the CONNECTED event keeps connection setup out of the first timed round
        // trip.
        echo.waitConnected(1);
        ours = roundTrips(fd, message);
        ::close(fd);
        // Released explicitly while echo and the dispatcher it was created with still exist.
        server.reset();
    }

    const double baseMedian = kelvo_bench::quantile(baseline, 0.5);
    const double baseP99 = kelvo_bench::quantile(baseline, 0.99);
    kelvo_bench::figure("net_round_trip_median", kelvo_bench::quantile(ours, 0.5), "us", "poll_echo_median",
                        baseMedian);
    kelvo_bench::figure("net_round_trip_p99", kelvo_bench::quantile(ours, 0.99), "us", "poll_echo_p99", baseP99);
}

// Megabytes of `bytes` per second of `work`, repeated for about `seconds`.
template <typename Work>
double throughput(qsizetype bytes, Work work, double seconds = 0.5)
{
    // The do-while runs work at least once. The result is bytes times rounds over elapsed seconds,
    // in millions: a 300,000-byte wire done 1,000 times in 0.5 s gives 600 MB/s.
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
    // Appends items until the text passes 256K characters, then closes the element.
    while (text.size() < 256 * 1024)
        text += QStringLiteral("<item name=\"Sword of Dawn\" value=\"1200\" slot=\"3\">H\u00e9ro's blade</item>");
    text += QStringLiteral("</msg>");
    // Every figure divides by this wire size, so all four rates count the same bytes.
    const QByteArray wire = Protocol::encodeBytes(text);

    // Each result is added into a volatile, so the timed work cannot be dropped as unused.
    volatile qsizetype sink = 0;
    const double encode = throughput(wire.size(), [&] { sink = sink + Protocol::encodeBytes(text).size(); });
    const double latin1Out = throughput(wire.size(), [&] { sink = sink + text.toLatin1().size(); });
    const double decode = throughput(wire.size(), [&] {
        // A fresh decoder each round, fed in getBufferSize slices the way socket reads would
        // arrive. Only the first decoded message's size is added to the sink.
        Protocol protocol(Protocol::getMaxMsgBufSize());
        for (qsizetype at = 0; at < wire.size(); at += Protocol::getBufferSize())
            if (auto messages = protocol.decode(wire.mid(at, Protocol::getBufferSize())))
                sink = sink + messages->front().size();
    });
    // Decodes the whole wire in a single call, with no slicing.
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
