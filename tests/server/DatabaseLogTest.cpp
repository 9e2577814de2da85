#include "server/Database.h"

#include "kelvo/net/ProcessEvent.h"
#include "kelvo/net/ProcessListener.h"
#include "kelvo/net/ShellProcess.h"

#include "DatabaseFixture.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

using namespace tarvik_test;
using libs::kelvo::util::ProcessEvent;
using libs::kelvo::util::ProcessListener;
using libs::kelvo::util::ShellProcess;

// The lines of one run of a shell, once it has stopped.
class RunLines : public ProcessListener {
public:
    void handleProcessEvent(const ProcessEvent& event) override
    {
        {
            const std::lock_guard lock(mutex_);
            if (event.getID() == ProcessEvent::STOPPED)
                stopped_ = true;
            else if (event.getID() == ProcessEvent::LINE_READ)
                lines_.append(event.getData());
        }
        changed_.notify_all();
    }
    std::optional<QStringList> waitForStop()
    {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, std::chrono::seconds(30), [&] { return stopped_; }))
            return std::nullopt;
        return lines_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    QStringList lines_;
    bool stopped_ = false;
};

// ---------------------------------------------------------------------------
// Server log

TEST_F(DatabaseTest, LogEntriesCarryTheLocalTimeAndOneLineFeed)
{
    auto database = open();
    const QString stamp =
        QDateTime::fromMSecsSinceEpoch(clock_.wallMillis()).toString(QStringLiteral("yyyy.MM.dd HH:mm:ss"));
    ASSERT_TRUE(stamp.startsWith(QStringLiteral("2014.01.12 ")));
    const QString opening = logText(); // the administrator's record, saved at ERROR
    database->appendLog(QStringLiteral("one"), Debugger::ERROR);
    database->appendLog(QStringLiteral("two\n"), Debugger::ERROR);
    database->appendLog(QString(), Debugger::ERROR);
    database->appendLog(QStringLiteral("three\nlines\n\n"), Debugger::ERROR);
    // No line after an entry's first starts like an entry; a carriage return
    // that would let one start like it on a terminal is written as its escape.
    database->appendLog(QStringLiteral("forged\n2014.01.12 15:30:00: x\r2014.01.12 15:30:00: y\r\nz"), Debugger::ERROR);
    database->appendLog(std::nullopt, Debugger::ERROR);
    database->appendLog(QStringLiteral("below the threshold"), Debugger::DEBUG);
    database->appendLog(QStringLiteral("the single-text form is DEBUG"));

    EXPECT_EQ(logText(),
              opening + stamp + QStringLiteral(": one\n") + stamp + QStringLiteral(": two\n") + stamp
                  + QStringLiteral(": \n") + stamp + QStringLiteral(": three\n lines\n \n") + stamp
                  + QStringLiteral(": forged\n 2014.01.12 15:30:00: x\\r2014.01.12 15:30:00: y\r\n z\n"));
}

// A program the server starts holds no file of the data directory: the log
// is not passed on to it.
TEST_F(DatabaseTest, NoChildProcessInheritsTheLog)
{
    auto database = open();
    ASSERT_EQ(logFiles().size(), 1);
    RunLines run;
    {
        ShellProcess shell(&run);
        // Listed by a child, so that the listing's own descriptors are not the shell's.
        shell.execute({QStringLiteral("find /proc/$$/fd -mindepth 1 -printf '%f %l\\n'")});
        const std::optional<QStringList> lines = run.waitForStop();
        ASSERT_TRUE(lines);
        ASSERT_GE(lines->size(), 4) << lines->join(u'|').toStdString(); // the command and 0, 1, 2
        const QString data = QDir(directory_.path()).canonicalPath();
        for (const QString& line : *lines)
            EXPECT_FALSE(line.contains(data)) << line.toStdString();
    }
}

TEST_F(DatabaseTest, TheLogMovesToANewFileOnlyAfterMoreThanAnHour)
{
    auto database = open();
    ASSERT_EQ(logFiles().size(), 1);
    const QString firstFile = logFiles().front();

    clock_.advance(3'600'000);
    database->appendLog(QStringLiteral("still the first file"), Debugger::ERROR);
    EXPECT_EQ(logFiles(), QStringList{firstFile});

    clock_.advance(1);
    database->appendLog(QStringLiteral("below the threshold changes nothing"), Debugger::DEBUG);
    EXPECT_EQ(logFiles(), QStringList{firstFile});

    database->appendLog(QStringLiteral("in the second file"), Debugger::ERROR);
    QStringList files = logFiles();
    ASSERT_EQ(files.size(), 2);
    files.removeOne(firstFile);
    const QString secondFile = files.front();
    EXPECT_TRUE(read(QStringLiteral("logs/") + firstFile).endsWith(QStringLiteral(": still the first file\n")));
    EXPECT_TRUE(read(QStringLiteral("logs/") + secondFile).endsWith(QStringLiteral(": in the second file\n")));

    // The hour counts from the new file's opening.
    clock_.advance(3'600'000);
    database->appendLog(QStringLiteral("second file again"), Debugger::ERROR);
    EXPECT_EQ(logFiles().size(), 2);
    EXPECT_TRUE(read(QStringLiteral("logs/") + secondFile).endsWith(QStringLiteral(": second file again\n")));

    database->close();
    database->appendLog(QStringLiteral("after closing"), Debugger::ERROR);
    EXPECT_FALSE(logText().contains(QStringLiteral("after closing")));
}

// Buffered, entries reach the file at a flush, at a rotation (the old file
// gets its own) and at closing, whole and in order.
TEST_F(DatabaseTest, BufferedEntriesWaitForTheFlushAndStayInTheirFile)
{
    auto database = open();
    const QString opening = logText();
    const QString firstFile = logFiles().front();
    database->setLogBuffered(true);
    database->appendLog(QStringLiteral("one"), Debugger::ERROR);
    database->appendLog(QStringLiteral("two\nlines"), Debugger::ERROR);
    EXPECT_EQ(logText(), opening);
    EXPECT_TRUE(database->flushLog());
    const QString flushed = logText();
    EXPECT_TRUE(flushed.startsWith(opening));
    EXPECT_TRUE(flushed.mid(opening.size()).contains(QStringLiteral(": one\n")));
    EXPECT_TRUE(flushed.endsWith(QStringLiteral(": two\n lines\n")));

    database->appendLog(QStringLiteral("before the new hour"), Debugger::ERROR);
    clock_.advance(3'600'001);
    database->appendLog(QStringLiteral("in the second file"), Debugger::ERROR);
    EXPECT_TRUE(read(QStringLiteral("logs/") + firstFile).endsWith(QStringLiteral(": before the new hour\n")));
    database->close();
    QStringList files = logFiles();
    files.removeOne(firstFile);
    ASSERT_EQ(files.size(), 1);
    EXPECT_TRUE(read(QStringLiteral("logs/") + files.front()).endsWith(QStringLiteral(": in the second file\n")));

    // Unbuffered again, each entry is in the file at once.
    auto reopened = open();
    reopened->setLogBuffered(true);
    reopened->appendLog(QStringLiteral("waiting"), Debugger::ERROR);
    reopened->setLogBuffered(false);
    reopened->appendLog(QStringLiteral("at once"), Debugger::ERROR);
    const QString text = logText();
    EXPECT_TRUE(text.contains(QStringLiteral(": waiting\n")));
    EXPECT_GT(text.indexOf(QStringLiteral(": at once\n")), text.indexOf(QStringLiteral(": waiting\n")));
}

TEST_F(DatabaseTest, AFailedRotationEndsLoggingForTheRun)
{
    auto database = open();
    // The next log file cannot be opened: a file stands where "logs" was.
    ASSERT_TRUE(QDir(path(QStringLiteral("logs"))).removeRecursively());
    write(QStringLiteral("logs"), QString());
    clock_.advance(3'600'001);
    database->appendLog(QStringLiteral("dropped"), Debugger::ERROR);

    QFile::remove(path(QStringLiteral("logs")));
    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("logs"))));
    database->appendLog(QStringLiteral("not written either"), Debugger::ERROR);
    EXPECT_TRUE(logFiles().isEmpty());
    // The store itself goes on.
    EXPECT_FALSE(isError(database->UserCreate(QStringLiteral("Bob"), DIGEST, Database::VERSION)));
    EXPECT_TRUE(logFiles().isEmpty());
}

TEST_F(DatabaseTest, ClosingWritesItsEntryAtDebug)
{
    Debugger::setDebugLevel(Debugger::DEBUG);
    auto database = open();
    database->close();
    database->close();
    EXPECT_EQ(logText().count(QStringLiteral(": Database closed\n")), 1);
}

TEST_F(DatabaseTest, SavedRecordsAreLoggedAtErrorWithThePasswordMasked)
{
    const QString password = QStringLiteral("ABCDEF0123456789ABCDEF0123456789ABCDEF01");
    for (const int level : {Debugger::SILENT, Debugger::FLOOD, Debugger::DEBUG, Debugger::ERROR}) {
        SCOPED_TRACE(level);
        Debugger::setDebugLevel(level);
        QDir(path(QStringLiteral("logs"))).removeRecursively();
        auto database = open();
        const QString name = QStringLiteral("Zed%1").arg(level);
        const NodePtr record = database->UserCreate(name, password, Database::VERSION);
        ASSERT_FALSE(isError(record));
        const QString text = logText();
        EXPECT_FALSE(text.contains(password));
        const QString masked = QStringLiteral("<user userid=\"%1\" username=\"%2\" password=\"********\"/>\n")
                                   .arg(attribute(record, "userid"), name);
        EXPECT_EQ(text.contains(QStringLiteral(": ") + masked), level == Debugger::ERROR) << text.toStdString();
        // The file itself keeps the digest, and holds the record alone,
        // though it stands in the user list beside others.
        EXPECT_EQ(
            read(DatabaseTestPeer::getFilePath(attribute(record, "userid"), QStringLiteral("userdata.xml")).value()),
            QString(masked).replace(QStringLiteral("********"), password));
        clock_.advance(1000);
    }
}

} // namespace
