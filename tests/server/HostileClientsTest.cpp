// Hostile clients beside well-behaved ones, all within "-max": the server
// stays up, keeps serving the well-behaved clients, closes the connections
// that break the protocol, holds back the ones that do not read, keeps its
// memory bounded and leaks no descriptor.
#include "ProcessStats.h"
#include "ServerProcess.h"

#include "client/ClientRequests.h"
#include "client/WireClient.h"
#include "load/LoadRun.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <random>

#include <sys/socket.h>
#include <sys/time.h>
#include <thread>
#include <vector>

using tarvik::client::ClientRequests;
using tarvik::client::WireClient;
using tarvik::load::LoadFigures;
using tarvik::load::LoadOptions;
using tarvik::load::LoadRun;
using tarvik_test::LOOPBACK;
using tarvik_test::ServerProcess;
using namespace std::chrono_literals;

namespace {

constexpr auto CLOSING = 60s; // only a server that keeps a bad connection waits this long

enum class Hostile { RANDOM_BYTES, HEADER_ZERO, OVER_LONG, NEVER_ENDING, NEVER_READS, SLOW_SENDER };

const char* name(Hostile kind)
{
    switch (kind) {
    case Hostile::RANDOM_BYTES: return "random bytes";
    case Hostile::HEADER_ZERO: return "header byte 0";
    case Hostile::OVER_LONG: return "over-long message";
    case Hostile::NEVER_ENDING: return "never-ending message";
    case Hostile::NEVER_READS: return "never reads its replies";
    case Hostile::SLOW_SENDER: return "one byte per second";
    }
    return "";
}

// One chunk of a message that goes on: the "more chunks follow" header and
// 126 characters.
QByteArray endlessChunk()
{
    return char(127) + QByteArray(126, 'x');
}

// Plays the hostile client until the server closes the connection or
// `stop` is set; true when the server closed it.
bool play(Hostile kind, int port, const std::atomic<bool>& stop, int seed)
{
    WireClient client;
    if (!client.connect(LOOPBACK, port))
        return false;
    switch (kind) {
    case Hostile::RANDOM_BYTES: {
        std::mt19937 random{uint32_t(seed)};
        QByteArray bytes(65536, '\0');
        for (char& byte : bytes)
            byte = char(random());
        client.sendBytes(bytes);
        break;
    }
    case Hostile::HEADER_ZERO: client.sendBytes(QByteArray(1, '\0')); break;
    case Hostile::OVER_LONG:
        client.send(QStringLiteral("<msg id=\"sesinit\" pad=\"%1\"/>").arg(QString(1100000, u'p')));
        break;
    case Hostile::NEVER_ENDING: {
        const QByteArray chunks = endlessChunk().repeated(512);
        client.sendBytes(char(127) + QByteArray("<msg id=\"sesinit\" pad=\"") + QByteArray(103, 'x'));
        while (!stop && client.sendBytes(chunks)) {}
        break;
    }
    case Hostile::NEVER_READS:
        // With a hero, so that every "heroload" is answered with a whole one.
        if (!client.logIn(QStringLiteral("deaf%1").arg(seed), QStringLiteral("deaf"), true)
            || !client.exchange(QStringLiteral("<msg id=\"herocreate\">")
                                + ClientRequests::hero(QStringLiteral("Deaf%1").arg(seed), 1) + "</msg>"))
            return false;
        {
            // The server stops reading from it rather than build replies it
            // does not read: sending blocks, so each try is bounded.
            const timeval limit{0, 200000};
            ::setsockopt(client.descriptor(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        }
        while (!stop && client.send(QStringLiteral("<msg id=\"heroload\"/>"))) {}
        while (!stop)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return client.closedByPeer(0ms);
    case Hostile::SLOW_SENDER: {
        const QByteArray request = libs::kelvo::net::Protocol::encodeBytes(ClientRequests::sesinit());
        for (qsizetype i = 0; !stop && i < request.size(); ++i) {
            if (!client.sendBytes(request.mid(i, 1)) || client.closedByPeer(1s))
                return true;
        }
        return client.closedByPeer(0ms);
    }
    }
    return client.closedByPeer(CLOSING);
}

TEST(HostileClientsTest, WellBehavedClientsAreServedAndBadConnectionsClosed)
{
    ServerProcess server;
    ASSERT_TRUE(server.start({QStringLiteral("-max"), QStringLiteral("32")}));
    const qint64 pid = server.pid();
    const int descriptorsBefore = tarvik_test::steadyDescriptors(pid);
    const long memoryBefore = tarvik_test::statusKilobytes(pid, "VmRSS");

    std::atomic<bool> stop{false};
    std::vector<Hostile> kinds{Hostile::RANDOM_BYTES, Hostile::HEADER_ZERO, Hostile::OVER_LONG,   Hostile::NEVER_ENDING,
                               Hostile::NEVER_READS,  Hostile::SLOW_SENDER, Hostile::SLOW_SENDER, Hostile::SLOW_SENDER};
    std::vector<char> closed(kinds.size(), 0);
    std::vector<std::thread> hostile;

    LoadOptions options;
    options.port = server.port();
    options.clients = 8;
    options.duration = 4s;
    options.replyTimeout = 60s; // a safety net: only a broken server is that slow
    options.started = [&](int) {
        for (size_t i = 0; i < kinds.size(); ++i)
            hostile.emplace_back([&, i] { closed[i] = play(kinds[i], server.port(), stop, int(i)); });
    };
    const LoadFigures figures = LoadRun::run(options);
    stop = true;
    for (std::thread& thread : hostile)
        thread.join();

    EXPECT_TRUE(server.isRunning());
    EXPECT_EQ(figures.loggedIn, options.clients);
    EXPECT_EQ(figures.errors, 0u) << figures.errorSamples.join(u'\n').toStdString();
    // Every request was answered (no errors), each client at least once; how
    // fast is bench/load.sh's business.
    EXPECT_GE(figures.fewestAnswers, 1u);
    for (size_t i = 0; i < kinds.size(); ++i)
        EXPECT_EQ(bool(closed[i]), kinds[i] != Hostile::SLOW_SENDER && kinds[i] != Hostile::NEVER_READS)
            << name(kinds[i]);
    std::printf("well-behaved clients beside hostile ones: %.1f requests/s, p99 %.3f ms\n", figures.requestsPerSecond,
                figures.p99Ms);

    // Every connection has gone: the server holds what it held before.
    EXPECT_LE(tarvik_test::descriptorsSettleAt(pid, descriptorsBefore, 60s), descriptorsBefore);
    const long peak = tarvik_test::statusKilobytes(pid, "VmHWM");
    std::printf("memory: %ld kB before, peak %ld kB\n", memoryBefore, peak);
    // The client that never reads is no longer read from once a reply waits
    // behind the one being written; the one that floods the dispatcher has
    // one request handed on at a time: a few MB at most, and the bound is far
    // above. The address sanitizer keeps freed memory in quarantine, so there
    // the peak says nothing.
#ifndef __SANITIZE_ADDRESS__
    EXPECT_LT(peak - memoryBefore, 128 * 1024);
#endif
}

} // namespace
