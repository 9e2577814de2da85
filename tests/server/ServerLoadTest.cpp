// The server under hostile load from clients that stay within the
// protocol: a chat flood, clients that never read their replies, a storm of
// connections and a client that pipelines heavy saves. Every other client
// keeps its connection and is answered in time, and the server's memory
// stays bounded.
#include "ProcessStats.h"
#include "ServerProcess.h"

#include "client/ClientRequests.h"
#include "client/WireClient.h"
#include "load/DeafClients.h"
#include "load/LoadRun.h"
#include "load/Players.h"
#include "load/Storm.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

using tarvik::client::ClientRequests;
using tarvik::client::WireClient;
using tarvik::load::DeafClients;
using tarvik::load::heroOfSize;
using tarvik::load::LoadFigures;
using tarvik::load::LoadOptions;
using tarvik::load::LoadRun;
using tarvik::load::pingers;
using tarvik::load::player;
using tarvik::load::RequestKind;
using tarvik_test::LOOPBACK;
using tarvik_test::ServerProcess;
using namespace std::chrono_literals;

namespace {

// The address sanitizer keeps freed memory in quarantine: there the
// resident memory says nothing.
#ifdef __SANITIZE_ADDRESS__
constexpr bool MEMORY_MEASURED = false;
#else
constexpr bool MEMORY_MEASURED = true;
#endif

// Only a broken server makes a test wait this long for what it needs.
constexpr auto LIMIT = 120s;

QString say(const QString& line)
{
    return QStringLiteral(R"(<msg id="broadcast" message="%1" language="en" level="20"/>)").arg(line);
}

const tarvik::load::KindFigures& pings(const LoadFigures& figures)
{
    return figures.kinds[size_t(RequestKind::PING)];
}

// The figures the tests rely on: a reply still due when the time is up is
// waited for, and counts as an error when it does not come. Here the server
// is stopped for the whole run and past the wait, so none comes.
TEST(ServerLoadTest, RepliesDueAtTheEndAreWaitedForAndCounted)
{
    constexpr int CLIENTS = 4;
    ServerProcess server;
    ASSERT_TRUE(server.start());
    bool stopped = false;
    LoadOptions options;
    options.port = server.port();
    options.clients = CLIENTS;
    options.duration = 500ms;
    options.replyTimeout = 2s; // longer than the run, so only the end can count them
    options.mix = {1, 0, 0, 0, 0};
    // Before the first ping: one answered before the stop would be counted.
    options.ready = [&](int) { stopped = tarvik_test::stopProcess(server.pid(), LIMIT); };
    const LoadFigures figures = LoadRun::run(options);
    tarvik_test::resumeProcess(server.pid());

    ASSERT_TRUE(stopped);
    EXPECT_EQ(figures.loggedIn, CLIENTS);
    EXPECT_EQ(figures.errors, uint64_t(CLIENTS)) << figures.errorSamples.join(u'\n').toStdString();
    EXPECT_EQ(pings(figures).errors, uint64_t(CLIENTS));
    EXPECT_EQ(figures.fewestAnswers, 0u);
    EXPECT_TRUE(server.isRunning());
}

struct Flood {
    const char* name;
    int senders;
    qsizetype length;              // characters per line
    std::chrono::milliseconds gap; // between two lines of one sender
    int lines;                     // per sender; 0: until the run ends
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
        senders.push_back(player(LOOPBACK, server.port(), QStringLiteral("flood%1").arg(i),
                                 QStringLiteral(R"(<hero name="F%1"/>)").arg(i)));
        ASSERT_TRUE(senders.back()) << i;
    }

    std::atomic<bool> stop{false};
    std::atomic<int> broken{0};
    std::vector<std::thread> threads;
    const LoadFigures figures = pingers(LOOPBACK, server.port(), 8, 10s, [&](int) {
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
                        while (client->receive(0ms)) {}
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
    EXPECT_GE(figures.fewestAnswers, 1u) << "a pinging client was not answered";
    EXPECT_EQ(broken.load(), 0);
    for (auto& sender : senders)
        EXPECT_FALSE(sender->closedByPeer(0ms));
    std::printf("%s: %.1f pings/s, p99 %.1f ms, %llu chat lines received\n", flood.name, figures.requestsPerSecond,
                pings(figures).p99Ms, static_cast<unsigned long long>(figures.chatLines));
}

INSTANTIATE_TEST_SUITE_P(Floods, ChatFloodTest,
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
    // Two replies of about 1 MB held for each client and some 64 MB of the
    // server's own, three times over; building every requested reply would
    // take more than 6 GB.
    constexpr long BOUND_KB = 3 * (CLIENTS * 2 * 1024 + 64 * 1024);
    ServerProcess server;
    ASSERT_TRUE(server.start({QStringLiteral("-max"), QStringLiteral("128")}));
    DeafClients deaf(LOOPBACK, server.port(), CLIENTS, 1000000);
    ASSERT_EQ(deaf.size(), CLIENTS) << "player " << deaf.size() << " could not log in";
    ASSERT_TRUE(deaf.askForHeroes(64));

    // The server has come to every client once a reply has begun to arrive
    // on each (seen without reading it). By then a server that held every
    // request's reply would have read them all, and it builds them before it
    // answers the fresh client below, whose request comes after them.
    EXPECT_EQ(deaf.repliesBegun(LIMIT), CLIENTS) << "clients whose first request was answered";

    // Still served: a fresh client is answered, behind a reply or two for
    // each of the others.
    WireClient fresh;
    EXPECT_TRUE(fresh.connect(LOOPBACK, server.port()) && fresh.sesinit(LIMIT));
    const long peak = tarvik_test::statusKilobytes(server.pid(), "VmHWM");
    std::printf("resident memory peak with %d clients that never read: %ld kB (bound %ld kB)\n", CLIENTS, peak,
                BOUND_KB);
    if (MEMORY_MEASURED) {
        EXPECT_LT(peak, BOUND_KB);
    }
    EXPECT_TRUE(server.isRunning());
}

// A storm of connections that close at once, with no login: the logged-in
// players stay answered, and so is every newcomer.
TEST(ServerLoadTest, ConnectionChurnLeavesPlayersAndNewcomersServed)
{
    constexpr int PER_SECOND = 3000; // at most: the machine may manage fewer
    ServerProcess server;
    ASSERT_TRUE(server.start());
    std::atomic<bool> running{true};
    std::atomic<long> churned{0};
    tarvik::load::Newcomers newcomers;
    std::vector<std::thread> threads;
    const LoadFigures figures = pingers(LOOPBACK, server.port(), 4, 10s, [&](int) {
        threads.emplace_back(
            [&] { tarvik::load::churnConnections(LOOPBACK, server.port(), PER_SECOND, running, churned); });
        threads.emplace_back([&] { tarvik::load::askAsNewcomers(LOOPBACK, server.port(), LIMIT, running, newcomers); });
    });
    running = false;
    for (std::thread& thread : threads)
        thread.join();

    // How fast, bench/load.sh measures; here every newcomer is answered.
    std::printf("%.0f connections/s: ping p99 %.1f ms, %d newcomers, the slowest answered in %ld ms\n",
                double(churned) / figures.seconds, pings(figures).p99Ms, newcomers.answered.load(),
                newcomers.slowestMs.load());
    EXPECT_EQ(figures.errors, 0u) << figures.errorSamples.join(u'\n').toStdString();
    EXPECT_GE(figures.fewestAnswers, 1u) << "a player was not answered";
    EXPECT_GT(churned.load(), 0);
    EXPECT_GT(newcomers.answered.load(), 0);
    EXPECT_EQ(newcomers.unanswered.load(), 0);
    EXPECT_TRUE(server.isRunning());
}

// The client ports of the "Message received" entries of a piece of the
// server's log, in the order in which the server handled the messages.
std::vector<int> handledFrom(const QString& log)
{
    static const QRegularExpression entry(QStringLiteral(R"(: Message received \[[^\]]*:([0-9]+)\])"));
    std::vector<int> ports;
    for (QRegularExpressionMatchIterator it = entry.globalMatch(log); it.hasNext();)
        ports.push_back(it.next().captured(1).toInt());
    return ports;
}

// The local port of the client's connection, as the server's log names it.
int localPort(const WireClient& client)
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(client.descriptor(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return -1;
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
}

// One client pipelining heavy saves gets one of them handled at a time,
// between the other clients' requests. The order shows it, whatever the
// machine's speed: the server is stopped while saves wait in that client's
// connection, other clients' pings arrive, and once it goes on it reaches
// each ping after only the few saves it already held. Meanwhile pinging
// clients are all answered.
TEST(ServerLoadTest, PipelinedHeavySavesLeaveOthersServed)
{
    constexpr int ROUNDS = 6;
    constexpr int PROBES = 4;
    // The most saves of the pipelining client that the server may handle
    // between a ping's arrival and the ping: one it was handling, or whose
    // log entry it had not written, when it stopped; one handed on and not
    // yet handled; and one for each pass of its I/O thread until that reads
    // the ping (the pass it was in, and the next).
    constexpr int MOST_AHEAD = 4;
    // Saves that must wait in the connection for a round to tell this
    // apart from a server that handles all of them first.
    constexpr int WAITING = 2 * MOST_AHEAD;
    ServerProcess server;
    ASSERT_TRUE(server.start());
    // Heavy, yet small enough that many wait in the system's buffers.
    const QString hero = heroOfSize(QStringLiteral("Heavy"), 200000);
    std::unique_ptr<WireClient> heavy = player(LOOPBACK, server.port(), QStringLiteral("heavy"), hero);
    ASSERT_TRUE(heavy);
    std::vector<std::unique_ptr<WireClient>> probes;
    for (int i = 0; i < PROBES; ++i) {
        probes.push_back(player(LOOPBACK, server.port(), QStringLiteral("probe%1").arg(i),
                                QStringLiteral(R"(<hero name="P%1"/>)").arg(i)));
        ASSERT_TRUE(probes.back()) << i;
    }
    const int heavyPort = localPort(*heavy);
    std::vector<int> probePorts;
    for (const auto& probe : probes)
        probePorts.push_back(localPort(*probe));
    const auto heavyEntries = [heavyPort](const QString& log) {
        const std::vector<int> ports = handledFrom(log);
        return int(std::count(ports.begin(), ports.end(), heavyPort));
    };
    // What the heavy client sent before saving (an underestimate, should the
    // last entries not be written yet, which only lowers the waiting count).
    const int entriesBeforeSaves = heavyEntries(server.log());

    std::atomic<bool> stop{false};
    std::atomic<int> sent{0};  // saves written whole into the connection
    std::atomic<int> saved{0}; // saves acknowledged
    std::vector<std::thread> threads;
    std::vector<qsizetype> stops; // the log's length at each round's stop
    std::vector<int> waited;      // saves surely waiting at each round's stop
    QString failure;
    const LoadFigures figures = pingers(LOOPBACK, server.port(), 8, 6s, [&](int) {
        threads.emplace_back([&] {
            const QString save = QStringLiteral("<msg id=\"herosave\">") + hero + QStringLiteral("</msg>");
            while (!stop && heavy->send(save))
                ++sent;
        });
        threads.emplace_back([&] {
            while (!stop) {
                if (heavy->receive(100ms))
                    ++saved;
            }
        });
        const auto deadline = std::chrono::steady_clock::now() + LIMIT;
        while (int(stops.size()) < ROUNDS && failure.isEmpty()) {
            if (std::chrono::steady_clock::now() > deadline) {
                failure = QStringLiteral("saves never waited in the connection");
                break;
            }
            // The server gets on with the saves, and the client gets ahead of
            // it again.
            const int savedBefore = saved;
            while ((saved == savedBefore || sent - saved < WAITING + 2) && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(5ms);
            if (!tarvik_test::stopProcess(server.pid(), LIMIT)) {
                failure = QStringLiteral("the server could not be stopped");
                break;
            }
            const int sentAtStop = sent;
            const QString log = server.log();
            // At most two saves were handled without an entry in the log yet.
            const int waiting = sentAtStop - (heavyEntries(log) - entriesBeforeSaves) - 2;
            if (waiting < WAITING) {
                tarvik_test::resumeProcess(server.pid());
                continue;
            }
            for (auto& probe : probes)
                probe->send(QStringLiteral("<msg id=\"ping\"/>"));
            tarvik_test::resumeProcess(server.pid());
            for (auto& probe : probes) {
                if (probe->receive(LIMIT) != QStringLiteral(R"(<msg id="ping"/>)"))
                    failure = QStringLiteral("a ping that came while saves waited was not answered");
            }
            stops.push_back(log.size());
            waited.push_back(waiting);
        }
    });
    tarvik_test::resumeProcess(server.pid());
    stop = true;
    // The saver may wait in a send: closing the connection ends it.
    ::shutdown(heavy->descriptor(), SHUT_RDWR);
    for (std::thread& thread : threads)
        thread.join();

    EXPECT_EQ(figures.errors, 0u) << figures.errorSamples.join(u'\n').toStdString();
    EXPECT_GE(figures.fewestAnswers, 1u) << "a pinging client was not answered";
    EXPECT_GT(saved.load(), 0);
    ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
    ASSERT_EQ(int(stops.size()), ROUNDS);

    // The last round's pings are in the log once their pass has ended.
    const auto inLastRound = [&](const QString& log) {
        const std::vector<int> ports = handledFrom(log.mid(stops.back()));
        return std::all_of(probePorts.begin(), probePorts.end(),
                           [&ports](int port) { return std::find(ports.begin(), ports.end(), port) != ports.end(); });
    };
    const QString log = server.logWhen(inLastRound, LIMIT);
    int mostAhead = 0;
    for (size_t round = 0; round < stops.size(); ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round << ", " << waited[round] << " saves waiting");
        const std::vector<int> ports = handledFrom(log.mid(stops[round]));
        for (const int probe : probePorts) {
            const auto ping = std::find(ports.begin(), ports.end(), probe);
            ASSERT_NE(ping, ports.end()) << "the ping of the client on port " << probe << " is not in the log";
            const int ahead = int(std::count(ports.begin(), ping, heavyPort));
            EXPECT_LE(ahead, MOST_AHEAD) << "saves handled before a ping that came while they waited";
            mostAhead = std::max(mostAhead, ahead);
        }
    }
    std::printf("pings that came while %d to %d heavy saves waited: handled after at most %d of them; "
                "pings beside them: p99 %.1f ms; %d saves answered\n",
                *std::min_element(waited.begin(), waited.end()), *std::max_element(waited.begin(), waited.end()),
                mostAhead, pings(figures).p99Ms, saved.load());
}

} // namespace
