/*
 * Tests the socket layer through a ClientSocket that never connects, with its events posted to an
 * EventLog. The tests cover the message text that sendMessage builds, the static block size's
 * accepted range, the text form of SocketEvent, and a disconnect that posts nothing. Events are
 * read only after the log reaches an expected count, so every check sees the whole batch.
 */
#include "kelvo/net/Socket.h"
#include "kelvo/net/ClientSocket.h"
#include "kelvo/net/SocketEvent.h"
#include "kelvo/util/EventDispatcher.h"

#include "NetFixture.h"

#include <gtest/gtest.h>

using kelvo_test::EventLog;
using libs::kelvo::net::ClientSocket;
using libs::kelvo::net::Socket;
using libs::kelvo::net::SocketEvent;
using libs::kelvo::util::EventDispatcher;

namespace {

// A socket that is not connected refuses every send with SEND_FAILED
// carrying the text, which shows exactly what sendMessage built.
TEST(SocketTest, SendMessageBuildsTheElementText)
{
    // One sendMessage call: the attributes in the order they are written, an optional body, and
    // the exact element text the socket must build.
    struct Case {
        Socket::Attributes attributes;
        std::optional<QString> body;
        QString expected;
    };
    // No body gives a self-closing element. An empty but present body, QString(""), gives an open
    // and a close tag instead. Attribute values and the body are copied as given: "&lt;" is not
    // escaped again and "<x/>" stays markup inside the element.
    const Case cases[] = {
        {{}, std::nullopt, QStringLiteral("<msg id=\"ping\"/>")},
        {{{"a", "1"}}, QStringLiteral("x"), QStringLiteral("<msg id=\"ping\" a=\"1\">x</msg>")},
        {{{"a", "1"}, {"b", ""}}, QString(""), QStringLiteral("<msg id=\"ping\" a=\"1\" b=\"\"></msg>")},
        {{{"v", "&lt;"}}, QStringLiteral("<x/>"), QStringLiteral("<msg id=\"ping\" v=\"&lt;\"><x/></msg>")},
    };
    EventDispatcher dispatcher;
    EventLog log;
    auto socket = ClientSocket::create(dispatcher, &log);
    for (const Case& c : cases)
        socket->sendMessage(QStringLiteral("ping"), c.attributes, c.body);
    // The shorter overloads leave out the body, so both of these and the call with attributes must
    // produce self-closing elements.
    socket->sendMessage(QStringLiteral("ping"));
    socket->sendMessage(QStringLiteral("ping"), {{"a", "1"}});

    // Four table cases plus the two calls above make six SEND_FAILED events.
    ASSERT_TRUE(log.waitForCount(std::size(cases) + 2));
    const auto events = log.events();
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(events[i]->getID(), SocketEvent::SEND_FAILED);
        EXPECT_EQ(events[i]->getData(), cases[i].expected);
        // getSocket holds the owning pointer and getSource the raw one; both must name the sending
        // socket.
        EXPECT_EQ(events[i]->getSocket(), socket);
        EXPECT_EQ(events[i]->getSource(), socket.get());
    }
    EXPECT_EQ(events[std::size(cases)]->getData(), QStringLiteral("<msg id=\"ping\"/>"));
    EXPECT_EQ(events[std::size(cases) + 1]->getData(), QStringLiteral("<msg id=\"ping\" a=\"1\"/>"));
}

// The default is 1024. The accepted range runs from 1024 to 1048576 inclusive, so 1023 and 1048577
// fall just outside it. A refused value leaves the current size unchanged.
TEST(SocketTest, BlockSizeIsTakenOnlyWithinItsRange)
{
    const int32_t before = Socket::getBlockSize();
    EXPECT_EQ(before, 1024);
    for (const int32_t refused : {1023, 1048577, 0, -1}) {
        Socket::setBlockSize(refused);
        EXPECT_EQ(Socket::getBlockSize(), 1024) << refused;
    }
    for (const int32_t taken : {1048576, 1024, 4096}) {
        Socket::setBlockSize(taken);
        EXPECT_EQ(Socket::getBlockSize(), taken);
    }
    // The block size is static and shared by every test in the process, so it is restored here.
    Socket::setBlockSize(before);
}

// How toString renders each field. A missing host prints as localhost. Missing data prints as
// null, while an empty QString prints as empty brackets. With no socket the source is
// localhost:null, even though this case gives host "h" and port 1.
TEST(SocketTest, EventTextNamesIdDataAndSource)
{
    EventDispatcher dispatcher;
    EventLog log;
    auto socket = ClientSocket::create(dispatcher, &log);
    const struct {
        SocketEvent event;
        const char* expected;
    } cases[] = {
        {{SocketEvent::DATA_SENT, socket, &log, QStringLiteral("x"), std::nullopt, 5},
         "SocketEvent (id=DATA_SENT, data=[x], source=[localhost:5])"},
        {{SocketEvent::DATA_RECEIVED, socket, &log, std::nullopt, QStringLiteral("127.0.0.1"), 80},
         "SocketEvent (id=DATA_RECEIVED, data=[null], source=[127.0.0.1:80])"},
        {{SocketEvent::CONNECTED, nullptr, &log, QString(), QStringLiteral("h"), 1},
         "SocketEvent (id=CONNECTED, data=[], source=[localhost:null])"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.event.toString(), QString::fromLatin1(c.expected));
    // idName returns the bare name of an id, the same word toString uses after "id=".
    EXPECT_EQ(SocketEvent::idName(SocketEvent::INVALID_PACKET), QStringLiteral("INVALID_PACKET"));
}

TEST(SocketTest, DisconnectOfAClosedSocketPostsNothing)
{
    EventDispatcher dispatcher;
    EventLog log;
    auto socket = ClientSocket::create(dispatcher, &log);
    // Disconnecting a socket that never connected must post no event. The marker send that follows
    // is then the first and only event in the log.
    socket->disconnect();
    socket->send(QStringLiteral("marker"));
    ASSERT_TRUE(log.waitForCount(1));
    EXPECT_EQ(log.ids(), std::vector<int32_t>{SocketEvent::SEND_FAILED});
    EXPECT_FALSE(socket->isConnected());
    // An unconnected socket has no host, a port of -1 and a status of 0.
    EXPECT_EQ(socket->toString(), QStringLiteral("[host=null, port=-1, status=0]"));
}

} // namespace
