#include "server/Server.h"

#include "server/Database.h"
#include "server/Monitor.h"

#include "ServerProcess.h"

#include "kelvo/net/Protocol.h"
#include "kelvo/util/Debugger.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

using libs::kelvo::util::Debugger;
using libs::kelvo::net::Protocol;
using tarvik::server::Database;
using tarvik::server::Server;
using tarvik_test::GameClient;
using tarvik_test::ServerProcess;

namespace {

class ServerTest : public testing::Test {
protected:
    // The server opens its store in the data directory: keep it out of the build tree.
    void SetUp() override
    {
        ASSERT_TRUE(dataDirectory_.isValid());
        Debugger::setBasePath(dataDirectory_.path());
    }
    void TearDown() override
    {
        Debugger::setBasePath(std::nullopt);
        Debugger::setDebugLevel(Debugger::SILENT);
    }

    QTemporaryDir dataDirectory_;
};

// Runs the GUI loop until the condition holds; false when it did not in time.
template <typename Condition>
bool processUntil(Condition condition)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > 5000)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// The GUI loop's exit code; 99 when nothing ended it in time.
int execBounded()
{
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    guard.start(5000);
    return QApplication::exec();
}

// A listening TCP socket on all addresses that keeps its port taken.
class PortHolder {
public:
    PortHolder()
        : fd_(::socket(AF_INET, SOCK_STREAM, 0))
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(fd_, 1);
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~PortHolder() { ::close(fd_); }
    int port() const { return port_; }

private:
    int fd_;
    int port_ = 0;
};

TEST_F(ServerTest, StartsWithItsOptionsAndGainsThePortInItsTitle)
{
    Server server(QStringList{"-max", "2", "-port", "0", "-sucker", "-debug"});
    // Listening is reported later, on the GUI loop.
    EXPECT_EQ(server.windowTitle(), "Tarvik Server");
    EXPECT_EQ(server.getMaxSessions(), 2);
    EXPECT_EQ(server.getOptions().port, 0);
    EXPECT_TRUE(server.isSuckerEnabled());
    EXPECT_FALSE(server.isKillemEnabled());
    EXPECT_EQ(Debugger::getDebugLevel(), Debugger::DEBUG);
    EXPECT_EQ(server.getSessions(), 0);
    EXPECT_FALSE(server.isShuttingDown());
    EXPECT_EQ(server.getShutdownTime(), 0);
    EXPECT_TRUE(server.getDispatcher().isRunning());

    EXPECT_TRUE(processUntil([&] { return server.windowTitle() == "Tarvik Server (Port: 0)"; }))
        << server.windowTitle().toStdString();
    EXPECT_TRUE(server.getMonitor().isRunning());
}

TEST_F(ServerTest, FileExitWhileListeningEndsInOrder)
{
    Server server(QStringList{"-port", "0", "-debug"});
    ASSERT_TRUE(processUntil([&] { return server.getMonitor().isRunning(); }));
    server.actionPerformed(QStringLiteral("SomethingElse"));
    EXPECT_TRUE(server.getDispatcher().isRunning());

    // The listening socket closes first; its report ends the loop with 0.
    server.actionPerformed(QStringLiteral("FileMenuExit"));
    EXPECT_EQ(execBounded(), 0);
    EXPECT_FALSE(server.getMonitor().isRunning());
    const QDir logs(dataDirectory_.filePath("logs"));
    QFile log(logs.filePath(logs.entryList(QDir::Files).value(0)));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(log.readAll().endsWith(": Database closed\n"));
}

TEST_F(ServerTest, ClosingTheWindowWhileListeningActsLikeFileExit)
{
    Server server(QStringList{"-port", "0"});
    ASSERT_TRUE(processUntil([&] { return server.getMonitor().isRunning(); }));
    server.close();
    EXPECT_EQ(execBounded(), 0);
}

QPoint screenCentreFor(const QSize& size)
{
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    return QPoint((screen.width() - size.width()) / 2, (screen.height() - size.height()) / 2);
}

TEST_F(ServerTest, WindowIsTheCanvasAndMenuFixedInSizeAndCentred)
{
    Server server(QStringList{"-port", "0"});
    EXPECT_TRUE(server.isVisible());
    EXPECT_EQ(server.centralWidget(), &server.getMonitor());
    EXPECT_EQ(server.getMonitor().size(), QSize(480, 300));
    EXPECT_EQ(server.width(), 480);
    EXPECT_EQ(server.height(), 300 + server.menuBar()->height());
    // Not resizable.
    EXPECT_EQ(server.minimumSize(), server.size());
    EXPECT_EQ(server.maximumSize(), server.size());
    EXPECT_EQ(server.frameGeometry().topLeft(), screenCentreFor(server.frameGeometry().size()));
    // The monitor waits for the listening socket before it draws.
    EXPECT_FALSE(server.getMonitor().isRunning());
}

TEST_F(ServerTest, FileExitMenuItemClosesTheWindow)
{
    Server server(QStringList{"-port", "0"});
    ASSERT_TRUE(processUntil([&] { return server.getMonitor().isRunning(); }));
    const QList<QAction*> menus = server.menuBar()->actions();
    ASSERT_EQ(menus.size(), 1);
    EXPECT_EQ(menus[0]->text(), "File");
    const QList<QAction*> items = menus[0]->menu()->actions();
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0]->text(), "Exit");
    EXPECT_EQ(items[0]->property("actionCommand").toString(), "FileMenuExit");

    items[0]->trigger();
    EXPECT_EQ(execBounded(), 0);
}

TEST_F(ServerTest, FailedListenShowsTheWarningAndOkayEndsTheProgram)
{
    const PortHolder taken;
    Server server(QStringList{"-port", QString::number(taken.port())});
    ASSERT_TRUE(processUntil([&] { return server.getDialog() != nullptr; }));
    EXPECT_FALSE(server.getDispatcher().isRunning());
    EXPECT_EQ(server.windowTitle(), "Tarvik Server");

    QWidget* dialog = server.getDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->windowTitle(), "Warning");
    EXPECT_TRUE(dialog->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_EQ(dialog->windowModality(), Qt::ApplicationModal);
    EXPECT_EQ(dialog->parentWidget(), &server);
    EXPECT_EQ(dialog->size(), QSize(240, 120));
    EXPECT_EQ(dialog->minimumSize(), dialog->maximumSize());
    EXPECT_EQ(dialog->pos(), screenCentreFor(QSize(240, 120)));
    EXPECT_EQ(dialog->palette().color(QPalette::Window), QColor(Qt::white));

    auto* label = dialog->findChild<QLabel*>();
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), QStringLiteral("Unable to listen port: %1").arg(taken.port()));
    EXPECT_EQ(label->alignment(), Qt::AlignCenter);
    auto* okay = dialog->findChild<QPushButton*>();
    ASSERT_NE(okay, nullptr);
    EXPECT_EQ(okay->text(), "Okay");
    EXPECT_EQ(okay->property("actionCommand").toString(), "FileMenuExit");
    // Label above, button across the bottom.
    EXPECT_LT(label->geometry().bottom(), okay->geometry().top());
    EXPECT_EQ(okay->geometry().bottom(), 119);
    EXPECT_EQ(okay->width(), 240);

    QTest::mouseClick(okay, Qt::LeftButton);
    EXPECT_FALSE(server.isVisible());
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(QApplication::exec(), 0);
}

TEST_F(ServerTest, WarningComesFromAnyThreadButIsBuiltOnTheGuiThread)
{
    const PortHolder taken;
    Server server(QStringList{"-port", QString::number(taken.port())});
    std::thread dispatcherSide([&server] { server.showListenWarning(); });
    dispatcherSide.join();
    EXPECT_EQ(server.getDialog(), nullptr);
    ASSERT_TRUE(processUntil([&] { return server.getDialog() != nullptr; }));
    // The failed listen asks for it too; it is built once.
    QApplication::processEvents();
    EXPECT_EQ(server.findChildren<QLabel*>().size(), 1);
}

// A failed accept leaves acceptance disarmed; the server arms it again
// by itself instead of staying deaf until some client leaves.
TEST_F(ServerTest, AcceptIsArmedAgainAfterAFailure)
{
#ifdef __SANITIZE_ADDRESS__
    // The sanitizers' runtime opens descriptors of its own to check memory,
    // and takes their lack for faults of the program.
    GTEST_SKIP() << "needs a process that can run out of descriptors";
#endif
    int port = 0;
    {
        const PortHolder spare;
        port = spare.port();
    }
    Server server(QStringList{"-port", QString::number(port)});
    ASSERT_TRUE(processUntil([&] { return server.getMonitor().isRunning(); }));

    // The client's descriptor is made first; then no new descriptor can be
    // had, so the server's accept fails.
    const int client = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval timeout{5, 0};
    ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    const int lowestFree = ::dup(0);
    ::close(lowestFree);
    rlimit tight = limit;
    tight.rlim_cur = rlim_t(lowestFree);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int connected = ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    ASSERT_EQ(connected, 0);
    EXPECT_EQ(server.getSessions(), 0);

    const QByteArray request = Protocol::encodeBytes(QStringLiteral("<msg id=\"sesinit\"/>"));
    ASSERT_EQ(::send(client, request.constData(), size_t(request.size()), MSG_NOSIGNAL), request.size());
    Protocol protocol;
    std::optional<QStringList> replies;
    char buffer[256];
    while (!replies) {
        const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        replies = protocol.decode(buffer, size_t(n));
    }
    ::close(client);
    ASSERT_TRUE(replies) << "the connection was never accepted";
    EXPECT_TRUE(replies->front().startsWith("<msg id=\"sesinit\" sesid=")) << replies->front().toStdString();
    EXPECT_EQ(server.getSessions(), 1);
}

// ---------------------------------------------------------------------------
// The server program with clients on loopback

// A new account, and a client of it logged in on a connection of its own.
QString createAccount(int port, const QString& user)
{
    GameClient client(port);
    client.sesinit();
    client.send(QStringLiteral(R"(<msg id="usercreate" username="%1" password="%2" version="%3"/>)")
                    .arg(user, GameClient::passwordHash(user), Database::VERSION));
    return client.receive().value_or(QString());
}

std::optional<QString> logIn(GameClient& client, const QString& user)
{
    client.sesinit();
    client.send(QStringLiteral(R"(<msg id="seslogin" username="%1" password="%2" version="%3"/>)")
                    .arg(user, client.loginProof(user), Database::VERSION));
    return client.receive();
}

const QString PING = QStringLiteral(R"(<msg id="ping"/>)");

struct SecondLogin {
    const char* name;
    bool olderLogsInFirst;
};

class SecondLoginTest : public testing::TestWithParam<SecondLogin> {};

// Whichever logged in last, the connection made last stays: the other is
// closed, and the newer one is told "sesexit" when it is the one logging in.
TEST_P(SecondLoginTest, KeepsTheNewerConnection)
{
    ServerProcess server;
    ASSERT_TRUE(server.start());
    ASSERT_TRUE(createAccount(server.port(), "twice").startsWith(R"(<msg id="usercreate" sesid=)"));
    GameClient older(server.port());
    GameClient newer(server.port());

    const bool olderFirst = GetParam().olderLogsInFirst;
    GameClient& first = olderFirst ? older : newer;
    GameClient& second = olderFirst ? newer : older;
    EXPECT_TRUE(logIn(first, "twice").value_or("").startsWith(R"(<msg id="seslogin" userid=)"));
    const std::optional<QString> secondReply = logIn(second, "twice");
    if (olderFirst) {
        EXPECT_EQ(secondReply, QStringLiteral(R"(<msg id="sesexit"/>)"));
    } else {
        EXPECT_EQ(secondReply, std::nullopt); // its own connection closed under it
    }

    EXPECT_TRUE(older.closesWithoutMessage());
    newer.send(PING);
    EXPECT_EQ(newer.receive(), PING);
}

INSTANTIATE_TEST_SUITE_P(Orders, SecondLoginTest,
                         testing::Values(SecondLogin{"OlderLogsInFirst", true}, SecondLogin{"NewerLogsInFirst", false}),
                         [](const testing::TestParamInfo<SecondLogin>& info) { return std::string(info.param.name); });

TEST(ServerProcessTest, MaxSessionsHoldsAThirdClientBackUntilOneLeaves)
{
    ServerProcess server;
    ASSERT_TRUE(server.start({"-max", "2"}));
    GameClient first(server.port());
    GameClient second(server.port());
    EXPECT_FALSE(first.sesinit().isEmpty());
    EXPECT_FALSE(second.sesinit().isEmpty());

    // Connected as far as the system's backlog, but not served.
    GameClient third(server.port());
    third.send(QStringLiteral(R"(<msg id="sesinit"/>)"));
    EXPECT_EQ(third.receive(tarvik_test::QUIET), std::nullopt);

    first.disconnect();
    ASSERT_TRUE(first.waitClosed());
    const std::optional<QString> reply = third.receive();
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->startsWith(R"(<msg id="sesinit" sesid=)")) << reply->toStdString();
}

TEST(ServerProcessTest, MessagesAfterAFailedLoginAreInvalid)
{
    ServerProcess server;
    ASSERT_TRUE(server.start());
    GameClient client(server.port());
    client.sesinit();
    // Both arrive before the connection is closed after the first reply.
    client.send(QStringLiteral(R"(<msg id="seslogin" username="nobody" password="%1" version="%2"/>)")
                    .arg(GameClient::passwordHash("x"), Database::VERSION));
    client.send(PING);
    EXPECT_TRUE(client.waitClosed());
    EXPECT_TRUE(server.logShows(QStringLiteral(": Invalid message\n")));
}

struct LogCase {
    const char* name;
    QStringList options;
    QStringList shown;   // regular expressions the log matches
    QStringList missing; // texts the log does not hold
};

void PrintTo(const LogCase& c, std::ostream* out)
{
    *out << c.name;
}

class ServerLogTest : public testing::TestWithParam<LogCase> {};

TEST_P(ServerLogTest, ShowsTheTrafficAtItsThreshold)
{
    const LogCase& c = GetParam();
    ServerProcess server;
    ASSERT_TRUE(server.start(c.options));
    {
        GameClient client(server.port());
        EXPECT_FALSE(client.sesinit().isEmpty());
        client.send(QStringLiteral("<msg id=\"ping\"/>"));
        EXPECT_TRUE(client.closesWithoutMessage());
    }
    ASSERT_TRUE(server.logShows(QStringLiteral("Message received [127.0.0.1:")));
    // The closing of the last connection is the last thing logged when it is.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const QString log = server.log();
    for (const QString& shown : c.shown)
        EXPECT_TRUE(QRegularExpression(shown).match(log).hasMatch()) << shown.toStdString() << "\n" << log.toStdString();
    for (const QString& missing : c.missing)
        EXPECT_FALSE(log.contains(missing)) << missing.toStdString() << "\n" << log.toStdString();
}

const QString ADDRESS = QStringLiteral(R"(\[127\.0\.0\.1:[0-9]+\])");

INSTANTIATE_TEST_SUITE_P(
    Thresholds, ServerLogTest,
    testing::Values(
        LogCase{"Default",
                {},
                {": Message received " + ADDRESS + "\n[0-9. :]+: Message received " + ADDRESS + "\n"},
                {"<msg", "Message sent", "Client connected", "Client disconnected"}},
        LogCase{"Debug",
                {"-debug"},
                {": Client connected " + ADDRESS + "\n",
                 ": Message received " + ADDRESS + R"(\n<msg id="sesinit"/>\n)",
                 ": Message sent " + ADDRESS + R"(\n<msg id="sesinit" sesid="[0-9TM]{19}"/>\n)",
                 ": Message received " + ADDRESS + R"(\n<msg id="ping"/>\n)",
                 ": Client disconnected " + ADDRESS + "\n$"},
                {}}),
    [](const testing::TestParamInfo<LogCase>& info) { return std::string(info.param.name); });

} // namespace
