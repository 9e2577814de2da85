/*
 * Reads, writes, appends, copies, lists and removes files through POSIX calls. Relative paths are
 * joined to the Debugger's base path, and when packing is on, a file missing on disk is read from
 * the Qt resources instead. A whole-file write goes to a temporary beside the target, which is
 * synced and renamed over it; the directory is then synced, either at once or, inside SyncBatch
 * objects on the calling thread, when the outermost batch ends. Listings sort entries into
 * directories, links to directories and other entries, and only real directories are walked into.
 */
#include "kelvo/util/FileManager.h"

#include "kelvo/util/Debugger.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace libs::kelvo::util {

namespace {

// Larger files cannot be held as one byte array or text.
constexpr int64_t MAX_READ = INT32_MAX;

// Converts to the byte form the file system takes, using Qt's file-name encoding.
QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

// Adds a slash only when the directory lacks one: "a/" and "a" joined with "b" both give "a/b".
QString joined(const QString& directory, const QString& name)
{
    return directory.endsWith(QLatin1Char('/')) ? directory + name : directory + QLatin1Char('/') + name;
}

// Owns one file descriptor, where -1 means none, and closes it on reset and on destruction; it
// cannot be copied, so no number is closed twice.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() { close(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    void reset(int fd)
    {
        close();
        fd_ = fd;
    }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // The result of the close: write errors of some file systems show only here.
    bool close()
    {
        if (fd_ < 0)
            return true;
        // The member is cleared before the close, so a later close or the destructor never closes
        // the same number again, even after a failed close.
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

// Retries an open interrupted by a signal; O_CLOEXEC keeps the descriptor out of programs this
// process executes, and the process umask narrows the 0666 mode.
int openFile(const QByteArray& path, int flags, mode_t mode = 0666)
{
    int fd;
    do {
        fd = ::open(path.constData(), flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Loops because write may take only part of the buffer; an interrupted call is retried, and any
// other error gives false after some bytes may already be written.
bool writeAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

// Reads up to `limit` bytes; stops early at the end of the file.
std::optional<QByteArray> readUpTo(int fd, int64_t limit, int64_t expected)
{
    QByteArray bytes;
    // The buffer starts one byte past the expected size, so a file that has not grown ends with a
    // zero-byte read and no growth: with 10 bytes expected it holds 11, and the read gets 10 and
    // then 0.
    bytes.resize(static_cast<qsizetype>(std::min(limit, std::max<int64_t>(expected, 0) + 1)));
    int64_t filled = 0;
    for (;;) {
        if (filled == bytes.size()) {
            if (filled == limit)
                break;
            // Grows by doubling plus 4096, capped at the limit: 11 filled bytes become a 4118-byte
            // buffer.
            bytes.resize(static_cast<qsizetype>(std::min(limit, filled * 2 + 4096)));
        }
        const ssize_t got = ::read(fd, bytes.data() + filled, static_cast<size_t>(bytes.size() - filled));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        if (got == 0)
            break;
        filled += got;
    }
    // Trims the buffer to the bytes actually read.
    bytes.resize(static_cast<qsizetype>(filled));
    return bytes;
}

// The bytes of a file on disk. With `toEnd` the whole file (none when it
// passes MAX_READ); otherwise as many bytes as its size announced when it
// was opened, or fewer when it shrank meanwhile.
std::optional<QByteArray> readDiskFile(const QString& fullPath, bool toEnd)
{
    const Descriptor fd(openFile(native(fullPath), O_RDONLY));
    if (!fd.valid())
        return std::nullopt;
    struct stat info {};
    // Directories and files larger than MAX_READ give none before anything is read.
    if (::fstat(fd.get(), &info) != 0 || S_ISDIR(info.st_mode) || info.st_size > MAX_READ)
        return std::nullopt;
    // The size seen at opening is the limit here, so bytes appended meanwhile are not read.
    if (!toEnd)
        return readUpTo(fd.get(), info.st_size, info.st_size);
    // One byte past MAX_READ may be read, so a file that grew beyond the limit during the read is
    // found and refused.
    auto bytes = readUpTo(fd.get(), MAX_READ + 1, info.st_size);
    if (bytes && bytes->size() > MAX_READ)
        return std::nullopt;
    return bytes;
}

// A packaged file: `root` is a resource root such as ":/" or ":/mygame/".
std::optional<QByteArray> readResource(const QString& path, const QString& root = QStringLiteral(":/"))
{
    // The root begins with ":", so QFile opens the path among the application's compiled-in Qt
    // resources.
    QFile resource(root + path);
    if (!resource.open(QIODevice::ReadOnly))
        return std::nullopt;
    const int64_t size = resource.size();
    if (size > MAX_READ)
        return std::nullopt;
    QByteArray bytes = resource.readAll();
    // The device's error is checked after readAll, so a failed read gives none rather than partial
    // bytes.
    if (resource.error() != QFileDevice::NoError)
        return std::nullopt;
    return bytes;
}

// Every line followed by one line feed, whatever ended it.
QString withLineFeeds(const QString& text)
{
    // Text with no carriage return that is empty or already ends in a line feed is returned as it
    // is.
    if (!text.contains(QLatin1Char('\r')) && (text.isEmpty() || text.endsWith(QLatin1Char('\n'))))
        return text;
    QString lines;
    lines.reserve(text.size() + 1);
    const QChar* chars = text.constData();
    const qsizetype size = text.size();
    qsizetype start = 0;
    // Each LF, each CR and each CR LF pair ends one line and becomes a single LF: "a\r\nb\rc"
    // gives "a\nb\nc\n".
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t c = chars[i].unicode();
        if (c != u'\n' && c != u'\r')
            continue;
        lines.append(chars + start, i - start);
        lines += QLatin1Char('\n');
        if (c == u'\r' && i + 1 < size && chars[i + 1] == QLatin1Char('\n'))
            ++i;
        start = i + 1;
    }
    // A last line without a terminator gets one.
    if (start < size) {
        lines.append(chars + start, size - start);
        lines += QLatin1Char('\n');
    }
    return lines;
}

// fetch_add hands distinct values to writers on any thread, so relaxed order is enough for a
// number that only has to differ.
std::atomic<unsigned> temporaryCount{0};

// The process's number as text, asked of the system once: it only makes
// names unlikely to meet, and O_EXCL keeps them apart even in a forked child.
const QByteArray& processNumber()
{
    // A function-local static is set up once even when several threads get here first.
    static const QByteArray text = QByteArray::number(::getpid());
    return text;
}

// replaceFile builds names as prefix, process number, "-", count and suffix, such as
// ".kelvo-4321-7.tmp", and isTemporaryName accepts that form.
constexpr char TEMPORARY_PREFIX[] = ".kelvo-";
constexpr char TEMPORARY_SUFFIX[] = ".tmp";

// Called with every directory that syncNow handles, after the fsync attempt, whether it succeeded
// or not.
std::function<void(const QString&)> directorySyncHook;
// The calling thread's innermost SyncBatch; nested batches form a chain through outer_, so each
// thread defers only its own directory syncs.
thread_local FileManager::SyncBatch* currentBatch = nullptr;

} // namespace

// Writes the bytes to a new file beside `target`, flushes it to disk and
// renames it over the target. The temporary's name ends in ".tmp", an ending
// no data file has, so listings by ending never mistake one left by a crash.
bool FileManager::replaceFile(const QString& fullPath, const char* data, size_t size)
{
    QByteArray target = native(fullPath);
    struct stat info {};
    // lstat does not follow a link, so a link at the target can be told apart from the file it
    // names.
    bool existing = ::lstat(target.constData(), &info) == 0;
    // A link is followed, so the file it names is replaced rather than the link.
    if (existing && S_ISLNK(info.st_mode)) {
        // realpath resolves the whole chain of links; when it fails, the link's own path is kept
        // and the stat below decides whether it exists.
        if (char* resolved = ::realpath(target.constData(), nullptr)) {
            target = resolved;
            std::free(resolved);
        }
        // stat follows the link, so the permissions come from the named file, and a dangling link
        // counts as no file.
        existing = ::stat(target.constData(), &info) == 0;
    }

    // The temporary goes in the target's own directory, so the rename stays within one file
    // system; a bare name gets an empty prefix and uses the current directory.
    const qsizetype slash = target.lastIndexOf('/');
    const QByteArray directory = slash < 0 ? QByteArray() : target.left(slash + 1);
    QByteArray temporary;
    Descriptor fd;
    // Up to 100 names are tried: only EEXIST moves on to the next count, and any other failure to
    // open ends the write with false.
    for (int attempt = 0; attempt < 100 && !fd.valid(); ++attempt) {
        temporary = directory + TEMPORARY_PREFIX + processNumber() + '-'
            + QByteArray::number(temporaryCount.fetch_add(1, std::memory_order_relaxed)) + TEMPORARY_SUFFIX;
        fd.reset(openFile(temporary, O_WRONLY | O_CREAT | O_EXCL));
        if (!fd.valid() && errno != EEXIST)
            return false;
    }
    if (!fd.valid())
        return false;
    // The result of fchmod is ignored, so a file that cannot take the old permission bits is still
    // written.
    if (existing)
        (void)::fchmod(fd.get(), info.st_mode & 07777); // keep the old file's permissions

    // The data is synced before the rename, so after a crash the target holds either its old
    // content or all of the new.
    const bool written = writeAll(fd.get(), data, size) && ::fsync(fd.get()) == 0;
    // Only when the write, the sync and the close all succeed is the temporary renamed; otherwise
    // it is removed and the target stays as it was.
    if (fd.close() && written && ::rename(temporary.constData(), target.constData()) == 0)
        return syncDirectory(directory.isEmpty() ? QByteArray(".") : directory);
    ::unlink(temporary.constData());
    return false;
}

// Becomes the thread's innermost batch and remembers the one it is nested in.
FileManager::SyncBatch::SyncBatch() : outer_(currentBatch)
{
    currentBatch = this;
}

FileManager::SyncBatch::~SyncBatch()
{
    // Only the outermost batch syncs, at its end; an inner batch hands its directories outward, so
    // nothing is synced until the outermost ends.
    if (!outer_)
        syncDirectories();
    else
        for (QByteArray& directory : directories_)
            outer_->directories_.push_back(std::move(directory));
    // Restored only after the sync, because syncDirectories reaches this batch through
    // currentBatch.
    currentBatch = outer_;
}

// Syncs at once what every batch of this thread holds, innermost first, and empties them; syncNow
// runs before the &&, so a failure stops no later directory from being tried.
bool FileManager::syncDirectories()
{
    SyncBatch* batch = currentBatch;
    while (batch && batch->outer_)
        batch = batch->outer_;
    // With no batch open, nothing is pending and the answer is true.
    if (!batch)
        return true;
    // Inner batches hand theirs on when they end; take them now too.
    bool synced = true;
    for (SyncBatch* inner = currentBatch; inner; inner = inner->outer_) {
        for (const QByteArray& directory : inner->directories_)
            synced = syncNow(directory) && synced;
        inner->directories_.clear();
    }
    return synced;
}

void FileManager::setDirectorySyncHook(std::function<void(const QString&)> hook)
{
    directorySyncHook = std::move(hook);
}

// Outside any batch the directory is synced at once; inside one it is recorded in the innermost
// batch, once per batch, and true is returned before any sync happens.
bool FileManager::syncDirectory(const QByteArray& directory)
{
    if (!currentBatch)
        return syncNow(directory);
    std::vector<QByteArray>& pending = currentBatch->directories_;
    if (std::find(pending.begin(), pending.end(), directory) == pending.end())
        pending.push_back(directory);
    return true;
}

// A rename lives in its directory: only syncing that makes it outlast a
// power loss.
bool FileManager::syncNow(const QByteArray& directory)
{
    // O_DIRECTORY makes the open fail for anything that is not a directory; a failed open or fsync
    // gives false.
    const Descriptor fd(openFile(directory, O_RDONLY | O_DIRECTORY));
    const bool synced = fd.valid() && ::fsync(fd.get()) == 0;
    if (directorySyncHook)
        directorySyncHook(QFile::decodeName(directory));
    return synced;
}

namespace {

// O_APPEND puts each write at the current end of the file and O_CREAT makes a missing file; unlike
// replaceFile there is no temporary and no sync.
bool appendTo(const QString& fullPath, const char* data, size_t size)
{
    Descriptor fd(openFile(native(fullPath), O_WRONLY | O_CREAT | O_APPEND));
    if (!fd.valid())
        return false;
    const bool written = writeAll(fd.get(), data, size);
    return fd.close() && written;
}

// A link to a directory is kept apart from a real directory, so the recursive walks enter real
// ones only and cannot loop through links.
enum class Kind { Directory, LinkToDirectory, Other };

struct Entry {
    QString name;
    Kind kind;
};

// The entries of a directory ("." and ".." left out) in the system's order,
// or none when it is not a directory or cannot be read.
std::optional<std::vector<Entry>> listEntries(const QString& fullPath)
{
    const QByteArray path = native(fullPath);
    const std::unique_ptr<DIR, int (*)(DIR*)> directory(::opendir(path.constData()), ::closedir);
    if (!directory)
        return std::nullopt;
    std::vector<Entry> entries;
    for (;;) {
        // readdir returns null both at the end and on an error, so errno is cleared first and only
        // a set errno means failure.
        errno = 0;
        const dirent* entry = ::readdir(directory.get());
        if (!entry) {
            if (errno != 0)
                return std::nullopt;
            break;
        }
        const char* name = entry->d_name;
        // Skips "." and "..".
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
            continue;
        unsigned char type = entry->d_type;
        const QByteArray entryPath = path + '/' + name;
        struct stat info {};
        // Some file systems leave d_type unknown; lstat then decides without following a link.
        if (type == DT_UNKNOWN && ::lstat(entryPath.constData(), &info) == 0)
            type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISLNK(info.st_mode) ? DT_LNK : DT_REG;
        Kind kind = Kind::Other;
        // A link counts as LinkToDirectory only when stat through it reaches a directory; dangling
        // links and links to files are Other.
        if (type == DT_DIR)
            kind = Kind::Directory;
        else if (type == DT_LNK && ::stat(entryPath.constData(), &info) == 0 && S_ISDIR(info.st_mode))
            kind = Kind::LinkToDirectory;
        entries.push_back({QFile::decodeName(name), kind});
    }
    return entries;
}

// Links to directories count as directories, so listFiles leaves them out and listDirectories
// includes them.
bool isDirectoryKind(const Entry& entry)
{
    return entry.kind != Kind::Other;
}

// Ascending 16-bit code units, a proper prefix first.
void sortByCodeUnits(QStringList& names)
{
    // Compares raw UTF-16 code units rather than the locale, so the order is the same everywhere:
    // "B" comes before "a", and "a" before "ab".
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        return std::lexicographical_compare(a.utf16(), a.utf16() + a.size(), b.utf16(), b.utf16() + b.size());
    });
}

// Keeps only the non-directory names and sorts them.
QStringList sortedFileNames(const std::vector<Entry>& entries)
{
    QStringList names;
    for (const Entry& entry : entries) {
        if (!isDirectoryKind(entry))
            names.append(entry.name);
    }
    sortByCodeUnits(names);
    return names;
}

// Removes only directories, each after its children; rmdir fails on any directory still holding a
// file or link, which ends the walk with false. Links to directories are not entered, so what they
// point to is never touched.
bool removeEmptyTree(const QString& fullPath, bool deleteSelf)
{
    const auto entries = listEntries(fullPath);
    if (!entries)
        return false;
    for (const Entry& entry : *entries) {
        if (entry.kind == Kind::Directory && !removeEmptyTree(joined(fullPath, entry.name), true))
            return false;
    }
    return !deleteSelf || ::rmdir(native(fullPath).constData()) == 0;
}

// stat follows links; a missing or unreachable path counts as 0 bytes, the same as an empty file.
int64_t sizeOf(const QString& fullPath)
{
    struct stat info {};
    return ::stat(native(fullPath).constData(), &info) == 0 ? info.st_size : 0;
}

} // namespace

// A relative path gets the Debugger's base path through getFullPath; an absolute one is used as
// given.
QString FileManager::resolve(const QString& path, bool absolute)
{
    return absolute ? path : Debugger::getFullPath(path);
}

// Packaged data is read only for a relative path, with packing on, and only when fileExists finds
// nothing there, so a file on disk wins over its packaged copy.
bool FileManager::readsPackaged(const QString& path, bool absolute)
{
    return !absolute && Debugger::isPacked() && !fileExists(path);
}

std::optional<QString> FileManager::readFile(const QString& path, bool absolute)
{
    // The text is read to the end, decoded with the local 8-bit encoding and given LF line ends;
    // binary reads skip all three.
    const auto bytes = readsPackaged(path, absolute) ? readResource(path) : readDiskFile(resolve(path, absolute), true);
    if (!bytes)
        return std::nullopt;
    return withLineFeeds(QString::fromLocal8Bit(*bytes));
}

std::optional<QByteArray> FileManager::readBinaryFile(const QString& path, bool absolute)
{
    if (readsPackaged(path, absolute))
        return readResource(path);
    // Binary disk reads stop at the size seen when the file was opened.
    return readDiskFile(resolve(path, absolute), false);
}

std::optional<QByteArray> FileManager::readBinaryFileFrom(const QString& resourceRoot, const QString& path)
{
    // Only a resource root starting with ":/" is taken, and it gets a trailing slash (":/game"
    // becomes ":/game/"); a file on disk at the path is still read first.
    if (!resourceRoot.startsWith(QStringLiteral(":/")))
        return std::nullopt;
    if (readsPackaged(path, false))
        return readResource(path,
                            resourceRoot.endsWith(QLatin1Char('/')) ? resourceRoot : resourceRoot + QLatin1Char('/'));
    return readDiskFile(resolve(path, false), false);
}

bool FileManager::writeFile(const QString& path, const QString& text, bool absolute)
{
    // Encoded with the local 8-bit encoding that readFile decodes with; line ends are written as
    // given.
    const QByteArray bytes = text.toLocal8Bit();
    return replaceFile(resolve(path, absolute), bytes.constData(), static_cast<size_t>(bytes.size()));
}

bool FileManager::writeBinaryFile(const QString& path, const QByteArray& bytes, bool absolute)
{
    return replaceFile(resolve(path, absolute), bytes.constData(), static_cast<size_t>(bytes.size()));
}

bool FileManager::appendFile(const QString& path, const QString& text, bool absolute)
{
    const QByteArray bytes = text.toLocal8Bit();
    return appendTo(resolve(path, absolute), bytes.constData(), static_cast<size_t>(bytes.size()));
}

bool FileManager::appendBinaryFile(const QString& path, const QByteArray& bytes, bool absolute)
{
    return appendTo(resolve(path, absolute), bytes.constData(), static_cast<size_t>(bytes.size()));
}

bool FileManager::copyFile(const QString& source, const QString& destination, bool absolute)
{
    const Descriptor in(openFile(native(resolve(source, absolute)), O_RDONLY));
    if (!in.valid())
        return false;
    struct stat from {};
    if (::fstat(in.get(), &from) != 0 || S_ISDIR(from.st_mode))
        return false;
    const QByteArray target = native(resolve(destination, absolute));
    struct stat to {};
    // Opening the destination would empty the source before it is read.
    if (::stat(target.constData(), &to) == 0 && to.st_dev == from.st_dev && to.st_ino == from.st_ino)
        return false;
    // O_TRUNC empties an existing destination, which is then written in place rather than through
    // a temporary as replaceFile does.
    Descriptor out(openFile(target, O_WRONLY | O_CREAT | O_TRUNC));
    if (!out.valid())
        return false;
    // Copies in chunks of BUFFER_SIZE bytes until read reports the end.
    std::vector<char> buffer(static_cast<size_t>(BUFFER_SIZE));
    for (;;) {
        const ssize_t got = ::read(in.get(), buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (got == 0)
            break;
        if (!writeAll(out.get(), buffer.data(), static_cast<size_t>(got)))
            return false;
    }
    // Once every chunk is written, the destination's close decides the result.
    return out.close();
}

bool FileManager::renameFile(const QString& oldPath, const QString& newPath, bool absolute)
{
    // Both paths are resolved the same way; rename replaces an existing target in one step and
    // cannot move a file to another file system.
    return ::rename(native(resolve(oldPath, absolute)).constData(), native(resolve(newPath, absolute)).constData())
        == 0;
}

bool FileManager::deleteFile(const QString& path, bool absolute)
{
    // remove deletes a file or an empty directory.
    return ::remove(native(resolve(path, absolute)).constData()) == 0;
}

bool FileManager::fileExists(const QString& path, bool absolute)
{
    struct stat info {};
    // stat follows links, so a dangling link counts as missing, while a directory counts as
    // existing.
    return ::stat(native(resolve(path, absolute)).constData(), &info) == 0;
}

bool FileManager::createDirectory(const QString& path)
{
    const QByteArray full = native(resolve(path, false));
    struct stat info {};
    // Fails when the path is empty or anything, even a dangling link, is already there.
    if (full.isEmpty() || ::lstat(full.constData(), &info) == 0)
        return false;
    // Parents first; one that exists already is fine.
    for (qsizetype slash = full.indexOf('/', 1); slash > 0; slash = full.indexOf('/', slash + 1))
        ::mkdir(full.left(slash).constData(), 0777);
    ::mkdir(full.constData(), 0777);
    // The mkdir results are ignored and success is judged by what exists at the end: "a/b/c" tries
    // "a", "a/b", then "a/b/c", and the slash search starts at 1 so a leading "/" never gives an
    // empty parent.
    return ::stat(full.constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool FileManager::deleteDirectory(const QString& path, bool deleteSelf)
{
    // Only paths relative to the base path; a tree that still holds files gives false.
    return removeEmptyTree(resolve(path, false), deleteSelf);
}

// Matches only names of replaceFile's form: ".kelvo-4321-0.tmp" matches, but ".kelvo-4321.tmp" (no
// dash) and ".kelvo--5.tmp" (an empty run) do not.
bool FileManager::isTemporaryName(const QString& name)
{
    const QLatin1StringView prefix(TEMPORARY_PREFIX);
    const QLatin1StringView suffix(TEMPORARY_SUFFIX);
    if (!name.startsWith(prefix) || !name.endsWith(suffix))
        return false;
    // process id, '-', count: two runs of digits
    const QStringView numbers = QStringView(name).sliced(prefix.size(), name.size() - prefix.size() - suffix.size());
    const qsizetype dash = numbers.indexOf(u'-');
    const auto digits = [](QStringView run) {
        return !run.isEmpty() && std::all_of(run.begin(), run.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
    };
    return dash > 0 && digits(numbers.first(dash)) && digits(numbers.sliced(dash + 1));
}

// Bare names, sorted by code units; links to files are kept and links to directories left out.
std::optional<QStringList> FileManager::listFiles(const QString& path)
{
    const auto entries = listEntries(resolve(path, false));
    if (!entries)
        return std::nullopt;
    return sortedFileNames(*entries);
}

// Unlike listFiles this keeps the system's order, and it includes links to directories.
std::optional<QStringList> FileManager::listDirectories(const QString& path)
{
    const auto entries = listEntries(resolve(path, false));
    if (!entries)
        return std::nullopt;
    QStringList names;
    for (const Entry& entry : *entries) {
        if (isDirectoryKind(entry))
            names.append(entry.name);
    }
    return names;
}

// Paths are relative to the listed directory and joined with "/"; each directory's files are
// sorted, but directories are visited level by level in the system's order. An unreadable
// subdirectory is skipped; only the top one failing gives none.
std::optional<QStringList> FileManager::listAllFiles(const QString& path)
{
    const QString root = resolve(path, false);
    const auto top = listEntries(root);
    if (!top)
        return std::nullopt;
    QStringList files = sortedFileNames(*top);
    QStringList directories;
    for (const Entry& entry : *top) {
        if (entry.kind == Kind::Directory)
            directories.append(entry.name);
    }
    // Breadth first: the list of directories grows while it is walked.
    for (qsizetype i = 0; i < directories.size(); ++i) {
        // Copied rather than referenced, because appending to the list may move its storage.
        const QString relative = directories[i];
        const auto entries = listEntries(joined(root, relative));
        if (!entries)
            continue;
        for (const QString& name : sortedFileNames(*entries))
            files.append(relative + QLatin1Char('/') + name);
        for (const Entry& entry : *entries) {
            if (entry.kind == Kind::Directory)
                directories.append(relative + QLatin1Char('/') + entry.name);
        }
    }
    return files;
}

int64_t FileManager::getFileSize(const QString& path)
{
    // Relative to the base path only; a missing file gives 0.
    return sizeOf(resolve(path, false));
}

// Makes the path absolute against the current directory and merges repeated slashes: "a//b/" under
// "/home" becomes "/home/a/b". "." and ".." segments and links are left as they are, and a path
// that does not exist gives none.
std::optional<QString> FileManager::getAbsolutePath(const QString& path)
{
    const QString full = resolve(path, false);
    struct stat info {};
    if (::stat(native(full).constData(), &info) != 0)
        return std::nullopt;
    const QString absolute = full.startsWith(QLatin1Char('/')) ? full : QDir::currentPath() + QLatin1Char('/') + full;
    QString collapsed;
    collapsed.reserve(absolute.size());
    for (const QChar c : absolute) {
        if (c == QLatin1Char('/') && collapsed.endsWith(QLatin1Char('/')))
            continue;
        collapsed += c;
    }
    // A lone "/" keeps its slash.
    if (collapsed.size() > 1 && collapsed.endsWith(QLatin1Char('/')))
        collapsed.chop(1);
    return collapsed;
}

// Adds up the sizes of the named entries in the directory; a missing list gives 0, and each
// missing name adds 0.
int64_t FileManager::getCombinedSize(const QString& path, const std::optional<QStringList>& names)
{
    if (!names)
        return 0;
    const QString directory = resolve(path, false);
    int64_t total = 0;
    for (const QString& name : *names)
        total += sizeOf(directory + QLatin1Char('/') + name);
    return total;
}

} // namespace libs::kelvo::util
