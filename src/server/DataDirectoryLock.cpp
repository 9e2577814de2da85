/*
 * Takes an exclusive, non-waiting flock on the data directory's lock file when constructed, and
 * turns any failure into a sentence naming the directory. The lock is let go when the destructor
 * closes the descriptor.
 */
#include "server/DataDirectoryLock.h"

#include "kelvo/util/Debugger.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace tarvik::server {

using libs::kelvo::util::Debugger;

DataDirectoryLock::DataDirectoryLock()
{
    const QString path = Debugger::getFullPath(FILE_NAME);
    const QString directory = QFileInfo(path).absolutePath();
    // Opened for reading: an existing file is not changed, whoever owns it.
    fd_ = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644);
    // errno is saved here because the later calls can overwrite it.
    int error = fd_ < 0 ? errno : 0;
    // With LOCK_NB a lock held by another process fails at once with EWOULDBLOCK, which gives the
    // "in use" sentence, instead of blocking start-up.
    if (fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        error = errno;
        ::close(fd_);
        // Set to -1 so that the destructor does not close the descriptor a second time.
        fd_ = -1;
    }
    if (error == EWOULDBLOCK)
        failure_ = QStringLiteral("The data directory ") + directory + QStringLiteral(" is in use by another server.");
    else if (error != 0)
        failure_ = QStringLiteral("The data directory ") + directory + QStringLiteral(" cannot be locked: ")
            + qt_error_string(error) + u'.';
}

DataDirectoryLock::~DataDirectoryLock()
{
    if (fd_ >= 0)
        ::close(fd_); // lets the lock go
}

} // namespace tarvik::server
