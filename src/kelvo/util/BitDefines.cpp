/*
 * Bit helpers over the low n bits of an int32, where validWidth rejects widths outside 1 to 31 and
 * lowBits masks to that width. The zero-bit variants complement the value and reuse the set-bit
 * ones, so the same mask keeps the sign bit out of both.
 */
#include "kelvo/util/BitDefines.h"

#include "kelvo/util/Random.h"

#include <algorithm>
#include <bit>

namespace libs::kelvo::util {

namespace {

bool validWidth(int32_t n)
{
    return n >= 1 && n <= 31;
}

uint32_t lowBits(int32_t value, int32_t n)
{
    // n is at most 31, so the shift is defined; for example, n 3 gives the mask 0b111.
    return static_cast<uint32_t>(value) & ((uint32_t{1} << n) - 1);
}

} // namespace

int32_t BitDefines::getBit(int32_t value)
{
    // Rejecting values of zero or below keeps both zero and the sign bit out.
    if (value <= 0 || !std::has_single_bit(static_cast<uint32_t>(value)))
        return -1;
    return std::countr_zero(static_cast<uint32_t>(value));
}

int32_t BitDefines::countBits(int32_t value, int32_t n)
{
    return validWidth(n) ? std::popcount(lowBits(value, n)) : 0;
}

int32_t BitDefines::countZeroBits(int32_t value, int32_t n)
{
    // For example, value 0b101 with n 3 complements to low bits 0b010, so the count is 1.
    return countBits(~value, n);
}

int32_t BitDefines::getRandomBit(int32_t value, int32_t n)
{
    const int32_t count = countBits(value, n);
    if (count == 0)
        return -1;
    // The bound guards against a source that returns 1.0.
    const int32_t wanted = std::min(count, static_cast<int32_t>(Random::uniform() * count) + 1);
    uint32_t bits = lowBits(value, n);
    for (int32_t seen = 1; seen < wanted; ++seen)
        bits &= bits - 1; // drop the lowest set bit
    return std::countr_zero(bits);
}

int32_t BitDefines::getRandomZeroBit(int32_t value, int32_t n)
{
    return getRandomBit(~value, n);
}

} // namespace libs::kelvo::util
