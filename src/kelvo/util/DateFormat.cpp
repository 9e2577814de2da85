/*
 * Formats a wall-clock millisecond count as local date and time fields, zero-padded through
 * Identifier::formatValue, with separators chosen by the caller.
 */
#include "kelvo/util/DateFormat.h"

#include "kelvo/util/Identifier.h"

#include <QDateTime>

namespace libs::kelvo::util {

QString DateFormat::local(qint64 wallMillis, QStringView dateSeparator, QStringView between, QStringView timeSeparator)
{
    // The conversion uses local time, so the same count gives different fields in different time
    // zones.
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(wallMillis);
    const QDate date = local.date();
    const QTime time = local.time();
    QString text;
    // 14 is the digit count, 4 for the year plus 2 for each of the other five fields, which makes
    // one allocation enough.
    text.reserve(14 + 2 * dateSeparator.size() + between.size() + 2 * timeSeparator.size());
    text += Identifier::formatValue(date.year(), 4);
    text += dateSeparator;
    text += Identifier::formatValue(date.month(), 2);
    text += dateSeparator;
    text += Identifier::formatValue(date.day(), 2);
    text += between;
    text += Identifier::formatValue(time.hour(), 2);
    text += timeSeparator;
    text += Identifier::formatValue(time.minute(), 2);
    text += timeSeparator;
    text += Identifier::formatValue(time.second(), 2);
    return text;
}

} // namespace libs::kelvo::util
