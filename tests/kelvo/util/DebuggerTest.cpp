/*
 * Tests Debugger's process-wide state: the level threshold, the base path and the output target.
 * The print calls are checked through CapturedOutput or through the files they write. The fixture
 * resets the level and base path after each test, because that static state would otherwise carry
 * into the next test. The threaded tests swap the output file during writing and run concurrent
 * writers, checking for leaked descriptors, lost lines and split lines.
 */
#include "kelvo/util/Debugger.h"

#include "support/CapturedOutput.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using kelvo_test::CapturedOutput;
using libs::kelvo::util::Debugger;

namespace {

class DebuggerTest : public testing::Test {
protected:
    // Resets the static state so that one test's level or path cannot affect the next test.
    void TearDown() override
    {
        Debugger::setDebugLevel(Debugger::SILENT);
        Debugger::setBasePath(std::nullopt);
    }
};

// Gives println an object with toString(); the returned text is what gets written.
struct Text {
    QString value;
    QString toString() const { return value; }
};

TEST_F(DebuggerTest, LeveledFormsFollowTheThreshold)
{
    struct Case {
        int threshold;
        int level;
        bool written;
    };
    // Each row agrees with this rule: write when the threshold is not SILENT and the level is at
    // least the threshold. So level 0 is dropped even at FLOOD, and level 4 is written at ERROR
    // but not at SILENT.
    const Case cases[] = {
        {Debugger::SILENT, Debugger::FLOOD, false},
        {Debugger::SILENT, Debugger::ERROR, false},
        {Debugger::SILENT, 4, false},
        {Debugger::FLOOD, Debugger::FLOOD, true},
        {Debugger::FLOOD, Debugger::DEBUG, true},
        {Debugger::FLOOD, Debugger::ERROR, true},
        {Debugger::FLOOD, 0, false},
        {Debugger::DEBUG, Debugger::FLOOD, false},
        {Debugger::DEBUG, Debugger::DEBUG, true},
        {Debugger::DEBUG, Debugger::ERROR, true},
        {Debugger::ERROR, Debugger::FLOOD, false},
        {Debugger::ERROR, Debugger::DEBUG, false},
        {Debugger::ERROR, Debugger::ERROR, true},
        {Debugger::ERROR, 4, true},
    };
    for (const Case& c : cases) {
        CapturedOutput output;
        Debugger::setDebugLevel(c.threshold);
        Debugger::println(QStringLiteral("line"), c.level);
        Debugger::print(QStringLiteral("part"), c.level);
        // println adds a newline and print does not, which is why the combined text is
        // "line\npart".
        EXPECT_EQ(output.text(), c.written ? QStringLiteral("line\npart") : QString())
            << "threshold " << c.threshold << ", level " << c.level;
    }
}

TEST_F(DebuggerTest, LevelLessFormsWriteOnlyAtError)
{
    for (int threshold : {Debugger::SILENT, Debugger::FLOOD, Debugger::DEBUG, Debugger::ERROR}) {
        CapturedOutput output;
        Debugger::setDebugLevel(threshold);
        Debugger::println(QStringLiteral("plain"));
        // Without a level argument, println writes only at the ERROR threshold, not at the more
        // verbose FLOOD or DEBUG.
        EXPECT_EQ(output.text(), threshold == Debugger::ERROR ? QStringLiteral("plain\n") : QString())
            << "threshold " << threshold;
    }
}

TEST_F(DebuggerTest, NoneIsWrittenAsNullAndObjectsByTheirText)
{
    CapturedOutput output;
    Debugger::setDebugLevel(Debugger::ERROR);
    Debugger::println(std::optional<QString>(), Debugger::ERROR);
    Debugger::println(Text{QStringLiteral("object")}, Debugger::ERROR);
    Debugger::printStackTrace(std::runtime_error("broken"), Debugger::ERROR);
    // An empty optional prints as "null", and an exception prints as its type name followed by its
    // message.
    EXPECT_EQ(output.lines(), (QStringList{"null", "object", "std::runtime_error: broken"}));
}

TEST_F(DebuggerTest, OutOfRangeThresholdsAreIgnored)
{
    Debugger::setDebugLevel(Debugger::DEBUG);
    Debugger::setDebugLevel(4);
    Debugger::setDebugLevel(-1);
    // Both 4 and -1 are rejected, so the earlier DEBUG threshold survives.
    EXPECT_EQ(Debugger::getDebugLevel(), Debugger::DEBUG);
}

TEST_F(DebuggerTest, BasePathGetsOneTrailingSlash)
{
    struct Case {
        std::optional<QString> base;
        QString stored;
    };
    // nullopt and "" are both stored as empty. A slash is appended only when the path is non-empty
    // and lacks one, and getFullPath prefixes the stored value.
    const Case cases[] = {
        {std::nullopt, ""},          {QString(""), ""},   {QString("data"), "data/"},
        {QString("data/"), "data/"}, {QString("/"), "/"},
    };
    for (const Case& c : cases) {
        Debugger::setBasePath(c.base);
        EXPECT_EQ(Debugger::getBasePath(), c.stored);
        EXPECT_EQ(Debugger::getFullPath(QStringLiteral("a.xml")), c.stored + "a.xml");
    }
}

TEST_F(DebuggerTest, UnopenableOutputFileLeavesStandardOutput)
{
    Debugger::setOutputStream(QStringLiteral("/nonexistent-directory/x/out.txt"));
    // When the file cannot be opened, the target stays standard output.
    EXPECT_EQ(Debugger::getOutputStream(), stdout);
}

int openDescriptors()
{
    // Counts this process's open descriptors through /proc, so this relies on a Linux-style
    // procfs.
    return static_cast<int>(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size());
}

// Threads change the output file while another writes: every handle is
// closed again and every line lands in one of the files.
TEST_F(DebuggerTest, OutputFileChangedFromManyThreadsLeaksNoHandleAndLosesNoLine)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    Debugger::setDebugLevel(Debugger::DEBUG);
    // Taken before the first file is opened, so every handle opened later must be closed again for
    // the count to match.
    const int before = openDescriptors();
    constexpr int changers = 3;
    constexpr int changes = 300;
    Debugger::setOutputStream(dir.filePath(QStringLiteral("first.txt")));
    std::atomic<int> changing{changers};
    // Only the writer thread touches this counter, and it is read after join, so a plain int is
    // enough.
    int written = 0;
    std::thread writer([&] {
        while (changing.load() > 0) {
            Debugger::println(QStringLiteral("line"), Debugger::DEBUG);
            ++written;
        }
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < changers; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < changes; ++i)
                Debugger::setOutputStream(dir.filePath(QStringLiteral("out-%1-%2.txt").arg(t).arg(i)));
            changing.fetch_sub(1);
        });
    }
    for (auto& thread : threads)
        thread.join();
    writer.join();
    // Closes the last file, so the descriptor count can return to its starting value.
    Debugger::closeOutputStream();

    EXPECT_EQ(openDescriptors(), before);
    int found = 0;
    for (const QString& name : QDir(dir.path()).entryList(QDir::Files)) {
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // Adding up the newlines across all files must equal the lines written, so no line was
        // lost while the target changed.
        found += static_cast<int>(file.readAll().count('\n'));
    }
    EXPECT_EQ(found, written);
}

TEST_F(DebuggerTest, ConcurrentWritersNeverSplitALine)
{
    CapturedOutput output;
    Debugger::setDebugLevel(Debugger::FLOOD);
    constexpr int threads = 8;
    constexpr int perThread = 500;
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t) {
        writers.emplace_back([t] {
            // Each thread writes 200 copies of its own letter, so any line that mixes letters
            // shows two writes interleaving.
            const QString line = QString(200, QChar(u'a' + t));
            for (int i = 0; i < perThread; ++i)
                Debugger::println(line, Debugger::DEBUG);
        });
    }
    for (auto& writer : writers)
        writer.join();

    const QStringList lines = output.lines();
    // 8 threads × 500 lines gives 4000, so no line was lost or merged.
    ASSERT_EQ(lines.size(), threads * perThread);
    for (const QString& line : lines) {
        ASSERT_EQ(line.size(), 200);
        ASSERT_EQ(line.count(line[0]), 200) << "mixed line: " << line.toStdString();
    }
}

} // namespace
