// Round trip of a logged-in client's "ping" through the real server program
// (framing, dispatcher, session, server log), against a blocking echo
// server: the two take turns in rounds, so that both see the same machine.
// Also the system calls the server makes per ping, counted by strace when
// it is there.
#include "client/ServerChild.h"
#include "client/WireClient.h"
#include "kelvo/net/Protocol.h"

#include "support/Figures.h"
#include "support/RoundTrips.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>
#include <cstdio>
#include <optional>
#include <thread>

using libs::kelvo::net::Protocol;
using tarvik::client::ServerChild;
using tarvik::client::WireClient;

namespace {

constexpr int ROUNDS = 10;
constexpr int PER_ROUND = 500;
constexpr int COUNTED = 2000;

// System calls of the process (all its threads) per ping, over COUNTED
// pings; none without strace.
std::optional<double> syscallsPerPing(qint64 pid, int fd, const QByteArray& ping)
{
    QTemporaryDir directory;
    const QString output = directory.filePath(QStringLiteral("strace.txt"));
    QProcess strace;
    strace.start(QStringLiteral("strace"),
                 {QStringLiteral("-c"), QStringLiteral("-f"), QStringLiteral("-q"), QStringLiteral("-o"), output,
                  QStringLiteral("-p"), QString::number(pid)});
    if (!strace.waitForStarted())
        return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(500)); // attached to every thread
    const size_t answered = kelvo_bench::roundTrips(fd, ping, COUNTED).size();
    ::kill(pid_t(strace.processId()), SIGINT);
    strace.waitForFinished();
    QFile summary(output);
    if (answered == 0 || !summary.open(QIODevice::ReadOnly))
        return std::nullopt;
    // "100.00 seconds usecs/call calls [errors] total"
    for (const QByteArray& line : summary.readAll().split('\n')) {
        const QList<QByteArray> words = line.simplified().split(' ');
        if (words.size() >= 5 && words.last() == "total")
            return words[3].toDouble() / double(answered);
    }
    return std::nullopt;
}

} // namespace

int main()
{
    const QByteArray ping = Protocol::encodeBytes(QStringLiteral("<msg id=\"ping\"/>"));

    ServerChild server(QStringLiteral(TARVIK_SERVER_BINARY));
    if (!server.start()) {
        std::fprintf(stderr, "ServerBench: the server did not start\n");
        return 1;
    }
    WireClient client;
    if (!client.connect(QStringLiteral("127.0.0.1"), server.port())
        || !client.logIn(QStringLiteral("bench"), QStringLiteral("bench password"), true)) {
        std::fprintf(stderr, "ServerBench: could not log in\n");
        return 1;
    }

    std::vector<double> baseline;
    std::vector<double> ours;
    {
        kelvo_bench::BlockingEchoServer echo;
        const int fd = kelvo_bench::connectLoopback(echo.port());
        kelvo_bench::roundTrips(fd, ping, 200); // warm-up, both
        kelvo_bench::roundTrips(client.descriptor(), ping, 200);
        for (int round = 0; round < ROUNDS; ++round) {
            for (double sample : kelvo_bench::roundTrips(fd, ping, PER_ROUND))
                baseline.push_back(sample);
            for (double sample : kelvo_bench::roundTrips(client.descriptor(), ping, PER_ROUND))
                ours.push_back(sample);
        }
        ::close(fd);
    }
    const std::optional<double> syscalls = syscallsPerPing(server.pid(), client.descriptor(), ping);
    client.close();
    server.kill();
    if (ours.size() != size_t(ROUNDS * PER_ROUND))
        return 1;

    kelvo_bench::figure("server_ping_p50", kelvo_bench::quantile(ours, 0.5), "us", "blocking_echo_p50",
                        kelvo_bench::quantile(baseline, 0.5));
    kelvo_bench::figure("server_ping_p99", kelvo_bench::quantile(ours, 0.99), "us", "blocking_echo_p99",
                        kelvo_bench::quantile(baseline, 0.99));
    if (syscalls)
        kelvo_bench::figure("server_syscalls_per_ping", *syscalls, "calls");
    else
        std::fprintf(stderr, "ServerBench: no strace, so no system call count\n");
    return 0;
}
