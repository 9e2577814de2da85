/*
 * Checks the text XMLAttribute writes and reads. The member toString escapes its value and has no
 * leading space. The static toString overloads start with a space, write the value as given, and
 * answer an empty string when the name or the value is absent. Doubles are written in a fixed
 * form, and comma lists are split into pieces and joined back.
 */
#include "kelvo/xml/XMLAttribute.h"

#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using libs::kelvo::xml::XMLAttribute;

namespace {

TEST(XMLAttributeTest, TextForms)
{
    // The member form turns < and the double quote into entities; the static forms below write x<y
    // raw.
    EXPECT_EQ(XMLAttribute(u"a"_qs, u"x<\"y"_qs).toString(), u"a=\"x&lt;&quot;y\""_qs);
    EXPECT_EQ(XMLAttribute::toString(u"a"_qs, std::optional<QString>(u"x<y"_qs)), u" a=\"x<y\""_qs);
    // Either part missing gives an empty string, never a bare name or a bare value, for every
    // value type.
    EXPECT_EQ(XMLAttribute::toString(std::nullopt, std::optional<QString>(u"x"_qs)), QString());
    EXPECT_EQ(XMLAttribute::toString(u"a"_qs, std::optional<QString>()), QString());
    EXPECT_EQ(XMLAttribute::toString(u"a"_qs, true), u" a=\"true\""_qs);
    EXPECT_EQ(XMLAttribute::toString(u"a"_qs, false), u" a=\"false\""_qs);
    EXPECT_EQ(XMLAttribute::toString(u"a"_qs, int32_t(-42)), u" a=\"-42\""_qs);
    EXPECT_EQ(XMLAttribute::toString(std::nullopt, int32_t(1)), QString());
    EXPECT_EQ(XMLAttribute::toString(std::nullopt, 1.0), QString());

    // A copy of an attribute with neither part keeps both absent.
    const XMLAttribute none(std::nullopt, std::nullopt);
    const XMLAttribute copy(none);
    EXPECT_EQ(copy.getName(), std::nullopt);
    EXPECT_EQ(copy.getValue(), std::nullopt);
}

TEST(XMLAttributeTest, DoubleText)
{
    // Whole numbers keep a trailing .0. The exponent form starts between 9999999 and 1.0E7, and
    // between 0.001 and 1.0E-4. Other values get the shortest digits that read back, so 0.1 + 0.2
    // shows its rounding.
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {1.0, "1.0"},
        {0.25, "0.25"},
        {-3.5, "-3.5"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {100.0, "100.0"},
        {1234567.0, "1234567.0"},
        {9999999.0, "9999999.0"},
        {1.0e7, "1.0E7"},
        {12345678.9, "1.23456789E7"},
        {0.001, "0.001"},
        {0.0001, "1.0E-4"},
        {0.1, "0.1"},
        {1.0 / 3, "0.3333333333333333"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1e100, "1.0E100"},
        {-2.5e-10, "-2.5E-10"},
        {std::numeric_limits<double>::denorm_min(), "5.0E-324"}, // the shortest text that reads back
        {std::numeric_limits<double>::max(), "1.7976931348623157E308"},
        {NAN, "NaN"},
        {INFINITY, "Infinity"},
        {-INFINITY, "-Infinity"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(XMLAttribute::toString(u"d"_qs, c.value), u" d=\""_qs + QString::fromLatin1(c.text) + u"\""_qs)
            << c.text;
}

TEST(XMLAttributeTest, CommaLists)
{
    // Splitting drops trailing empty pieces but keeps leading and inner ones, so "a,,b,," gives a,
    // empty, b, and "," gives nothing at all.
    const struct {
        std::optional<QString> text;
        QStringList pieces;
    } cases[] = {
        {u"a,,b,,"_qs, {u"a"_qs, u""_qs, u"b"_qs}},
        {u"a,b"_qs, {u"a"_qs, u"b"_qs}},
        {u",a"_qs, {u""_qs, u"a"_qs}},
        {u","_qs, {}},
        {u""_qs, {}},
        {std::nullopt, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(XMLAttribute::stringToVector(c.text), c.pieces) << c.text.value_or(u"(none)"_qs).toStdString();
    // Joining keeps every piece, empty ones included; an empty or absent list gives an empty
    // string.
    EXPECT_EQ(XMLAttribute::vectorToString(QStringList{u"a"_qs, u""_qs, u"b"_qs}), u"a,,b"_qs);
    EXPECT_EQ(XMLAttribute::vectorToString(QStringList{}), QString());
    EXPECT_EQ(XMLAttribute::vectorToString(std::nullopt), QString());
}

} // namespace
