#pragma once

#include <QStringView>

#include <cstdint>
#include <optional>

namespace libs::kelvo::util {

// Strict decimal number grammars. Unlike QString::toInt these take no blanks,
// no base prefixes and nothing around the number.
class Decimal {
public:
    Decimal() = delete;

    // An optional "+" or "-" followed by one or more ASCII digits, within the
    // 32-bit signed range.
    static std::optional<int32_t> parseInt(QStringView text);
    // The same grammar within the 64-bit signed range.
    static std::optional<int64_t> parseLong(QStringView text);
};

} // namespace libs::kelvo::util
