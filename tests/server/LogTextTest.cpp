/*
 * Tests LogText's two transforms. escape turns breaks, tabs, the backslash and control or
 * separator characters into visible escapes, so text put in a log stays on one line. indent puts a
 * blank after each inner line break, so that further lines of one entry stand indented.
 */
#include "server/LogText.h"

#include <gtest/gtest.h>

namespace {

using tarvik::server::LogText;

// A text and what it becomes.
struct Case {
    QString text;
    QString expected;
};

TEST(LogTextTest, EscapesWhatCouldBreakALine)
{
    // Markup-like characters and non-ASCII letters pass unchanged. Control characters such as NUL,
    // ESC, DEL and U+0085, and the separators U+2028 and U+2029, become a backslash, u and four
    // hex digits. The second case shows how an injected timestamped line stays inside the first.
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
    // An empty optional gives the text null, while an empty string stays empty.
    EXPECT_EQ(LogText::escape(std::optional<QString>()), QStringLiteral("null"));
}

TEST(LogTextTest, IndentsEveryFurtherLine)
{
    // A blank follows each break that has text after it, and a break at the very end gets none.
    // CRLF counts as one break. \v, \f, U+0085 and U+2028 count as breaks, while U+0084 does not.
    const Case cases[] = {
        {QStringLiteral("one line"), QStringLiteral("one line")},
        {QStringLiteral("ends in a break\n"), QStringLiteral("ends in a break\n")},
        {QStringLiteral("a\nb\n\nc\n"), QStringLiteral("a\n b\n \n c\n")},
        {QStringLiteral("a\r\nb"), QStringLiteral("a\r\n b")},
        {QStringLiteral("a\rb"), QStringLiteral("a\r b")},
        {QStringLiteral("a\vb\fc"), QStringLiteral("a\v b\f c")},
        {QStringLiteral("a") + QChar(0x2028) + QStringLiteral("b"),
         QStringLiteral("a") + QChar(0x2028) + QStringLiteral(" b")},
        {QStringLiteral("a") + QChar(0x85) + QChar(0x84) + QStringLiteral("\r"),
         QStringLiteral("a") + QChar(0x85) + u' ' + QChar(0x84) + QStringLiteral("\r")},
        {QStringLiteral("\n\n"), QStringLiteral("\n \n")},
        {QString(), QString()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LogText::indent(c.text), c.expected) << c.text.toStdString();
}

} // namespace
