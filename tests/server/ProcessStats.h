#pragma once

// What /proc tells of a child process: its open descriptors, its resident
// memory and whether it is stopped.

#include <QDir>
#include <QFile>
#include <QString>

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string_view>
#include <thread>

namespace tarvik_test {

// Open file descriptors of the process, less its eventfds; -1 when it is
// gone. Each thread of Qt's pool holds an eventfd while it lives, and the
// pool starts and retires threads as it likes (image conversions run there),
// so counting those would make the leak checks depend on Qt's timing.
inline int openDescriptors(qint64 pid)
{
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    if (!fds.exists())
        return -1;
    int count = 0;
    for (const QString& name : fds.entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System)) {
        char target[64] = {};
        const QByteArray path = fds.filePath(name).toLocal8Bit();
        const ssize_t length = ::readlink(path.constData(), target, sizeof target - 1);
        if (length < 0 || std::string_view(target, size_t(length)) != "anon_inode:[eventfd]")
            ++count;
    }
    return count;
}

// A field of /proc/<pid>/status in kilobytes ("VmRSS", "VmHWM"); -1 when missing.
inline long statusKilobytes(qint64 pid, const char* field)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray key = QByteArray(field) + ':';
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

// Waits until the process has at most `limit` descriptors open; returns
// the last count seen.
inline int descriptorsSettleAt(qint64 pid, int limit, std::chrono::milliseconds wait)
{
    const auto deadline = std::chrono::steady_clock::now() + wait;
    int count = openDescriptors(pid);
    while (count > limit && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        count = openDescriptors(pid);
    }
    return count;
}

// The process's open descriptors once their number has stood still for
// `still` (at most `wait`): the baseline of the leak checks, taken after
// start-up has opened everything it opens late.
inline int steadyDescriptors(qint64 pid, std::chrono::milliseconds still = std::chrono::milliseconds(300),
                             std::chrono::milliseconds wait = std::chrono::seconds(30))
{
    const auto deadline = std::chrono::steady_clock::now() + wait;
    int count = openDescriptors(pid);
    auto since = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < deadline && std::chrono::steady_clock::now() - since < still) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const int now = openDescriptors(pid);
        if (now != count) {
            count = now;
            since = std::chrono::steady_clock::now();
        }
    }
    return count;
}

// True when every thread of the process is stopped (state T); false while
// one still runs, for instance one that finishes a write to disk first, and
// when the process is gone.
inline bool allThreadsStopped(qint64 pid)
{
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    const QStringList threads = tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    if (threads.isEmpty())
        return false;
    for (const QString& thread : threads) {
        QFile stat(tasks.filePath(thread + QStringLiteral("/stat")));
        if (!stat.open(QIODevice::ReadOnly))
            continue; // the thread has ended
        // "tid (name) state ...": the name may hold blanks and parentheses.
        const QByteArray text = stat.readAll();
        const qsizetype close = text.lastIndexOf(')');
        if (close < 0 || close + 2 >= text.size() || (text[close + 2] != 'T' && text[close + 2] != 't'))
            return false;
    }
    return true;
}

// Stops the process with SIGSTOP and waits until all its threads are
// stopped, at most `wait`; true when they are. The process does nothing
// more until resume().
inline bool stopProcess(qint64 pid, std::chrono::milliseconds wait)
{
    if (pid <= 0 || ::kill(pid_t(pid), SIGSTOP) != 0)
        return false;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (!allThreadsStopped(pid)) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

inline void resumeProcess(qint64 pid)
{
    if (pid > 0)
        ::kill(pid_t(pid), SIGCONT);
}

} // namespace tarvik_test
