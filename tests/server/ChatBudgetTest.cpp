/*
 * Checks ChatBudget's verdicts by feeding one fresh budget a scripted run of lines, each with a
 * time in milliseconds and a length, and comparing every verdict with the expected one. The cases
 * set a longest relayed line of 1000 characters and caps of five lines and 4000 characters within
 * the last second. They also check that refused lines spend nothing.
 */
#include "server/ChatBudget.h"

#include <gtest/gtest.h>

using tarvik::server::ChatBudget;
using Verdict = ChatBudget::Verdict;

namespace {

// One call to take: when it happens, how long the line is, and the verdict it must get.
struct Line {
    int64_t at; // ms
    qsizetype length;
    Verdict expected;
};

// A named scenario. The name becomes the test's suffix, so it must be a unique identifier.
struct BudgetCase {
    const char* name;
    std::vector<Line> lines;
};

class ChatBudgetTest : public testing::TestWithParam<BudgetCase> {};

TEST_P(ChatBudgetTest, RelaysWhatFitsTheLastSecond)
{
    // A new budget per case, so no case's lines leak into the next case's window.
    ChatBudget budget;
    int i = 0;
    // Lines are replayed in order with never-decreasing times, and each failure names the index of
    // the line that got the wrong verdict.
    for (const Line& line : GetParam().lines)
        EXPECT_EQ(budget.take(line.length, line.at), line.expected) << "line " << i++;
}

// Worked window: in FourThousandCharactersPerSecond the lines at 0 to 30 hold 4000 characters, so
// one more at 40 is refused. At 1000 the line from 0 has left, leaving 3000 + 1000, which is
// relayed.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChatBudgetTest,
    testing::Values(
        BudgetCase{"LongestLineAndOneMore",
                   {{0, 1000, Verdict::RELAYED}, {0, 1001, Verdict::TOO_LONG}, {5000, 900000, Verdict::TOO_LONG}}},
        BudgetCase{"FiveLinesPerSecond",
                   {{0, 1, Verdict::RELAYED},
                    {100, 1, Verdict::RELAYED},
                    {200, 1, Verdict::RELAYED},
                    {300, 1, Verdict::RELAYED},
                    {400, 1, Verdict::RELAYED},
                    {999, 1, Verdict::TOO_FAST},
                    // The first line has left the window; the refused one never counted.
                    {1000, 1, Verdict::RELAYED},
                    {1001, 1, Verdict::TOO_FAST},
                    {1100, 1, Verdict::RELAYED}}},
        BudgetCase{"FourThousandCharactersPerSecond",
                   {{0, 1000, Verdict::RELAYED},
                    {10, 1000, Verdict::RELAYED},
                    {20, 1000, Verdict::RELAYED},
                    {30, 1000, Verdict::RELAYED},
                    {40, 1, Verdict::TOO_FAST},
                    {1000, 1000, Verdict::RELAYED},
                    {1005, 1, Verdict::TOO_FAST},
                    {1010, 1000, Verdict::RELAYED}}},
        BudgetCase{"TooLongLinesDoNotCount",
                   {{0, 5000, Verdict::TOO_LONG},
                    {0, 5000, Verdict::TOO_LONG},
                    {0, 1000, Verdict::RELAYED},
                    {0, 1000, Verdict::RELAYED},
                    {0, 1000, Verdict::RELAYED},
                    {0, 1000, Verdict::RELAYED}}}),
    [](const testing::TestParamInfo<BudgetCase>& info) { return std::string(info.param.name); });

} // namespace
