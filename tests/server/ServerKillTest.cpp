// The server killed with SIGKILL in the middle of heavy saving, then
// started again on the same data directory, round after round: it opens,
// every account whose creation was acknowledged is there, and every hero
// holds the last save its client saw acknowledged, or a later one.
#include "ServerProcess.h"

#include "client/ClientRequests.h"
#include "client/WireClient.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

using tarvik::client::ClientRequests;
using tarvik::client::WireClient;
using tarvik_test::LOOPBACK;
using tarvik_test::ServerProcess;
using namespace std::chrono_literals;

namespace {

// Rounds of the test; a longer run can ask for more.
int rounds()
{
    const char* wanted = std::getenv("TARVIK_KILL_ROUNDS");
    const int count = wanted ? std::atoi(wanted) : 0;
    return count > 0 ? count : 20;
}

QString password(const QString& user)
{
    return QStringLiteral("secret of ") + user;
}

// Only a broken server makes the test wait this long for a save.
constexpr auto LIMIT = 120s;

// A hero whose saves go on until the connection breaks.
struct Writer {
    QString user;
    std::atomic<int> sent{0};  // highest level sent
    std::atomic<int> acked{0}; // highest level acknowledged
};

// Saves the writer's hero again and again, each time one level up, until
// the server goes away. A session saves the hero it created or loaded.
void saveUntilKilled(int port, Writer& writer, bool create)
{
    WireClient client;
    if (!client.connect(LOOPBACK, port) || !client.logIn(writer.user, password(writer.user), create, LIMIT))
        return;
    if (create) {
        const std::optional<QString> made = client.exchange(
            QStringLiteral("<msg id=\"herocreate\">") + ClientRequests::hero(writer.user + "h", 0) + "</msg>", LIMIT);
        if (!made || ClientRequests::attribute(*made, QStringLiteral("error")))
            return;
    } else {
        const std::optional<QString> loaded = client.exchange(QStringLiteral("<msg id=\"heroload\"/>"), LIMIT);
        if (!loaded || ClientRequests::attribute(*loaded, QStringLiteral("error")))
            return;
    }
    for (;;) {
        const int level = writer.sent + 1;
        writer.sent = level;
        const std::optional<QString> reply = client.exchange(
            QStringLiteral("<msg id=\"herosave\">") + ClientRequests::hero(writer.user + "h", level) + "</msg>", LIMIT);
        if (!reply)
            return;
        if (ClientRequests::isReplyTo(*reply, QStringLiteral("herosave"))
            && !ClientRequests::attribute(*reply, QStringLiteral("error")))
            writer.acked = level;
    }
}

// Creates accounts one after another until the server goes away; notes
// those whose creation was acknowledged.
void createUntilKilled(int port, const QString& prefix, std::vector<QString>& created)
{
    for (int n = 0;; ++n) {
        const QString user = prefix + QString::number(n);
        WireClient client;
        if (!client.connect(LOOPBACK, port) || !client.sesinit(LIMIT))
            return;
        const std::optional<QString> reply =
            client.exchange(ClientRequests::usercreate(user, ClientRequests::passwordHash(password(user))), LIMIT);
        if (!reply)
            return;
        if (!ClientRequests::attribute(*reply, QStringLiteral("error")))
            created.push_back(user);
    }
}

// The level of the hero that the account's "heroload" gives; -1 when it
// could not log in or load.
int storedLevel(int port, const QString& user)
{
    WireClient client;
    if (!client.connect(LOOPBACK, port) || !client.logIn(user, password(user), false, LIMIT))
        return -1;
    const std::optional<QString> reply = client.exchange(QStringLiteral("<msg id=\"heroload\"/>"), LIMIT);
    static const QRegularExpression level(QStringLiteral("<hero name=\"[^\"]*\" level=\"([0-9]+)\""));
    const QRegularExpressionMatch match = level.match(reply.value_or(QString()));
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

TEST(ServerKillTest, AcknowledgedSavesSurviveSigkill)
{
    ServerProcess server;
    // Whole heroes in one block, so that checking them takes no time.
    ASSERT_TRUE(server.start({QStringLiteral("-bsize"), QStringLiteral("64k")}));

    std::vector<Writer> writers(6);
    const auto acknowledged = [&writers] {
        int count = 0;
        for (const Writer& writer : writers)
            count += writer.acked;
        return count;
    };
    for (size_t i = 0; i < writers.size(); ++i)
        writers[i].user = QStringLiteral("writer") + QString::number(i);
    std::vector<QString> accounts; // every account whose creation was acknowledged
    std::mt19937 random(20240611);
    const int total = rounds();

    for (int round = 0; round < total; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        std::vector<QString> created;
        std::vector<std::thread> clients;
        for (Writer& writer : writers)
            clients.emplace_back(saveUntilKilled, server.port(), std::ref(writer), round == 0);
        clients.emplace_back(createUntilKilled, server.port(), QStringLiteral("r%1n").arg(round), std::ref(created));

        // The kill comes once every writer has had a save acknowledged in
        // this round, after a random number of further saves: anywhere in
        // the saving, however fast the machine.
        std::vector<int> before;
        for (const Writer& writer : writers)
            before.push_back(writer.acked);
        const auto deadline = std::chrono::steady_clock::now() + LIMIT;
        const auto everyWriterSaved = [&] {
            for (size_t i = 0; i < writers.size(); ++i) {
                if (writers[i].acked <= before[i])
                    return false;
            }
            return true;
        };
        while (!everyWriterSaved() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        const int goal = acknowledged() + int(random() % 30);
        while (acknowledged() < goal && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        server.kill();
        for (std::thread& client : clients)
            client.join();
        ASSERT_TRUE(everyWriterSaved()) << "a writer had no save acknowledged in " << LIMIT.count() << " s";

        ASSERT_TRUE(server.restart()) << "the server does not open its data directory again";
        accounts.insert(accounts.end(), created.begin(), created.end());
        for (const QString& user : created) {
            WireClient client;
            EXPECT_TRUE(client.connect(LOOPBACK, server.port()) && client.logIn(user, password(user), false, LIMIT))
                << user.toStdString() << " was acknowledged but is gone";
        }
        for (const Writer& writer : writers) {
            const int level = storedLevel(server.port(), writer.user);
            EXPECT_GE(level, writer.acked.load()) << writer.user.toStdString();
            EXPECT_LE(level, writer.sent.load()) << writer.user.toStdString();
        }
    }
    // Nothing acknowledged in an early round got lost in a later one.
    for (const QString& user : accounts) {
        WireClient client;
        EXPECT_TRUE(client.connect(LOOPBACK, server.port()) && client.logIn(user, password(user), false, LIMIT))
            << user.toStdString();
    }
    std::printf("kills: %d, acknowledged accounts: %zu, all found\n", total, accounts.size());
}

} // namespace
