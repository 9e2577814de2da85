// The server log: one file per hour under "logs/", each entry time-stamped.
#include "server/Database.h"

#include "server/LogText.h"
#include "server/detail/DatabaseNodes.h"

#include "kelvo/util/Clock.h"
#include "kelvo/util/DateFormat.h"
#include "kelvo/util/Debugger.h"
#include "kelvo/util/Identifier.h"


#include <cerrno>
#include <cstdio>
#include <limits>
#include <system_error>

namespace tarvik::server {

using namespace detail;
using libs::kelvo::util::Clock;
using libs::kelvo::util::DateFormat;
using libs::kelvo::util::Debugger;
using libs::kelvo::util::Identifier;

namespace {

void printLine(const QString& line)
{
    const QByteArray text = (line + QLatin1Char('\n')).toLocal8Bit();
    std::fwrite(text.constData(), 1, size_t(text.size()), stderr);
    std::fflush(stderr);
}

void printTrace(const std::exception& failure)
{
    printLine(Debugger::describe(failure));
}
std::system_error fileFailure(int error, const QString& path)
{
    return std::system_error(error, std::generic_category(), path.toStdString());
}

// The local date and time as year.month.day hour:minute:second.
QString formatStamp(qint64 millis)
{
    return DateFormat::local(millis, u".", u" ", u":");
}

// The same, made once per second: reading the local time zone costs more
// than the rest of a log line.
QString timeStamp(qint64 millis)
{
    thread_local qint64 second = std::numeric_limits<qint64>::min();
    thread_local QString stamp;
    const qint64 now = millis >= 0 ? millis / 1000 : (millis - 999) / 1000;
    if (now != second) {
        stamp = formatStamp(millis);
        second = now;
    }
    return stamp;
}
} // namespace

// ---------------------------------------------------------------------------
// Server log

bool Database::isLogged(int32_t level)
{
    const int threshold = Debugger::getDebugLevel();
    return threshold > Debugger::SILENT && threshold <= level;
}

bool Database::openLog(std::optional<QString>& failure)
{
    // Rotation runs on the dispatcher thread, which must never wait for an identifier.
    logPath_ = Debugger::getFullPath(QStringLiteral("logs/") + Identifier::createUniqueIDAhead()
                                     + QStringLiteral(".xml"));
    log_ = std::fopen(logPath_.toLocal8Bit().constData(), "a");
    if (!log_) {
        failure = Debugger::describe(fileFailure(errno, logPath_));
        return false;
    }
    // Each entry is flushed whole anyway: unbuffered, it goes out in one write
    // rather than split at the buffer's size (a saved hero's entry is larger).
    std::setvbuf(log_, nullptr, _IONBF, 0);
    logInitTime_ = Clock::currentTimeMillis();
    return true;
}

void Database::appendLog(const std::optional<QString>& message, int32_t level)
{
    appendEntry(message, level);
}

bool Database::appendEntry(const std::optional<QString>& message, int32_t level)
{
    Debugger::println(message, Debugger::FLOOD);
    if (!log_ || !message || !isLogged(level))
        return true;

    const qint64 now = Clock::currentTimeMillis();
    if (now - logInitTime_ > LOG_PERIOD) {
        const bool closed = std::fclose(log_) == 0;
        const int closeError = errno;
        log_ = nullptr;
        if (!closed) {
            printTrace(fileFailure(closeError, logPath_));
            return false;
        }
        std::optional<QString> failure;
        if (!openLog(failure)) {
            printLine(*failure);
            return false;
        }
    }

    // Only the first line of an entry starts at the line's beginning.
    const QString text = LogText::indent(*message);
    QString entry = timeStamp(now);
    entry.reserve(entry.size() + 2 + text.size() + 1);
    entry += QStringLiteral(": ");
    entry += text;
    if (!text.endsWith(u'\n'))
        entry += u'\n';
    const QByteArray bytes = entry.toUtf8();
    if (std::fwrite(bytes.constData(), 1, size_t(bytes.size()), log_) != size_t(bytes.size())
        || std::fflush(log_) != 0) {
        printTrace(fileFailure(errno, logPath_));
        std::clearerr(log_);
        return false;
    }
    return true;
}

void Database::appendLog(const std::optional<QString>& message)
{
    appendLog(message, Debugger::DEBUG);
}

void Database::appendLog(const std::exception& failure)
{
    if (!appendEntry(Debugger::describe(failure), Debugger::ERROR))
        printTrace(failure);
}

void Database::close()
{
    if (!log_)
        return;
    appendLog(QStringLiteral("Database closed"), Debugger::DEBUG);
    if (log_ && std::fclose(log_) != 0)
        printTrace(fileFailure(errno, logPath_));
    log_ = nullptr;
}
} // namespace tarvik::server
