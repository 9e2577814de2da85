#include "server/Server.h"

#include "server/DataDirectoryLock.h"
#include "server/Database.h"
#include "server/Monitor.h"

#include "client/WireClient.h"
#include "support/ManualClock.h"
#include "ServerProcess.h"

#include "kelvo/net/Protocol.h"
#include "kelvo/net/ServerSocket.h"
#include "kelvo/util/Debugger.h"
#include "kelvo/util/FileManager.h"
#include "kelvo/util/Identifier.h"
#include "kelvo/util/LogText.h"

#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <latch>
#include <map>
#include <memory>
#include <thread>
#include <vector>

using libs::kelvo::net::Protocol;
using libs::kelvo::util::Debugger;
using tarvik::client::WireClient;
using tarvik::server::Database;
using tarvik::server::DataDirectoryLock;
using tarvik::server::Server;
using tarvik_test::GameClient;
using tarvik_test::LOOPBACK;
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
// The limit is only a safety net: a busy machine may take seconds.
template <typename Condition>
bool processUntil(Condition condition)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > 60000)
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
    guard.start(30000); // a safety net: the server ends at once or not at all
    return QApplication::exec();
}

// A listening TCP socket on all addresses that keeps its port taken.
class PortHolder {
public:
    PortHolder() : fd_(::socket(AF_INET, SOCK_STREAM, 0))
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

    // The title names the port the system chose, where clients can connect.
    EXPECT_TRUE(processUntil([&] { return server.windowTitle() != "Tarvik Server"; }));
    const int port = server.getSocket().getPort();
    EXPECT_GT(port, 0);
    EXPECT_EQ(server.windowTitle(), QStringLiteral("Tarvik Server (Port: %1)").arg(port));
    // The dispatcher starts the monitor just after it hands the title to the
    // GUI loop, which may show the title first.
    EXPECT_TRUE(processUntil([&] { return server.getMonitor().isRunning(); }));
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

    // A failure, for whoever started the program.
    QTest::mouseClick(okay, Qt::LeftButton);
    EXPECT_FALSE(server.isVisible());
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(QApplication::exec(), 1);
}

// A data directory that another server uses: the warning says so before the
// store opens anything, and "Okay" ends the program with status 1.
TEST_F(ServerTest, ALockedDataDirectoryShowsTheWarningAndOkayEndsWithStatus1)
{
    const DataDirectoryLock other;
    ASSERT_EQ(other.getFailure(), std::nullopt);
    const QStringList before = QDir(dataDirectory_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    Server server(QStringList{"-port", "0"});
    ASSERT_TRUE(processUntil([&] { return server.getDialog() != nullptr; }));
    auto* label = server.getDialog()->findChild<QLabel*>();
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(),
              QStringLiteral("The data directory %1 is in use by another server.")
                  .arg(QFileInfo(dataDirectory_.path()).absoluteFilePath()));
    EXPECT_FALSE(server.isVisible());
    EXPECT_FALSE(server.getSocket().isListening());
    EXPECT_EQ(QDir(dataDirectory_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);

    QTest::mouseClick(server.getDialog()->findChild<QPushButton*>(), Qt::LeftButton);
    EXPECT_EQ(execBounded(), 1);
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

// An accept that fails for want of descriptors makes the server wait for
// them, which it logs; once they free up it accepts by itself, though no
// client has left.
TEST_F(ServerTest, AcceptingGoesOnOnceDescriptorsFreeUp)
{
#ifdef __SANITIZE_ADDRESS__
    // The sanitizers' runtime opens descriptors of its own to check memory,
    // and takes their lack for faults of the program.
    GTEST_SKIP() << "needs a process that can run out of descriptors";
#endif
    Debugger::setDebugLevel(Debugger::ERROR); // as the program starts: errors are logged
    // The port the system chose: taken from the start, by the server.
    Server server(QStringList{"-port", "0"});
    ASSERT_TRUE(processUntil([&] { return server.getMonitor().isRunning(); }));
    const int port = server.getSocket().getPort();
    // Opened now: while the descriptors are used up, no file can be.
    const QStringList logs = QDir(dataDirectory_.filePath("logs")).entryList(QDir::Files);
    ASSERT_EQ(logs.size(), 1);
    QFile log(dataDirectory_.filePath("logs/" + logs.front()));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));

    // The client's descriptor is made first; then no new descriptor can be
    // had, so the server's accept fails.
    const int client = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval timeout{60, 0}; // a safety net for a server that never answers
    ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    const int lowestFree = ::dup(0);
    ::close(lowestFree);
    rlimit tight = limit;
    tight.rlim_cur = rlim_t(lowestFree);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    // Other threads may have closed descriptors meanwhile: take every slot
    // left below the limit.
    std::vector<int> fillers;
    for (int fd = ::dup(0); fd >= 0; fd = ::dup(0))
        fillers.push_back(fd);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int connected = ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // The failed accept is logged.
    const QString said = QStringLiteral(": Out of descriptors at 0 sessions");
    QElapsedTimer waited;
    waited.start();
    QString text;
    while (!text.contains(said) && waited.elapsed() < 60000) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        log.seek(0);
        text = QString::fromUtf8(log.readAll());
    }
    const bool accepting = server.getSocket().isAccepting();
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    for (const int fd : fillers)
        ::close(fd);
    ASSERT_TRUE(text.contains(said)) << text.toStdString();
    EXPECT_TRUE(accepting);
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
    // Counted while the connection is still open: closing it ends the session.
    EXPECT_EQ(server.getSessions(), 1);
    ::close(client);
    ASSERT_TRUE(replies) << "the connection was never accepted";
    EXPECT_TRUE(replies->front().startsWith("<msg id=\"sesinit\" sesid=")) << replies->front().toStdString();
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

// A player who logs in again while the server still holds an older
// connection of the player (one the player has just closed, say) is logged
// in on the newer one: the test client takes the "sesexit" answer for a
// login.
TEST(ServerProcessTest, ClientLoggingInAgainBesideItsOlderConnectionIsLoggedIn)
{
    ServerProcess server;
    ASSERT_TRUE(server.start());
    WireClient older;
    ASSERT_TRUE(older.connect(LOOPBACK, server.port()));
    ASSERT_TRUE(older.logIn(QStringLiteral("again"), QStringLiteral("pw-again"), true));

    WireClient newer;
    ASSERT_TRUE(newer.connect(LOOPBACK, server.port()));
    EXPECT_TRUE(newer.logIn(QStringLiteral("again"), QStringLiteral("pw-again"), false));
    EXPECT_TRUE(older.closedByPeer());
    EXPECT_EQ(newer.exchange(PING), PING);
}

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
    // The failed login and the ping travel in one write, so the ping is read
    // before the reply to the login can close the connection.
    tarvik::client::WireClient client;
    ASSERT_TRUE(client.connect(LOOPBACK, server.port()));
    ASSERT_TRUE(client.sesinit());
    const QString login = QStringLiteral(R"(<msg id="seslogin" username="nobody" password="%1" version="%2"/>)")
                              .arg(GameClient::passwordHash("x"), Database::VERSION);
    ASSERT_TRUE(client.sendBytes(libs::kelvo::net::Protocol::encodeBytes(login)
                                 + libs::kelvo::net::Protocol::encodeBytes(PING)));
    EXPECT_TRUE(client.closedByPeer());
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
    // The log is read once it shows everything expected: the closing of the
    // last connection is the last thing logged when it is.
    const auto showsAll = [&c](const QString& log) {
        return std::all_of(c.shown.begin(), c.shown.end(),
                           [&log](const QString& shown) { return QRegularExpression(shown).match(log).hasMatch(); });
    };
    QString log = server.logWhen(showsAll, std::chrono::seconds(60));
    // What must not be logged has had its chance to show.
    if (!c.missing.isEmpty()) {
        std::this_thread::sleep_for(tarvik_test::QUIET);
        log = server.log();
    }
    for (const QString& shown : c.shown)
        EXPECT_TRUE(QRegularExpression(shown).match(log).hasMatch()) << shown.toStdString() << "\n"
                                                                     << log.toStdString();
    for (const QString& missing : c.missing)
        EXPECT_FALSE(log.contains(missing)) << missing.toStdString() << "\n" << log.toStdString();
}

const QString ADDRESS = QStringLiteral(R"(\[127\.0\.0\.1:[0-9]+\])");

INSTANTIATE_TEST_SUITE_P(
    Thresholds, ServerLogTest,
    testing::Values(LogCase{"Default",
                            {},
                            {": Message received " + ADDRESS + "\n[0-9. :]+: Message received " + ADDRESS + "\n"},
                            {"<msg", "Message sent", "Client connected", "Client disconnected"}},
                    LogCase{"Debug",
                            {"-debug"},
                            {": Client connected " + ADDRESS + "\n",
                             ": Message received " + ADDRESS + R"(\n <msg id="sesinit"/>\n)",
                             ": Message sent " + ADDRESS + R"(\n <msg id="sesinit" sesid="[0-9TM]{19}"/>\n)",
                             ": Message received " + ADDRESS + R"(\n <msg id="ping"/>\n)",
                             ": Client disconnected " + ADDRESS + "\n$"},
                            {}}),
    [](const testing::TestParamInfo<LogCase>& info) { return std::string(info.param.name); });

} // namespace

// ---------------------------------------------------------------------------
// Chat and the administrator's commands, end to end

// Players logged in on connections of their own, each with a hero.
class Cast {
public:
    explicit Cast(int port) : port_(port) {}

    struct Player {
        std::unique_ptr<GameClient> client;
        QString id;
        bool online = true;
    };

    // A new account (none for the administrator's, which exists), logged
    // in, with a hero; `hero` is the name as written in the document.
    void join(const QString& name, const QString& password, const QString& hero)
    {
        Player& player = players_[name];
        player.client = std::make_unique<GameClient>(port_);
        GameClient& client = *player.client;
        client.sesinit();
        if (name != "admin") {
            client.send(QStringLiteral(R"(<msg id="usercreate" username="%1" password="%2" version="%3"/>)")
                            .arg(name, GameClient::passwordHash(password), Database::VERSION));
            ASSERT_TRUE(client.receive().value_or("").startsWith(R"(<msg id="usercreate" sesid=)"));
        }
        client.send(QStringLiteral(R"(<msg id="seslogin" username="%1" password="%2" version="%3"/>)")
                        .arg(name, client.loginProof(password), Database::VERSION));
        static const QRegularExpression loggedIn(QStringLiteral(R"re(^<msg id="seslogin" userid="([0-9TM]{19})")re"));
        const QRegularExpressionMatch match = loggedIn.match(client.receive().value_or(""));
        ASSERT_TRUE(match.hasMatch()) << name.toStdString();
        player.id = match.captured(1);
        client.send(QStringLiteral(R"(<msg id="herocreate"><hero name="%1"/></msg>)").arg(hero));
        ASSERT_EQ(client.receive(), QStringLiteral(R"(<msg id="herocreate"/>)"));
    }
    // Logs the player out; the server has dropped the session once the
    // connection is closed.
    void leave(const QString& name)
    {
        Player& player = players_.at(name);
        player.client->send(QStringLiteral(R"(<msg id="seslogout"/>)"));
        ASSERT_TRUE(player.client->waitClosed());
        player.online = false;
    }

    int port() const { return port_; }
    std::map<QString, Player>& players() { return players_; }
    GameClient& client(const QString& name) { return *players_.at(name).client; }

    // The text with every "{id:name}" replaced by that player's account id.
    QString expand(QString text) const
    {
        for (const auto& [name, player] : players_)
            text.replace("{id:" + name + "}", player.id);
        return text;
    }

private:
    int port_;
    std::map<QString, Player> players_;
};

// A chat request with the message attribute's text as written.
QString say(const QString& text, const QString& more = R"(language="en" level="10")")
{
    return QStringLiteral(R"(<msg id="broadcast" message="%1" %2/>)").arg(text, more);
}
// A chat line as every client receives it.
QString heard(const QString& source, const QString& text, bool admin = false)
{
    return QStringLiteral(R"(<msg id="broadcast" admin="%1" source="%2" message="%3" language="en"/>)")
        .arg(admin ? "true" : "false", source, text);
}
QString announced(const QString& text)
{
    return heard(QStringLiteral("Overseer"), text, true);
}
QString cried(const QString& text)
{
    return QStringLiteral(R"(<msg id="broadcast" crier="true" source="Town crier" message="%1"/>)").arg(text);
}
// The answer for the sender alone.
QString answered(const QString& text)
{
    return QStringLiteral(R"(<msg id="broadcast" error="%1"/>)").arg(text);
}

struct ChatStep {
    QString sender;
    QString request;
    QStringList toAll;    // what every connected client receives, in order
    QString toSender;     // what the sender alone receives; empty for nothing
    QStringList closes{}; // players whose connection closes
};

struct ChatScenario {
    const char* name;
    std::vector<ChatStep> steps;
    int heroFiles = 6; // hero documents left in the store
};

void PrintTo(const ChatScenario& scenario, std::ostream* out)
{
    *out << scenario.name;
}

int countFiles(const QString& directory, const QString& name)
{
    int count = 0;
    QDirIterator files(directory, {name}, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        files.next();
        ++count;
    }
    return count;
}

class ChatTest : public testing::TestWithParam<ChatScenario> {
protected:
    // The administrator, four players online and one (carl) offline.
    void SetUp() override
    {
        ASSERT_TRUE(server_.start());
        cast_ = Cast(server_.port());
        cast_.join("admin", "wind5608", "Overseer");
        for (const char* name : {"alice", "bob", "carl", "dave"}) {
            QString hero = QString::fromLatin1(name);
            hero[0] = hero[0].toUpper();
            if (hero == "Alice")
                hero = "Alia";
            cast_.join(name, QStringLiteral("pw-") + name, hero);
        }
        cast_.join("quinn", "pw-quinn", "Q&quot;uinn");
        cast_.leave("carl");
    }

    ServerProcess server_;
    Cast cast_{0};
};

TEST_P(ChatTest, RelaysAndAnswers)
{
    const ChatScenario& scenario = GetParam();
    for (size_t i = 0; i < scenario.steps.size(); ++i) {
        const ChatStep& step = scenario.steps[i];
        SCOPED_TRACE(testing::Message() << "step " << i << ": " << step.request.toStdString());
        cast_.client(step.sender).send(cast_.expand(step.request));
        for (auto& [name, player] : cast_.players()) {
            if (!player.online)
                continue;
            if (step.closes.contains(name)) {
                EXPECT_TRUE(player.client->waitClosed()) << name.toStdString();
                player.online = false;
                continue;
            }
            QStringList expected = step.toAll;
            if (name == step.sender && !step.toSender.isEmpty())
                expected.append(step.toSender);
            for (const QString& message : expected)
                EXPECT_EQ(player.client->receive().value_or("(nothing)"), cast_.expand(message)) << name.toStdString();
        }
        // Nothing more comes: the next message is the answer to a ping.
        for (auto& [name, player] : cast_.players()) {
            if (!player.online)
                continue;
            player.client->send(PING);
            EXPECT_EQ(player.client->receive().value_or("(nothing)"), PING) << name.toStdString();
        }
    }
    EXPECT_EQ(countFiles(server_.dataPath("."), "herodata.xml"), scenario.heroFiles);
}

const QString BELOW_LEVEL = QStringLiteral("Your messages are blocked until you have reached level %1.");
const QString MISSING = QStringLiteral(" fails due to missing user data.");
const QString TOO_LONG = QStringLiteral("Your messages are blocked until they are at most 1000 characters long.");
const QString TOO_FAST =
    QStringLiteral("Your messages are blocked until you send at most 5 lines or 4000 characters per second.");

INSTANTIATE_TEST_SUITE_P(
    Lines, ChatTest,
    testing::Values(
        ChatScenario{
            "ChatReachesEveryClientWithTheTitleLast",
            {
                {"alice",
                 say("hi all", R"(language="en" level="3" title="Lady")"),
                 {R"(<msg id="broadcast" admin="false" source="Alia" message="hi all" language="en" title="Lady"/>)"},
                 ""},
                {"bob", say("hi Alia"), {heard("Bob", "hi Alia")}, ""},
                {"bob", say("too young", R"(language="en" level="0")"), {}, answered(BELOW_LEVEL.arg(1))},
                {"admin", say("never too young", R"(language="en" level="0")"), {announced("never too young")}, ""},
                // A player's command is chat.
                {"alice", say("/shutdown"), {heard("Alia", "/shutdown")}, ""},
                // Markup from clients is escaped once on its way out.
                {"bob",
                 say("a &lt;b&gt; &amp; &quot;c&quot;", R"(language="e&quot;n" level="5")"),
                 {R"(<msg id="broadcast" admin="false" source="Bob" message="a &lt;b&gt; &amp; &quot;c&quot;" language="e&quot;n"/>)"},
                 ""},
                // The administrator's text is read once more, for commands.
                {"admin", say("x &amp;lt; y"), {announced("x &amp;lt; y")}, ""},
                {"admin", say("a &amp; b"), {}, answered("Server was unable to parse the message.")},
            }},
        ChatScenario{
            "QuoteInAHeroNameStaysInItsAttribute",
            {
                {"quinn", say("hello"), {heard("Q&quot;uinn", "hello")}, ""},
                {"admin", say("/whois Q&amp;quot;uinn"), {}, answered("Q&quot;uinn &equal; quinn [{id:quinn}]")},
                {"admin", say("/whois {id:quinn}"), {}, answered("{id:quinn} &equal; quinn [Q&quot;uinn]")},
                {"admin", say("/mute Q&amp;quot;uinn"), {announced("Q&quot;uinn is hit by a kiss of muting.")}, ""},
                {"admin", say("/mutes"), {}, answered("/mutes: Q&quot;uinn")},
            }},
        // Lines over 1000 characters as read are refused to their sender alone.
        ChatScenario{"BudgetRefusesLongLines",
                     {
                         {"alice", say(QString(1000, u'x')), {heard("Alia", QString(1000, u'x'))}, ""},
                         {"alice", say(QString(1001, u'x')), {}, answered(TOO_LONG)},
                         {"alice",
                          say(QStringLiteral("&amp;").repeated(1000)),
                          {heard("Alia", QStringLiteral("&amp;").repeated(1000))},
                          ""},
                         {"admin", say(QString(1001, u'a')), {announced(QString(1001, u'a'))}, ""},
                     }},
        // So are lines past 5 within a second (the characters' own limit
        // needs long lines, which take longer than that to reach everybody).
        ChatScenario{"BudgetRefusesFastLines",
                     {
                         {"alice", say("1"), {heard("Alia", "1")}, ""},
                         {"alice", say("2"), {heard("Alia", "2")}, ""},
                         {"alice", say("3"), {heard("Alia", "3")}, ""},
                         {"alice", say("4"), {heard("Alia", "4")}, ""},
                         {"alice", say("5"), {heard("Alia", "5")}, ""},
                         {"alice", say("6"), {}, answered(TOO_FAST)},
                         {"bob", say("my own budget"), {heard("Bob", "my own budget")}, ""},
                     }},
        ChatScenario{"FilterSetsTheLevel",
                     {
                         {"admin", say("/filter 25"), {}, answered("/filter fails due to an invalid level.")},
                         {"admin", say("/filter 0"), {}, answered("/filter fails due to an invalid level.")},
                         {"admin", say("/filter five"), {}, answered("/filter fails due to an invalid level.")},
                         {"admin", say("/filter 5 6"), {}, answered("/filter fails due to a missing level.")},
                         {"admin", say("/filter"), {}, answered("/filter is not recognized by the server.")},
                         {"admin", say("/filter 5"), {announced("Chat filter has been set to level 5.")}, ""},
                         {"alice", say("hi", R"(language="en" level="4")"), {}, answered(BELOW_LEVEL.arg(5))},
                         {"alice", say("hi", R"(language="en" level="5")"), {heard("Alia", "hi")}, ""},
                     }},
        ChatScenario{"MuteHoldsLinesBackUntilUnmuted",
                     {
                         {"admin", say("/mutes"), {}, answered("/mutes:")},
                         {"admin", say("/mute Bob"), {announced("Bob is hit by a kiss of muting.")}, ""},
                         {"bob",
                          say("hello", R"(language="en" level="99")"),
                          {},
                          answered("Your messages are blocked until you are unmuted by the admin.")},
                         {"admin", say("/mute Alia"), {announced("Alia is hit by a kiss of muting.")}, ""},
                         {"admin", say("/mutes"), {}, answered("/mutes: Alia, Bob")},
                         {"admin", say("/mute Overseer"), {}, answered("/mute Overseer" + MISSING)},
                         {"admin", say("/mute Nobody"), {}, answered("/mute Nobody" + MISSING)},
                         {"admin", say("/unmute Bob"), {announced("Bob is no longer muted.")}, ""},
                         {"bob", say("hello"), {heard("Bob", "hello")}, ""},
                         {"admin", say("/mutes"), {}, answered("/mutes: Alia")},
                     }},
        ChatScenario{
            "WhoisByNameAndById",
            {
                {"admin", say("/whois Alia"), {}, answered("Alia &equal; alice [{id:alice}]")},
                {"admin", say("/whois {id:carl}"), {}, answered("{id:carl} &equal; carl [Carl]")},
                {"admin", say("/whois Nobody"), {}, answered("/whois Nobody" + MISSING)},
                {"admin", say("/whois 20000101T000000M000"), {}, answered("/whois 20000101T000000M000" + MISSING)},
                {"admin", say("/whois Alia Bob"), {}, answered("/whois Alia Bob" + MISSING)},
            }},
        ChatScenario{"KickAndKillOnlineAndOffline",
                     {
                         {"admin", say("/kick Carl"), {}, answered("/kick Carl fails due to a missing session.")},
                         {"admin", say("/kick Nobody"), {}, answered("/kick Nobody" + MISSING)},
                         {"admin", say("/kick Overseer"), {}, answered("/kick Overseer" + MISSING)},
                         {"admin", say("/kick Alia"), {announced("Alia is hit by a boot of kicking.")}, "", {"alice"}},
                         // An online hero is left to its player's client; an offline one dies in the store.
                         {"admin", say("/kill Bob"), {announced("Bob is struck by a bolt of lightning.")}, ""},
                         {"admin", say("/whois Bob"), {}, answered("Bob &equal; bob [{id:bob}]")},
                         {"admin", say("/kill Carl"), {announced("Carl is struck by a bolt of lightning.")}, ""},
                         {"admin", say("/whois Carl"), {}, answered("/whois Carl" + MISSING)},
                         {"admin", say("/kill Carl"), {}, answered("/kill Carl" + MISSING)},
                     },
                     5},
        ChatScenario{"BanningTheKingMakesTheCrierSpeak",
                     {
                         {"dave", R"(<msg id="herocrown"/>)", {cried("King Dudazo is dead. Long live King Dave!")}, ""},
                         {"admin",
                          say("/ban {id:dave}"),
                          {cried("King Dave is dead. Long live King Dudazo!"),
                           announced("An unknown tarvik is hit by a club of banning.")},
                          "",
                          {"dave"}},
                         {"admin", say("/whois {id:dave}"), {}, answered("/whois {id:dave}" + MISSING)},
                         {"admin", say("/ban Bob"), {announced("Bob is hit by a club of banning.")}, "", {"bob"}},
                         {"admin", say("/ban Carl"), {announced("Carl is hit by a club of banning.")}, ""},
                         {"admin", say("/ban Overseer"), {}, answered("/ban Overseer" + MISSING)},
                         {"admin", say("/ban Carl"), {}, answered("/ban Carl" + MISSING)},
                     },
                     3},
        ChatScenario{
            "CrownPassesBetweenKingsAndQueens",
            {
                {"alice", R"(<msg id="herocrown"/>)", {cried("King Dudazo is dead. Long live King Alia!")}, ""},
                {"alice", R"(<msg id="herocrown"/>)", {}, ""},
                {"bob",
                 R"(<msg id="herocrown" female="true"/>)",
                 {cried("King Alia is dead. Long live Queen Bob!")},
                 ""},
                {"quinn",
                 R"(<msg id="herocrown" female="true"/>)",
                 {cried("Queen Bob is dead. Long live Queen Q&quot;uinn!")},
                 ""},
                {"dave", R"(<msg id="herocrown"/>)", {cried("Queen Q&quot;uinn is dead. Long live King Dave!")}, ""},
                // The queen's own account goes: nobody reigns any more.
                {"dave",
                 R"(<msg id="userdelete"/>)",
                 {cried("King Dave is dead. Long live King Dudazo!")},
                 "",
                 {"dave"}},
            },
            5},
        ChatScenario{"ResetDecayTogglesAndUnknownCommands",
                     {
                         {"admin", say("/reset nobody"), {}, answered("/reset nobody" + MISSING)},
                         {"admin", say("/reset alice"), {}, answered("/reset alice completed succesfully.")},
                         {"admin", say("/decay 29"), {}, answered("/decay 29 removed 0 accounts.")},
                         {"admin", say("/decay 30"), {}, answered("/decay 30 removed 0 accounts.")},
                         {"admin", say("/decay soon"), {}, answered("/decay soon fails due to invalid parameter.")},
                         {"admin", say("/decay "), {}, answered("/decay  fails due to invalid parameter.")},
                         {"admin", say("/sucker"), {}, answered("SUCKER tax is now enabled.")},
                         {"admin", say("/sucker"), {}, answered("SUCKER tax is now disabled.")},
                         {"admin", say("/killem"), {}, answered("Kill 'em all is now enabled.")},
                         {"admin", say("/killem"), {}, answered("Kill 'em all is now disabled.")},
                         {"admin",
                          say("/kiss &lt;Alia&gt;"),
                          {},
                          answered("/kiss &lt;Alia&gt; is not recognized by the server.")},
                         {"admin", say("/shutdown"), {announced("Server is shutting down in 60 seconds.")}, ""},
                         {"admin", say("/shutdown"), {}, answered("Server is already shutting down.")},
                     }}),
    [](const testing::TestParamInfo<ChatScenario>& info) { return std::string(info.param.name); });

// The reset password is the hash of the user name: the player logs in with it.
TEST(ServerProcessTest, ResetPasswordIsTheUserName)
{
    ServerProcess server;
    ASSERT_TRUE(server.start());
    Cast cast(server.port());
    cast.join("admin", "wind5608", "Overseer");
    cast.join("alice", "pw-alice", "Alia");
    cast.leave("alice");
    cast.client("admin").send(say("/reset alice"));
    EXPECT_EQ(cast.client("admin").receive(), answered("/reset alice completed succesfully."));

    GameClient again(server.port());
    EXPECT_TRUE(logIn(again, "alice").value_or("").startsWith(R"(<msg id="seslogin" userid=)"));
}

// A removed account leaves no session behind, not even one that only
// created it and has not logged in.
TEST(ServerProcessTest, BanClosesEveryConnectionHoldingTheAccount)
{
    ServerProcess server;
    ASSERT_TRUE(server.start());
    Cast cast(server.port());
    cast.join("admin", "wind5608", "Overseer");
    GameClient creator(server.port());
    creator.sesinit();
    creator.send(QStringLiteral(R"(<msg id="usercreate" username="erin" password="%1" version="%2"/>)")
                     .arg(GameClient::passwordHash("erin"), Database::VERSION));
    ASSERT_TRUE(creator.receive().value_or("").startsWith(R"(<msg id="usercreate" sesid=)"));
    GameClient player(server.port());
    ASSERT_TRUE(logIn(player, "erin").value_or("").startsWith(R"(<msg id="seslogin" userid=)"));
    player.send(R"(<msg id="herocreate"><hero name="Erin"/></msg>)");
    ASSERT_EQ(player.receive(), QStringLiteral(R"(<msg id="herocreate"/>)"));

    cast.client("admin").send(say("/ban Erin"));
    EXPECT_TRUE(player.waitClosed());
    EXPECT_TRUE(creator.waitClosed());
}

// A kick handled right after a re-login, while the older connection of the
// account is still closing, closes the player's new connection as well.
// Each round races the kick against the end of the older connection. The
// newer login is written first, and the kicking connection is made after
// the newer one (the server reads its connections in that order), so the
// login is always handled before the kick.
TEST(ServerProcessTest, KickDuringAReLoginClosesTheNewConnectionToo)
{
    ServerProcess server;
    ASSERT_TRUE(server.start());
    Cast cast(server.port());
    cast.join("admin", "wind5608", "Overseer");
    cast.join("vic", "pw-vic", "Vic");
    cast.leave("admin");
    cast.leave("vic");
    const auto logInAs = [&](GameClient& client, const QString& user, const QString& password) {
        client.sesinit();
        client.send(QStringLiteral(R"(<msg id="seslogin" username="%1" password="%2" version="%3"/>)")
                        .arg(user, client.loginProof(password), Database::VERSION));
        const QString reply = client.receive().value_or("");
        // An administrator connection of the round before may still be closing.
        return reply.startsWith(R"(<msg id="seslogin" userid=)") || reply == R"(<msg id="sesexit"/>)";
    };
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        GameClient older(server.port());
        ASSERT_TRUE(logInAs(older, "vic", "pw-vic"));
        GameClient newer(server.port());
        ASSERT_FALSE(newer.sesinit().isEmpty());
        GameClient admin(server.port());
        ASSERT_TRUE(logInAs(admin, "admin", "wind5608"));
        // Chat speaks as the hero: the administrator's is loaded first.
        admin.send(R"(<msg id="heroload"/>)");
        ASSERT_TRUE(admin.receive().value_or("").startsWith(R"(<msg id="heroload"><hero)"));

        ASSERT_TRUE(
            newer.sendWritten(QStringLiteral(R"(<msg id="seslogin" username="vic" password="%1" version="%2"/>)")
                                  .arg(newer.loginProof("pw-vic"), Database::VERSION)));
        admin.send(say("/kick Vic"));
        EXPECT_EQ(admin.receive(), announced("Vic is hit by a boot of kicking."));
        EXPECT_TRUE(older.waitClosed());
        ASSERT_TRUE(newer.waitClosed());
    }
}

// The lines of the log that start an entry.
QStringList entryStarts(const QString& log)
{
    static const QRegularExpression start(QStringLiteral("^[0-9]{4}\\.[0-9]{2}\\.[0-9]{2} [0-9:]{8}: "));
    QStringList starts;
    for (const QString& line : log.split(u'\n'))
        if (start.match(line).hasMatch())
            starts.append(line);
    return starts;
}

// Digests and login proofs are credentials: at no threshold do they reach
// the log, not even inside a logged message.
TEST(ServerProcessTest, ADebugLogOfALoginHoldsNoDigestOrProof)
{
    for (const char* threshold : {"-debug", "-flood"}) {
        SCOPED_TRACE(threshold);
        ServerProcess server;
        ASSERT_TRUE(server.start({QString::fromLatin1(threshold)}));
        GameClient client(server.port());
        client.sesinit();
        client.send(QStringLiteral(R"(<msg id="usercreate" username="erin" password="%1" version="%2"/>)")
                        .arg(GameClient::passwordHash("erin"), Database::VERSION));
        ASSERT_TRUE(client.receive().value_or("").startsWith(R"(<msg id="usercreate" sesid=)"));
        const QString proof = client.loginProof("erin");
        client.send(QStringLiteral(R"(<msg id="seslogin" username="erin" password="%1" version="%2"/>)")
                        .arg(proof, Database::VERSION));
        ASSERT_TRUE(client.receive().value_or("").startsWith(R"(<msg id="seslogin" userid=)"));
        client.send(QStringLiteral(R"(<msg id="userchangepass" password="%1"/>)").arg(GameClient::passwordHash("new")));
        ASSERT_EQ(client.receive(), QStringLiteral(R"(<msg id="userchangepass" username="erin"/>)"));
        // A message cut short, and one with the attribute name split by a line feed.
        client.send(QStringLiteral(R"(<msg id="userchangepass" password="%1)").arg(GameClient::passwordHash("newer")));
        client.send(
            QStringLiteral("<msg id=\"pass\nword\" pass\nword=\"%1\"/>").arg(GameClient::passwordHash("newest")));
        client.send(PING);
        ASSERT_TRUE(server.logShows(QStringLiteral("<msg id=\"ping\"/>")));

        const QString log = server.log();
        for (const QString& secret : {GameClient::passwordHash("erin"), proof, GameClient::passwordHash("new"),
                                      GameClient::passwordHash("newer"), GameClient::passwordHash("newest")})
            EXPECT_FALSE(log.contains(secret, Qt::CaseInsensitive)) << secret.toStdString() << "\n"
                                                                    << log.toStdString();
        EXPECT_TRUE(log.contains(QStringLiteral(R"(<msg id="seslogin" username="erin" password="********")")))
            << log.toStdString();
        EXPECT_TRUE(log.contains(QStringLiteral(R"(<msg id="userchangepass" password="********"/>)")));
    }
}

// A client's line feed cannot forge a log entry: inline values are escaped,
// and the further lines of a logged message are indented.
TEST(ServerProcessTest, AChatLineWithALineFeedStaysInsideOneEntry)
{
    const QString forged = QStringLiteral("2014.01.12 15:30:00: Message received [6.6.6.6:1]");
    for (const QStringList& options : {QStringList(), QStringList{QStringLiteral("-debug")}}) {
        SCOPED_TRACE(options.join(u' ').toStdString());
        ServerProcess server;
        ASSERT_TRUE(server.start(options));
        Cast cast(server.port());
        cast.join("alice", "pw-alice", "Alia\n" + forged);
        GameClient& alice = cast.client("alice");
        alice.send(QStringLiteral(R"(<msg id="broadcast" message="%1" language="en" level="5" title="%2"/>)")
                       .arg("hi\n" + forged + "\\", "Lady\r" + forged));
        ASSERT_TRUE(alice.receive().value_or("").startsWith(R"(<msg id="broadcast" admin="false")"));
        alice.send(PING);
        ASSERT_EQ(alice.receive(), PING);

        const QString log = server.log();
        for (const QString& line : entryStarts(log))
            EXPECT_FALSE(line.mid(19).startsWith(QStringLiteral(": Message received [6"))) << line.toStdString();
        if (options.isEmpty())
            EXPECT_TRUE(log.contains(QStringLiteral(": Broadcast (Alia\\n") + forged + QStringLiteral(" Lady\\r")
                                     + forged + QStringLiteral("): hi\\n") + forged + QStringLiteral("\\\\\n")))
                << log.toStdString();
        else
            EXPECT_TRUE(log.contains(QStringLiteral("\n ") + forged)) << log.toStdString();
    }
}

// Client values that nothing else bounds reach a log line only as an
// excerpt: a hero's name, a chat line's title, a failed login's user name.
TEST(ServerProcessTest, LongClientValuesReachLogLinesAsExcerpts)
{
    const QString n = QString(2000, u'n');
    ServerProcess server;
    ASSERT_TRUE(server.start({QStringLiteral("-killem")}));
    Cast cast(server.port());
    cast.join("alice", "pw-alice", "Alia" + n);
    GameClient& alice = cast.client("alice");
    alice.send(say("hi", QStringLiteral(R"(language="en" level="5" title="%1")").arg(n)));
    ASSERT_TRUE(alice.receive().value_or("").startsWith(R"(<msg id="broadcast" admin="false")"));
    GameClient stranger(server.port());
    stranger.sesinit();
    stranger.send(QStringLiteral(R"(<msg id="seslogin" username="Nobody%1" password="%2" version="%3"/>)")
                      .arg(n, stranger.loginProof("x"), Database::VERSION));
    ASSERT_TRUE(stranger.receive().value_or("").startsWith(R"(<msg id="seslogin" error=)"));
    alice.send(R"(<msg id="herodelete" cheater="true"/>)");
    ASSERT_TRUE(alice.waitClosed());
    ASSERT_TRUE(server.logShows(": HeroDelete (cheater): "));
    cast.join("Bob" + n, "pw-bob", "Bobo");
    GameClient& bob = cast.client("Bob" + n);
    bob.send(R"(<msg id="userdelete" cheater="true"/>)");
    ASSERT_TRUE(bob.waitClosed());
    ASSERT_TRUE(server.logShows(": UserDelete (cheater): "));

    const QString log = server.log();
    const auto cut = [](const QString& start, qsizetype length) {
        return start + QString(200 - start.size(), u'n') + QStringLiteral(" ... (%1 characters)").arg(length);
    };
    EXPECT_TRUE(log.contains(": Broadcast (" + cut("Alia", 2004) + u' ' + cut("", 2000) + "): hi\n"));
    EXPECT_TRUE(log.contains(QRegularExpression(": Login failed \\[127\\.0\\.0\\.1:[0-9]+\\] as "
                                                + QRegularExpression::escape(cut("Nobody", 2006)) + ": ")));
    EXPECT_TRUE(log.contains(": HeroDelete (cheater): " + cut("Alia", 2004) + u'\n'));
    EXPECT_TRUE(log.contains(": UserDelete (cheater): " + cut("Bob", 2003) + u'\n'));
}

// Guessing passwords is slow: after ten counted failures within a minute an
// address gets the wrong-password answer without its proof being looked at.
TEST(ServerProcessTest, TheEleventhFailureFromAnAddressLeavesEvenARightProofUnchecked)
{
    ServerProcess server;
    ASSERT_TRUE(server.start());
    ASSERT_TRUE(createAccount(server.port(), "erin").startsWith(R"(<msg id="usercreate" sesid=)"));
    const QString wrong =
        QStringLiteral(R"(<msg id="seslogin" error="User verification failed due to a wrong password."/>)");
    // Version refusals are not guesses and do not count.
    for (int i = 0; i < 3; ++i) {
        GameClient client(server.port());
        client.sesinit();
        client.send(QStringLiteral(R"(<msg id="seslogin" username="erin" password="%1" version="Version 1.00"/>)")
                        .arg(client.loginProof("erin")));
        EXPECT_TRUE(client.receive().value_or("").contains(QStringLiteral("needs to be updated")));
    }
    // Unknown user, not a digest, wrong proof: ten counted failures.
    const QString attempts[] = {QStringLiteral("nobody"), QStringLiteral("short"), QStringLiteral("wrong")};
    for (int i = 0; i < 10; ++i) {
        GameClient client(server.port());
        client.sesinit();
        const QString& kind = attempts[i % 3];
        const QString user = kind == "nobody" ? QStringLiteral("nobody") : QStringLiteral("erin");
        const QString password = kind == "short" ? QStringLiteral("abc") : client.loginProof("guess");
        client.send(QStringLiteral(R"(<msg id="seslogin" username="%1" password="%2" version="%3"/>)")
                        .arg(user, password, Database::VERSION));
        EXPECT_TRUE(client.receive().value_or("").startsWith(R"(<msg id="seslogin" error=")")) << i;
    }
    GameClient rightful(server.port());
    EXPECT_EQ(logIn(rightful, "erin"), wrong);
    const QString log = server.log();
    EXPECT_EQ(log.count(QStringLiteral(": Login failed [127.0.0.1:")), 10) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("] as nobody: User verification failed due to an invalid user id.\n")));
    EXPECT_TRUE(log.contains(QStringLiteral("] as erin: User verification failed due to a wrong password.\n")));
}

// A failed login or account creation is answered, then closed: the close
// waits for that reply, not for whatever message to the connection goes out
// first. Here a long chat line is still being written when the request
// fails; the eleventh login is refused by the address's budget.
TEST(ServerProcessTest, TheClosingReplyGoesOutBehindTheChatLinesQueuedBeforeIt)
{
    ServerProcess server;
    ASSERT_TRUE(server.start());
    Cast cast(server.port());
    cast.join("admin", "wind5608", "Overseer");
    GameClient& admin = cast.client("admin");
    // The server writes it a block per pass, in several passes; the
    // clients here in one.
    const QString line(6000, u'w');
    const int blockSize = libs::kelvo::net::Socket::getBlockSize();
    libs::kelvo::net::Socket::setBlockSize(libs::kelvo::net::Socket::MAX_BLOCK_SIZE);
    const auto restore = qScopeGuard([blockSize] { libs::kelvo::net::Socket::setBlockSize(blockSize); });
    const QString created = QStringLiteral(R"(<msg id="usercreate" username="admin" password="%1" version="%2"/>)")
                                .arg(GameClient::passwordHash("x"), Database::VERSION);
    for (int i = 0; i < 12; ++i) {
        SCOPED_TRACE(testing::Message() << "request " << i);
        GameClient client(server.port());
        ASSERT_FALSE(client.sesinit().isEmpty());
        // The name is taken; then ten wrong proofs, then a refusal.
        const QString request = i == 0
            ? created
            : QStringLiteral(R"(<msg id="seslogin" username="admin" password="%1" version="%2"/>)")
                  .arg(client.loginProof("guess"), Database::VERSION);
        // Both lines reach the server long before the first has reached
        // the client: the second is being written, or waits, when the
        // request comes.
        ASSERT_TRUE(admin.sendWritten(say(line)));
        ASSERT_TRUE(admin.sendWritten(say(line)));
        ASSERT_EQ(client.receive(), announced(line));
        client.send(request);
        EXPECT_EQ(client.receive(), announced(line));
        const QString answer = i == 0 ? QStringLiteral(R"(<msg id="usercreate" error=")")
                                      : QStringLiteral(R"(<msg id="seslogin" error=")");
        EXPECT_TRUE(client.receive().value_or("(closed unanswered)").startsWith(answer));
        EXPECT_TRUE(client.closesWithoutMessage());
        for (int heard = 0; heard < 2; ++heard)
            ASSERT_EQ(admin.receive(), announced(line));
    }
    // The last was refused unchecked.
    const QString failed = QStringLiteral(": Login failed [127.0.0.1:");
    const QString log =
        server.logWhen([&](const QString& text) { return text.count(failed) >= 10; }, tarvik_test::EVENTUALLY);
    EXPECT_EQ(log.count(failed), 10);
}

// A hero may carry an account id's form from older data: then "/ban" and
// "/whois" of that text refuse to guess which of the two is meant.
TEST(ServerProcessTest, BanOfAnIdThatIsAlsoAHeroNameDeletesNothing)
{
    ServerProcess server;
    ASSERT_TRUE(server.start());
    QString aliceID;
    QString daveDirectory;
    {
        Cast cast(server.port());
        cast.join("admin", "wind5608", "Overseer");
        cast.join("alice", "pw-alice", "Alia");
        cast.join("dave", "pw-dave", "Dave");
        aliceID = cast.players().at("alice").id;
        // An id-form name is refused now.
        GameClient& dave = cast.client("dave");
        dave.send(R"(<msg id="herodelete"/>)");
        ASSERT_EQ(dave.receive(), QStringLiteral(R"(<msg id="herodelete"/>)"));
        dave.send(QStringLiteral(R"(<msg id="herocreate"><hero name="%1"/></msg>)").arg(aliceID));
        EXPECT_EQ(dave.receive(),
                  QStringLiteral(R"(<msg id="herocreate" error="Hero creation failed due to invalid hero data."/>)"));
        const QString daveID = cast.players().at("dave").id;
        daveDirectory = daveID.left(4) + u'/' + daveID.mid(4, 2) + u'/' + daveID.mid(6, 2) + u'/' + daveID.mid(8);
    }
    // As an older server let it be saved.
    {
        QFile hero(server.dataPath(daveDirectory + "/herodata.xml"));
        ASSERT_TRUE(hero.open(QIODevice::WriteOnly));
        hero.write(QStringLiteral("<hero name=\"%1\"/>\n").arg(aliceID).toUtf8());
    }
    ASSERT_TRUE(server.restart());
    GameClient admin(server.port());
    admin.sesinit();
    admin.send(QStringLiteral(R"(<msg id="seslogin" username="admin" password="%1" version="%2"/>)")
                   .arg(admin.loginProof("wind5608"), Database::VERSION));
    ASSERT_TRUE(admin.receive().value_or("").startsWith(R"(<msg id="seslogin" userid=)"));
    admin.send(R"(<msg id="heroload"/>)");
    ASSERT_TRUE(admin.receive().value_or("").startsWith(R"(<msg id="heroload"><hero name="Overseer")"));
    for (const QString& command : {QStringLiteral("/ban "), QStringLiteral("/whois ")}) {
        admin.send(say(command + aliceID));
        EXPECT_EQ(admin.receive(), answered(command + aliceID + " fails due to ambiguous target."));
    }
    admin.send(PING);
    EXPECT_EQ(admin.receive(), PING);
    EXPECT_EQ(countFiles(server.dataPath("."), "userdata.xml"), 3);
}

QProcessEnvironment offscreen()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return environment;
}

// The environment of a program started by hand on a machine without a
// display: none named, no platform chosen, no runtime directory.
QProcessEnvironment withoutDisplay()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_RUNTIME_DIR"})
        environment.remove(QString::fromLatin1(name));
    return environment;
}

// The server program started headless (as ./run.sh starts it without a
// display) in a data directory, with its standard streams kept.
class HeadlessServer {
public:
    explicit HeadlessServer(const QString& directory, int port, const QStringList& options = {},
                            const QProcessEnvironment& environment = offscreen())
    {
        process_.setProcessEnvironment(environment);
        process_.setWorkingDirectory(directory);
        process_.start(QStringLiteral(TARVIK_SERVER_BINARY),
                       QStringList{QStringLiteral("-port"), QString::number(port)} + options);
    }
    ~HeadlessServer()
    {
        if (process_.state() != QProcess::NotRunning) {
            ::kill(pid_t(process_.processId()), SIGKILL);
            process_.waitForFinished(30000);
        }
    }
    // Waits until standard output holds the text or the program ends; the
    // limit is only a safety net for a program that hangs.
    bool prints(const QString& text)
    {
        return printsWhen([&text](const QString& output) { return output.contains(text); });
    }
    // The same until standard output satisfies `shows`.
    bool printsWhen(const std::function<bool(const QString&)>& shows)
    {
        QElapsedTimer clock;
        clock.start();
        while (!shows(output_) && clock.elapsed() < 60000 && process_.state() != QProcess::NotRunning) {
            process_.waitForReadyRead(100);
            output_ += QString::fromLocal8Bit(process_.readAllStandardOutput());
        }
        output_ += QString::fromLocal8Bit(process_.readAllStandardOutput());
        return shows(output_);
    }
    // The port named by the line that says it listens, once printed; 0 when
    // the program ended first.
    int listeningPort()
    {
        static const QRegularExpression line(QStringLiteral("^Tarvik Server \\(Port: ([0-9]+)\\)\n"),
                                             QRegularExpression::MultilineOption);
        int port = 0;
        printsWhen([&port](const QString& output) {
            const QRegularExpressionMatch listening = line.match(output);
            if (listening.hasMatch())
                port = listening.captured(1).toInt();
            return listening.hasMatch();
        });
        return port;
    }
    QString output() { return output_ += QString::fromLocal8Bit(process_.readAllStandardOutput()); }
    QString errors() { return errors_ += QString::fromLocal8Bit(process_.readAllStandardError()); }
    QProcess& process() { return process_; }

private:
    QProcess process_;
    QString output_;
    QString errors_;
};

// Without a display nobody can answer the "Warning" dialog: the warning
// goes to standard error and the program ends with status 1 at once.
TEST(HeadlessTest, AStartOnATakenPortEndsWithStatus1AndTheWarning)
{
    QTemporaryDir data;
    ASSERT_TRUE(data.isValid());
    PortHolder taken;
    HeadlessServer server(data.path(), taken.port());
    ASSERT_TRUE(server.process().waitForFinished(30000));
    EXPECT_EQ(server.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(server.process().exitCode(), 1);
    const QString line = QStringLiteral("Unable to listen port: %1\n").arg(taken.port());
    EXPECT_TRUE(server.errors().contains(line)) << server.errors().toStdString();
    EXPECT_TRUE(tarvik::client::ServerChild::readLogs(data.filePath("logs")).contains(": Listen failed\n"));
}

// Started by hand where there is no display, the program runs headless by
// itself, without the toolkit's notices; on port 0 its listening line names
// the port the system chose, where clients connect.
TEST(HeadlessTest, WithoutADisplayItRunsHeadlessAndNamesThePortItGot)
{
    QTemporaryDir data;
    ASSERT_TRUE(data.isValid());
    HeadlessServer server(data.path(), 0, {}, withoutDisplay());
    ASSERT_TRUE(server.prints(QStringLiteral(")\n"))) << server.errors().toStdString();
    static const QRegularExpression line(QStringLiteral("^Tarvik Server \\(Port: ([0-9]+)\\)\n$"));
    const QRegularExpressionMatch listening = line.match(server.output());
    ASSERT_TRUE(listening.hasMatch()) << server.output().toStdString();
    const int port = listening.captured(1).toInt();
    EXPECT_GT(port, 0);
    GameClient client(port);
    EXPECT_FALSE(client.sesinit().isEmpty());
    const QString errors = server.errors();
    EXPECT_FALSE(errors.contains(QStringLiteral("QStandardPaths"))) << errors.toStdString();
    EXPECT_FALSE(errors.contains(QStringLiteral("platform plugin"))) << errors.toStdString();
}

// Headless, the window title that says the server listens is written once
// on standard output; and until the administrator's initial password is
// changed, every start warns about it.
TEST(HeadlessTest, PrintsTheListeningLineAndWarnsOfTheInitialPassword)
{
    QTemporaryDir data;
    ASSERT_TRUE(data.isValid());
    const QString warning = QStringLiteral("the administrator account admin still has its initial password");
    {
        HeadlessServer server(data.path(), 0);
        const int port = server.listeningPort();
        ASSERT_GT(port, 0) << server.errors().toStdString();
        EXPECT_TRUE(server.errors().contains(warning)) << server.errors().toStdString();
        EXPECT_TRUE(tarvik::client::ServerChild::readLogs(data.filePath("logs")).contains(warning));

        GameClient admin(port);
        admin.sesinit();
        admin.send(QStringLiteral(R"(<msg id="seslogin" username="admin" password="%1" version="%2"/>)")
                       .arg(admin.loginProof("wind5608"), Database::VERSION));
        ASSERT_TRUE(admin.receive().value_or("").startsWith(R"(<msg id="seslogin" userid=)"));
        admin.send(
            QStringLiteral(R"(<msg id="userchangepass" password="%1"/>)").arg(GameClient::passwordHash("s3cret")));
        ASSERT_EQ(admin.receive(), QStringLiteral(R"(<msg id="userchangepass" username="admin"/>)"));
        server.process().waitForReadyRead(100);
        EXPECT_EQ(server.output().count(QStringLiteral("Tarvik Server")), 1);
    }
    QDir(data.filePath("logs")).removeRecursively();
    HeadlessServer again(data.path(), 0);
    ASSERT_GT(again.listeningPort(), 0) << again.errors().toStdString();
    EXPECT_FALSE(again.errors().contains(warning)) << again.errors().toStdString();
    EXPECT_FALSE(tarvik::client::ServerChild::readLogs(data.filePath("logs")).contains(warning));
}

// A text framed as it is, entities and all: what a client sends that does
// not escape its text.
QByteArray framedAsIs(const QByteArray& text)
{
    QByteArray bytes;
    for (qsizetype start = 0; start < text.size(); start += 126) {
        const qsizetype chunk = std::min<qsizetype>(126, text.size() - start);
        bytes += char(start + chunk < text.size() ? 127 : chunk);
        bytes += text.mid(start, chunk);
    }
    return bytes;
}

const QString FAILED = QStringLiteral("XMLTree.parseEntities failed to parse:");

// What a client sends reaches the operator's standard output only as a
// bounded excerpt, escaped, with credentials masked: no client fills the
// disk behind `./run.sh > out`, starts a line of its own there or shows a
// password digest. At -flood every log entry is shown, as the log file
// has it.
TEST(HeadlessTest, AClientsTextReachesStandardOutputOnlyAsAnExcerpt)
{
    const QString forged = QStringLiteral("Tarvik Server (Port: 1)");
    const QString bobDigest = GameClient::passwordHash(QStringLiteral("bob"));
    const QString carlDigest = GameClient::passwordHash(QStringLiteral("carl"));
    for (const QStringList& options : {QStringList(), QStringList{QStringLiteral("-flood")}}) {
        SCOPED_TRACE(options.join(u' ').toStdString());
        QTemporaryDir data;
        ASSERT_TRUE(data.isValid());
        HeadlessServer server(data.path(), 0, options);
        const int port = server.listeningPort();
        ASSERT_GT(port, 0) << server.errors().toStdString();
        const QString listening = QStringLiteral("Tarvik Server (Port: %1)").arg(port);

        // Texts the framing cannot read (each closes its connection), then a
        // value the parser cannot read, then a forged line inside a value
        // that is read.
        const QByteArray unreadable[] = {
            "<msg id=\"sesinit\" pad=\"&" + QByteArray(1000000, 'x') + "\"/>",
            "<msg id=\"sesinit\" x=\"&\n" + forged.toLatin1() + "\n\"/>",
            "<msg id=\"usercreate\" username=\"bob\" password=\"" + bobDigest.toLatin1() + "\" version=\""
                + Database::VERSION.toLatin1() + "\" x=\"&\"/>",
        };
        std::vector<std::unique_ptr<WireClient>> clients;
        for (const QByteArray& text : unreadable) {
            clients.push_back(std::make_unique<WireClient>());
            ASSERT_TRUE(clients.back()->connect(LOOPBACK, port));
            ASSERT_TRUE(clients.back()->sendBytes(framedAsIs(text)));
        }
        WireClient carl;
        ASSERT_TRUE(carl.connect(LOOPBACK, port));
        ASSERT_TRUE(carl.send(QStringLiteral(R"(<msg id="usercreate" username="carl" password="%1&" version="%2"/>)")
                                  .arg(carlDigest, Database::VERSION)));
        WireClient dave;
        ASSERT_TRUE(dave.connect(LOOPBACK, port));
        ASSERT_TRUE(dave.send(QStringLiteral("<msg id=\"sesinit\" x=\"a\n%1\nb\"/>").arg(forged)));

        // Standard output is read as it comes, so that a server writing much
        // to it is not held up.
        const bool flood = !options.isEmpty();
        ASSERT_TRUE(server.printsWhen([flood](const QString& output) {
            return output.count(FAILED) >= 4 && output.endsWith(u'\n') && (!flood || output.contains(u"b\"/>"));
        })) << server.output().left(4000).toStdString();
        EXPECT_TRUE(carl.receive().value_or(QString()).startsWith(QStringLiteral(R"(<msg id="usercreate" error=)")));
        EXPECT_TRUE(dave.receive().value_or(QString()).startsWith(QStringLiteral(R"(<msg id="sesinit" sesid=)")));

        const QString output = server.output();
        const QStringList lines = output.split(u'\n');
        EXPECT_EQ(lines.filter(QRegularExpression(QStringLiteral("^Tarvik Server"))), QStringList{listening});
        EXPECT_LT(output.size(), 65536);
        for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
            if (lines[i] == FAILED) {
                EXPECT_TRUE(lines[i + 1].startsWith(u' '));
                EXPECT_LE(lines[i + 1].size(), libs::kelvo::util::LogText::EXCERPT_LENGTH + 40);
            }
        }
        EXPECT_TRUE(output.contains(QStringLiteral(" <msg id=\"sesinit\" pad=\"&xxx")));
        EXPECT_TRUE(output.contains(QStringLiteral("x=\"&\\n") + forged + QStringLiteral("\\n")));
        EXPECT_EQ(output.count(QStringLiteral("\n ********\n")), 2);
        EXPECT_FALSE(output.contains(bobDigest, Qt::CaseInsensitive));
        EXPECT_FALSE(output.contains(carlDigest, Qt::CaseInsensitive));
        if (flood) {
            EXPECT_TRUE(output.contains(QStringLiteral("x=\"a\n ") + forged + QStringLiteral("\n b\"/>")));
        }
    }
}

// A flood of malformed texts costs standard output ten reports a second;
// the first report after them says how many were left out.
TEST(HeadlessTest, AFloodOfMalformedTextsCostsTenReportsASecond)
{
    QTemporaryDir data;
    ASSERT_TRUE(data.isValid());
    HeadlessServer server(data.path(), 0);
    const int port = server.listeningPort();
    ASSERT_GT(port, 0) << server.errors().toStdString();
    WireClient client;
    ASSERT_TRUE(client.connect(LOOPBACK, port));

    // Well framed, each with a value that cannot be read: the session goes on.
    const QString bad = QStringLiteral(R"(<msg id="sesinit" x="&"/>)");
    const QRegularExpression leftOut(QStringLiteral("^XMLTree\\.parseEntities: ([0-9]+) more failures left out$"),
                                     QRegularExpression::MultilineOption);
    QElapsedTimer clock;
    clock.start();
    constexpr int BURST = 300;
    for (int i = 0; i < BURST; ++i)
        ASSERT_TRUE(client.send(bad));
    for (int i = 0; i < BURST; ++i)
        ASSERT_TRUE(client.receive().has_value());
    int sent = BURST;
    while (!leftOut.match(server.output()).hasMatch() && clock.elapsed() < 60000) {
        ASSERT_TRUE(client.exchange(bad).has_value());
        ++sent;
        server.process().waitForReadyRead(10);
    }
    const qint64 elapsed = clock.elapsed();
    const QString output = server.output();

    const qsizetype reports = output.count(FAILED);
    qint64 counted = 0;
    for (QRegularExpressionMatchIterator it = leftOut.globalMatch(output); it.hasNext();)
        counted += it.next().captured(1).toLongLong();
    EXPECT_GT(counted, 0) << output.left(4000).toStdString();
    // Each second from the first report on has ten at most.
    EXPECT_LE(reports, 10 * (elapsed / 1000 + 1)) << elapsed << " ms";
    EXPECT_LE(reports + counted, sent);
    EXPECT_LT(output.size(), 300 * (reports + 10));
}

// Test servers started at once take the ports the system gives them, each
// named by its own listening line: each answers with its own data, never
// another's.
TEST(ServerProcessTest, ServersStartedAtOnceListenOnPortsOfTheirOwn)
{
    const QString names[2] = {QStringLiteral("left"), QStringLiteral("right")};
    int ports[2] = {0, 0};
    QString created[2];
    QString ownLogin[2];
    QString otherLogin[2];
    std::latch begin(2);
    std::latch serving(2);
    std::latch checked(2);
    const auto run = [&](int i) {
        // Made, used and destroyed on this thread, as a child process is.
        ServerProcess server;
        begin.arrive_and_wait();
        if (server.start()) {
            ports[i] = server.port();
            created[i] = createAccount(ports[i], names[i]);
        }
        serving.arrive_and_wait(); // both run from here until both have checked
        if (ports[i] > 0) {
            GameClient own(ports[i]);
            ownLogin[i] = logIn(own, names[i]).value_or(QString());
            GameClient other(ports[i]);
            otherLogin[i] = logIn(other, names[1 - i]).value_or(QString());
        }
        checked.arrive_and_wait();
    };
    std::thread left(run, 0);
    std::thread right(run, 1);
    left.join();
    right.join();

    ASSERT_GT(ports[0], 0);
    ASSERT_GT(ports[1], 0);
    EXPECT_NE(ports[0], ports[1]);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(names[i].toStdString());
        EXPECT_TRUE(created[i].startsWith(R"(<msg id="usercreate" sesid=)")) << created[i].toStdString();
        EXPECT_TRUE(ownLogin[i].startsWith(R"(<msg id="seslogin" userid=)")) << ownLogin[i].toStdString();
        EXPECT_FALSE(otherLogin[i].startsWith(R"(<msg id="seslogin" userid=)")) << otherLogin[i].toStdString();
    }
}

// A port named among the options is the one taken: held by another
// listener, the start fails at once rather than being answered there. A
// restart on the same directory starts anew, whatever an earlier attempt
// logged.
TEST(ServerProcessTest, APortAmongTheOptionsIsTakenAndARestartStartsAnew)
{
    ServerProcess server;
    {
        const PortHolder taken;
        EXPECT_FALSE(server.start({QStringLiteral("-port"), QString::number(taken.port())}));
        EXPECT_FALSE(server.isRunning());
    }
    ASSERT_TRUE(server.logShows(QStringLiteral(": Listen failed\n")));
    ASSERT_TRUE(server.start({}, server.directory()));
    EXPECT_GT(server.port(), 0);
    ASSERT_TRUE(server.restart());
    GameClient client(server.port());
    EXPECT_FALSE(client.sesinit().isEmpty());
}

// "/shutdown" from the real program: everybody is told, and the program
// keeps serving during the countdown.
TEST(ServerProcessTest, ShutdownIsAnnouncedAndServingGoesOn)
{
    ServerProcess server;
    ASSERT_TRUE(server.start());
    Cast cast(server.port());
    cast.join("admin", "wind5608", "Overseer");
    GameClient guest(server.port());
    EXPECT_FALSE(guest.sesinit().isEmpty());
    cast.client("admin").send(say("/shutdown"));
    EXPECT_EQ(cast.client("admin").receive(), announced("Server is shutting down in 60 seconds."));
    EXPECT_EQ(guest.receive(), announced("Server is shutting down in 60 seconds."));
    EXPECT_TRUE(server.logShows(": Broadcast (Overseer): Server is shutting down in 60 seconds.\n"));
    GameClient late(server.port());
    EXPECT_FALSE(late.sesinit().isEmpty());
    EXPECT_TRUE(server.isRunning());
}

// ---------------------------------------------------------------------------
// The orderly end, with the server in this process

class ServerEndTest : public ServerTest {
protected:
    // A listening server on a port the system chose, with the administrator
    // logged in.
    void start(int32_t shutdownDelay, const QStringList& options = {})
    {
        server_ = std::make_unique<Server>(options + QStringList{"-port", "0"}, shutdownDelay);
        ASSERT_TRUE(processUntil([&] { return server_->getMonitor().isRunning(); }));
        cast_ = Cast(server_->getSocket().getPort());
        cast_.join("admin", "wind5608", "Overseer");
    }
    void TearDown() override
    {
        cast_ = Cast(0);
        server_.reset();
        ServerTest::TearDown();
    }
    QString log() const { return tarvik::client::ServerChild::readLogs(dataDirectory_.filePath("logs")); }

    std::unique_ptr<Server> server_;
    Cast cast_{0};
};

TEST_F(ServerEndTest, CountdownClosesEveryConnectionAndTheStore)
{
    start(300, {"-debug"});
    cast_.join("alice", "pw-alice", "Alia");
    GameClient guest(cast_.port());
    EXPECT_FALSE(guest.sesinit().isEmpty());
    EXPECT_FALSE(server_->isShuttingDown());

    cast_.client("admin").send(say("/shutdown"));
    for (GameClient* client : {&cast_.client("admin"), &cast_.client("alice"), &guest})
        EXPECT_EQ(client->receive(), announced("Server is shutting down in 60 seconds."));
    EXPECT_TRUE(server_->isShuttingDown());

    EXPECT_EQ(execBounded(), 0);
    for (GameClient* client : {&cast_.client("admin"), &cast_.client("alice"), &guest})
        EXPECT_TRUE(client->waitClosed());
    EXPECT_EQ(server_->getSessions(), 0);
    EXPECT_FALSE(server_->getMonitor().isRunning());
    EXPECT_TRUE(log().endsWith(": Database closed\n")) << log().right(300).toStdString();
}

TEST_F(ServerEndTest, FileExitDuringTheCountdownEndsAtOnce)
{
    start(Server::SHUTDOWN_DELAY);
    cast_.client("admin").send(say("/shutdown"));
    EXPECT_EQ(cast_.client("admin").receive(), announced("Server is shutting down in 60 seconds."));
    EXPECT_GE(server_->getShutdownTime(), 58);

    QElapsedTimer clock;
    clock.start();
    server_->actionPerformed(Server::FILE_MENU_EXIT);
    EXPECT_EQ(execBounded(), 0);
    EXPECT_TRUE(cast_.client("admin").waitClosed());
    // Well before the countdown would have ended.
    EXPECT_LT(clock.elapsed(), 30000);
}

// Idle accounts removed while their players are connected take those
// connections with them.
TEST_F(ServerEndTest, DecayClosesTheSessionsOfRemovedAccounts)
{
    kelvo_test::ManualClock clock(QDateTime::currentMSecsSinceEpoch());
    const kelvo_test::ManualClock::Installed installed(clock);
    start(Server::SHUTDOWN_DELAY);
    cast_.join("alice", "pw-alice", "Alia");
    cast_.join("bob", "pw-bob", "Bob");
    clock.setWall(clock.wallMillis() + 31LL * 86400000);
    cast_.join("carl", "pw-carl", "Carl");

    cast_.client("admin").send(say("/decay 30"));
    EXPECT_EQ(cast_.client("admin").receive(), answered("/decay 30 removed 2 accounts."));
    EXPECT_TRUE(cast_.client("alice").waitClosed());
    EXPECT_TRUE(cast_.client("bob").waitClosed());
    cast_.client("carl").send(PING);
    EXPECT_EQ(cast_.client("carl").receive(), PING);
    server_->actionPerformed(Server::FILE_MENU_EXIT);
    EXPECT_EQ(execBounded(), 0);
}

// Once this second's identifiers are spent, a request that needs one waits
// for the next second, with the session's later requests behind it, while
// the dispatcher goes on serving everybody else.
TEST_F(ServerEndTest, SpentIdentifiersDeferTheRequestsThatNeedOne)
{
    kelvo_test::ManualClock clock(QDateTime::currentMSecsSinceEpoch());
    const kelvo_test::ManualClock::Installed installed(clock);
    start(Server::SHUTDOWN_DELAY);
    GameClient guest(server_->getSocket().getPort());
    ASSERT_TRUE(guest.isConnected());
    while (libs::kelvo::util::Identifier::tryCreateUniqueID()) {}

    const QString usercreate = QStringLiteral(R"(<msg id="usercreate" username="gus" password="%1" version="%2"/>)")
                                   .arg(GameClient::passwordHash("gus"), Database::VERSION);
    guest.send(R"(<msg id="sesinit"/>)");
    guest.send(usercreate);
    guest.send(R"(<msg id="sesinit"/>)");
    cast_.client("admin").send(PING);
    EXPECT_EQ(cast_.client("admin").receive(), PING);
    EXPECT_EQ(guest.receive(tarvik_test::QUIET), std::nullopt);

    clock.advance(1100);
    const std::optional<QString> first = guest.receive();
    ASSERT_TRUE(first);
    guest.noteSessionID(*first);
    ASSERT_FALSE(guest.sessionID().isEmpty()) << first->toStdString();
    EXPECT_EQ(guest.receive(), QStringLiteral(R"(<msg id="usercreate" sesid="%1"/>)").arg(guest.sessionID()));
    EXPECT_EQ(guest.receive(), *first);
    server_->actionPerformed(Server::FILE_MENU_EXIT);
    EXPECT_EQ(execBounded(), 0);
}

// A save is answered only once its rename is durable: the directory that
// holds the hero file has been synced before the reply leaves.
TEST_F(ServerEndTest, SaveIsAnsweredAfterItsDirectoryIsSynced)
{
    start(Server::SHUTDOWN_DELAY);
    cast_.join("alice", "pw-alice", "Alia");
    // Whatever the joining left to sync is done once a later request is answered.
    cast_.client("alice").send(PING);
    ASSERT_EQ(cast_.client("alice").receive(), PING);
    std::atomic<int64_t> syncedAt{0};
    libs::kelvo::util::FileManager::setDirectorySyncHook([&](const QString& directory) {
        if (!QDir(directory).exists("herodata.xml"))
            return;
        // A reply sent before the sync would reach the client meanwhile.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        syncedAt = QDateTime::currentMSecsSinceEpoch();
    });
    cast_.client("alice").send(R"(<msg id="herosave"><hero name="Alia" level="2"/></msg>)");
    const std::optional<QString> reply = cast_.client("alice").receive();
    const int64_t answeredAt = QDateTime::currentMSecsSinceEpoch();
    libs::kelvo::util::FileManager::setDirectorySyncHook(nullptr);
    EXPECT_EQ(reply, QStringLiteral(R"(<msg id="herosave"/>)"));
    ASSERT_NE(syncedAt.load(), 0) << "the hero's directory was never synced";
    EXPECT_GE(answeredAt, syncedAt.load());
    server_->actionPerformed(Server::FILE_MENU_EXIT);
    EXPECT_EQ(execBounded(), 0);
}
