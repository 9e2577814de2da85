#include "kelvo/net/ClientSocket.h"
#include "kelvo/net/ListenSocket.h"
#include "kelvo/net/ServerSocket.h"
#include "kelvo/util/EventDispatcher.h"

#include "NetFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using kelvo_test::EventLog;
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
    auto socket = ClientSocket::create(dispatcher, &log);
    const int port = kelvo_test::freePort();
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
    auto server = listeningServer(dispatcher, log);
    ASSERT_TRUE(server);
    // Every new connection is answered at once, and acceptance re-armed.
    log.on(SocketEvent::CONNECTED, [&](const std::shared_ptr<SocketEvent>& event) {
        if (event->getSocket() != server)
            server->accept();
    });
    log.on(SocketEvent::DATA_RECEIVED, [&](const std::shared_ptr<SocketEvent>& event) {
        if (std::dynamic_pointer_cast<ListenSocket>(event->getSocket()))
            event->getSocket()->sendMessage(QStringLiteral("pong"), {}, event->getData());
    });
    server->accept();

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

TEST(ClientSocketTest, ServerClosingTheConnectionDisconnectsTheClient)
{
    EventLog log;
    EventDispatcher dispatcher;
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

} // namespace
