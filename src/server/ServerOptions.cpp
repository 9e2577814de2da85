/*
 * Turns the server's command-line words into a ServerOptions value in one pass. An option that
 * takes a value reads the word after it. A numeric value outside its range falls back to the
 * default, and an unreadable "-bsize" adds an error line. A value word is still examined as a word
 * of its own on the next turn.
 */
#include "server/ServerOptions.h"

#include "kelvo/util/Debugger.h"
#include "kelvo/util/Decimal.h"

namespace tarvik::server {

using libs::kelvo::util::Debugger;
using libs::kelvo::util::Decimal;

namespace {

// A decimal value within [low, high], or `fallback` (also for a value that is
// not a decimal integer at all).
int32_t ranged(const QString& word, int32_t low, int32_t high, int32_t fallback)
{
    const std::optional<int32_t> value = Decimal::parseInt(word);
    // For example, "-max 70000" or "-max abc" both leave max at 256.
    return value && *value >= low && *value <= high ? *value : fallback;
}

} // namespace

ServerOptions ServerOptions::parse(const QStringList& words)
{
    ServerOptions options;
    for (qsizetype i = 0; i < words.size(); ++i) {
        const QString& word = words[i];
        // An option that is the last word has no value, so its field keeps whatever it already
        // holds.
        const bool hasValue = i + 1 < words.size();
        const QString value = hasValue ? words[i + 1] : QString();

        if (word == u"-max") {
            if (hasValue)
                options.max = ranged(value, 1, 64000, DEFAULT_MAX);
        } else if (word == u"-port") {
            if (hasValue)
                options.port = ranged(value, 0, 65535, DEFAULT_PORT);
        } else if (word == u"-level") {
            if (hasValue)
                options.level = ranged(value, 1, 20, DEFAULT_LEVEL);
        } else if (word == u"-bsize") {
            if (!hasValue)
                continue;
            // Kilobytes followed by one unit character, which is dropped.
            const std::optional<int32_t> kilobytes = value.isEmpty() ? std::nullopt
                                                                     : Decimal::parseInt(QStringView(value).chopped(1));
            if (!kilobytes) {
                options.errors.append(BSIZE_INVALID);
                continue;
            }
            // Computed in 64 bits so a large kilobyte count cannot overflow. A count outside 1 to
            // 1024 (for example, "2048k" giving 2097152 bytes) is dropped without an error line.
            const int64_t bytes = int64_t{*kilobytes} * 1024;
            if (bytes >= 1024 && bytes <= 1048576)
                options.blockSize = static_cast<int32_t>(bytes);
        } else if (word == u"-debug") {
            options.debugLevel = Debugger::DEBUG;
        } else if (word == u"-flood") {
            options.debugLevel = Debugger::FLOOD;
        } else if (word == u"-sucker") {
            options.sucker = true;
        } else if (word == u"-killem") {
            options.killem = true;
        }
    }
    return options;
}

} // namespace tarvik::server
