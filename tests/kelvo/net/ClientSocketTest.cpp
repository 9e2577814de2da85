#include "kelvo/net/ClientSocket.h"
#include "kelvo/net/ListenSocket.h"
#include "kelvo/net/ServerSocket.h"
#include "kelvo/util/EventDispatcher.h"

#include "support/ManualClock.h"
#include "support/Settled.h"
#include "NetFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

using kelvo_test::EventLog;
using kelvo_test::HoldingClock;
using kelvo_test::Reports;
using libs::kelvo::net::ClientSocket;
using libs::kelvo::net::ListenSocket;
using libs::kelvo::net::ServerSocket;
using libs::kelvo::net::Socket;
using libs::kelvo::net::SocketEvent;
using libs::kelvo::util::EventDispatcher;

namespace {

const QString LOOPBACK = QStringLiteral("127.0.0.1");

// A listening socket on a port the system chose, or null when it never listened.
std::shared_ptr<ServerSocket> listeningServer(EventDispatcher& dispatcher, EventLog& log)
{
    auto server = ServerSocket::create(dispatcher, &log);
    server->listen(0);
    return log.waitFor(SocketEvent::CONNECTED, server.get()) ? server : nullptr;
}

// Accepts every connection: arms acceptance now and again on each new one.
void acceptEveryConnection(EventLog& log, const std::shared_ptr<ServerSocket>& server)
{
    log.on(SocketEvent::CONNECTED, [weak = std::weak_ptr(server)](const std::shared_ptr<SocketEvent>& event) {
        const auto listening = weak.lock();
        if (listening && event->getSocket() != listening)
            listening->accept();
    });
    server->accept();
}

TEST(ClientSocketTest, ConnectRefusesMissingHostBadPortAndUnknownName)
{
    const struct {
        std::optional<QString> host;
        int32_t port;
        int32_t id;
    } cases[] = {
        {std::nullopt, 1, SocketEvent::UNKNOWN_HOST},
        {LOOPBACK, 65536, SocketEvent::INVALID_PORT},
        {LOOPBACK, -1, SocketEvent::INVALID_PORT},
        {QStringLiteral("no such host"), 1, SocketEvent::CONNECT_FAILED},
    };
    EventLog log;
    EventDispatcher dispatcher;
    const kelvo_test::ReleaseAtEnd release(log);
    auto socket = ClientSocket::create(dispatcher, &log);
    for (const auto& c : cases) {
        const size_t from = log.size();
        socket->connect(c.host, c.port);
        auto event = log.waitFor(c.id, socket.get(), from);
        ASSERT_TRUE(event) << c.port;
        EXPECT_EQ(event->getHost(), c.host);
        EXPECT_EQ(event->getPort(), c.port);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(log.size(), std::size(cases)); // nothing follows a refusal
    EXPECT_FALSE(socket->isConnected());
}

TEST(ClientSocketTest, ConnectWhereNothingListensFailsThenDisconnects)
{
    EventLog log;
    EventDispatcher dispatcher;
    const kelvo_test::ReleaseAtEnd release(log);
    auto socket = ClientSocket::create(dispatcher, &log);
    const kelvo_test::ClosedPort closedPort;
    const int port = closedPort.port();
    ASSERT_NE(port, 0);
    socket->connect(LOOPBACK, port);
    auto closed = log.waitFor(SocketEvent::DISCONNECTED, socket.get());
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->getHost(), LOOPBACK);
    EXPECT_EQ(closed->getPort(), port);
    EXPECT_EQ(log.ids(), (std::vector<int32_t>{SocketEvent::CONNECT_FAILED, SocketEvent::DISCONNECTED}));
    EXPECT_EQ(socket->toString(), QStringLiteral("[host=null, port=-1, status=0]"));
}

TEST(ClientSocketTest, TalksWithTheListeningSocketAndConnectsAgain)
{
    EventLog log;
    EventDispatcher dispatcher;
    const kelvo_test::ReleaseAtEnd release(log);
    auto server = listeningServer(dispatcher, log);
    ASSERT_TRUE(server);
    // Every new connection is answered at once.
    log.on(SocketEvent::DATA_RECEIVED, [&](const std::shared_ptr<SocketEvent>& event) {
        if (std::dynamic_pointer_cast<ListenSocket>(event->getSocket()))
            event->getSocket()->sendMessage(QStringLiteral("pong"), {}, event->getData());
    });
    acceptEveryConnection(log, server);

    auto client = ClientSocket::create(dispatcher, &log);
    client->send(QStringLiteral("early"));
    auto refused = log.waitFor(SocketEvent::SEND_FAILED, client.get());
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->getData(), QStringLiteral("early"));

    for (int round = 0; round < 2; ++round) {
        const size_t from = log.size();
        client->connect(LOOPBACK, server->getPort());
        auto connected = log.waitFor(SocketEvent::CONNECTED, client.get(), from);
        ASSERT_TRUE(connected);
        EXPECT_EQ(connected->getHost(), LOOPBACK);
        EXPECT_EQ(connected->getPort(), server->getPort());
        EXPECT_EQ(client->toString(),
                  QStringLiteral("[host=127.0.0.1, port=") + QString::number(server->getPort())
                      + QStringLiteral(", status=2]"));
        client->connect(LOOPBACK, 1); // already connected: nothing happens

        client->sendMessage(QStringLiteral("ping"), {{"round", QString::number(round)}});
        auto answer = log.waitFor(SocketEvent::DATA_RECEIVED, client.get(), from);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->getData(),
                  QStringLiteral("<msg id=\"pong\"><msg id=\"ping\" round=\"") + QString::number(round)
                      + QStringLiteral("\"/></msg>"));

        client->disconnect();
        auto closed = log.waitFor(SocketEvent::DISCONNECTED, client.get(), from);
        ASSERT_TRUE(closed);
        EXPECT_EQ(closed->getPort(), server->getPort());
        EXPECT_EQ(log.ids(client.get()).back(), SocketEvent::DISCONNECTED);
        EXPECT_FALSE(client->getHost());
    }
    const auto clientIds = log.ids(client.get());
    EXPECT_EQ(clientIds,
              (std::vector<int32_t>{SocketEvent::SEND_FAILED, SocketEvent::CONNECTED, SocketEvent::DATA_SENT,
                                    SocketEvent::DATA_RECEIVED, SocketEvent::DISCONNECTED, SocketEvent::CONNECTED,
                                    SocketEvent::DATA_SENT, SocketEvent::DATA_RECEIVED, SocketEvent::DISCONNECTED}));

    const size_t from = log.size();
    server->disconnect();
    ASSERT_TRUE(log.waitFor(SocketEvent::DISCONNECTED, server.get(), from));
}

// Another thread sends while the connection closes, over and over: what it
// sent for one connection must never go out on the next. The sender is
// stopped before each reconnect, so a message tagged with an earlier round
// on a connection can only have been carried over by the socket.
TEST(ClientSocketTest, TextSentWhileClosingNeverGoesOutOnTheNextConnection)
{
    // Outlive the dispatcher, whose thread uses them.
    std::mutex mutex;
    std::condition_variable connectionEnded;
    std::map<std::shared_ptr<Socket>, std::set<QString>> roundsByConnection; // guarded by mutex
    int endedConnections = 0;                                                // guarded by mutex
    EventLog log;
    EventDispatcher dispatcher;
    const kelvo_test::ReleaseAtEnd release(log);
    auto server = listeningServer(dispatcher, log);
    ASSERT_TRUE(server);
    log.on(SocketEvent::DATA_RECEIVED, [&](const std::shared_ptr<SocketEvent>& event) {
        if (!std::dynamic_pointer_cast<ListenSocket>(event->getSocket()))
            return;
        std::lock_guard lock(mutex);
        roundsByConnection[event->getSocket()].insert(event->getData()->section(u'"', 1, 1));
    });
    log.on(SocketEvent::DISCONNECTED, [&](const std::shared_ptr<SocketEvent>& event) {
        if (!std::dynamic_pointer_cast<ListenSocket>(event->getSocket()))
            return;
        std::lock_guard lock(mutex);
        ++endedConnections;
        connectionEnded.notify_all();
    });
    acceptEveryConnection(log, server);

    auto client = ClientSocket::create(dispatcher, &log);
    constexpr int ROUNDS = 60;
    for (int round = 0; round < ROUNDS; ++round) {
        const size_t from = log.size();
        client->connect(LOOPBACK, server->getPort());
        ASSERT_TRUE(log.waitFor(SocketEvent::CONNECTED, client.get(), from));
        // Whatever the queue holds now goes out before this round's close.
        const auto deadline = std::chrono::steady_clock::now() + kelvo_test::EVENTUALLY;
        while (client->getQueuedMessages() > 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        std::atomic<bool> stop{false};
        std::atomic<int> sent{0};
        // Several senders, so that some wait for the queue between the test
        // and the queueing while the connection closes.
        std::vector<std::thread> senders;
        for (int n = 0; n < 8; ++n) {
            senders.emplace_back([&, tag = QStringLiteral("round") + QString::number(round)] {
                while (!stop.load()) {
                    client->sendMessage(tag);
                    sent.fetch_add(1);
                }
            });
        }
        while (sent.load() < 20)
            std::this_thread::yield();
        client->disconnect();
        const bool closed = log.waitFor(SocketEvent::DISCONNECTED, client.get(), from) != nullptr;
        stop.store(true);
        for (std::thread& sender : senders)
            sender.join();
        ASSERT_TRUE(closed) << round;
    }
    // Each accepted connection reports what it received before its end.
    std::unique_lock lock(mutex);
    EXPECT_TRUE(connectionEnded.wait_for(lock, kelvo_test::EVENTUALLY, [&] { return endedConnections == ROUNDS; }));
    for (const auto& [connection, rounds] : roundsByConnection)
        EXPECT_EQ(rounds.size(), 1u) << QStringList(rounds.begin(), rounds.end()).join(u' ').toStdString();
}

TEST(ClientSocketTest, ServerClosingTheConnectionDisconnectsTheClient)
{
    EventLog log;
    EventDispatcher dispatcher;
    const kelvo_test::ReleaseAtEnd release(log);
    auto server = listeningServer(dispatcher, log);
    ASSERT_TRUE(server);
    server->accept();
    auto client = ClientSocket::create(dispatcher, &log);
    client->connect(LOOPBACK, server->getPort());
    ASSERT_TRUE(log.waitFor(SocketEvent::CONNECTED, client.get()));

    const size_t from = log.size();
    server->disconnect();
    ASSERT_TRUE(log.waitFor(SocketEvent::DISCONNECTED, server.get(), from));
    ASSERT_TRUE(log.waitFor(SocketEvent::DISCONNECTED, client.get(), from));
    EXPECT_FALSE(client->isConnected());
}

// Dropping the last reference stops the socket even while its I/O thread
// is in the middle of a report: that report never comes, and the thread is
// over once the reference is gone, so the owner may then do away with the
// dispatcher and the listener. A report that kept its socket alive would
// let the owner go on while the thread still posts to them, or to whatever
// a later owner put at the same address.
TEST(ClientSocketLifetimeTest, DroppingTheLastReferenceMidReportLeavesNothingToCome)
{
    HoldingClock clock;
    const kelvo_test::ManualClock::Installed installed(clock);
    kelvo_test::RawListener far;
    ASSERT_NE(far.port(), 0);
    Reports reports;
    EventDispatcher dispatcher;
    auto client = ClientSocket::create(dispatcher, &reports);
    client->connect(LOOPBACK, far.port());
    const int peer = far.accept();
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(reports.waitFor(SocketEvent::CONNECTED));

    clock.arm(client, {std::this_thread::get_id(), reports.thread()});
    ::close(peer); // the client reads the end and reports it
    ASSERT_TRUE(clock.waitHolding());
    client.reset();
    clock.release();
    EXPECT_TRUE(clock.heldThreadEnds());
    EXPECT_TRUE(kelvo_test::settled(dispatcher));
    EXPECT_EQ(reports.ids(), std::vector<int32_t>{SocketEvent::CONNECTED});
}

} // namespace
