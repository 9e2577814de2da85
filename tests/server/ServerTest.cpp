#include "server/Server.h"

#include "server/Monitor.h"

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
using tarvik::server::Server;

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

} // namespace
