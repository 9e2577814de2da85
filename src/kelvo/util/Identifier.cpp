#include "kelvo/util/Identifier.h"

#include "kelvo/util/Clock.h"
#include "kelvo/util/DateFormat.h"
#include "kelvo/util/Decimal.h"

#include <QDateTime>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

namespace libs::kelvo::util {

namespace {

constexpr int32_t PER_SECOND = 1000;
constexpr qint64 LIMIT_WAIT = 1000;   // ms
constexpr qint64 WAIT_STEP_MAX = 100; // ms of real time per step, so a test clock is followed

std::mutex lock;
std::optional<QString> uniqueID; // base of the last identifier made, guarded by lock
int32_t uniquefier = 0;          // its count, guarded by lock
bool ahead = false;              // uniqueID is a second the clock has not reached, guarded by lock

// The first 16 characters: local date, "T", local time, "M".
QString baseOf(qint64 wallMillis)
{
    const QChar between = Identifier::TIME_OF_DAY_SEPARATOR;
    QString base = DateFormat::local(wallMillis, {}, QStringView(&between, 1), {});
    base += Identifier::MILLISECOND_SEPARATOR;
    return base;
}

// Waits at least LIMIT_WAIT ms and until the local second differs from
// `exhausted`. Time is read from Clock, in short real-time steps, so a
// replaced clock governs the wait.
void waitForNextSecond(const QString& exhausted)
{
    const qint64 start = Clock::steadyTimeMillis();
    for (;;) {
        const qint64 waited = Clock::steadyTimeMillis() - start;
        const qint64 wall = Clock::currentTimeMillis();
        if (waited >= LIMIT_WAIT && baseOf(wall) != exhausted)
            return;
        const qint64 toNextSecond = PER_SECOND - ((wall % 1000) + 1000) % 1000;
        const qint64 step = waited < LIMIT_WAIT ? LIMIT_WAIT - waited : toNextSecond;
        std::this_thread::sleep_for(std::chrono::milliseconds(std::clamp<qint64>(step, 1, WAIT_STEP_MAX)));
    }
}

// The base a new identifier is counted under: the clock's, or the next
// second's while createUniqueIDAhead has taken it and the clock has not got
// there yet. Caller holds the lock.
QString currentBase()
{
    const QString base = baseOf(Clock::currentTimeMillis());
    if (uniqueID && ahead && base < *uniqueID)
        return *uniqueID;
    ahead = false;
    return base;
}

// Whether one more identifier can be counted under `base`. Caller holds the lock.
bool spent(const QString& base)
{
    return uniqueID && *uniqueID == base && uniquefier + 1 == PER_SECOND;
}

// Counts the identifier under `base`, which is not spent. Caller holds the lock.
QString take(const QString& base)
{
    if (uniqueID && *uniqueID == base)
        ++uniquefier;
    else
        uniquefier = 0;
    uniqueID = base;
    return base + Identifier::formatValue(uniquefier, 3);
}

} // namespace

QString Identifier::createUniqueID()
{
    std::lock_guard guard(lock);
    QString base = currentBase();
    // A second taken ahead may be spent too: then the clock must pass it.
    while (spent(base)) {
        waitForNextSecond(base);
        base = currentBase();
    }
    return take(base);
}

std::optional<QString> Identifier::tryCreateUniqueID()
{
    std::lock_guard guard(lock);
    const QString base = currentBase();
    if (spent(base))
        return std::nullopt;
    return take(base);
}

bool Identifier::canCreateUniqueID()
{
    std::lock_guard guard(lock);
    return !spent(currentBase());
}

QString Identifier::createUniqueIDAhead()
{
    std::lock_guard guard(lock);
    const QString base = currentBase();
    if (!spent(base))
        return take(base);
    // The second after the one of `base`, read back from its own text.
    const QDateTime local = QDateTime::fromString(base.left(15), QStringLiteral("yyyyMMdd'T'HHmmss"));
    ahead = true;
    return take(baseOf(local.addSecs(1).toMSecsSinceEpoch()));
}

QString Identifier::formatValue(int32_t value, int32_t width)
{
    QString text = QString::number(value);
    if (text.size() < width)
        text.prepend(QString(width - text.size(), QLatin1Char('0')));
    return text;
}

QString Identifier::formatVersion(int32_t version)
{
    const int64_t wide = version;
    return QString::number((wide + 10) / 10) + QLatin1Char('.') + QString::number(wide % 10);
}

std::optional<int32_t> Identifier::parseVersion(const QString& text)
{
    const qsizetype dot = text.indexOf(QLatin1Char('.'));
    if (dot < 0)
        return std::nullopt;
    const auto major = Decimal::parseInt(QStringView(text).left(dot));
    const auto minor = Decimal::parseInt(QStringView(text).mid(dot + 1));
    if (!major || !minor)
        return std::nullopt;
    const int64_t version = int64_t{10} * *major - 10 + *minor;
    if (version < INT32_MIN || version > INT32_MAX)
        return std::nullopt;
    return static_cast<int32_t>(version);
}

} // namespace libs::kelvo::util
