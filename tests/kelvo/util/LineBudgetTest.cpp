#include "kelvo/util/LineBudget.h"

#include "support/CapturedOutput.h"
#include "support/ManualClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using kelvo_test::CapturedOutput;
using kelvo_test::ManualClock;
using libs::kelvo::util::Debugger;
using libs::kelvo::util::LineBudget;

namespace {

class LineBudgetTest : public testing::Test {
protected:
    void SetUp() override { Debugger::setDebugLevel(Debugger::ERROR); }
    void TearDown() override { Debugger::setDebugLevel(Debugger::SILENT); }

    ManualClock clock_;
    ManualClock::Installed installed_{clock_};
    CapturedOutput output_;
    LineBudget budget_{3, QStringLiteral("%1 more left out")};
};

TEST_F(LineBudgetTest, AFloodWritesAFewLinesASecondAndThenHowManyWereLeftOut)
{
    int made = 0;
    const auto line = [&] { return QStringLiteral("line %1").arg(++made); };
    for (int i = 0; i < 10; ++i)
        budget_.println(line, Debugger::ERROR);
    clock_.advance(999);
    budget_.println(line, Debugger::ERROR); // still the same second
    EXPECT_EQ(output_.lines(), QStringList({"line 1", "line 2", "line 3"}));
    EXPECT_EQ(made, 3); // a line left out is not even made

    clock_.advance(1);
    budget_.println(line, Debugger::ERROR);
    budget_.println(line, Debugger::ERROR);
    EXPECT_EQ(output_.lines(), QStringList({"line 1", "line 2", "line 3", "8 more left out", "line 4", "line 5"}));

    // A quiet second: the next line goes with nothing left out before it.
    clock_.advance(5000);
    budget_.println(line, Debugger::ERROR);
    EXPECT_EQ(output_.lines().last(), QStringLiteral("line 6"));
    EXPECT_EQ(output_.lines().size(), 7);
}

// Lines that the threshold does not show spend nothing; and a clock that
// went back starts a new second rather than holding every line back.
TEST_F(LineBudgetTest, HiddenLinesSpendNothingAndAClockGoingBackStartsAfresh)
{
    const auto line = [] { return QStringLiteral("shown"); };
    for (int i = 0; i < 10; ++i)
        budget_.println(line, Debugger::DEBUG);
    Debugger::setDebugLevel(Debugger::SILENT);
    for (int i = 0; i < 10; ++i)
        budget_.println(line, Debugger::ERROR);
    Debugger::setDebugLevel(Debugger::ERROR);
    for (int i = 0; i < 4; ++i)
        budget_.println(line, Debugger::ERROR);
    EXPECT_EQ(output_.lines(), QStringList({"shown", "shown", "shown"}));

    clock_.advance(-10000);
    budget_.println(line, Debugger::ERROR);
    EXPECT_EQ(output_.lines(), QStringList({"shown", "shown", "shown", "1 more left out", "shown"}));
}

// Threads at once share the one budget: no more lines go than it allows,
// and every line is either written or counted.
TEST_F(LineBudgetTest, ThreadsAtOnceShareTheBudget)
{
    constexpr int THREADS = 8;
    constexpr int EACH = 200;
    std::atomic<int> made{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < EACH; ++i)
                budget_.println([&] { return QStringLiteral("line %1").arg(++made); }, Debugger::ERROR);
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(made.load(), 3);
    EXPECT_EQ(output_.lines().size(), 3);
    clock_.advance(1000);
    budget_.println([] { return QStringLiteral("after"); }, Debugger::ERROR);
    EXPECT_EQ(output_.lines().mid(3),
              QStringList({QStringLiteral("%1 more left out").arg(THREADS * EACH - 3), "after"}));
}

} // namespace
