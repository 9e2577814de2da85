// The real server program beside clients that load it unfairly, each figure
// with the target it is held to: the ping p99 of eight clients beside one
// client pipelining 1 MB hero saves, against the same pings with no saver;
// a storm of connections that close at once (offered 3000 a second) against
// the same storm on a server that only accepts and closes, with the ping p99
// of logged-in players and the slowest answer to a newcomer meanwhile; and
// the resident memory peak of the server holding replies for 100 clients
// that never read.
// The tests check the order and that everyone is answered; how fast and how
// much is measured here.
#include "client/ServerChild.h"
#include "client/WireClient.h"
#include "load/DeafClients.h"
#include "load/LoadRun.h"
#include "load/Players.h"
#include "load/Storm.h"
#include "server/ProcessStats.h"

#include "support/Figures.h"
#include "support/RoundTrips.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

using kelvo_bench::Target;
using tarvik::client::ServerChild;
using tarvik::client::WireClient;
using tarvik::load::DeafClients;
using tarvik::load::heroOfSize;
using tarvik::load::LoadFigures;
using tarvik::load::pingers;
using tarvik::load::player;
using tarvik::load::RequestKind;
using namespace std::chrono_literals;

namespace {

const QString HOST = QStringLiteral("127.0.0.1");

double pingP99(const LoadFigures& figures)
{
    return figures.kinds[size_t(RequestKind::PING)].p99Ms;
}

bool failed(const char* what, const LoadFigures& figures)
{
    if (figures.errors == 0)
        return false;
    std::fprintf(stderr, "StressBench: %s: %llu errors\n", what, static_cast<unsigned long long>(figures.errors));
    for (const QString& line : figures.errorSamples)
        std::fprintf(stderr, "  %s\n", qPrintable(line));
    return true;
}

// Ping p99 of eight clients beside one client that pipelines 1 MB hero
// saves, and of the same clients on the same server with no saver; none
// when the server failed.
std::optional<std::pair<double, double>> pingsBesideHeavySaves()
{
    ServerChild server(QStringLiteral(TARVIK_SERVER_BINARY));
    if (!server.start()) {
        std::fprintf(stderr, "StressBench: the server did not start\n");
        return std::nullopt;
    }
    const LoadFigures alone = pingers(HOST, server.port(), 8, 6s);
    const QString hero = heroOfSize(QStringLiteral("Heavy"), 1000000);
    std::unique_ptr<WireClient> heavy = player(HOST, server.port(), QStringLiteral("heavy"), hero);
    if (!heavy) {
        std::fprintf(stderr, "StressBench: the saving client could not start\n");
        return std::nullopt;
    }
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    const LoadFigures beside = pingers(HOST, server.port(), 8, 6s, [&](int) {
        threads.emplace_back([&] {
            const QString save = QStringLiteral("<msg id=\"herosave\">") + hero + QStringLiteral("</msg>");
            while (!stop && heavy->send(save)) {}
        });
        threads.emplace_back([&] {
            while (!stop)
                heavy->receive(100ms);
        });
    });
    stop = true;
    // The sender may wait in a send: closing the connection ends it.
    ::shutdown(heavy->descriptor(), SHUT_RDWR);
    for (std::thread& thread : threads)
        thread.join();
    if (failed("pings alone", alone) || failed("pings beside heavy saves", beside))
        return std::nullopt;
    return std::make_pair(pingP99(beside), pingP99(alone));
}

constexpr int CHURN_PER_SECOND = 3000;
constexpr auto CHURN_TIME = 10s;

// Connections a second that open and close at once against the port, paced
// at CHURN_PER_SECOND at most, for as long as `running` holds.
double churn(int port, const std::atomic<bool>& running)
{
    const auto start = std::chrono::steady_clock::now();
    std::atomic<long> churned{0};
    tarvik::load::churnConnections(HOST, port, CHURN_PER_SECOND, running, churned);
    return double(churned) / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The baseline of the storm: the plainest server that takes connections,
// one thread accepting each and closing it at once.
class AcceptCloseServer {
public:
    AcceptCloseServer()
    {
        listener_ = kelvo_bench::listenLoopback(port_);
        ::listen(listener_, SOMAXCONN);
        thread_ = std::thread([this] {
            while (!stop_) {
                pollfd entry{listener_, POLLIN, 0};
                if (::poll(&entry, 1, 20) > 0) {
                    const int fd = ::accept(listener_, nullptr, nullptr);
                    if (fd >= 0)
                        ::close(fd);
                }
            }
        });
    }
    ~AcceptCloseServer()
    {
        stop_ = true;
        thread_.join();
        ::close(listener_);
    }
    int port() const { return port_; }

private:
    int listener_;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct ChurnFigures {
    double perSecond = 0;
    double baselinePerSecond = 0; // the same storm on AcceptCloseServer
    double pingP99 = 0;
    double slowestNewcomerMs = 0;
};

std::optional<ChurnFigures> connectionChurn()
{
    ChurnFigures result;
    {
        AcceptCloseServer plain;
        std::atomic<bool> running{true};
        std::thread stopper([&] {
            std::this_thread::sleep_for(CHURN_TIME);
            running = false;
        });
        result.baselinePerSecond = churn(plain.port(), running);
        stopper.join();
    }
    ServerChild server(QStringLiteral(TARVIK_SERVER_BINARY));
    if (!server.start()) {
        std::fprintf(stderr, "StressBench: the server did not start\n");
        return std::nullopt;
    }
    std::atomic<bool> running{true};
    tarvik::load::Newcomers newcomers;
    std::vector<std::thread> threads;
    const LoadFigures figures = pingers(HOST, server.port(), 4, CHURN_TIME, [&](int) {
        threads.emplace_back([&] { result.perSecond = churn(server.port(), running); });
        threads.emplace_back(
            [&] { tarvik::load::askAsNewcomers(HOST, server.port(), tarvik::client::EVENTUALLY, running, newcomers); });
    });
    running = false;
    for (std::thread& thread : threads)
        thread.join();
    if (failed("pings beside the storm", figures))
        return std::nullopt;
    if (newcomers.unanswered > 0) {
        std::fprintf(stderr, "StressBench: %d newcomers were not answered\n", newcomers.unanswered.load());
        return std::nullopt;
    }
    result.pingP99 = pingP99(figures);
    result.slowestNewcomerMs = double(newcomers.slowestMs);
    return result;
}

constexpr int DEAF_CLIENTS = 100;

// The server's resident memory peak, in MB, once it has begun a reply of a
// 1 MB hero to each of 100 clients that pipeline 64 requests for it and
// never read, and has answered a fresh client after them.
std::optional<double> memoryForClientsThatNeverRead()
{
    ServerChild server(QStringLiteral(TARVIK_SERVER_BINARY));
    if (!server.start({QStringLiteral("-max"), QStringLiteral("128")})) {
        std::fprintf(stderr, "StressBench: the server did not start\n");
        return std::nullopt;
    }
    DeafClients deaf(HOST, server.port(), DEAF_CLIENTS, 1000000);
    if (deaf.size() < DEAF_CLIENTS) {
        std::fprintf(stderr, "StressBench: client %d could not log in\n", deaf.size());
        return std::nullopt;
    }
    deaf.askForHeroes(64);
    if (deaf.repliesBegun(120s) < DEAF_CLIENTS) {
        std::fprintf(stderr, "StressBench: not every client that never reads got a reply begun\n");
        return std::nullopt;
    }
    WireClient fresh;
    if (!fresh.connect(HOST, server.port()) || !fresh.sesinit()) {
        std::fprintf(stderr, "StressBench: a fresh client was not answered\n");
        return std::nullopt;
    }
    return double(tarvik_test::statusKilobytes(server.pid(), "VmHWM")) / 1024;
}

} // namespace

int main()
{
    const auto saves = pingsBesideHeavySaves();
    const auto storm = connectionChurn();
    const auto memory = memoryForClientsThatNeverRead();
    if (!saves || !storm || !memory)
        return 1;
    kelvo_bench::figure("server_ping_p99_beside_pipelined_1mb_saves", saves->first, "ms", "server_ping_p99_alone",
                        saves->second, Target{Target::LESS, 100});
    kelvo_bench::figure("server_churn_connections_per_second", storm->perSecond, "connections/s",
                        "accept_close_churn_connections_per_second", storm->baselinePerSecond,
                        Target{Target::MORE, 0.8 * CHURN_PER_SECOND});
    kelvo_bench::figure("server_ping_p99_beside_churn", storm->pingP99, "ms", Target{Target::LESS, 50});
    kelvo_bench::figure("server_slowest_newcomer_beside_churn", storm->slowestNewcomerMs, "ms",
                        Target{Target::LESS, 2000});
    kelvo_bench::figure("server_memory_peak_100_clients_that_never_read", *memory, "MB", Target{Target::LESS, 300});
    return 0;
}
