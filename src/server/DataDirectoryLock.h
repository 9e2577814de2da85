#pragma once

#include <QString>

#include <optional>

namespace tarvik::server {

// One server per data directory: an exclusive flock(2) on the lock file in
// it, held while this object lives. The kernel lets the lock go when the
// process ends, however it ends, so a crash never leaves a stale lock. The
// file is made when missing and otherwise left as it is; it is never data,
// and it stays when the lock goes (removing it could let two servers lock
// two different files).
class DataDirectoryLock {
public:
    // The lock file, in the data directory (Debugger's base path, where the
    // store keeps its files).
    static inline const QString FILE_NAME = QStringLiteral("server.lock");

    // entry thread (start-up), or any thread: takes the lock without
    // waiting for it.
    DataDirectoryLock();
    ~DataDirectoryLock();
    DataDirectoryLock(const DataDirectoryLock&) = delete;
    DataDirectoryLock& operator=(const DataDirectoryLock&) = delete;

    // any thread. The sentence that says why the lock is not held; none
    // while it is.
    const std::optional<QString>& getFailure() const { return failure_; }

private:
    int fd_ = -1;
    std::optional<QString> failure_;
};

} // namespace tarvik::server
