#pragma once

// What /proc tells of a child process: its open descriptors and its
// resident memory.

#include <QDir>
#include <QFile>
#include <QString>

#include <unistd.h>

#include <chrono>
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
                             std::chrono::milliseconds wait = std::chrono::seconds(5))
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

} // namespace tarvik_test
