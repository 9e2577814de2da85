/*
 * Tests BitDefines: the power-of-two and hex tables, single-bit lookup, bit counting, and random
 * choice of a set or clear bit driven by ScriptedRandom. Counting covers 31 bits by default, so
 * the sign bit is never counted; widths of 0 or 32 give 0 or -1.
 */
#include "kelvo/util/BitDefines.h"

#include "support/ScriptedRandom.h"

#include <gtest/gtest.h>

using kelvo_test::ScriptedRandom;
using libs::kelvo::util::BitDefines;

namespace {

TEST(BitDefinesTest, Tables)
{
    EXPECT_EQ(BitDefines::BITS.size(), 31u);
    EXPECT_EQ(BitDefines::BITS[0], 1);
    EXPECT_EQ(BitDefines::BITS[30], 1073741824);
    EXPECT_EQ(BitDefines::HEX[9], QChar(u'9'));
    EXPECT_EQ(BitDefines::HEX[10], QChar(u'A'));
    EXPECT_EQ(BitDefines::HEX[15], QChar(u'F'));
}

TEST(BitDefinesTest, GetBit)
{
    EXPECT_EQ(BitDefines::getBit(1), 0);
    EXPECT_EQ(BitDefines::getBit(8), 3);
    EXPECT_EQ(BitDefines::getBit(1073741824), 30);
    // Anything but a single set bit among 0..30 gives -1: 3 and 6 each have two bits, 0 has none,
    // and INT32_MIN has only the sign bit.
    for (int32_t value : {3, 0, -1, INT32_MIN, 6})
        EXPECT_EQ(BitDefines::getBit(value), -1) << value;
}

TEST(BitDefinesTest, Counts)
{
    // Only the lowest 4 bits of 255 are counted; below, countZeroBits(255, 10) finds just bits 8
    // and 9 clear.
    EXPECT_EQ(BitDefines::countBits(255, 4), 4);
    EXPECT_EQ(BitDefines::countBits(-1), 31);
    EXPECT_EQ(BitDefines::countBits(INT32_MIN), 0);
    EXPECT_EQ(BitDefines::countZeroBits(0), 31);
    EXPECT_EQ(BitDefines::countZeroBits(255, 10), 2);
    EXPECT_EQ(BitDefines::countBits(255, 0), 0);
    EXPECT_EQ(BitDefines::countBits(255, 32), 0);
    EXPECT_EQ(BitDefines::countZeroBits(0, 32), 0);
}

TEST(BitDefinesTest, RandomBits)
{
    // Set bits 0, 2, 3 and 5: r picks the (int(r * 4) + 1)-th of them.
    ScriptedRandom random{0.0, 0.5, 0.99, 1.0};
    ScriptedRandom::Installed installed(random);
    const int32_t value = 0b101101;
    EXPECT_EQ(BitDefines::getRandomBit(value), 0);
    // A draw of 0.5 gives int(2)+1, the third set bit, which is bit 3.
    EXPECT_EQ(BitDefines::getRandomBit(value), 3);
    EXPECT_EQ(BitDefines::getRandomBit(value), 5);
    // A draw of 1.0 would ask for a fifth set bit, but only four exist, so the result stays on the
    // last one, bit 5.
    EXPECT_EQ(BitDefines::getRandomBit(value), 5);
    EXPECT_EQ(BitDefines::getRandomZeroBit(~value, 6), 0);

    EXPECT_EQ(BitDefines::getRandomBit(0), -1);
    EXPECT_EQ(BitDefines::getRandomBit(value, 0), -1);
    EXPECT_EQ(BitDefines::getRandomBit(value, 32), -1);
    EXPECT_EQ(BitDefines::getRandomZeroBit(-1), -1);
    EXPECT_EQ(BitDefines::getRandomBit(INT32_MIN), -1);
    // With one set bit, every draw lands on bit 3.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(BitDefines::getRandomBit(8), 3);

    // Among bits 0 to 2 only 0 and 2 are set: 0.75 picks the second.
    ScriptedRandom threeQuarters{0.75};
    ScriptedRandom::Installed again(threeQuarters);
    EXPECT_EQ(BitDefines::getRandomBit(value, 3), 2);
}

} // namespace
