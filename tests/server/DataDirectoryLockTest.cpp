// One server per data directory: the lock that start-up takes before the
// store opens, and a second server on a directory that a running one uses.
#include "server/DataDirectoryLock.h"

#include "ProcessStats.h"
#include "ServerProcess.h"

#include "kelvo/util/Debugger.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>
#include <memory>
#include <tuple>

using libs::kelvo::util::Debugger;
using tarvik::client::EVENTUALLY;
using tarvik::server::DataDirectoryLock;
using tarvik_test::GameClient;
using tarvik_test::ServerProcess;

namespace {

class DataDirectoryLockTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(directory_.isValid());
        Debugger::setBasePath(directory_.path());
    }
    void TearDown() override { Debugger::setBasePath(std::nullopt); }
    QString path() const { return QFileInfo(directory_.path()).absoluteFilePath(); }

    QTemporaryDir directory_;
};

TEST_F(DataDirectoryLockTest, IsHeldByOneAtATime)
{
    auto first = std::make_unique<DataDirectoryLock>();
    ASSERT_EQ(first->getFailure(), std::nullopt);
    {
        const DataDirectoryLock second;
        EXPECT_EQ(second.getFailure(),
                  QStringLiteral("The data directory %1 is in use by another server.").arg(path()));
    }
    first.reset();
    const DataDirectoryLock third;
    EXPECT_EQ(third.getFailure(), std::nullopt);
    // Left in place: removed, it could let two servers lock two different files.
    EXPECT_TRUE(QFileInfo(directory_.filePath(DataDirectoryLock::FILE_NAME)).isFile());
}

TEST_F(DataDirectoryLockTest, ADirectoryWithoutRoomForTheLockFileSaysWhy)
{
    Debugger::setBasePath(directory_.filePath(QStringLiteral("missing")));
    const DataDirectoryLock lock;
    EXPECT_EQ(lock.getFailure(),
              QStringLiteral("The data directory %1/missing cannot be locked: No such file or directory.").arg(path()));
}

// Every entry under the directory with what would show a change: its inode,
// size and modification time.
using Snapshot = std::map<QString, std::tuple<ino_t, off_t, time_t, long>>;

Snapshot snapshot(const QString& directory)
{
    Snapshot entries;
    QDirIterator walk(directory, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                      QDirIterator::Subdirectories);
    const auto note = [&entries](const QString& path) {
        struct stat status {};
        if (::lstat(QFile::encodeName(path).constData(), &status) == 0)
            entries[path] = {status.st_ino, status.st_size, status.st_mtim.tv_sec, status.st_mtim.tv_nsec};
    };
    note(directory);
    while (walk.hasNext())
        note(walk.next());
    return entries;
}

// A second server on a directory that a running one uses ends at start-up
// with status 1 and says why on standard error, having changed no file; the
// first serves on. The lock goes with the process however it ends: the
// first, killed, starts again on the same directory.
TEST(DataDirectoryLockProcessTest, ASecondServerOnTheDirectoryEndsWithStatus1AndChangesNothing)
{
    ServerProcess first;
    ASSERT_TRUE(first.start());
    const QString directory = first.directory();
    {
        // Stopped, the first writes nothing meanwhile, and still holds the lock.
        ASSERT_TRUE(tarvik_test::stopProcess(first.pid(), EVENTUALLY));
        const auto resume = qScopeGuard([&first] { tarvik_test::resumeProcess(first.pid()); });
        const Snapshot before = snapshot(directory);

        QProcess second;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        second.setProcessEnvironment(environment);
        second.setWorkingDirectory(directory);
        second.start(QStringLiteral(TARVIK_SERVER_BINARY), {QStringLiteral("-port"), QStringLiteral("0")});
        ASSERT_TRUE(second.waitForFinished(int(EVENTUALLY.count())));
        EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(second.exitCode(), 1);
        const QString errors = QString::fromLocal8Bit(second.readAllStandardError());
        EXPECT_TRUE(errors.contains(QStringLiteral("The data directory %1 is in use by another server.\n")
                                        .arg(QFileInfo(directory).absoluteFilePath())))
            << errors.toStdString();
        EXPECT_EQ(snapshot(directory), before);
    }
    GameClient client(first.port());
    EXPECT_FALSE(client.sesinit().isEmpty());

    ASSERT_TRUE(first.restart());
    GameClient again(first.port());
    EXPECT_FALSE(again.sesinit().isEmpty());
}

} // namespace
