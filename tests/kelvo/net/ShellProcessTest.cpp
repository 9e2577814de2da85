/*
 * Tests a ShellProcess, a long-lived shell that takes lists of commands and reports each run to a
 * ProcessListener from the test thread or reader threads. In the expected event lists, a run
 * reports STARTED, then each command it begins echoed with a line feed, then the command's output
 * and error lines, and finally STOPPED with the status. Recorder collects these events under a
 * mutex and counts stops, so a test can wait for a given run to end. Parameterised suites cover
 * statuses, unterminated lines, the one-mebibyte piece limit, state kept between runs, dropped and
 * refused runs, close and the shell's own end, inherited descriptors, start failure, and ending
 * the shell from the GUI thread or from a listener's call.
 */
#include "kelvo/net/ShellProcess.h"

#include "kelvo/net/ClientSocket.h"
#include "kelvo/net/ProcessEvent.h"
#include "kelvo/net/ProcessListener.h"
#include "kelvo/net/ServerSocket.h"
#include "kelvo/util/Debugger.h"
#include "kelvo/util/EventDispatcher.h"
#include "kelvo/xml/XMLNode.h"
#include "support/CapturedOutput.h"
#include "support/GuiCall.h"
#include "support/ThreadEnd.h"
#include "support/Watchdog.h"

#include "NetFixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMetaObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using kelvo_test::EventLog;
using kelvo_test::GuiCall;
using kelvo_test::ThreadEnd;
using kelvo_test::Watchdog;
using libs::kelvo::net::ClientSocket;
using libs::kelvo::net::ServerSocket;
using libs::kelvo::net::SocketEvent;
using libs::kelvo::util::Debugger;
using libs::kelvo::util::EventDispatcher;
using libs::kelvo::util::ProcessEvent;
using libs::kelvo::util::ProcessListener;
using libs::kelvo::util::ShellProcess;
using libs::kelvo::xml::XMLNode;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Each event as "STARTED", "STOPPED 0" or "LINE <text>".
QString describe(const ProcessEvent& event)
{
    switch (event.getID()) {
    case ProcessEvent::STARTED: return u"STARTED"_s + event.getData();
    case ProcessEvent::STOPPED: return u"STOPPED "_s + event.getData();
    // Every id other than STARTED and STOPPED, LINE_READ included, is shown with the LINE prefix.
    default: return u"LINE "_s + event.getData();
    }
}

// Records the events of any thread and lets the test wait for the end of a run.
class Recorder : public ProcessListener {
public:
    // Appends under the lock and notifies only after the lock is released, so a woken waiter does
    // not block on it again at once.
    void handleProcessEvent(const ProcessEvent& event) override
    {
        {
            const std::lock_guard lock(mutex_);
            events_.append(describe(event));
            sources_.append(event.getSource());
            if (event.getID() == ProcessEvent::STOPPED)
                ++stops_;
        }
        changed_.notify_all();
    }

    // Waits (boundedly) for the given number of runs to have stopped.
    bool waitForStops(int count)
    {
        std::unique_lock lock(mutex_);
        // The predicate guards against spurious wakeups. After 30 seconds without enough stops it
        // returns false, so the ASSERT fails instead of the test hanging.
        return changed_.wait_for(lock, 30s, [&] { return stops_ >= count; });
    }
    QStringList events() const
    {
        const std::lock_guard lock(mutex_);
        return events_;
    }
    QList<ShellProcess*> sources() const
    {
        const std::lock_guard lock(mutex_);
        return sources_;
    }
    // Clears only the event texts: sources_ and stops_ keep counting, which is why later runs wait
    // for 2, 3 or 4 stops.
    void clear()
    {
        const std::lock_guard lock(mutex_);
        events_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    QStringList events_;
    QList<ShellProcess*> sources_;
    int stops_ = 0;
};

// what becomes the test name, commands goes to one execute call, and events is the exact sequence
// expected from it.
struct RunCase {
    const char* what;
    QStringList commands;
    QStringList events;
};

class ShellRunTest : public ::testing::TestWithParam<RunCase> {};

TEST_P(ShellRunTest, ReportsCommandsOutputAndStatus)
{
    Recorder recorder;
    ShellProcess shell(&recorder);
    shell.execute(GetParam().commands);
    // On timeout the events seen so far are printed, joined by '|'.
    ASSERT_TRUE(recorder.waitForStops(1)) << recorder.events().join(u'|').toStdString();
    EXPECT_EQ(recorder.events(), GetParam().events) << recorder.events().join(u'|').toStdString();
    EXPECT_FALSE(shell.isRunning());
}

// The cases show these rules. An empty list still starts and stops with 0. A failing command stops
// the run with its status and skips the rest. printf '' yields no line. Error lines interleave
// with output. Text that only looks like the status marker is ordinary output. Both "\r\n" and a
// lone "\r" end a line.
INSTANTIATE_TEST_SUITE_P(
    Runs, ShellRunTest,
    ::testing::Values(RunCase{"nothing", {}, {u"STARTED"_s, u"STOPPED 0"_s}},
                      RunCase{"two that succeed",
                              {u"echo one"_s, u"echo two; echo three"_s},
                              {u"STARTED"_s, u"LINE echo one\n"_s, u"LINE one"_s, u"LINE echo two; echo three\n"_s,
                               u"LINE two"_s, u"LINE three"_s, u"STOPPED 0"_s}},
                      RunCase{"a failure ends the run",
                              {u"echo before"_s, u"(exit 2)"_s, u"echo never"_s},
                              {u"STARTED"_s, u"LINE echo before\n"_s, u"LINE before"_s, u"LINE (exit 2)\n"_s,
                               u"STOPPED 2"_s}},
                      RunCase{"output without a final line feed",
                              {u"printf abc"_s, u"printf ''"_s, u"echo next"_s},
                              {u"STARTED"_s, u"LINE printf abc\n"_s, u"LINE abc"_s, u"LINE printf ''\n"_s,
                               u"LINE echo next\n"_s, u"LINE next"_s, u"STOPPED 0"_s}},
                      RunCase{"failure after output without a final line feed",
                              {u"printf abc; (exit 3)"_s, u"echo never"_s},
                              {u"STARTED"_s, u"LINE printf abc; (exit 3)\n"_s, u"LINE abc"_s, u"STOPPED 3"_s}},
                      RunCase{"standard error",
                              {u"echo oops >&2"_s, u"echo after"_s, u"echo last >&2"_s},
                              {u"STARTED"_s, u"LINE echo oops >&2\n"_s, u"LINE oops"_s, u"LINE echo after\n"_s,
                               u"LINE after"_s, u"LINE echo last >&2\n"_s, u"LINE last"_s, u"STOPPED 0"_s}},
                      RunCase{"a marker look-alike is output",
                              {u"echo SHELL_EXIT_CODE:none"_s, u"echo SHELL_EXIT_CODE:"_s},
                              {u"STARTED"_s, u"LINE echo SHELL_EXIT_CODE:none\n"_s, u"LINE SHELL_EXIT_CODE:none"_s,
                               u"LINE echo SHELL_EXIT_CODE:\n"_s, u"LINE SHELL_EXIT_CODE:"_s, u"STOPPED 0"_s}},
                      RunCase{"carriage returns end lines",
                              {u"printf 'a\\r\\nb\\rc\\n'"_s},
                              {u"STARTED"_s, u"LINE printf 'a\\r\\nb\\rc\\n'\n"_s, u"LINE a"_s, u"LINE b"_s,
                               u"LINE c"_s, u"STOPPED 0"_s}}),
    [](const ::testing::TestParamInfo<RunCase>& info) {
        // Test names may hold only letters, digits and underscores, so "two that succeed" becomes
        // "two_that_succeed".
        std::string name = info.param.what;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return name;
    });

struct TwoRunsCase {
    const char* what;
    QStringList first;
    QStringList firstEvents;
};

class ShellUnfinishedLineTest : public ::testing::TestWithParam<TwoRunsCase> {};

// A run whose output ends without a line feed reports that text as a line
// of its own before it stops; the next run starts on a fresh line.
TEST_P(ShellUnfinishedLineTest, BelongsToItsRun)
{
    Recorder recorder;
    ShellProcess shell(&recorder);
    shell.execute(GetParam().first);
    ASSERT_TRUE(recorder.waitForStops(1)) << recorder.events().join(u'|').toStdString();
    EXPECT_EQ(recorder.events(), GetParam().firstEvents) << recorder.events().join(u'|').toStdString();

    // The second run must start clean: its first event is STARTED, with no leftover text from the
    // first run's unfinished line.
    recorder.clear();
    shell.execute({u"echo again >&2"_s});
    // Two stops, because the Recorder's stop count includes the first run.
    ASSERT_TRUE(recorder.waitForStops(2)) << recorder.events().join(u'|').toStdString();
    EXPECT_EQ(recorder.events(),
              QStringList({u"STARTED"_s, u"LINE echo again >&2\n"_s, u"LINE again"_s, u"STOPPED 0"_s}));
}

INSTANTIATE_TEST_SUITE_P(
    Runs, ShellUnfinishedLineTest,
    ::testing::Values(TwoRunsCase{"standardError",
                                  {u"printf oops >&2"_s},
                                  {u"STARTED"_s, u"LINE printf oops >&2\n"_s, u"LINE oops"_s, u"STOPPED 0"_s}},
                      TwoRunsCase{"standardErrorThenFailure",
                                  {u"printf bad >&2; (exit 4)"_s, u"echo never"_s},
                                  {u"STARTED"_s, u"LINE printf bad >&2; (exit 4)\n"_s, u"LINE bad"_s, u"STOPPED 4"_s}},
                      TwoRunsCase{"bothStreams",
                                  {u"printf out; printf err >&2"_s},
                                  {u"STARTED"_s, u"LINE printf out; printf err >&2\n"_s, u"LINE out"_s, u"LINE err"_s,
                                   u"STOPPED 0"_s}}),
    [](const ::testing::TestParamInfo<TwoRunsCase>& info) { return std::string(info.param.what); });

// Here the shell itself exits. The unterminated "bye" written to standard error must still be
// reported before STOPPED 5.
TEST(ShellProcessTest, UnfinishedErrorLineComesBeforeTheShellsEnd)
{
    Recorder recorder;
    ShellProcess shell(&recorder);
    shell.execute({u"printf bye >&2; exit 5"_s});
    ASSERT_TRUE(recorder.waitForStops(1));
    EXPECT_EQ(recorder.events(),
              QStringList({u"STARTED"_s, u"LINE printf bye >&2; exit 5\n"_s, u"LINE bye"_s, u"STOPPED 5"_s}));
}

// Exactly 2^20 'a's fit in one line. 2^20 + 1 'b's come as a piece of 2^20 and a piece of 1. The
// seven events are STARTED, echo, a-line, echo, two b-pieces and STOPPED.
TEST(ShellProcessTest, OverlongLinesComeInPiecesOfOneMebibyte)
{
    Recorder recorder;
    ShellProcess shell(&recorder);
    shell.execute(
        {u"head -c 1048576 /dev/zero | tr '\\0' a; echo"_s, u"head -c 1048577 /dev/zero | tr '\\0' b; echo"_s});
    ASSERT_TRUE(recorder.waitForStops(1));
    QList<qsizetype> sizes;
    for (const QString& event : recorder.events())
        sizes.append(event.size());
    const qsizetype mebibyte = 1 << 20;
    const qsizetype line = 5; // "LINE "
    // Index 2 is the 'a' line. Indices 4 and 5 are the two pieces of the 'b' line.
    EXPECT_EQ(sizes.mid(2, 1), QList<qsizetype>{line + mebibyte});
    EXPECT_EQ(sizes.mid(4, 2), (QList<qsizetype>{line + mebibyte, line + 1}));
    EXPECT_EQ(recorder.events().size(), 7);
}

struct LastLineCase {
    const char* what;
    qsizetype size;          // of the run's unterminated last line
    QList<qsizetype> pieces; // the lines it comes back as
};

class ShellLastLineTest : public ::testing::TestWithParam<LastLineCase> {};

// The shell's status marker follows a run's output on the same line: when
// that line nearly fills the limit, the marker must not be cut by it.
TEST_P(ShellLastLineTest, NearTheLimitComesWholeAndTheRunEnds)
{
    Recorder recorder;
    ShellProcess shell(&recorder);
    // No trailing line feed: the x's are the run's unterminated last text, which the shell's
    // status marker then follows.
    const QString command = u"head -c %1 /dev/zero | tr '\\0' x"_s.arg(GetParam().size);
    // The same output, then status 3, so "echo never" is skipped and the run stops with 3.
    const QString failing = command + u"; (exit 3)"_s;
    shell.execute({command, failing, u"echo never"_s});
    ASSERT_TRUE(recorder.waitForStops(1)) << "the run never ended";

    // Expected: the echo, the x pieces, the failing command's echo, its pieces again, then STOPPED
    // 3. For oneOver each block is a line of LIMIT x's and a line of 1.
    QStringList expected{u"STARTED"_s, u"LINE "_s + command + u'\n'};
    for (const qsizetype piece : GetParam().pieces)
        expected.append(u"LINE "_s + QString(piece, u'x'));
    expected.append(u"LINE "_s + failing + u'\n');
    for (const qsizetype piece : GetParam().pieces)
        expected.append(u"LINE "_s + QString(piece, u'x'));
    expected.append(u"STOPPED 3"_s);
    const QStringList events = recorder.events();
    // Sizes rather than texts, so that a failure does not print mebibytes.
    QList<qsizetype> sizes;
    for (const QString& event : events)
        sizes.append(event.size());
    QList<qsizetype> expectedSizes;
    for (const QString& event : expected)
        expectedSizes.append(event.size());
    // The sizes are compared first so that a mismatch prints only numbers. The full comparison
    // below is wrapped in EXPECT_TRUE so that it never prints the texts.
    EXPECT_EQ(sizes, expectedSizes);
    EXPECT_TRUE(events == expected);

    // The shell goes on taking runs.
    recorder.clear();
    shell.execute({u"echo next"_s});
    // The run ending at the limit must not leave the shell unable to take more runs.
    ASSERT_TRUE(recorder.waitForStops(2)) << "a later run is ignored";
    EXPECT_EQ(recorder.events(), QStringList({u"STARTED"_s, u"LINE echo next\n"_s, u"LINE next"_s, u"STOPPED 0"_s}));
}

// The same one-mebibyte piece size that the overlong-line test measures.
constexpr qsizetype LIMIT = 1 << 20;

// Sizes at or below LIMIT come back whole. Larger ones are cut at LIMIT, e.g. 2*LIMIT-16 gives
// LIMIT and LIMIT-16.
INSTANTIATE_TEST_SUITE_P(
    Sizes, ShellLastLineTest,
    ::testing::Values(LastLineCase{"atTheLimit", LIMIT, {LIMIT}}, LastLineCase{"oneUnder", LIMIT - 1, {LIMIT - 1}},
                      LastLineCase{"fiveUnder", LIMIT - 5, {LIMIT - 5}},
                      LastLineCase{"sixteenUnder", LIMIT - 16, {LIMIT - 16}},
                      LastLineCase{"twentyUnder", LIMIT - 20, {LIMIT - 20}},
                      LastLineCase{"oneOver", LIMIT + 1, {LIMIT, 1}}, LastLineCase{"fiveOver", LIMIT + 5, {LIMIT, 5}},
                      LastLineCase{"twentyOver", LIMIT + 20, {LIMIT, 20}},
                      LastLineCase{"twiceLessSixteen", 2 * LIMIT - 16, {LIMIT, LIMIT - 16}}),
    [](const ::testing::TestParamInfo<LastLineCase>& info) { return std::string(info.param.what); });

TEST(ShellProcessTest, DirectoryAndVariablesCarryOverBetweenRuns)
{
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    // Canonical, so that the cd and the pwd output do not differ by symbolic links in the
    // temporary path.
    const QString directory = QDir(scratch.path()).canonicalPath();
    Recorder recorder;
    ShellProcess shell(&recorder);

    // With a directory, the run first echoes and runs "cd <directory>", then the command.
    shell.execute(u"pwd"_s, directory);
    ASSERT_TRUE(recorder.waitForStops(1));
    EXPECT_EQ(recorder.events(),
              QStringList({u"STARTED"_s, u"LINE cd "_s + directory + u"\n"_s, u"LINE pwd\n"_s, u"LINE "_s + directory,
                           u"STOPPED 0"_s}));

    recorder.clear();
    // A plain assignment, not exported, still holds in later runs because the same shell process
    // runs them all.
    shell.execute(QStringList{u"KEPT=yes"_s});
    ASSERT_TRUE(recorder.waitForStops(2));
    recorder.clear();
    // With std::nullopt no cd is echoed, and $PWD still holds the directory from the first run.
    shell.execute(u"echo $PWD $KEPT"_s, std::nullopt);
    ASSERT_TRUE(recorder.waitForStops(3));
    EXPECT_EQ(
        recorder.events(),
        QStringList({u"STARTED"_s, u"LINE echo $PWD $KEPT\n"_s, u"LINE "_s + directory + u" yes"_s, u"STOPPED 0"_s}));

    recorder.clear();
    // The failed cd gives status 1 and one error line at index 2, after STARTED and the echo.
    shell.execute(u"cd /nonexistent-kelvo-directory"_s, std::nullopt);
    ASSERT_TRUE(recorder.waitForStops(4));
    EXPECT_EQ(recorder.events().value(2).left(5), u"LINE "_s); // bash's complaint on standard error
    EXPECT_EQ(recorder.events().last(), u"STOPPED 1"_s);

    const qsizetype before = recorder.events().size();
    // No command with a directory: the count is checked right after the call returns and must not
    // have grown.
    shell.execute(std::nullopt, directory);
    EXPECT_EQ(recorder.events().size(), before);
}

TEST(ShellProcessTest, ARunInProgressDropsAnotherAndKeepsItsUserData)
{
    Recorder recorder;
    ShellProcess shell(&recorder);
    const auto data = std::make_shared<XMLNode>(u"job"_s);
    // The run goes on until the test lets it end, however slow the machine.
    QTemporaryDir scratch;
    const QString go = scratch.filePath(u"go"_s);
    // Polls for the file, so the run stays in progress until the test creates it below.
    const QString wait = u"until [ -e '%1' ]; do sleep 0.01; done"_s.arg(go);

    shell.execute({wait, u"echo done"_s}, data);
    EXPECT_TRUE(shell.isRunning());
    // Sent while the first run is in progress: it is dropped, its text never appears, and the user
    // data stays the first run's.
    shell.execute({u"echo intruder"_s}, std::make_shared<XMLNode>(u"other"_s));
    EXPECT_EQ(shell.getUserData(), data);
    // Opening for writing creates the file and releases the waiting command.
    QFile(go).open(QIODevice::WriteOnly);
    ASSERT_TRUE(recorder.waitForStops(1));
    EXPECT_EQ(recorder.events(),
              QStringList(
                  {u"STARTED"_s, u"LINE "_s + wait + u"\n"_s, u"LINE echo done\n"_s, u"LINE done"_s, u"STOPPED 0"_s}));
    EXPECT_EQ(shell.getUserData(), data);
    for (ShellProcess* source : recorder.sources())
        EXPECT_EQ(source, &shell);
    // The "(pid=" form is also parsed for the pid in the GUI-thread test.
    EXPECT_TRUE(shell.toString().startsWith(u"ShellProcess (pid="_s));

    // A run given no user data replaces the earlier data with nullptr.
    shell.execute(QStringList());
    ASSERT_TRUE(recorder.waitForStops(2));
    EXPECT_EQ(shell.getUserData(), nullptr);
}

TEST(ShellProcessTest, CloseEndsARunSilentlyAndLaterRunsDoNothing)
{
    // Holds the run at its first command until close() has begun, so that
    // close() always meets the run in progress.
    struct Holder : Recorder {
        // Spins on the listener's thread at the first echo until close() has cleared isRunning, so
        // no more events arrive before close.
        ShellProcess* shell = nullptr;
        void handleProcessEvent(const ProcessEvent& event) override
        {
            Recorder::handleProcessEvent(event);
            if (event.getData() == u"echo started\n"_s)
                while (shell->isRunning())
                    std::this_thread::yield();
        }
    } recorder;
    ShellProcess shell(&recorder);
    recorder.shell = &shell;
    shell.execute({u"echo started"_s, u"echo never"_s});
    // close() from the test thread while the listener is held. The second close and the later
    // execute must be no-ops.
    shell.close();
    EXPECT_FALSE(shell.isRunning());
    shell.close();
    shell.execute({u"echo again"_s});
    EXPECT_FALSE(shell.isRunning());
    const QStringList events = recorder.events();
    EXPECT_EQ(events.value(0), u"STARTED"_s);
    EXPECT_FALSE(events.contains(u"LINE never"_s));
    // A closed run reports no STOPPED at all.
    EXPECT_FALSE(events.join(u'|').contains(u"STOPPED"_s));
}

struct EndCase {
    const char* what;
    QStringList commands;
    // The STOPPED event expected exactly once, as the last event.
    QString stopped; // the one STOPPED event
};

class ShellEndTest : public ::testing::TestWithParam<EndCase> {};

// The shell itself ends during the run: the run stops once with its exit
// status, and no later run is started, nor silently dropped.
TEST_P(ShellEndTest, StopsTheRunOnceAndRefusesLaterRunsVisibly)
{
    Recorder recorder;
    ShellProcess shell(&recorder);
    // Each case ends the shell itself: an exit, or a signal. 143 and 137 follow the shell
    // convention of 128 plus the signal number (TERM 15, KILL 9).
    shell.execute(GetParam().commands);
    ASSERT_TRUE(recorder.waitForStops(1)) << recorder.events().join(u'|').toStdString();
    EXPECT_FALSE(shell.isRunning());
    const QStringList events = recorder.events();
    EXPECT_EQ(events.filter(u"STOPPED"_s), QStringList{GetParam().stopped}) << events.join(u'|').toStdString();
    EXPECT_EQ(events.back(), GetParam().stopped);
    EXPECT_FALSE(events.contains(u"LINE never"_s));

    // The refusal is logged at ERROR level and captured, then the level goes back to SILENT.
    Debugger::setDebugLevel(Debugger::ERROR);
    kelvo_test::CapturedOutput output;
    shell.execute({u"echo again"_s});
    EXPECT_FALSE(shell.isRunning());
    // Gives any late event a chance to arrive; none may.
    std::this_thread::sleep_for(50ms);
    Debugger::setDebugLevel(Debugger::SILENT);
    EXPECT_EQ(recorder.events(), events);
    EXPECT_TRUE(output.text().contains(u"the shell has ended; not run: echo again"_s)) << output.text().toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Ends, ShellEndTest,
    ::testing::Values(EndCase{"exit", {u"exit 3"_s}, u"STOPPED 3"_s},
                      EndCase{"exitAmongOthers", {u"echo before"_s, u"exit 0"_s, u"echo never"_s}, u"STOPPED 0"_s},
                      EndCase{"terminated", {u"kill -TERM $$"_s, u"echo never"_s}, u"STOPPED 143"_s},
                      EndCase{"killed", {u"echo before >&2"_s, u"kill -KILL $$"_s}, u"STOPPED 137"_s}),
    [](const ::testing::TestParamInfo<EndCase>& info) { return std::string(info.param.what); });

// Descriptors above 2 that this process holds open across exec: the ones
// it was itself started with, when whoever started it left some open.
QStringList passedOnDescriptors()
{
    QStringList numbers;
    for (const QString& name :
         QDir(u"/proc/self/fd"_s).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System)) {
        // Each entry name in /proc/self/fd is a descriptor number.
        const int fd = name.toInt();
        const int flags = ::fcntl(fd, F_GETFD);
        // A failed fcntl skips a descriptor that has been closed since the listing, and 0 to 2 are
        // left out. Descriptors with close-on-exec set would not reach a child and are not
        // counted.
        if (fd > 2 && flags >= 0 && (flags & FD_CLOEXEC) == 0)
            numbers.append(name);
    }
    return numbers;
}

// The shell, and every job it starts, holds nothing of this process but
// its three pipes: not the diagnostics log, not a socket.
TEST(ShellProcessTest, TheShellInheritsOnlyItsOwnPipes)
{
    // Taken before the log file and sockets below exist: it is what the shell may still inherit.
    const QStringList outside = passedOnDescriptors();
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    // Opens a diagnostics file that the shell must not hold.
    Debugger::setOutputStream(scratch.filePath(u"diagnostics.log"_s));
    EventLog log;
    EventDispatcher dispatcher;
    const kelvo_test::ReleaseAtEnd release(log);
    auto server = ServerSocket::create(dispatcher, &log);
    server->listen(0);
    ASSERT_TRUE(log.waitFor(SocketEvent::CONNECTED, server.get()));
    server->accept();
    auto client = ClientSocket::create(dispatcher, &log);
    client->connect(u"127.0.0.1"_s, server->getPort());
    ASSERT_TRUE(log.waitFor(SocketEvent::CONNECTED, client.get()));
    // Walks the CONNECTED events in order until one belongs to neither the server nor the client.
    // That is the accepted socket, so three sockets are open when the shell starts.
    for (size_t from = 0;; ++from) { // the accepted end
        const auto event = log.waitFor(SocketEvent::CONNECTED, nullptr, from);
        ASSERT_TRUE(event);
        if (event->getSocket() != server && event->getSocket() != client)
            break;
    }

    Recorder recorder;
    {
        // The inner scope destroys the shell before the log and sockets are closed.
        ShellProcess shell(&recorder);
        // Listed by a child, so that the listing's own descriptors are not the shell's.
        shell.execute({u"find /proc/$$/fd -mindepth 1 -printf '%f %l\\n'"_s});
        ASSERT_TRUE(recorder.waitForStops(1));
    }
    Debugger::closeOutputStream();
    client->disconnect();
    server->disconnect();

    // Drops STARTED, the command echo and STOPPED, keeping only find's lines.
    const QStringList lines = recorder.events().mid(2, recorder.events().size() - 3);
    const QString all = lines.join(u'|');
    QStringList descriptors;
    for (const QString& line : lines) {
        // Each line reads "LINE <fd> <target>": word 1 is the number and word 2 the target.
        const QStringList words = line.split(u' ');
        const int fd = words.value(1).toInt();
        if (fd <= 2)
            EXPECT_TRUE(words.value(2).startsWith(u"pipe:"_s)) << all.toStdString();
        else
            descriptors.append(words.value(1));
    }
    // Sorted as strings to match the baseline.
    descriptors.sort();
    EXPECT_EQ(descriptors, outside) << all.toStdString();
    // The three pipes plus exactly the inherited baseline: no log file and no socket.
    EXPECT_EQ(lines.size(), 3 + outside.size()) << all.toStdString();
}

TEST(ShellProcessTest, AShellThatCannotStartIsReportedOnce)
{
    // With two descriptors left the first pipe can be made but not the
    // second. (Two, not none: the sanitizers' checks need a pipe of their own.)
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    // open returns the lowest free descriptors. If the two are adjacent, a soft limit of second+1
    // leaves exactly those two for the shell's setup.
    const int first = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int second = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::close(first);
    ::close(second);
    if (first < 0 || second != first + 1)
        GTEST_SKIP() << "no two adjacent free descriptors";
    rlimit tight = limit;
    tight.rlim_cur = static_cast<rlim_t>(second + 1);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);

    Recorder recorder;
    {
        ShellProcess shell(&recorder);
        // Only construction runs under the tight limit. The limit is restored before execute,
        // which still must not start a run.
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
        shell.execute({u"echo x"_s});
        EXPECT_FALSE(shell.isRunning());
        shell.close();
    }
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    // The failure is reported once, as a single line, with no STARTED or STOPPED.
    EXPECT_EQ(recorder.events(), QStringList({u"LINE Unable to initialize shell process."_s}));
}

TEST(ShellProcessTest, ReadersTraceTheirStartAndStop)
{
    // At DEBUG level the readers' trace lines are captured. A shell built and destroyed without a
    // run must start and stop two reader threads.
    Debugger::setDebugLevel(Debugger::DEBUG);
    kelvo_test::CapturedOutput output;
    {
        Recorder recorder;
        ShellProcess shell(&recorder);
    }
    Debugger::setDebugLevel(Debugger::SILENT);
    EXPECT_EQ(output.lines().count(u"StreamReader thread started."_s), 2);
    EXPECT_EQ(output.lines().count(u"StreamReader thread stopped."_s), 2);
}

TEST(ShellProcessTest, EventTextNamesItsParts)
{
    // A null source is printed as "[null]". A real source prints its own toString.
    EXPECT_EQ(ProcessEvent(ProcessEvent::STOPPED, u"2"_s, nullptr).toString(),
              u"ProcessEvent (id=STOPPED, data=[2], src=[null])"_s);
    Recorder recorder;
    ShellProcess shell(&recorder);
    EXPECT_EQ(ProcessEvent(ProcessEvent::LINE_READ, u"x"_s, &shell).toString(),
              u"ProcessEvent (id=LINE_READ, data=[x], src=["_s + shell.toString() + u"])"_s);
}

// The GUI thread closes or destroys the shell while a listener, on a reader
// thread, makes a blocking queued call to it: the wait for the reader serves
// that call instead of waiting for it for ever. A queued call served there
// may destroy the shell that is being closed: the close then touches
// nothing of it. Either way the shell has been waited for at the end.
TEST(ShellProcessTest, EndingItOnTheGuiThreadServesAListenersBlockingCall)
{
#ifdef __SANITIZE_THREAD__
    // Skipped under ThreadSanitizer.
    GTEST_SKIP() << "Qt's queued calls hand over through locks ThreadSanitizer cannot see";
#endif
    const kelvo_test::TestApplication application;
    enum class End { DESTROYED, CLOSED, CLOSED_AND_DESTROYED_MEANWHILE };
    const struct {
        const char* what;
        End end;
    } cases[] = {
        {"destroyed", End::DESTROYED},
        {"closed", End::CLOSED},
        {"closed, destroyed by a queued call meanwhile", End::CLOSED_AND_DESTROYED_MEANWHILE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Makes its blocking call into the GUI thread when the "ready" line arrives on a reader
        // thread.
        struct Caller
            : ProcessListener
            , GuiCall {
            void handleProcessEvent(const ProcessEvent& event) override
            {
                if (describe(event) == u"LINE ready"_s)
                    call();
            }
        } caller; // outlives the shell
        auto shell = std::make_unique<ShellProcess>(&caller);
        // Takes the text between the first and second '=' and drops its last character:
        // "ShellProcess (pid=4711)" gives "4711".
        const pid_t pid = shell->toString().section(u'=', 1).chopped(1).toInt();
        ASSERT_GT(pid, 0);
        // Queued before the run, so it is served only while close() waits for the reader and
        // processes the call, and destroys the shell mid-close.
        if (c.end == End::CLOSED_AND_DESTROYED_MEANWHILE)
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [&] { shell.reset(); }, Qt::QueuedConnection);
        shell->execute({u"echo ready"_s});
        Watchdog watchdog("ending a shell whose listener calls the GUI thread");
        // Waits until the listener's call has reached the GUI thread, so the end below meets it in
        // progress.
        caller.awaitEntered();
        if (c.end == End::DESTROYED)
            shell.reset();
        else
            shell->close();
        // The blocking call was served exactly once, by the wait inside the close or destruction.
        EXPECT_EQ(caller.served, 1);
        EXPECT_EQ(shell == nullptr, c.end != End::CLOSED);
        errno = 0;
        // -1 with ECHILD means the shell is no longer a child left to reap.
        EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1) << "the shell is left unreaped";
        EXPECT_EQ(errno, ECHILD);
    }
}

struct EndFromCallCase {
    const char* what;
    QStringList commands;
    QString when; // the event whose call ends the shell
    bool destroy; // or close it
};

class ShellEndFromCallTest : public ::testing::TestWithParam<EndFromCallCase> {};

// A listener closes or destroys the shell from its call, on the caller's
// thread or on a reader: the call returns, nothing touches the shell
// afterwards, and a reader thread ends. Closing on a reader whose stream the
// shell's job fills meanwhile: the reader lets go of its stream, so the
// shell it waits for does not wait for it in turn.
TEST_P(ShellEndFromCallTest, TheCallReturnsAndTheReaderEnds)
{
    const EndFromCallCase& param = GetParam();
    struct Ender : ProcessListener {
        std::unique_ptr<ShellProcess> shell;
        QString when;
        bool destroy = false;
        // exchange makes only the first matching event act, even if several threads deliver
        // events.
        std::atomic<bool> fired{false};
        std::promise<void> returned;
        std::future<void> threadEnded;
        // Captured on the test thread when ender is built, to tell a call on a reader thread from
        // one on the test thread.
        const std::thread::id caller = std::this_thread::get_id();

        void handleProcessEvent(const ProcessEvent& event) override
        {
            if (describe(event) != when || fired.exchange(true))
                return;
            if (std::this_thread::get_id() != caller)
                threadEnded = ThreadEnd::watchCurrent();
            if (destroy)
                shell.reset();
            else
                shell->close();
            // Reached only if the close or reset inside the call returned.
            returned.set_value();
        }
    } ender;
    ender.when = param.when;
    ender.destroy = param.destroy;
    ender.shell = std::make_unique<ShellProcess>(&ender);
    Watchdog watchdog(param.what);
    ender.shell->execute(param.commands);
    auto returned = ender.returned.get_future();
    returned.wait();
    if (ender.threadEnded.valid())
        ender.threadEnded.wait();
    // Destroying leaves the pointer null. Closing keeps the object, which is reset here after the
    // reader is done.
    EXPECT_EQ(ender.shell == nullptr, param.destroy);
    ender.shell.reset();
}

INSTANTIATE_TEST_SUITE_P(
    EndsFromCalls, ShellEndFromCallTest,
    ::testing::Values(
        EndFromCallCase{"destroyedAtTheStart", {u"echo never"_s}, u"STARTED"_s, true},
        EndFromCallCase{"destroyedByAnOutputLine", {u"echo out"_s}, u"LINE out"_s, true},
        EndFromCallCase{"destroyedByAnErrorLine", {u"echo err >&2"_s}, u"LINE err"_s, true},
        EndFromCallCase{"destroyedAtTheEnd", {u"echo last"_s}, u"STOPPED 0"_s, true},
        EndFromCallCase{"closedAmidMoreOutputThanThePipeHolds", {u"yes | head -n 200000"_s}, u"LINE y"_s, false},
        EndFromCallCase{"destroyedAmidMoreOutputThanThePipeHolds", {u"yes | head -n 200000"_s}, u"LINE y"_s, true}),
    [](const ::testing::TestParamInfo<EndFromCallCase>& info) { return std::string(info.param.what); });

} // namespace
