#pragma once

#include <QString>
#include <QStringView>

namespace libs::kelvo::util {

// Local dates and times as fixed-width digits, the one way the library and
// the server write them (identifiers, log time stamps).
class DateFormat {
public:
    // any thread. The local year (4 digits), month and day (2 each) with
    // `dateSeparator` between them, then `between`, then hour, minute and
    // second (2 digits each) with `timeSeparator` between them; an empty
    // separator runs the fields together.
    static QString local(qint64 wallMillis, QStringView dateSeparator, QStringView between, QStringView timeSeparator);
};

} // namespace libs::kelvo::util
