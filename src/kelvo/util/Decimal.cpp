#include "kelvo/util/Decimal.h"

namespace libs::kelvo::util {

std::optional<int32_t> Decimal::parseInt(QStringView text)
{
    qsizetype i = 0;
    bool negative = false;
    if (!text.isEmpty() && (text[0] == u'+' || text[0] == u'-')) {
        negative = text[0] == u'-';
        i = 1;
    }
    if (i == text.size())
        return std::nullopt;
    // Accumulate as a negative number so that -2147483648 fits.
    constexpr int64_t limit = int64_t{INT32_MAX} + 1;
    int64_t value = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c - u'0');
        if (value > limit)
            return std::nullopt;
    }
    if (!negative && value == limit)
        return std::nullopt;
    return static_cast<int32_t>(negative ? -value : value);
}

} // namespace libs::kelvo::util
