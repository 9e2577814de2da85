#pragma once

#include <QChar>
#include <QString>

#include <cstdint>
#include <optional>

namespace libs::kelvo::util {

// Time-based unique identifiers such as 20140112T153000M001: the local date,
// "T", the local time to the second, "M" and a count of the identifiers made
// before it within the same second. At most 1000 are made per second; the
// call that would make one more waits for the next second.
class Identifier {
public:
    static constexpr QChar TIME_OF_DAY_SEPARATOR = u'T';
    static constexpr QChar MILLISECOND_SEPARATOR = u'M';

    Identifier() = default;

    // any thread. Serialised by one lock, which is held through the wait at
    // the per-second limit. Never returns the same identifier twice in one
    // process unless the local clock is set back.
    static QString createUniqueID();
    // any thread. Never waits: none when this second's identifiers are
    // spent. The same lock as createUniqueID.
    static std::optional<QString> tryCreateUniqueID();
    // any thread: whether tryCreateUniqueID would give one now.
    static bool canCreateUniqueID();
    // any thread. Never waits: when this second's identifiers are spent,
    // takes the first one of the next second, which the later calls then
    // count on from.
    static QString createUniqueIDAhead();

    // any thread. The decimal text of value, with "0" put in front of it
    // (in front of a "-" too) until it is at least `width` characters long.
    static QString formatValue(int32_t value, int32_t width);

    // any thread. Version numbers count tenths from "1.0": 16 is "2.6".
    static QString formatVersion(int32_t version);
    // any thread. None for a text that is not "major.minor" with two decimal
    // integers, or whose number leaves the 32-bit range.
    static std::optional<int32_t> parseVersion(const QString& text);
};

} // namespace libs::kelvo::util
