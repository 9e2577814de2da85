/*
 * Checks that Decimal::parseInt and parseLong accept only an optional sign followed by ASCII
 * digits that fill the whole text, and give nullopt for anything else. Each table row pairs UTF-16
 * text with the expected optional, and a failure prints that text.
 */
#include "kelvo/util/Decimal.h"

#include <QString>

#include <gtest/gtest.h>

using libs::kelvo::util::Decimal;

namespace {

// The negative range is one wider than the positive one: "-2147483648" parses but "2147483648"
// does not. Leading zeros are allowed, while a sign with no digits is not.
TEST(DecimalTest, ParseIntGrammar)
{
    const struct {
        const char16_t* text;
        std::optional<int32_t> value;
    } cases[] = {
        {u"0", 0},
        {u"12", 12},
        {u"+12", 12},
        {u"-12", -12},
        {u"007", 7},
        {u"2147483647", 2147483647},
        {u"-2147483648", INT32_MIN},
        {u"2147483648", std::nullopt},
        {u"-2147483649", std::nullopt},
        {u"99999999999999999999", std::nullopt},
        {u"", std::nullopt},
        {u"+", std::nullopt},
        {u"-", std::nullopt},
        {u" 12", std::nullopt},
        {u"12 ", std::nullopt},
        {u"0x10", std::nullopt},
        {u"1.0", std::nullopt},
        {u"--1", std::nullopt},
        {u"1e3", std::nullopt},
        {u"\u0661", std::nullopt}, // Arabic-Indic digit one
    };
    for (const auto& c : cases)
        EXPECT_EQ(Decimal::parseInt(QStringView(c.text)), c.value) << QString::fromUtf16(c.text).toStdString();
}

TEST(DecimalTest, ParseLongRange)
{
    const struct {
        const char16_t* text;
        std::optional<int64_t> value;
    } cases[] = {
        {u"9223372036854775807", INT64_MAX},
        {u"-9223372036854775808", INT64_MIN},
        {u"9223372036854775808", std::nullopt},
        {u"-9223372036854775809", std::nullopt},
        {u"+2147483648", 2147483648},
        {u" 1", std::nullopt},
        {u"", std::nullopt},
    };
    // "+2147483648" fails in parseInt but fits here, so each function's limits are those of its
    // own result type.
    for (const auto& c : cases)
        EXPECT_EQ(Decimal::parseLong(QStringView(c.text)), c.value) << QString::fromUtf16(c.text).toStdString();
}

} // namespace
