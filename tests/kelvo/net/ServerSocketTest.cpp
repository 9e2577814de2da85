#include "kelvo/net/ServerSocket.h"
#include "kelvo/net/Descriptors.h"
#include "kelvo/net/ListenSocket.h"
#include "kelvo/net/Protocol.h"
#include "kelvo/util/EventDispatcher.h"

#include "support/ManualClock.h"
#include "support/Settled.h"
#include "NetFixture.h"

#include <QFile>
#include <QScopeGuard>

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <random>
#include <thread>
#include <vector>

using kelvo_test::EventLog;
using kelvo_test::HoldingClock;
using kelvo_test::RawClient;
using kelvo_test::Reports;
using libs::kelvo::net::Descriptors;
using libs::kelvo::net::ListenSocket;
using libs::kelvo::net::Protocol;
using libs::kelvo::net::ServerSocket;
using libs::kelvo::net::Socket;
using libs::kelvo::net::SocketEvent;
using libs::kelvo::util::EventDispatcher;
using std::chrono::milliseconds;
using SteadyClock = std::chrono::steady_clock;

namespace {

// The port of a socket address, either family.
int portOf(const sockaddr_storage& address)
{
    if (address.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    return -1;
}

// This process's descriptor of the accepted connection on `localPort` from
// `peerPort`; -1 when there is none.
int acceptedDescriptor(int localPort, int peerPort)
{
    DIR* open = ::opendir("/proc/self/fd");
    if (!open)
        return -1;
    int found = -1;
    while (const dirent* entry = ::readdir(open)) {
        const int fd = std::atoi(entry->d_name);
        sockaddr_storage local{};
        sockaddr_storage peer{};
        socklen_t localLength = sizeof local;
        socklen_t peerLength = sizeof peer;
        if (entry->d_name[0] != '.' && ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) == 0
            && ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) == 0 && portOf(local) == localPort
            && portOf(peer) == peerPort)
            found = fd;
    }
    ::closedir(open);
    return found;
}

// Every thread of the process runs on one processor while this lives, so
// that a thread woken by a system call runs before the caller returns from
// it; then they get back the processors they had.
class OneProcessor {
public:
    OneProcessor()
    {
        ::sched_getaffinity(0, sizeof before_, &before_);
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(::sched_getcpu(), &one);
        setForEveryThread(one);
    }
    ~OneProcessor() { setForEveryThread(before_); }
    OneProcessor(const OneProcessor&) = delete;
    OneProcessor& operator=(const OneProcessor&) = delete;

private:
    static void setForEveryThread(const cpu_set_t& set)
    {
        DIR* tasks = ::opendir("/proc/self/task");
        if (!tasks)
            return;
        while (const dirent* entry = ::readdir(tasks)) {
            if (const int thread = std::atoi(entry->d_name); thread > 0)
                ::sched_setaffinity(thread, sizeof set, &set);
        }
        ::closedir(tasks);
    }

    cpu_set_t before_{};
};

// Waits until every other thread of the process sleeps (in a wait of the
// system); false when one still ran after a long while.
bool othersSleep()
{
    const auto deadline = SteadyClock::now() + kelvo_test::EVENTUALLY;
    const int self = ::gettid();
    for (;;) {
        bool running = false;
        DIR* tasks = ::opendir("/proc/self/task");
        if (!tasks)
            return false;
        while (const dirent* entry = ::readdir(tasks)) {
            const int thread = std::atoi(entry->d_name);
            if (thread <= 0 || thread == self)
                continue;
            QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(thread));
            if (!stat.open(QIODevice::ReadOnly))
                continue;
            // The state follows the name, which is in parentheses.
            const QByteArray text = stat.readAll();
            const qsizetype end = text.lastIndexOf(')');
            running = running || (end >= 0 && end + 2 < text.size() && text[end + 2] != 'S');
        }
        ::closedir(tasks);
        if (!running)
            return true;
        if (SteadyClock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
}

// Sets the block size for one test.
class BlockSize {
public:
    explicit BlockSize(int32_t size) { Socket::setBlockSize(size); }
    ~BlockSize() { Socket::setBlockSize(before_); }
    BlockSize(const BlockSize&) = delete;
    BlockSize& operator=(const BlockSize&) = delete;

private:
    const int32_t before_ = Socket::getBlockSize();
};

class ServerSocketTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        server_->listen(0);
        ASSERT_TRUE(log_.waitFor(SocketEvent::CONNECTED, server_.get()));
        ASSERT_TRUE(server_->isListening());
        port_ = server_->getPort();
        ASSERT_GT(port_, 0);
    }

    void TearDown() override
    {
        if (server_->isListening()) {
            const size_t from = log_.size();
            server_->disconnect();
            EXPECT_TRUE(log_.waitFor(SocketEvent::DISCONNECTED, server_.get(), from));
        }
    }

    // Arms one acceptance and returns the connection it made for `client`.
    std::shared_ptr<ListenSocket> accept(RawClient& client)
    {
        EXPECT_TRUE(client.isConnected());
        const size_t from = log_.size();
        server_->accept();
        for (size_t at = from;;) {
            auto event = log_.waitFor(SocketEvent::CONNECTED, nullptr, at);
            if (!event)
                return nullptr;
            if (auto connection = std::dynamic_pointer_cast<ListenSocket>(event->getSocket())) {
                EXPECT_EQ(event->getHost(), QStringLiteral("127.0.0.1"));
                EXPECT_EQ(event->getPort(), client.localPort());
                return connection;
            }
            at = log_.size();
        }
    }

    // `count` clients connected and waiting to be accepted.
    std::vector<std::unique_ptr<RawClient>> waitingClients(int count)
    {
        std::vector<std::unique_ptr<RawClient>> clients;
        for (int i = 0; i < count; ++i) {
            clients.push_back(std::make_unique<RawClient>(port_));
            EXPECT_TRUE(clients.back()->isConnected());
        }
        return clients;
    }

    // Every connection the listening socket has reported accepted, in order.
    std::vector<std::shared_ptr<ListenSocket>> acceptedConnections()
    {
        std::vector<std::shared_ptr<ListenSocket>> found;
        for (const auto& event : log_.events())
            if (event->getID() == SocketEvent::CONNECTED)
                if (auto connection = std::dynamic_pointer_cast<ListenSocket>(event->getSocket()))
                    found.push_back(connection);
        return found;
    }

    // Waits for `id` from `source`, counting from `from`; fails the test when it never comes.
    std::shared_ptr<SocketEvent> expectEvent(int32_t id, const Socket* source, size_t from = 0)
    {
        auto event = log_.waitFor(id, source, from);
        EXPECT_TRUE(event) << "no " << SocketEvent::idName(id).toStdString();
        return event;
    }

    EventLog log_;
    EventDispatcher dispatcher_;
    const kelvo_test::ReleaseAtEnd release_{log_};
    std::shared_ptr<ServerSocket> server_ = ServerSocket::create(dispatcher_, &log_);
    int port_ = 0;
};

TEST_F(ServerSocketTest, ListenRefusesBadPortsAndPortsInUse)
{
    server_->listen(port_); // already listening: nothing happens
    auto other = ServerSocket::create(dispatcher_, &log_);
    const struct {
        int32_t port;
        int32_t id;
    } cases[] = {
        {70000, SocketEvent::INVALID_PORT}, {-1, SocketEvent::INVALID_PORT}, {port_, SocketEvent::LISTEN_FAILED}};
    for (const auto& c : cases) {
        const size_t from = log_.size();
        other->listen(c.port);
        auto event = expectEvent(c.id, other.get(), from);
        ASSERT_TRUE(event);
        EXPECT_EQ(event->getPort(), c.port);
        EXPECT_FALSE(event->getHost());
        EXPECT_FALSE(other->isListening());
    }
    EXPECT_EQ(log_.ids(server_.get()), std::vector<int32_t>{SocketEvent::CONNECTED});
}

TEST_F(ServerSocketTest, EachArmingAcceptsExactlyOneConnection)
{
    RawClient first(port_);
    RawClient second(port_);
    auto connection = accept(first);
    ASSERT_TRUE(connection);
    EXPECT_FALSE(server_->isAccepting());
    EXPECT_EQ(connection->getSocket(), server_);

    // The second client waits in the backlog until the next arming.
    std::this_thread::sleep_for(milliseconds(200));
    EXPECT_EQ(server_->toString(), QStringLiteral("[sockets=1, accepting=false]"));
    ASSERT_TRUE(accept(second));
    EXPECT_EQ(server_->toString(), QStringLiteral("[sockets=2, accepting=false]"));
}

// Armed up to a limit, acceptance takes every waiting connection at once
// while fewer than the limit are open, stays armed, and lets the next one in
// when one closes.
TEST_F(ServerSocketTest, AcceptingUpToALimitTakesWhatWaitsWhileBelowIt)
{
    const auto clients = waitingClients(5);
    server_->acceptUpTo(3);
    ASSERT_TRUE(log_.waitForCount(4)); // the listening socket's CONNECTED, then three
    EXPECT_TRUE(server_->isAccepting());
    // The other two wait in the backlog while three are open.
    std::this_thread::sleep_for(milliseconds(200));
    std::vector<std::shared_ptr<ListenSocket>> accepted = acceptedConnections();
    ASSERT_EQ(accepted.size(), 3u);
    EXPECT_EQ(server_->toString(), QStringLiteral("[sockets=3, accepting=true]"));

    const size_t from = log_.size();
    accepted[1]->disconnect();
    ASSERT_TRUE(expectEvent(SocketEvent::DISCONNECTED, accepted[1].get(), from));
    ASSERT_TRUE(expectEvent(SocketEvent::CONNECTED, nullptr, from));
    std::this_thread::sleep_for(milliseconds(200));
    EXPECT_EQ(acceptedConnections().size(), 4u);
    EXPECT_EQ(server_->toString(), QStringLiteral("[sockets=3, accepting=true]"));
}

// Acceptance leaves the reserve of descriptors free: while one more
// connection would eat into it, the connections that arrive wait in the
// backlog (said once for the whole spell), and each one that closes lets
// the next one in. The spell ends when nobody waits any more.
TEST_F(ServerSocketTest, AcceptingLeavesTheDescriptorReserveFree)
{
    const auto clients = waitingClients(5);
    const auto spells = [this] {
        const std::vector<int32_t> ids = log_.ids(server_.get());
        return std::count(ids.begin(), ids.end(), SocketEvent::OUT_OF_DESCRIPTORS);
    };
    // Room for two connections beside what the process holds now.
    const int64_t limit = Descriptors::limit();
    ASSERT_GT(limit, 0);
    server_->setDescriptorReserve(int32_t(limit - Descriptors::open() - 2));
    server_->acceptUpTo(100);
    ASSERT_TRUE(expectEvent(SocketEvent::OUT_OF_DESCRIPTORS, server_.get()));
    std::this_thread::sleep_for(milliseconds(200));
    std::vector<std::shared_ptr<ListenSocket>> in = acceptedConnections();
    ASSERT_EQ(in.size(), 2u);
    EXPECT_TRUE(server_->isAccepting());

    size_t from = log_.size();
    in[0]->disconnect();
    ASSERT_TRUE(expectEvent(SocketEvent::DISCONNECTED, in[0].get(), from));
    ASSERT_TRUE(expectEvent(SocketEvent::CONNECTED, nullptr, from));
    std::this_thread::sleep_for(milliseconds(200));
    EXPECT_EQ(acceptedConnections().size(), 3u);
    EXPECT_EQ(spells(), 1);

    // With the reserve gone the other two come in; a later shortage is told again.
    server_->setDescriptorReserve(0);
    const auto deadline = SteadyClock::now() + kelvo_test::EVENTUALLY;
    while (acceptedConnections().size() < 5 && SteadyClock::now() < deadline)
        std::this_thread::sleep_for(milliseconds(5));
    ASSERT_EQ(acceptedConnections().size(), 5u);
    EXPECT_EQ(spells(), 1);
    from = log_.size();
    server_->setDescriptorReserve(int32_t(limit - Descriptors::open()));
    ASSERT_TRUE(expectEvent(SocketEvent::OUT_OF_DESCRIPTORS, server_.get(), from));
    EXPECT_EQ(spells(), 2);
}

// The descriptors are counted when the reserve is set (and when listening
// begins). What the process opens afterwards (threads that start later, a
// save's files) comes out of the reserve, not out of the connections'
// share: the room stays the one given, and each connection that closes
// lets the next one in.
TEST_F(ServerSocketTest, DescriptorsOpenedLaterComeOutOfTheReserve)
{
    const auto clients = waitingClients(4);
    const int64_t limit = Descriptors::limit();
    ASSERT_GT(limit, 0);
    server_->setDescriptorReserve(int32_t(limit - Descriptors::open() - 2));
    const auto deadline = SteadyClock::now() + kelvo_test::EVENTUALLY;
    while (server_->getDescriptorRoom() != 2 && SteadyClock::now() < deadline)
        std::this_thread::sleep_for(milliseconds(1));
    ASSERT_EQ(server_->getDescriptorRoom(), 2);

    std::vector<int> later;
    const auto closeLater = qScopeGuard([&later] {
        for (const int fd : later)
            ::close(fd);
    });
    for (int i = 0; i < 3; ++i) {
        later.push_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        ASSERT_GE(later.back(), 0);
    }
    server_->acceptUpTo(100);
    ASSERT_TRUE(expectEvent(SocketEvent::OUT_OF_DESCRIPTORS, server_.get()));
    const std::vector<std::shared_ptr<ListenSocket>> in = acceptedConnections();
    ASSERT_EQ(in.size(), 2u);
    EXPECT_EQ(server_->getDescriptorRoom(), 2);

    for (const auto& leaving : in) {
        const size_t from = log_.size();
        leaving->disconnect();
        ASSERT_TRUE(expectEvent(SocketEvent::DISCONNECTED, leaving.get(), from));
        ASSERT_TRUE(expectEvent(SocketEvent::CONNECTED, nullptr, from)) << "the newcomer waits on";
    }
    EXPECT_EQ(acceptedConnections().size(), 4u);
    EXPECT_EQ(server_->getDescriptorRoom(), 2);
}

TEST_F(ServerSocketTest, ExchangesFramedMessages)
{
    RawClient client(port_);
    auto connection = accept(client);
    ASSERT_TRUE(connection);

    const QString request = QStringLiteral("<msg id=\"ping\" text=\"a=b &amp; \u00e9\"/>");
    ASSERT_TRUE(client.write(Protocol::encodeBytes(request)));
    auto received = expectEvent(SocketEvent::DATA_RECEIVED, connection.get());
    ASSERT_TRUE(received);
    EXPECT_EQ(received->getData(), request);
    EXPECT_EQ(received->getHost(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(received->getPort(), client.localPort());

    connection->sendMessage(QStringLiteral("ping"), {{"n", "1"}});
    const QString reply = QStringLiteral("<msg id=\"ping\" n=\"1\"/>");
    const QByteArray wire = Protocol::encodeBytes(reply);
    EXPECT_EQ(client.read(wire.size()), wire);
    auto sent = expectEvent(SocketEvent::DATA_SENT, connection.get());
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->getData(), reply);

    // A framing error arrives as an "invalid" message; the rest of the stream is ignored.
    const size_t from = log_.size();
    ASSERT_TRUE(client.write(QByteArray(1, '\0') + Protocol::encodeBytes(request)));
    auto invalid = expectEvent(SocketEvent::DATA_RECEIVED, connection.get(), from);
    ASSERT_TRUE(invalid);
    EXPECT_EQ(invalid->getData(), Protocol::invalidMessage(3));
    connection->disconnect();
    expectEvent(SocketEvent::DISCONNECTED, connection.get(), from);
    EXPECT_EQ(log_.ids(connection.get()),
              (std::vector<int32_t>{SocketEvent::CONNECTED, SocketEvent::DATA_RECEIVED, SocketEvent::DATA_SENT,
                                    SocketEvent::DATA_RECEIVED, SocketEvent::DISCONNECTED}));
}

TEST_F(ServerSocketTest, LongMessageGoesOutOneBlockPerSleepTime)
{
    RawClient client(port_);
    auto connection = accept(client);
    ASSERT_TRUE(connection);

    const QString empty;
    const QString longText = QString(2976, u'x'); // 3000 bytes framed: blocks of 1024, 1024 and 952
    const QByteArray wire = Protocol::encodeBytes(longText);
    ASSERT_EQ(wire.size(), 3000);

    const auto start = SteadyClock::now();
    connection->send(empty);
    connection->send(longText);
    EXPECT_EQ(client.read(wire.size()), wire); // the empty text puts nothing on the wire
    auto emptySent = log_.waitForNth(SocketEvent::DATA_SENT, connection.get(), 0);
    ASSERT_TRUE(emptySent);
    EXPECT_EQ(emptySent->getData(), QString(""));
    auto longSent = log_.waitForNth(SocketEvent::DATA_SENT, connection.get(), 1);
    ASSERT_TRUE(longSent);
    EXPECT_EQ(longSent->getData(), longText);
    // Two further blocks, each due one sleep time after the one before.
    EXPECT_GE(SteadyClock::now() - start, milliseconds(90));
}

// Short messages queued together go out together, as many as a block holds,
// each reported in turn; a long one among them still goes out a block per
// sleep time, and those behind it wait for it.
TEST_F(ServerSocketTest, ShortMessagesGoTogetherWhileALongOneStaysPaced)
{
    RawClient client(port_);
    auto connection = accept(client);
    ASSERT_TRUE(connection);

    QStringList texts;
    QByteArray wire;
    for (int i = 0; i < 40; ++i) {
        texts += i == 20 ? QString(2976, u'L') : QStringLiteral("<msg n=\"%1\"/>").arg(i); // 3000 bytes framed
        wire += Protocol::encodeBytes(texts.back());
    }
    const auto start = SteadyClock::now();
    for (const QString& text : texts)
        connection->send(text);
    EXPECT_EQ(client.read(wire.size()), wire);
    // The long one's two further blocks, each one sleep time after the one before.
    EXPECT_GE(SteadyClock::now() - start, milliseconds(90));
    ASSERT_TRUE(log_.waitForNth(SocketEvent::DATA_SENT, connection.get(), texts.size() - 1));
    QStringList reported;
    for (const auto& event : log_.events())
        if (event->getID() == SocketEvent::DATA_SENT && event->getSocket() == connection)
            reported += event->getData().value_or(QStringLiteral("(none)"));
    EXPECT_EQ(reported, texts);
}

// A peer that stops reading fills the system's buffers; once it reads again
// the rest follows, in order, without anything else waking the connection.
TEST_F(ServerSocketTest, FullBufferGoesOnWhenThePeerReadsAgain)
{
    const int32_t blockSize = Socket::getBlockSize();
    Socket::setBlockSize(Socket::MAX_BLOCK_SIZE);
    RawClient client(port_);
    auto connection = accept(client);
    ASSERT_TRUE(connection);
    // More than the buffers of both ends take while nobody reads.
    const QString large(8 * Socket::MAX_BLOCK_SIZE, u'F');
    const QString after = QStringLiteral("<msg id=\"after\"/>");
    const QByteArray wire = Protocol::encodeBytes(large) + Protocol::encodeBytes(after);
    connection->send(large);
    connection->send(after);
    // Read only once the writes have stalled: the first block is out, and
    // the rest no longer fits.
    ASSERT_EQ(client.read(1).size(), 1);
    std::this_thread::sleep_for(milliseconds(500));
    const QByteArray rest = client.read(wire.size() - 1);
    Socket::setBlockSize(blockSize);
    ASSERT_EQ(rest.size(), wire.size() - 1);
    EXPECT_TRUE(rest == wire.mid(1));
    ASSERT_TRUE(log_.waitForNth(SocketEvent::DATA_SENT, connection.get(), 1));
}

// A reply that the sending thread writes itself, and that the system takes
// only in part, waits for the channel to report room. The peer's
// acknowledgements make that room while the write is still in the system,
// so the report may wake the I/O thread before the writer has returned (on
// one processor it does): the report must not be lost, or the rest of the
// reply would wait until the client sent something.
TEST_F(ServerSocketTest, ReplyTakenInPartGoesOnWhenRoomIsReportedDuringItsWrite)
{
    const BlockSize wholeReplyPerWrite(Socket::MAX_BLOCK_SIZE);
    const QString reply(200000, u'R');
    const QByteArray wire = Protocol::encodeBytes(reply);
    const OneProcessor pinned;
    // A new connection each round: the first reply on a connection is the
    // one whose room is reported while it is written.
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        RawClient client(port_);
        auto connection = accept(client);
        ASSERT_TRUE(connection);
        const int descriptor = acceptedDescriptor(port_, client.localPort());
        ASSERT_GE(descriptor, 0);
        const int small = 4096;
        ASSERT_EQ(::setsockopt(descriptor, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
        // While the I/O thread sleeps the sending thread writes the first
        // part itself.
        ASSERT_TRUE(othersSleep());
        connection->send(reply);
        ASSERT_EQ(client.read(wire.size()).size(), wire.size());
        ASSERT_TRUE(log_.waitForNth(SocketEvent::DATA_SENT, connection.get(), 0));
        connection->disconnect();
    }
}

// A reply is written at once by the thread that sends it while the I/O
// thread sleeps, and queued for that thread otherwise: either way replies
// leave in the order given, and are reported once each, in that order.
TEST_F(ServerSocketTest, RepliesKeepTheirOrderWhetherWrittenAtOnceOrQueued)
{
    RawClient client(port_);
    auto connection = accept(client);
    ASSERT_TRUE(connection);

    QStringList texts;
    QByteArray wire;
    for (int i = 0; i < 300; ++i) {
        // Every hundredth spans two blocks, the rest are short.
        texts += QStringLiteral("<msg n=\"%1\"/>").arg(i) + QString(i % 100 == 7 ? 1500 : i % 13, u'x');
        wire += Protocol::encodeBytes(texts.back());
    }
    std::mt19937 random(7);
    for (const QString& text : texts) {
        connection->send(text);
        if (random() % 4 == 0) // now and then the I/O thread falls asleep
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 2000));
    }
    EXPECT_EQ(client.read(wire.size()), wire);
    ASSERT_TRUE(log_.waitForNth(SocketEvent::DATA_SENT, connection.get(), texts.size() - 1));
    QStringList reported;
    for (const auto& event : log_.events())
        if (event->getID() == SocketEvent::DATA_SENT && event->getSocket() == connection)
            reported += event->getData().value_or(QStringLiteral("(none)"));
    EXPECT_EQ(reported, texts);
}

// The last message closes its connection once it is written: behind a long
// message still being written, or alone; what is sent after it never goes out.
TEST_F(ServerSocketTest, LastMessageClosesTheConnectionOnceItIsWritten)
{
    const QString longText = QString(2976, u'x'); // three blocks, paced
    for (const bool behindLong : {true, false}) {
        SCOPED_TRACE(behindLong ? "behind a long message" : "alone");
        RawClient client(port_);
        auto connection = accept(client);
        ASSERT_TRUE(connection);
        const size_t from = log_.size();
        QByteArray wire;
        if (behindLong) {
            connection->send(longText);
            wire += Protocol::encodeBytes(longText);
        }
        connection->sendLast(QStringLiteral("bye"));
        connection->send(QStringLiteral("after"));
        wire += Protocol::encodeBytes(QStringLiteral("bye"));
        EXPECT_EQ(client.read(wire.size()), wire);
        EXPECT_TRUE(client.readsEnd());
        ASSERT_TRUE(expectEvent(SocketEvent::DISCONNECTED, connection.get(), from));
        QStringList sent;
        const auto events = log_.events();
        for (size_t i = from; i < events.size(); ++i) {
            const auto& event = events[i];
            if (event->getID() == SocketEvent::DATA_SENT && event->getSocket() == connection)
                sent += event->getData().value_or(QStringLiteral("(none)"));
        }
        const QStringList expected = behindLong ? QStringList{longText, QStringLiteral("bye")}
                                                : QStringList{QStringLiteral("bye")};
        EXPECT_EQ(sent, expected);
    }
}

// A connection hands on one received message at a time: what arrives while
// one is being handled waits in the system and follows once it is done.
TEST_F(ServerSocketTest, MessagesArrivingWhileOneIsHandledFollowInTurn)
{
    RawClient client(port_);
    auto connection = accept(client);
    ASSERT_TRUE(connection);

    const auto message = [](const char* id) { return QStringLiteral("<msg id=\"%1\"/>").arg(QLatin1String(id)); };
    log_.on(SocketEvent::DATA_RECEIVED, [&](const std::shared_ptr<SocketEvent>& event) {
        const QByteArray more = event->getData() == message("a") ? Protocol::encodeBytes(message("b"))
            : event->getData() == message("b")
            ? Protocol::encodeBytes(message("c")) + Protocol::encodeBytes(message("d"))
            : QByteArray();
        if (!more.isEmpty()) {
            EXPECT_TRUE(client.write(more));
            std::this_thread::sleep_for(milliseconds(30)); // the I/O thread sees it, and must wait
        }
    });
    ASSERT_TRUE(client.write(Protocol::encodeBytes(message("a"))));
    ASSERT_TRUE(log_.waitForNth(SocketEvent::DATA_RECEIVED, connection.get(), 3));
    QStringList received;
    for (const auto& event : log_.events())
        if (event->getID() == SocketEvent::DATA_RECEIVED && event->getSocket() == connection)
            received += event->getData().value_or(QString());
    EXPECT_EQ(received, (QStringList{message("a"), message("b"), message("c"), message("d")}));
}

// Closing a connection reports what arrived on it but was not handed on
// yet, then the disconnection: the application hears all a peer said.
TEST_F(ServerSocketTest, ClosingReportsMessagesThatArrivedBeforeIt)
{
    RawClient client(port_);
    auto connection = accept(client);
    ASSERT_TRUE(connection);

    const QString first = QStringLiteral("<msg id=\"first\"/>");
    const QString second = QStringLiteral("<msg id=\"second\"/>");
    log_.on(SocketEvent::DATA_RECEIVED, [&](const std::shared_ptr<SocketEvent>& event) {
        if (event->getData() == first)
            connection->disconnect(); // the second is read, but its turn has not come
    });
    ASSERT_TRUE(client.write(Protocol::encodeBytes(first) + Protocol::encodeBytes(second)));
    ASSERT_TRUE(expectEvent(SocketEvent::DISCONNECTED, connection.get()));
    std::vector<std::optional<QString>> received;
    for (const auto& event : log_.events())
        if (event->getID() == SocketEvent::DATA_RECEIVED && event->getSocket() == connection) {
            received.push_back(event->getData());
            EXPECT_EQ(event->getPort(), client.localPort());
        }
    EXPECT_EQ(received, (std::vector<std::optional<QString>>{first, second}));
    EXPECT_EQ(log_.ids(connection.get()),
              (std::vector<int32_t>{SocketEvent::CONNECTED, SocketEvent::DATA_RECEIVED, SocketEvent::DATA_RECEIVED,
                                    SocketEvent::DISCONNECTED}));
}

TEST_F(ServerSocketTest, PacedMessageDoesNotHoldBackOtherConnections)
{
    RawClient slowClient(port_);
    auto slow = accept(slowClient);
    RawClient quickClient(port_);
    auto quick = accept(quickClient);
    ASSERT_TRUE(slow && quick);

    const QString longText = QString(10000, u'y'); // ten blocks
    const QString shortText = QStringLiteral("<msg id=\"short\"/>");
    const size_t from = log_.size();
    const auto start = SteadyClock::now();
    slow->send(longText);
    quick->send(shortText);
    EXPECT_EQ(quickClient.read(Protocol::encodeBytes(shortText).size()), Protocol::encodeBytes(shortText));
    EXPECT_EQ(slowClient.read(Protocol::encodeBytes(longText).size()), Protocol::encodeBytes(longText));
    ASSERT_TRUE(expectEvent(SocketEvent::DATA_SENT, slow.get(), from));
    EXPECT_GE(SteadyClock::now() - start, milliseconds(400));

    std::vector<const Socket*> order;
    for (const auto& event : log_.events())
        if (event->getID() == SocketEvent::DATA_SENT)
            order.push_back(event->getSocket().get());
    EXPECT_EQ(order, (std::vector<const Socket*>{quick.get(), slow.get()}));
}

TEST_F(ServerSocketTest, PeerThatLeavesIsClosedWithItsAddress)
{
    for (const bool reset : {false, true}) {
        RawClient client(port_);
        const int clientPort = client.localPort();
        auto connection = accept(client);
        ASSERT_TRUE(connection);
        const size_t from = log_.size();
        if (reset)
            client.reset();
        else
            client.close();
        auto closed = expectEvent(SocketEvent::DISCONNECTED, connection.get(), from);
        ASSERT_TRUE(closed);
        EXPECT_EQ(closed->getHost(), QStringLiteral("127.0.0.1"));
        EXPECT_EQ(closed->getPort(), clientPort);
        EXPECT_FALSE(connection->isConnected());
        EXPECT_FALSE(connection->getHost());
        EXPECT_EQ(connection->getPort(), -1);
        if (!reset) { // an orderly end is no failure
            EXPECT_EQ(log_.ids(connection.get()),
                      (std::vector<int32_t>{SocketEvent::CONNECTED, SocketEvent::DISCONNECTED}));
        }

        connection->send(QStringLiteral("late"));
        auto refused = expectEvent(SocketEvent::SEND_FAILED, connection.get(), from);
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->getData(), QStringLiteral("late"));
    }
}

// A last message and the end arrive together: the message is handed on,
// then the end is noticed though nothing more is reported on the channel.
TEST_F(ServerSocketTest, PeerThatSaysItsLastAndLeavesIsHeardThenClosed)
{
    enum class End { CLOSE, HALF_CLOSE, RESET };
    for (const End end : {End::CLOSE, End::HALF_CLOSE, End::RESET}) {
        SCOPED_TRACE(int(end));
        RawClient client(port_);
        auto connection = accept(client);
        ASSERT_TRUE(connection);
        const size_t from = log_.size();
        const QString last = QStringLiteral("<msg id=\"sesexit\"/>");
        ASSERT_TRUE(client.write(Protocol::encodeBytes(last)));
        if (end == End::CLOSE)
            client.close();
        else if (end == End::HALF_CLOSE)
            client.shutdownWriting();
        else
            client.reset();
        ASSERT_TRUE(expectEvent(SocketEvent::DISCONNECTED, connection.get(), from));
        if (end != End::RESET) { // a reset may throw away what was not read yet
            auto received = log_.waitFor(SocketEvent::DATA_RECEIVED, connection.get(), from);
            ASSERT_TRUE(received);
            EXPECT_EQ(received->getData(), last);
        }
    }
}

TEST_F(ServerSocketTest, PeerThatNeverReadsIsClosedPastTheBacklogBound)
{
    const struct {
        int count;
        qsizetype length;
    } cases[] = {
        {static_cast<int>(Socket::MAX_QUEUED_MESSAGES) + 100, 2000},
        {static_cast<int>(Socket::MAX_QUEUED_BYTES / 1048576) + 2, 1048576},
    };
    for (const auto& c : cases) {
        RawClient client(port_);
        auto connection = accept(client);
        ASSERT_TRUE(connection);
        const size_t from = log_.size();
        const QString text(c.length, u'z');
        for (int i = 0; i < c.count; ++i)
            connection->send(text);
        auto failed = expectEvent(SocketEvent::SEND_FAILED, connection.get(), from);
        ASSERT_TRUE(failed);
        EXPECT_FALSE(failed->getData());
        ASSERT_TRUE(expectEvent(SocketEvent::DISCONNECTED, connection.get(), from));
        EXPECT_TRUE(client.readsEnd());
    }
}

TEST_F(ServerSocketTest, BroadcastReachesEveryConnectionBehindItsReplies)
{
    server_->sendMessage(QStringLiteral("lost"));
    // Nobody is connected or being accepted: the I/O thread drops it in the
    // pass that takes it, before anyone below connects.
    const auto deadline = SteadyClock::now() + std::chrono::seconds(30);
    while (server_->getQueuedMessages() > 0 && SteadyClock::now() < deadline)
        std::this_thread::sleep_for(milliseconds(1));
    ASSERT_EQ(server_->getQueuedMessages(), 0u) << "the I/O thread never took the broadcast";

    RawClient clients[] = {RawClient(port_), RawClient(port_), RawClient(port_)};
    std::shared_ptr<ListenSocket> connections[3];
    for (int i = 0; i < 3; ++i) {
        connections[i] = accept(clients[i]);
        ASSERT_TRUE(connections[i]);
    }
    const QByteArray reply = Protocol::encodeBytes(QStringLiteral("<msg id=\"reply\"/>"));
    const QByteArray broadcast = Protocol::encodeBytes(QStringLiteral("<msg id=\"news\"/>"));
    connections[0]->sendMessage(QStringLiteral("reply"));
    server_->sendMessage(QStringLiteral("news"));
    EXPECT_EQ(clients[0].read(reply.size() + broadcast.size()), reply + broadcast);
    EXPECT_EQ(clients[1].read(broadcast.size()), broadcast);
    EXPECT_EQ(clients[2].read(broadcast.size()), broadcast);
}

// Broadcasts sent faster than the connections take them: a reading
// connection gets them in order, and every one it misses is counted, by the
// listening socket (dropped before it was handed on) or by the connection
// (its unsent output was over the bound); the waiting broadcasts never pass
// their bound.
TEST_F(ServerSocketTest, BroadcastFloodKeepsOrderAndCountsWhatIsDropped)
{
    RawClient reader(port_);
    auto connection = accept(reader);
    ASSERT_TRUE(connection);
    constexpr int LINES = 3000;
    const auto line = [](int n) {
        return QStringLiteral("<msg n=\"%1\">").arg(n) + QString(1000, u'p') + QStringLiteral("</msg>");
    };
    const size_t mostWaiting = ServerSocket::MAX_BROADCAST_BACKLOG
        / static_cast<size_t>(Protocol::encodeBytes(line(0)).size());
    std::vector<int> received;
    Protocol decoder;
    bool ended = false;
    std::thread reading([&] {
        while (!ended) {
            const QByteArray bytes = reader.readSome();
            if (bytes.isEmpty())
                return;
            for (const QString& message : decoder.decode(bytes).value_or(QStringList())) {
                if (message == QStringLiteral("<msg id=\"end\"/>"))
                    ended = true;
                else
                    received.push_back(message.mid(8, message.indexOf(u'"', 8) - 8).toInt());
            }
        }
    });
    size_t mostSeen = 0;
    for (int i = 0; i < LINES; ++i) {
        server_->send(line(i));
        mostSeen = std::max(mostSeen, server_->getQueuedMessages());
    }
    // A reply goes behind every broadcast handed to the connection.
    const auto deadline = SteadyClock::now() + std::chrono::seconds(30);
    while (server_->getQueuedMessages() > 0 && SteadyClock::now() < deadline)
        std::this_thread::sleep_for(milliseconds(1));
    connection->sendMessage(QStringLiteral("end"));
    reading.join();
    ASSERT_TRUE(ended) << "the reply behind the broadcasts never came";
    EXPECT_LE(mostSeen, mostWaiting);
    EXPECT_TRUE(std::is_sorted(received.begin(), received.end()));
    EXPECT_EQ(std::adjacent_find(received.begin(), received.end()), received.end()); // none twice
    EXPECT_EQ(received.size() + server_->getDroppedBroadcasts() + connection->getDroppedBroadcasts(),
              static_cast<size_t>(LINES));
}

TEST_F(ServerSocketTest, ShutdownClosesEveryConnectionThenTheListeningSocket)
{
    RawClient first(port_);
    RawClient second(port_);
    auto a = accept(first);
    auto b = accept(second);
    ASSERT_TRUE(a && b);

    const size_t from = log_.size();
    server_->disconnect();
    EXPECT_FALSE(server_->isAccepting());
    auto closed = expectEvent(SocketEvent::DISCONNECTED, server_.get(), from);
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->getPort(), port_);
    EXPECT_FALSE(server_->isListening());
    EXPECT_EQ(server_->getPort(), -1);

    const auto events = log_.events();
    std::vector<const Socket*> order;
    for (size_t i = from; i < events.size(); ++i) {
        EXPECT_EQ(events[i]->getID(), SocketEvent::DISCONNECTED);
        order.push_back(events[i]->getSocket().get());
    }
    EXPECT_EQ(order, (std::vector<const Socket*>{a.get(), b.get(), server_.get()}));
    EXPECT_TRUE(first.readsEnd());
    EXPECT_TRUE(second.readsEnd());

    // The same socket listens again.
    const size_t again = log_.size();
    server_->listen(0);
    EXPECT_TRUE(expectEvent(SocketEvent::CONNECTED, server_.get(), again));
}

TEST(ServerSocketLifetimeTest, DroppingTheLastReferenceClosesEverythingQuietly)
{
    EventLog log;
    EventDispatcher dispatcher;
    const kelvo_test::ReleaseAtEnd release(log);
    auto server = ServerSocket::create(dispatcher, &log);
    server->listen(0);
    ASSERT_TRUE(log.waitFor(SocketEvent::CONNECTED, server.get()));
    RawClient client(server->getPort());
    server->accept();
    ASSERT_TRUE(log.waitForCount(2));

    const size_t before = log.size();
    log.clear(); // the reports name the sockets and keep them alive
    server.reset();
    EXPECT_TRUE(client.readsEnd());
    std::this_thread::sleep_for(milliseconds(100));
    EXPECT_EQ(log.size(), 0u) << before;
}

// Dropping the last reference while the I/O thread is in the middle of
// reporting a connection it accepted stops the listening socket there and
// then: the owner may go on to do away with the dispatcher, and nothing of
// that socket reaches one a later owner puts in the same place. Were the
// thread to hold the listening socket across the report, the owner's drop
// would leave the socket to that thread, which would post into the new
// dispatcher once let go.
TEST(ServerSocketLifetimeTest, DroppingTheLastReferenceMidAcceptLeavesNothingToCome)
{
    HoldingClock clock;
    const kelvo_test::ManualClock::Installed installed(clock);
    Reports reports;
    std::optional<EventDispatcher> place;
    place.emplace();
    auto server = ServerSocket::create(*place, &reports);
    server->listen(0);
    ASSERT_TRUE(reports.waitFor(SocketEvent::CONNECTED));
    server->accept();
    clock.arm(server, {std::this_thread::get_id(), reports.thread()});
    RawClient client(server->getPort());
    ASSERT_TRUE(client.isConnected());
    ASSERT_TRUE(clock.waitHolding()); // the connection's CONNECTED is being made

    // The owner's end as a client's: its dispatcher stopped, the socket
    // dropped, the dispatcher destroyed.
    place->interrupt();
    place->join();
    server.reset();
    place.reset();
    place.emplace(); // where a report of the old socket would go now
    clock.release();
    EXPECT_TRUE(clock.heldThreadEnds());
    EXPECT_TRUE(kelvo_test::settled(*place));
    EXPECT_EQ(reports.ids(), std::vector<int32_t>{SocketEvent::CONNECTED}); // the listening one's only
    EXPECT_TRUE(client.readsEnd());
}

} // namespace
