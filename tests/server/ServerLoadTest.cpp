// The server under hostile load from clients that stay within the
// protocol: a chat flood, clients that never read their replies, a storm of
// connections and a client that pipelines heavy saves. Every other client
// keeps its connection and is answered in time, and the server's memory
// stays bounded.
#include "ProcessStats.h"
#include "ServerProcess.h"

#include "client/ClientRequests.h"
#include "client/WireClient.h"
#include "load/LoadRun.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

using tarvik::client::ClientRequests;
using tarvik::client::WireClient;
using tarvik::load::LoadFigures;
using tarvik::load::LoadOptions;
using tarvik::load::LoadRun;
using tarvik::load::RequestKind;
using tarvik_test::ServerProcess;
using namespace std::chrono_literals;

namespace {

const QString HOST = QStringLiteral("127.0.0.1");

// The sanitizers slow everything down and keep freed memory: there only
// the connections count, not the times or the memory.
#ifdef __SANITIZE_ADDRESS__
constexpr bool MEASURED = false;
#else
constexpr bool MEASURED = true;
#endif

// A hero document of about `size` characters.
QString heroOfSize(const QString& name, qsizetype size)
{
    return QStringLiteral(R"(<hero name="%1" level="1" notes="%2"/>)").arg(name, QString(size, u'n'));
}

// A logged-in player with a hero, on a connection of its own; none when
// that failed.
std::unique_ptr<WireClient> player(int port, const QString& name, const QString& hero)
{
    auto client = std::make_unique<WireClient>();
    if (!client->connect(HOST, port) || !client->logIn(name, name, true, 30s)
        || client->exchange(QStringLiteral("<msg id=\"herocreate\">") + hero + QStringLiteral("</msg>"), 30s)
               != QStringLiteral(R"(<msg id="herocreate"/>)"))
        return nullptr;
    return client;
}

QString say(const QString& line)
{
    return QStringLiteral(R"(<msg id="broadcast" message="%1" language="en" level="20"/>)").arg(line);
}

// Well-behaved clients that only ping, for `duration`; `started` runs when
// they are logged in.
LoadFigures pingers(int port, int clients, std::chrono::milliseconds duration, std::function<void(int)> started)
{
    LoadOptions options;
    options.port = port;
    options.clients = clients;
    options.duration = duration;
    options.mix = {1, 0, 0, 0, 0};
    options.started = std::move(started);
    return LoadRun::run(options);
}

const tarvik::load::KindFigures& pings(const LoadFigures& figures)
{
    return figures.kinds[size_t(RequestKind::PING)];
}

struct Flood {
    const char* name;
    int senders;
    qsizetype length;                // characters per line
    std::chrono::milliseconds gap;   // between two lines of one sender
    int lines;                       // per sender; 0: until the run ends
};

void PrintTo(const Flood& flood, std::ostream* out)
{
    *out << flood.name;
}

class ChatFloodTest : public testing::TestWithParam<Flood> {};

// Chat goes to every connection; a flood of it must not fill any
// connection's queue up to its cut-off bound.
TEST_P(ChatFloodTest, NoOtherConnectionIsDropped)
{
    const Flood& flood = GetParam();
    ServerProcess server;
    ASSERT_TRUE(server.start({QStringLiteral("-max"), QStringLiteral("64")}));
    std::vector<std::unique_ptr<WireClient>> senders;
    for (int i = 0; i < flood.senders; ++i) {
        senders.push_back(player(server.port(), QStringLiteral("flood%1").arg(i), QStringLiteral(R"(<hero name="F%1"/>)").arg(i)));
        ASSERT_TRUE(senders.back()) << i;
    }

    std::atomic<bool> stop{false};
    std::atomic<int> broken{0};
    std::vector<std::thread> threads;
    const LoadFigures figures = pingers(server.port(), 8, 10s, [&](int) {
        for (auto& sender : senders) {
            threads.emplace_back([&, client = sender.get()] {
                const QString line = say(QString(flood.length, u'x'));
                for (int n = 0; !stop && (flood.lines == 0 || n < flood.lines); ++n) {
                    if (!client->send(line)) {
                        ++broken;
                        return;
                    }
                    // The sender reads what comes, its refusals included.
                    const auto next = std::chrono::steady_clock::now() + flood.gap;
                    do {
                        while (client->receive(0ms)) {
                        }
                        std::this_thread::sleep_for(5ms);
                    } while (std::chrono::steady_clock::now() < next);
                }
            });
        }
    });
    stop = true;
    for (std::thread& thread : threads)
        thread.join();

    EXPECT_TRUE(server.isRunning());
    EXPECT_EQ(figures.loggedIn, 8);
    EXPECT_EQ(figures.errors, 0u) << figures.errorSamples.join(u'\n').toStdString();
    EXPECT_EQ(broken.load(), 0);
    for (auto& sender : senders)
        EXPECT_FALSE(sender->closedByPeer(0ms));
    std::printf("%s: %.1f pings/s, p99 %.1f ms, %llu chat lines received\n", flood.name,
                figures.requestsPerSecond, pings(figures).p99Ms, static_cast<unsigned long long>(figures.chatLines));
}

INSTANTIATE_TEST_SUITE_P(
    Floods, ChatFloodTest,
    testing::Values(
        // Before the budget, 19 such lines filled every queue past its bound.
        Flood{"LongLines", 1, 900000, 0ms, 40},
        // The most that the budget relays, from many senders at once: more
        // than a connection can take at the default block size.
        Flood{"SustainedMaximalLines", 40, 1000, 250ms, 0}),
    [](const testing::TestParamInfo<Flood>& info) { return std::string(info.param.name); });

// Clients that pipeline requests for a large hero and never read: the
// server stops reading from each once a reply waits behind the one it is
// writing, so it holds a reply or two per client.
TEST(ServerLoadTest, ClientsThatNeverReadLeaveMemoryBounded)
{
    constexpr int CLIENTS = 100;
    ServerProcess server;
    ASSERT_TRUE(server.start({QStringLiteral("-max"), QStringLiteral("128")}));
    std::vector<std::unique_ptr<WireClient>> deaf;
    for (int i = 0; i < CLIENTS; ++i) {
        deaf.push_back(player(server.port(), QStringLiteral("deaf%1").arg(i),
                              heroOfSize(QStringLiteral("Deaf%1").arg(i), 1000000)));
        ASSERT_TRUE(deaf.back()) << i;
    }
    // Small requests: they all fit in the system's buffers, so no send waits.
    for (auto& client : deaf)
        for (int n = 0; n < 64; ++n)
            ASSERT_TRUE(client->send(QStringLiteral("<msg id=\"heroload\"/>")));
    std::this_thread::sleep_for(5s);

    // Still served: a fresh client is answered (behind a reply or two for
    // each of the others, which take long under the sanitizers).
    WireClient fresh;
    EXPECT_TRUE(fresh.connect(HOST, server.port()) && fresh.sesinit(MEASURED ? 5s : 60s));
    const long peak = tarvik_test::statusKilobytes(server.pid(), "VmHWM");
    std::printf("resident memory peak with %d clients that never read: %ld kB\n", CLIENTS, peak);
    if (MEASURED) {
        EXPECT_LT(peak, 300 * 1024);
    }
    EXPECT_TRUE(server.isRunning());
}

// A storm of connections that close at once, with no login: the logged-in
// players stay answered, and so do new connections.
TEST(ServerLoadTest, ConnectionChurnLeavesPlayersAndNewcomersServed)
{
    constexpr int PER_SECOND = 3000;
    ServerProcess server;
    ASSERT_TRUE(server.start());
    std::atomic<bool> stop{false};
    std::atomic<long> churned{0};
    std::atomic<long> slowestAnswerMs{0};
    std::atomic<int> unanswered{0};
    std::vector<std::thread> threads;
    const LoadFigures figures = pingers(server.port(), 4, 10s, [&](int) {
        threads.emplace_back([&] {
            const auto start = std::chrono::steady_clock::now();
            for (long n = 0; !stop; ++n) {
                std::this_thread::sleep_until(start + std::chrono::microseconds(n * 1000000 / PER_SECOND));
                const int fd = WireClient::openConnection(HOST, server.port());
                if (fd < 0)
                    continue;
                // Reset rather than closed: no port waits in TIME_WAIT.
                const linger reset{1, 0};
                ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
                ::close(fd);
                ++churned;
            }
        });
        threads.emplace_back([&] {
            while (!stop) {
                const auto asked = std::chrono::steady_clock::now();
                WireClient newcomer;
                if (!newcomer.connect(HOST, server.port()) || !newcomer.sesinit(5s)) {
                    ++unanswered;
                    continue;
                }
                const long ms = long(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - asked)
                                         .count());
                if (ms > slowestAnswerMs)
                    slowestAnswerMs = ms;
                std::this_thread::sleep_for(200ms);
            }
        });
    });
    stop = true;
    for (std::thread& thread : threads)
        thread.join();

    std::printf("%.0f connections/s: ping p99 %.1f ms, slowest newcomer answered in %ld ms\n",
                double(churned) / figures.seconds, pings(figures).p99Ms, slowestAnswerMs.load());
    EXPECT_EQ(figures.errors, 0u) << figures.errorSamples.join(u'\n').toStdString();
    EXPECT_EQ(unanswered.load(), 0);
    EXPECT_TRUE(server.isRunning());
    if (MEASURED) {
        EXPECT_GT(double(churned) / figures.seconds, PER_SECOND * 0.8);
        EXPECT_LT(pings(figures).p99Ms, 50);
        EXPECT_LT(slowestAnswerMs.load(), 2000);
    }
}

// One client pipelining heavy saves gets one of them handled at a time,
// between the other clients' requests.
TEST(ServerLoadTest, PipelinedHeavySavesLeaveOthersServed)
{
    ServerProcess server;
    ASSERT_TRUE(server.start());
    const QString hero = heroOfSize(QStringLiteral("Heavy"), 1000000);
    std::unique_ptr<WireClient> heavy = player(server.port(), QStringLiteral("heavy"), hero);
    ASSERT_TRUE(heavy);
    std::atomic<bool> stop{false};
    std::atomic<int> saved{0};
    std::vector<std::thread> threads;
    const LoadFigures figures = pingers(server.port(), 8, 6s, [&](int) {
        threads.emplace_back([&] {
            const QString save = QStringLiteral("<msg id=\"herosave\">") + hero + QStringLiteral("</msg>");
            for (int n = 0; n < 256 && !stop; ++n)
                if (!heavy->send(save))
                    return;
        });
        threads.emplace_back([&] {
            while (!stop && saved < 256) {
                if (heavy->receive(100ms))
                    ++saved;
            }
        });
    });
    stop = true;
    for (std::thread& thread : threads)
        thread.join();

    std::printf("pings beside pipelined heavy saves: p99 %.1f ms; %d saves answered\n", pings(figures).p99Ms,
                saved.load());
    EXPECT_EQ(figures.errors, 0u) << figures.errorSamples.join(u'\n').toStdString();
    EXPECT_GT(saved.load(), 0);
    if (MEASURED) {
        EXPECT_LT(pings(figures).p99Ms, 100);
    }
}

} // namespace
