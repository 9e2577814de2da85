// The server under the descriptor limits an operator's system gives it,
// set in the server's process alone. It raises its soft limit as far as
// "-max" needs. Where the hard limit holds fewer sessions it says so at
// start-up, and when connections use up what it can give them it stays
// up: the sessions it holds are served and their saves kept, the log says
// so once, the newcomers wait without the server spinning, and they are
// served once sessions end.
#include "ProcessStats.h"
#include "ServerProcess.h"

#include "client/ClientRequests.h"
#include "client/WireClient.h"
#include "kelvo/net/Descriptors.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

using libs::kelvo::net::Descriptors;
using tarvik::client::ClientRequests;
using tarvik::client::EVENTUALLY;
using tarvik::client::WireClient;
using tarvik_test::LOOPBACK;
using tarvik_test::ServerProcess;
using namespace std::chrono_literals;

namespace {

constexpr int MAX = 500;
constexpr int CROWD = 200; // connections, more than the limits below hold
const QString OUT_OF_DESCRIPTORS = QStringLiteral(": Out of descriptors at ");

using Clients = std::vector<std::unique_ptr<WireClient>>;

// Connects `count` clients, each sending "sesinit" at once.
Clients crowd(int port, int count)
{
    Clients clients;
    for (int i = 0; i < count; ++i) {
        clients.push_back(std::make_unique<WireClient>());
        if (clients.back()->connect(LOOPBACK, port))
            clients.back()->send(ClientRequests::sesinit());
    }
    return clients;
}

// How many of the clients have their "sesinit" answered, each waited for
// until a deadline.
int answered(Clients& clients)
{
    const auto deadline = std::chrono::steady_clock::now() + EVENTUALLY;
    int count = 0;
    for (auto& client : clients) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        count += client->isOpen() && client->receive(std::max(left, 0ms)).has_value();
    }
    return count;
}

// How many of the clients have their "sesinit" answered until none more is
// for a while (after the first, which may take long on a busy machine).
int answeredUntilQuiet(Clients& clients)
{
    const auto deadline = std::chrono::steady_clock::now() + EVENTUALLY;
    std::vector<bool> done(clients.size(), false);
    int count = 0;
    auto lastAnswer = std::chrono::steady_clock::now();
    while (count < int(clients.size()) && std::chrono::steady_clock::now() < deadline
           && (count == 0 || std::chrono::steady_clock::now() - lastAnswer < tarvik_test::QUIET)) {
        bool any = false;
        for (size_t i = 0; i < clients.size(); ++i) {
            if (!done[i] && clients[i]->isOpen() && clients[i]->receive(0ms)) {
                done[i] = true;
                any = true;
                ++count;
            }
        }
        if (any)
            lastAnswer = std::chrono::steady_clock::now();
        else
            std::this_thread::sleep_for(5ms);
    }
    return count;
}

// The processor time the process has used so far, in clock ticks.
long processorTicks(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    // "pid (name) state ...": user and system time are the 12th and 13th
    // fields after the name, which may hold blanks.
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 12 ? fields[11].toLong() + fields[12].toLong() : -1;
}

// Waits until `wanted` of the clients have their "sesinit" answered (or
// `wait` has passed), marking each in `answered`; returns how many are.
int answeredUpTo(Clients& clients, std::vector<bool>& answered, int wanted, std::chrono::milliseconds wait)
{
    const auto deadline = std::chrono::steady_clock::now() + wait;
    int count = int(std::count(answered.begin(), answered.end(), true));
    while (count < wanted && std::chrono::steady_clock::now() < deadline) {
        bool any = false;
        for (size_t i = 0; i < clients.size(); ++i) {
            if (!answered[i] && clients[i]->isOpen() && clients[i]->receive(0ms)) {
                answered[i] = true;
                any = true;
                ++count;
            }
        }
        if (!any)
            std::this_thread::sleep_for(5ms);
    }
    return count;
}

// The number of descriptors the process has open, all kinds.
int descriptorsOpen(qint64 pid)
{
    return int(QDir(QStringLiteral("/proc/%1/fd").arg(pid))
                   .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
                   .size());
}

// The level of the account's hero as "heroload" gives it; -1 when none.
int heroLevel(WireClient& client)
{
    const std::optional<QString> reply = client.exchange(QStringLiteral("<msg id=\"heroload\"/>"));
    static const QRegularExpression level(QStringLiteral("<hero name=\"[^\"]*\" level=\"([0-9]+)\""));
    const QRegularExpressionMatch match = level.match(reply.value_or(QString()));
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

TEST(DescriptorLimitTest, SoftLimitIsRaisedAsFarAsMaxNeeds)
{
    const qint64 hard = Descriptors::hardLimit();
    if (hard >= 0 && hard < 2 * MAX)
        GTEST_SKIP() << "the hard limit (" << hard << ") holds fewer than -max sessions";
    ServerProcess server;
    server.setDescriptorLimit(64, hard);
    ASSERT_TRUE(server.start({QStringLiteral("-max"), QString::number(MAX)}));

    // Far more than 64 descriptors' worth, all served at once.
    Clients clients = crowd(server.port(), CROWD);
    EXPECT_EQ(answered(clients), CROWD);
    EXPECT_TRUE(server.isRunning());
    const QString log = server.log();
    EXPECT_FALSE(log.contains(QStringLiteral("descriptor limit"))) << log.toStdString();
    EXPECT_FALSE(log.contains(OUT_OF_DESCRIPTORS)) << log.toStdString();
}

TEST(DescriptorLimitTest, AtTheHardLimitTheServerStaysUpAndServesWhomItHolds)
{
    constexpr int LIMIT = 128;
    ServerProcess server;
    server.setDescriptorLimit(LIMIT, LIMIT);
    // Whole heroes in one block, so that a save is one write.
    ASSERT_TRUE(
        server.start({QStringLiteral("-max"), QString::number(MAX), QStringLiteral("-bsize"), QStringLiteral("64k")}));
    const qint64 pid = server.pid();

    // Said at start-up, with the number of sessions that fit.
    static const QRegularExpression warning(
        QStringLiteral(": Warning: the descriptor limit \\(%1\\) leaves room for ([0-9]+) sessions, fewer than "
                       "-max %2\\.\n")
            .arg(LIMIT)
            .arg(MAX));
    const QRegularExpressionMatch warned = warning.match(server.log());
    ASSERT_TRUE(warned.hasMatch()) << server.log().toStdString();
    const int fit = warned.captured(1).toInt();
    EXPECT_GT(fit, 0);
    EXPECT_LT(fit, CROWD);

    // A player in before the crowd, with a hero.
    WireClient player;
    ASSERT_TRUE(player.connect(LOOPBACK, server.port()));
    ASSERT_TRUE(player.logIn(QStringLiteral("player"), QStringLiteral("secret"), true));
    const std::optional<QString> made = player.exchange(QStringLiteral("<msg id=\"herocreate\">")
                                                        + ClientRequests::hero(QStringLiteral("Keeper"), 1) + "</msg>");
    ASSERT_TRUE(made && !ClientRequests::attribute(*made, QStringLiteral("error"))) << made.value_or("").toStdString();

    // The crowd takes every session the descriptors allow; the rest wait.
    Clients clients = crowd(server.port(), CROWD);
    ASSERT_TRUE(server.logShows(OUT_OF_DESCRIPTORS)) << server.log().toStdString();
    const int in = answeredUntilQuiet(clients);
    EXPECT_GT(in, 0);
    EXPECT_LT(in, CROWD);

    // The server is up and serves the player: a ping, and a save that needs
    // descriptors of its own.
    ASSERT_TRUE(server.isRunning());
    EXPECT_EQ(player.exchange(QStringLiteral("<msg id=\"ping\"/>")), QStringLiteral("<msg id=\"ping\"/>"));
    const std::optional<QString> saved = player.exchange(
        QStringLiteral("<msg id=\"herosave\">") + ClientRequests::hero(QStringLiteral("Keeper"), 7) + "</msg>");
    ASSERT_TRUE(saved && ClientRequests::isReplyTo(*saved, QStringLiteral("herosave"))
                && !ClientRequests::attribute(*saved, QStringLiteral("error")))
        << saved.value_or("(no reply)").toStdString();

    // Meanwhile, over more than one look at the descriptors, the waiting
    // costs next to no processor time and is logged once.
    const long ticksBefore = processorTicks(pid);
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(1500ms);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double busy = double(processorTicks(pid) - ticksBefore) / double(::sysconf(_SC_CLK_TCK)) / seconds;
    EXPECT_LT(busy, 0.25) << "share of a processor used while newcomers wait";
    EXPECT_TRUE(server.isRunning());
    EXPECT_EQ(server.log().count(OUT_OF_DESCRIPTORS), 1) << server.log().toStdString();

    // Once the crowd has left, a newcomer is served.
    clients.clear();
    WireClient newcomer;
    ASSERT_TRUE(newcomer.connect(LOOPBACK, server.port()));
    EXPECT_TRUE(newcomer.sesinit()) << "the newcomer is never served";

    // The acknowledged save is on disk.
    ASSERT_TRUE(server.restart());
    WireClient again;
    ASSERT_TRUE(again.connect(LOOPBACK, server.port()));
    ASSERT_TRUE(again.logIn(QStringLiteral("player"), QStringLiteral("secret"), false));
    EXPECT_EQ(heroLevel(again), 7);
}

// At a limit that holds fewer sessions than "-max", the figure the start-up
// warning gives is the number of sessions held, with at least the 16
// descriptors of the reserve that do not go to threads left free; and each
// session that ends lets exactly one waiting newcomer in, at once.
TEST(DescriptorLimitTest, EachSessionThatEndsLetsOneWaitingNewcomerIn)
{
    constexpr int WAITING = 20;
    constexpr int ENDINGS = 10;
    const int limit = 128 + QThread::idealThreadCount();
    ServerProcess server;
    server.setDescriptorLimit(limit, limit);
    ASSERT_TRUE(server.start({QStringLiteral("-max"), QString::number(MAX)}));
    static const QRegularExpression warning(
        QStringLiteral(": Warning: the descriptor limit \\(%1\\) leaves room for ([0-9]+) sessions").arg(limit));
    const QRegularExpressionMatch warned = warning.match(server.log());
    ASSERT_TRUE(warned.hasMatch()) << server.log().toStdString();
    const int fit = warned.captured(1).toInt();
    ASSERT_GT(fit, ENDINGS);

    Clients clients = crowd(server.port(), fit + WAITING);
    std::vector<bool> answered(clients.size(), false);
    ASSERT_EQ(answeredUpTo(clients, answered, fit, EVENTUALLY), fit);
    EXPECT_EQ(answeredUpTo(clients, answered, fit + 1, tarvik_test::QUIET), fit) << "more sessions than said";
    EXPECT_GE(limit - descriptorsOpen(server.pid()), 16);

    int ended = 0;
    for (size_t i = 0; i < clients.size() && ended < ENDINGS; ++i) {
        if (answered[i]) {
            clients[i]->close();
            ++ended;
        }
    }
    EXPECT_EQ(answeredUpTo(clients, answered, fit + ENDINGS, EVENTUALLY), fit + ENDINGS)
        << "newcomers let in by " << ENDINGS << " endings";
    EXPECT_EQ(answeredUpTo(clients, answered, fit + ENDINGS + 1, tarvik_test::QUIET), fit + ENDINGS);
    EXPECT_EQ(server.log().count(OUT_OF_DESCRIPTORS), 1) << server.log().toStdString();
}

} // namespace
