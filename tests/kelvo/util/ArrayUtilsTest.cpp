/*
 * Tests the ArrayUtils helpers: index arrays in order or shuffled, in-place shuffling, and
 * conversion between int arrays and separator-joined text. The shuffle tests install a
 * ScriptedRandom so every draw is fixed, then check both the resulting order and how many values
 * were drawn. Lengths of zero or below give nullopt rather than an empty array.
 */
#include "kelvo/util/ArrayUtils.h"

#include "support/ScriptedRandom.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

using kelvo_test::ScriptedRandom;
using libs::kelvo::util::ArrayUtils;
using namespace Qt::StringLiterals;

namespace {

using Ints = std::vector<int32_t>;

TEST(ArrayUtilsTest, Sequences)
{
    EXPECT_EQ(ArrayUtils::getSequentialArray(4), (Ints{0, 1, 2, 3}));
    EXPECT_EQ(ArrayUtils::getSequentialArray(0), std::nullopt);
    EXPECT_EQ(ArrayUtils::getSequentialArray(-1), std::nullopt);
    EXPECT_EQ(ArrayUtils::getRandomizedArray(0), std::nullopt);

    auto shuffled = ArrayUtils::getRandomizedArray(100);
    ASSERT_TRUE(shuffled);
    // Once sorted, the shuffled array must equal 0..99, so the shuffle only reorders and neither
    // drops nor repeats an index.
    std::sort(shuffled->begin(), shuffled->end());
    EXPECT_EQ(shuffled, ArrayUtils::getSequentialArray(100));
}

TEST(ArrayUtilsTest, RandomizeSwapsEachPositionWithARandomLaterOne)
{
    // i=0: j=2; i=1: j=1; i=2: j=3; i=3: j=3.
    ScriptedRandom random{0.5, 0.0, 0.99, 0.0};
    ScriptedRandom::Installed installed(random);
    Ints array{0, 1, 2, 3};
    ArrayUtils::randomize(array);
    // Tracing the scripted swaps from {0,1,2,3}: swapping 0 and 2 gives {2,1,0,3}, index 1 stays,
    // and swapping 2 and 3 gives {2,1,3,0}.
    EXPECT_EQ(array, (Ints{2, 1, 3, 0}));
    // One draw per position, including the last position, which can only swap with itself.
    EXPECT_EQ(random.drawn(), 4u);

    Ints single{7};
    ArrayUtils::randomize(single);
    ArrayUtils::randomize({});
    EXPECT_EQ(single, Ints{7});
    // The count is still 4, so one-element and empty arrays draw nothing.
    EXPECT_EQ(random.drawn(), 4u);

    // A source returning the top of its range stays within the array.
    ScriptedRandom top{1.0};
    ScriptedRandom::Installed topInstalled(top);
    Ints three{0, 1, 2};
    ArrayUtils::randomize(three);
    // Matches every position swapping with index 2, the last one: {0,1,2} becomes {2,1,0} and then
    // {2,0,1}.
    EXPECT_EQ(three, (Ints{2, 0, 1}));
}

TEST(ArrayUtilsTest, RandomizeObjectsFollowsARandomizedIndexArray)
{
    ScriptedRandom random{0.5, 0.0, 0.99, 0.0};
    ScriptedRandom::Installed installed(random);
    std::vector<std::unique_ptr<int>> list;
    for (int i = 0; i < 4; ++i)
        list.push_back(std::make_unique<int>(i * 10));
    ArrayUtils::randomizeObjects(list);
    ASSERT_EQ(list.size(), 4u);
    // The same script gives the index order {2,1,3,0}, so the values come out as 20,10,30,0;
    // unique_ptr elements show that move-only items are handled.
    EXPECT_EQ((Ints{*list[0], *list[1], *list[2], *list[3]}), (Ints{20, 10, 30, 0}));
    std::vector<int> empty;
    ArrayUtils::randomizeObjects(empty);
    EXPECT_TRUE(empty.empty());
}

TEST(ArrayUtilsTest, ArrayToString)
{
    EXPECT_EQ(ArrayUtils::arrayToString(Ints{1, 2, 3}, u','), u"1,2,3"_s);
    EXPECT_EQ(ArrayUtils::arrayToString(Ints{-4}, u','), u"-4"_s);
    EXPECT_EQ(ArrayUtils::arrayToString(Ints{}, u','), std::nullopt);
}

TEST(ArrayUtilsTest, StringToArray)
{
    // Marks an entry that failed to parse; it keeps its slot in the result.
    constexpr int32_t BAD = INT32_MIN;
    // The cases show that trailing empty fields are dropped while leading and inner ones become
    // BAD, that all-empty ",,," gives nullopt but "" gives {BAD}, that "+8" parses while "9 " with
    // a trailing space does not, and that 2147483648 overflows to BAD.
    const struct {
        std::optional<QString> text;
        QChar separator;
        std::optional<Ints> expected;
    } cases[] = {
        {u"1,2,a,,4"_s, u',', Ints{1, 2, BAD, BAD, 4}},
        {u"1,2,,"_s, u',', Ints{1, 2}},
        {u",1"_s, u',', Ints{BAD, 1}},
        {u""_s, u',', Ints{BAD}},
        {u",,,"_s, u',', std::nullopt},
        {std::nullopt, u',', std::nullopt},
        {u"1.2.3"_s, u'.', Ints{1, 2, 3}},
        {u"-7|+8|9 "_s, u'|', Ints{-7, 8, BAD}},
        {u"2147483647,2147483648,-2147483648"_s, u',', Ints{INT32_MAX, BAD, INT32_MIN}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ArrayUtils::stringToArray(c.text, c.separator), c.expected)
            << c.text.value_or(u"(none)"_s).toStdString();
}

} // namespace
