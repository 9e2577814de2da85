/*
 * Parses strict signed decimal text: parseLong gathers digits with overflow checks, and parseInt
 * reuses it and refuses results outside the 32-bit range.
 */
#include "kelvo/util/Decimal.h"

#include <limits>

namespace libs::kelvo::util {

std::optional<int64_t> Decimal::parseLong(QStringView text)
{
    qsizetype i = 0;
    bool negative = false;
    if (!text.isEmpty() && (text[0] == u'+' || text[0] == u'-')) {
        negative = text[0] == u'-';
        i = 1;
    }
    // Empty text or a lone sign has no digits.
    if (i == text.size())
        return std::nullopt;
    // Accumulate as a negative number so that the smallest value fits.
    int64_t value = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const int digit = c - u'0';
        // Refuses before overflowing: after -922337203685477580, digit 8 reaches the minimum
        // exactly, while digit 9 fails this test.
        if (value < (std::numeric_limits<int64_t>::min() + digit) / 10)
            return std::nullopt;
        value = value * 10 - digit;
    }
    if (negative)
        return value;
    // The minimum has no positive counterpart, so "9223372036854775808" is refused.
    if (value == std::numeric_limits<int64_t>::min())
        return std::nullopt;
    return -value;
}

std::optional<int32_t> Decimal::parseInt(QStringView text)
{
    const std::optional<int64_t> value = parseLong(text);
    if (!value || *value < std::numeric_limits<int32_t>::min() || *value > std::numeric_limits<int32_t>::max())
        return std::nullopt;
    return static_cast<int32_t>(*value);
}

} // namespace libs::kelvo::util
