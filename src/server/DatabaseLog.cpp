// The server log: one file per hour under "logs/", each entry time-stamped.
#include "server/Database.h"

#include "detail/DatabaseNodes.h"

#include "kelvo/util/Clock.h"
#include "kelvo/util/DateFormat.h"
#include "kelvo/util/Debugger.h"
#include "kelvo/util/Identifier.h"
#include "kelvo/util/LogText.h"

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
using libs::kelvo::util::LogText;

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

// The same in UTF-8, made once per second: reading the local time zone
// costs more than the rest of a log line.
const QByteArray& timeStamp(qint64 millis)
{
    thread_local qint64 second = std::numeric_limits<qint64>::min();
    thread_local QByteArray stamp;
    const qint64 now = millis >= 0 ? millis / 1000 : (millis - 999) / 1000;
    if (now != second) {
        stamp = formatStamp(millis).toUtf8();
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
    logPath_ =
        Debugger::getFullPath(QStringLiteral("logs/") + Identifier::createUniqueIDAhead() + QStringLiteral(".xml"));
    log_ = std::fopen(logPath_.toLocal8Bit().constData(), "ae");
    if (!log_) {
        failure = Debugger::describe(fileFailure(errno, logPath_));
        return false;
    }
    // Entries are gathered here, not by the stream: what goes out, an entry
    // or a pass's entries, goes in one write rather than split at the
    // stream's buffer size (a saved hero's entry is larger).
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
    const bool echoed = Debugger::passes(Debugger::FLOOD);
    const bool written = log_ && message && isLogged(level);
    if (!echoed && !written)
        return true;
    // Only the first line of an entry starts at the line's beginning, in the
    // file and in the diagnostics output alike.
    const std::optional<QString> text = message ? std::optional(LogText::block(*message)) : std::nullopt;
    if (echoed)
        Debugger::println(text, Debugger::FLOOD);
    if (!written)
        return true;

    const qint64 now = Clock::currentTimeMillis();
    bool flushed = true;
    if (now - logInitTime_ > LOG_PERIOD) {
        flushed = flushLog();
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

    logPending_ += timeStamp(now);
    logPending_ += ": ";
    logPending_ += text->toUtf8();
    if (!text->endsWith(u'\n'))
        logPending_ += '\n';
    return ((logBuffered_ && logPending_.size() < MAX_LOG_PENDING) || flushLog()) && flushed;
}

void Database::setLogBuffered(bool buffered)
{
    logBuffered_ = buffered;
    if (!buffered)
        flushLog();
}

bool Database::flushLog()
{
    if (!log_ || logPending_.isEmpty())
        return true;
    const size_t size = size_t(logPending_.size());
    const bool written = std::fwrite(logPending_.constData(), 1, size, log_) == size;
    const int error = errno;
    logPending_.clear();
    if (written)
        return true;
    printTrace(fileFailure(error, logPath_));
    std::clearerr(log_);
    return false;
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
    saveUnsaved();
    if (!log_)
        return;
    appendLog(QStringLiteral("Database closed"), Debugger::DEBUG);
    flushLog();
    if (log_ && std::fclose(log_) != 0)
        printTrace(fileFailure(errno, logPath_));
    log_ = nullptr;
}
} // namespace tarvik::server
