/*
 * Checks ServerOptions::parse against a table of command lines. Each case is split into words and
 * parsed, and every parsed field is compared with the case, whose unnamed fields keep the defaults
 * in Case. Those defaults are therefore what parse must give when an option is absent or its value
 * is refused.
 */
#include "server/ServerOptions.h"

#include "kelvo/util/Debugger.h"

#include <gtest/gtest.h>

using libs::kelvo::util::Debugger;
using tarvik::server::ServerOptions;

namespace {

// Splitting on single spaces and skipping empty parts turns "" into an empty list and keeps
// doubled spaces from making empty words.
QStringList words(const char* line)
{
    return QString::fromUtf8(line).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// Each default is the value parse must leave when the line does not set that field. For example,
// "-max 0" and "-max 64001" both expect 256, so the accepted range that the table shows runs from
// 1 to 64000.
struct Case {
    const char* line;
    int32_t max = 256;
    int32_t port = 45678;
    int32_t level = 1;
    std::optional<int32_t> blockSize = std::nullopt;
    std::optional<int32_t> debugLevel = std::nullopt;
    int bsizeErrors = 0;
    bool sucker = false;
    bool killem = false;
};

TEST(ServerOptionsTest, OptionTable)
{
    // A later option replaces an earlier one ("-max 12 -max 13" gives 13). A refused -bsize keeps
    // the earlier accepted one ("-bsize 64k -bsize 2048k" gives 65536). A value word that is
    // itself an option is read as that option ("-bsize -debug").
    const Case cases[] = {
        {.line = ""},
        {.line = "-max 1", .max = 1},
        {.line = "-max 64000", .max = 64000},
        {.line = "-max 0"},
        {.line = "-max 64001"},
        {.line = "-max 12 -max 13", .max = 13},
        {.line = "-port 0", .port = 0},
        {.line = "-port 65535", .port = 65535},
        {.line = "-port 65536"},
        {.line = "-port -1"},
        {.line = "-port"}, // last word: ignored
        {.line = "-max 5 -port", .max = 5},
        {.line = "-port +80", .port = 80},
        {.line = "-port 0x50"}, // not decimal: default
        {.line = "-port 99999999999"},
        {.line = "-port abc"},
        {.line = "-level 20", .level = 20},
        {.line = "-level 21"},
        {.line = "-level 0"},
        {.line = "-bsize 64k", .blockSize = 65536},
        {.line = "-bsize 4k", .blockSize = 4096},
        {.line = "-bsize 64", .blockSize = 6144},
        {.line = "-bsize 1k", .blockSize = 1024},
        {.line = "-bsize 1m", .blockSize = 1024}, // the unit is dropped, whatever it is
        {.line = "-bsize 1024k", .blockSize = 1048576},
        {.line = "-bsize 2048k"}, // out of range: silently ignored
        {.line = "-bsize 0k"},
        {.line = "-bsize 64k -bsize 2048k", .blockSize = 65536},
        {.line = "-bsize k", .bsizeErrors = 1},
        {.line = "-bsize xk", .bsizeErrors = 1},
        {.line = "-bsize -debug", .debugLevel = Debugger::DEBUG, .bsizeErrors = 1},
        {.line = "-bsize"},
        {.line = "-debug", .debugLevel = Debugger::DEBUG},
        {.line = "-flood", .debugLevel = Debugger::FLOOD},
        {.line = "-flood -debug", .debugLevel = Debugger::DEBUG},
        {.line = "-debug -flood", .debugLevel = Debugger::FLOOD},
        {.line = "-admin root"},
        {.line = "-admin -debug", .debugLevel = Debugger::DEBUG},
        {.line = "-admin"},
        {.line = "-sucker -killem", .sucker = true, .killem = true},
        {.line = "-DEBUG -Max 3 max"},       // words are compared whole and exactly
        {.line = "-max -port 7", .port = 7}, // "-port" is not a number for -max, then an option
    };
    for (const Case& c : cases) {
        // All cases share one test, so the trace names the line behind any failed expectation.
        SCOPED_TRACE(c.line);
        const ServerOptions options = ServerOptions::parse(words(c.line));
        EXPECT_EQ(options.max, c.max);
        EXPECT_EQ(options.port, c.port);
        EXPECT_EQ(options.level, c.level);
        EXPECT_EQ(options.blockSize, c.blockSize);
        EXPECT_EQ(options.debugLevel, c.debugLevel);
        EXPECT_EQ(options.sucker, c.sucker);
        EXPECT_EQ(options.killem, c.killem);
        // Only -bsize adds errors in these cases. A case expecting none fails on any error, and
        // every error must carry the same text.
        EXPECT_EQ(options.errors.size(), c.bsizeErrors);
        for (const QString& error : options.errors)
            EXPECT_EQ(error, "Argument following -bsize is not valid.");
    }
}

} // namespace
