#include "kelvo/util/DateFormat.h"

#include <gtest/gtest.h>

#include <QDateTime>

using libs::kelvo::util::DateFormat;

namespace {

qint64 localMillis(int year, int month, int day, int hour, int minute, int second)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second, 999)).toMSecsSinceEpoch();
}

} // namespace

// The log's stamp and the identifiers' base: fixed widths, zero padded, the
// milliseconds dropped, the separators where the caller puts them.
TEST(DateFormatTest, WritesLocalFieldsAtFixedWidths)
{
    const struct {
        qint64 millis;
        const char16_t* dateSeparator;
        const char16_t* between;
        const char16_t* timeSeparator;
        QString expected;
    } cases[] = {
        {localMillis(2026, 3, 4, 5, 6, 7), u".", u" ", u":", QStringLiteral("2026.03.04 05:06:07")},
        {localMillis(2026, 12, 31, 23, 59, 59), u"", u"T", u"", QStringLiteral("20261231T235959")},
        {localMillis(999, 1, 2, 0, 0, 0), u"-", u"", u"", QStringLiteral("0999-01-02000000")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DateFormat::local(c.millis, c.dateSeparator, c.between, c.timeSeparator), c.expected)
            << c.expected.toStdString();
}
