#pragma once

#include <QChar>

#include <array>
#include <cstdint>

namespace libs::kelvo::util {

// Bit tables and bit operations on the 31 value bits of a 32-bit integer;
// the sign bit is never counted or chosen. Random choices come from Random.
// Any thread.
class BitDefines {
public:
    BitDefines() = delete;

    // BITS[i] is 2 to the power i.
    static constexpr std::array<int32_t, 31> BITS = [] {
        std::array<int32_t, 31> bits{};
        for (int i = 0; i < 31; ++i)
            bits[static_cast<size_t>(i)] = int32_t{1} << i;
        return bits;
    }();
    // The hexadecimal digits in value order, upper-case letters.
    static constexpr std::array<QChar, 16> HEX = {u'0', u'1', u'2', u'3', u'4', u'5', u'6', u'7',
                                                  u'8', u'9', u'A', u'B', u'C', u'D', u'E', u'F'};

    // k when the value is BITS[k], else -1.
    static int32_t getBit(int32_t value);
    // Set (or clear) bits among bits 0 to n - 1; 0 when n is outside 1 to 31.
    static int32_t countBits(int32_t value, int32_t n = 31);
    static int32_t countZeroBits(int32_t value, int32_t n = 31);
    // The index of a set (or clear) bit among bits 0 to n - 1, each equally
    // likely; -1 when there is none or n is outside 1 to 31.
    static int32_t getRandomBit(int32_t value, int32_t n = 31);
    static int32_t getRandomZeroBit(int32_t value, int32_t n = 31);
};

} // namespace libs::kelvo::util
