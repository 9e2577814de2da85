#include "kelvo/util/LogText.h"

#include <gtest/gtest.h>

namespace {

using libs::kelvo::util::LogText;

// A text and what it becomes.
struct Case {
    QString text;
    QString expected;
};

TEST(LogTextTest, EscapesWhatCouldBreakALine)
{
    const Case cases[] = {
        {QStringLiteral("plain Hero, \"quoted\" & <marked>"), QStringLiteral("plain Hero, \"quoted\" & <marked>")},
        {QStringLiteral("Bob\n2014.01.12 15:30:00: Message received [6.6.6.6:1]"),
         QStringLiteral("Bob\\n2014.01.12 15:30:00: Message received [6.6.6.6:1]")},
        {QStringLiteral("a\rb\tc"), QStringLiteral("a\\rb\\tc")},
        // The escape character itself, so that "\n" in the log is always an escape.
        {QStringLiteral("C:\\n"), QStringLiteral("C:\\\\n")},
        {QString(QChar(0)) + QChar(0x1b) + QChar(0x7f) + QChar(0x85), QStringLiteral("\\u0000\\u001b\\u007f\\u0085")},
        {QString(QChar(0x2028)) + QChar(0x2029), QStringLiteral("\\u2028\\u2029")},
        {QStringLiteral("Zoë 勇者"), QStringLiteral("Zoë 勇者")},
        {QString(), QString()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LogText::escape(c.text), c.expected) << c.text.toStdString();
    EXPECT_EQ(LogText::escape(std::optional<QString>()), QStringLiteral("null"));
}

// An entry of several lines keeps its line feeds, and no further line of it
// starts at a line's beginning; nothing else in it moves the cursor of a
// terminal that shows it.
TEST(LogTextTest, BlocksIndentEveryFurtherLineAndEscapeOtherControls)
{
    const Case cases[] = {
        {QStringLiteral("one line"), QStringLiteral("one line")},
        {QStringLiteral("ends in a break\n"), QStringLiteral("ends in a break\n")},
        {QStringLiteral("a\nb\n\nc\n"), QStringLiteral("a\n b\n \n c\n")},
        {QStringLiteral("a\r\nb"), QStringLiteral("a\r\n b")},
        {QStringLiteral("tab\tstays, C:\\n too"), QStringLiteral("tab\tstays, C:\\n too")},
        {QStringLiteral("a\rTarvik Server (Port: 1)"), QStringLiteral("a\\rTarvik Server (Port: 1)")},
        {QStringLiteral("a\vb\fc\r"), QStringLiteral("a\\u000bb\\u000cc\\r")},
        {QStringLiteral("a") + QChar(0x1b) + QStringLiteral("[2K") + QChar(0x85) + QChar(0x2028),
         QStringLiteral("a\\u001b[2K\\u0085\\u2028")},
        {QStringLiteral("\n\n"), QStringLiteral("\n \n")},
        {QStringLiteral("Zoë 勇者\n<hero/>"), QStringLiteral("Zoë 勇者\n <hero/>")},
        {QString(), QString()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LogText::block(c.text), c.expected) << c.text.toStdString();
}

// An excerpt is bounded whatever the text, never cuts an escape or a
// surrogate pair in two, and says how long the text was when it is cut.
TEST(LogTextTest, ExcerptsAreEscapedAndBounded)
{
    const QString smile = QString::fromUtf16(u"\U0001F600");
    const struct {
        QString text;
        qsizetype limit;
        QString expected;
    } cases[] = {
        {QStringLiteral("short"), 10, QStringLiteral("short")},
        {QStringLiteral("exactly 10"), 10, QStringLiteral("exactly 10")},
        {QStringLiteral("one longer!"), 10, QStringLiteral("one longer ... (11 characters)")},
        {QStringLiteral("a\nTarvik Server (Port: 1)\n"), 40, QStringLiteral("a\\nTarvik Server (Port: 1)\\n")},
        // "\n" takes two characters: it goes whole or not at all.
        {QStringLiteral("abcdefgh\nij"), 9, QStringLiteral("abcdefgh ... (11 characters)")},
        {QStringLiteral("abcdefgh\\"), 9, QStringLiteral("abcdefgh ... (9 characters)")},
        {QStringLiteral("abcd") + smile + QStringLiteral("e"), 5, QStringLiteral("abcd ... (7 characters)")},
        {QStringLiteral("abcd") + smile, 6, QStringLiteral("abcd") + smile},
        {QString(), 10, QString()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LogText::excerpt(c.text, c.limit), c.expected) << c.text.toStdString();

    const QString message = QStringLiteral("<msg id=\"sesinit\" pad=\"&") + QString(1048576, u'\n') + u'"';
    const QString excerpt = LogText::excerpt(message);
    EXPECT_TRUE(excerpt.startsWith(QStringLiteral("<msg id=\"sesinit\" pad=\"&\\n\\n")));
    EXPECT_TRUE(excerpt.endsWith(QStringLiteral(" ... (1048601 characters)"))) << excerpt.toStdString();
    EXPECT_LE(excerpt.size(), LogText::EXCERPT_LENGTH + 32);
    EXPECT_FALSE(excerpt.contains(u'\n'));
}

// The names a program gives as secret: a text is secret when it is one, and
// names one when it holds one anywhere.
TEST(LogTextTest, SecretNamesAreThoseSet)
{
    const QString text = QStringLiteral("<msg id=\"usercreate\" password=\"da39a3ee\"/>");
    EXPECT_FALSE(LogText::isSecret(u"password"));
    EXPECT_FALSE(LogText::namesSecret(text));

    LogText::setSecretNames({QStringLiteral("password"), QString(), QStringLiteral("token")});
    EXPECT_TRUE(LogText::isSecret(u"password"));
    EXPECT_TRUE(LogText::isSecret(u"token"));
    EXPECT_FALSE(LogText::isSecret(u"Password"));
    EXPECT_FALSE(LogText::isSecret(u"passwords"));
    EXPECT_FALSE(LogText::isSecret(u"")); // the empty name set is no name
    EXPECT_TRUE(LogText::namesSecret(text));
    EXPECT_TRUE(LogText::namesSecret(u"a&amp;b token"));
    EXPECT_FALSE(LogText::namesSecret(u"<msg id=\"sesinit\"/>"));

    LogText::setSecretNames({});
    EXPECT_FALSE(LogText::isSecret(u"password"));
    EXPECT_FALSE(LogText::namesSecret(text));
}

} // namespace
