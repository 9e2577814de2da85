#include "kelvo/xml/XMLTree.h"

#include "kelvo/util/Debugger.h"

#include "support/CapturedOutput.h"

#include <QString>

#include <algorithm>

#include <gtest/gtest.h>

using libs::kelvo::util::Debugger;
using libs::kelvo::xml::XMLTree;

namespace {

QString text16(const char16_t* text)
{
    return QString::fromUtf16(text);
}

class EntityTest : public ::testing::Test {
protected:
    void SetUp() override { Debugger::setDebugLevel(Debugger::ERROR); }
    void TearDown() override { Debugger::setDebugLevel(Debugger::SILENT); }
};

TEST_F(EntityTest, AddEntitiesTable)
{
    const struct {
        const char16_t* text;
        const char16_t* escaped;
    } cases[] = {
        {u"", u""},
        {u"plain text, 'quoted' \t\r\n", u"plain text, 'quoted' \t\r\n"},
        {u"\"&<>=", u"&quot;&amp;&lt;&gt;&equal;"},
        {u"a=b", u"a&equal;b"},
        {u"\u00e9", u"&#233;"},
        {u"\u007f\u0080", u"\u007f&#128;"},
        {u"x\uffffy", u"x&#65535;y"},
        {u"\U0001F600", u"&#55357;&#56832;"}, // a surrogate pair is two characters
        {u"<\u00e9>", u"&lt;&#233;&gt;"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(XMLTree::addEntities(text16(c.text)), text16(c.escaped)) << QString::fromUtf16(c.text).toStdString();
}

TEST_F(EntityTest, ParseEntitiesTable)
{
    const struct {
        const char16_t* text;
        std::optional<QString> resolved;
    } cases[] = {
        {u"", u""_qs},
        {u"no entities", u"no entities"_qs},
        {u"&quot;&amp;&lt;&gt;&equal;", u"\"&<>="_qs},
        {u"&lt;b&gt; &amp; &equal;", u"<b> & ="_qs},
        {u"&#65;", u"A"_qs},
        {u"&#65601;", u"A"_qs},       // only the low 16 bits count
        {u"&#-1;", text16(u"\uffff")},
        {u"&#+66;", u"B"_qs},
        {u"&#233;", text16(u"\u00e9")},
        {u"&#2147483647;", text16(u"\uffff")},
        {u"&#-2147483648;", QString(QChar(u'\0'))},
        {u"&apos;x", u"x"_qs},        // unknown names are dropped
        {u"&;x", u"x"_qs},
        {u"a & b; c", u"a  c"_qs},    // the first ';' ends the entity, however far
        {u"&QUOT;", u""_qs},
        {u"&#;", std::nullopt},
        {u"&#x41;", std::nullopt},
        {u"&# 65;", std::nullopt},
        {u"&#2147483648;", std::nullopt},
        {u"&#-2147483649;", std::nullopt},
        {u"&", std::nullopt},
        {u"x&y", std::nullopt},
        {u"&amp;&", std::nullopt},
    };
    for (const auto& c : cases) {
        kelvo_test::CapturedOutput output;
        const QString text = text16(c.text);
        EXPECT_EQ(XMLTree::parseEntities(text), c.resolved) << text.toStdString();
        EXPECT_EQ(XMLTree::parseEntities(QStringView(text)), c.resolved) << text.toStdString();
        if (c.resolved)
            EXPECT_EQ(output.text(), QString()) << text.toStdString();
        else
            EXPECT_EQ(output.lines(), QStringList({u"XMLTree.parseEntities failed to parse:"_qs, text,
                                                   u"XMLTree.parseEntities failed to parse:"_qs, text}))
                << text.toStdString();
    }
}

TEST_F(EntityTest, RoundTripOfEveryCharacter)
{
    QString all;
    for (int c = 0; c <= 0xFFFF; ++c)
        all.append(QChar(char16_t(c)));
    const QString escaped = XMLTree::addEntities(all);
    EXPECT_TRUE(std::all_of(escaped.begin(), escaped.end(), [](QChar c) { return c.unicode() < 128; }));
    EXPECT_EQ(XMLTree::parseEntities(escaped), all);
}

} // namespace
