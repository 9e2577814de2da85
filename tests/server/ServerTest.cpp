#include "server/Server.h"

#include "kelvo/util/Debugger.h"

#include <QApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using libs::kelvo::util::Debugger;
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

} // namespace
