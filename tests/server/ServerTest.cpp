#include "server/Server.h"

#include "server/Monitor.h"

#include "kelvo/util/Debugger.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <thread>

using libs::kelvo::util::Debugger;
using tarvik::server::Server;

namespace {

class ServerTest : public testing::Test {
protected:
    void TearDown() override { Debugger::setDebugLevel(Debugger::SILENT); }
};

TEST_F(ServerTest, StartsWithItsOptionsAndTitle)
{
    Server server(QStringList{"-max", "2", "-port", "0", "-sucker", "-debug"});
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
}

TEST_F(ServerTest, FileExitStopsTheDispatcherAndEndsTheLoop)
{
    Server server(QStringList{});
    server.actionPerformed(QStringLiteral("SomethingElse"));
    EXPECT_TRUE(server.getDispatcher().isRunning());

    server.actionPerformed(QStringLiteral("FileMenuExit"));
    EXPECT_FALSE(server.getDispatcher().isRunning());
    EXPECT_FALSE(server.isVisible());
    // The exit request is queued: the loop ends with status 0.
    EXPECT_EQ(QApplication::exec(), 0);
}

TEST_F(ServerTest, ClosingTheWindowActsLikeFileExit)
{
    Server server(QStringList{});
    server.close();
    EXPECT_FALSE(server.getDispatcher().isRunning());
    EXPECT_EQ(QApplication::exec(), 0);
}

QPoint screenCentreFor(const QSize& size)
{
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    return QPoint((screen.width() - size.width()) / 2, (screen.height() - size.height()) / 2);
}

TEST_F(ServerTest, WindowIsTheCanvasAndMenuFixedInSizeAndCentred)
{
    Server server(QStringList{});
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
    Server server(QStringList{});
    const QList<QAction*> menus = server.menuBar()->actions();
    ASSERT_EQ(menus.size(), 1);
    EXPECT_EQ(menus[0]->text(), "File");
    const QList<QAction*> items = menus[0]->menu()->actions();
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0]->text(), "Exit");
    EXPECT_EQ(items[0]->property("actionCommand").toString(), "FileMenuExit");

    items[0]->trigger();
    EXPECT_FALSE(server.getDispatcher().isRunning());
    EXPECT_FALSE(server.isVisible());
    EXPECT_EQ(QApplication::exec(), 0);
}

TEST_F(ServerTest, ListenWarningFromTheDispatcherThreadAndItsOkayButton)
{
    Server server(QStringList{"-port", "4321"});
    std::thread dispatcherSide([&server] { server.showListenWarning(); });
    dispatcherSide.join();
    EXPECT_EQ(server.getDialog(), nullptr); // built on the GUI thread only
    QApplication::processEvents();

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
    EXPECT_EQ(label->text(), "Unable to listen port: 4321");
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
    EXPECT_FALSE(server.getDispatcher().isRunning());
    EXPECT_FALSE(server.isVisible());
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(QApplication::exec(), 0);
}

} // namespace
