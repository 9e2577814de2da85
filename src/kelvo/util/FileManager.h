#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace libs::kelvo::util {

// The library's access to the file system. A static utility.
//
// Paths are relative to Debugger's base path unless `absolute` is given, in
// which case they are used as they are. With Debugger::isPacked(), a file
// that is read (not absolute) and is missing under the base path is read from
// the program's packaged resources instead, under ":/" + path. Writes,
// listings, sizes and deletions only ever touch the disk.
//
// Failures are results (none, false or 0); nothing is thrown or logged, but
// for the downloads below, which describe their failures on standard error
// and trace the file-hosting links they resolve at DEBUG.
// No operation keeps state or takes a lock: every one may be called from any
// thread, but nothing stops two callers writing one file at once.
class FileManager {
public:
    FileManager() = delete;

    // The whole text, each line (whatever its terminator: LF, CR or CR LF)
    // followed by one line feed.
    static std::optional<QString> readFile(const QString& path, bool absolute = false);
    // The bytes actually read; none for a directory or a file of 2 GiB or more.
    static std::optional<QByteArray> readBinaryFile(const QString& path, bool absolute = false);
    // The same for a module or program that packages files of its own: the
    // packaged copy of a missing file is read from under that resource root
    // (such as ":/mygame", so that "a.ttf" is ":/mygame/a.ttf") instead of
    // ":/". None for a root that does not begin with ":/".
    static std::optional<QByteArray> readBinaryFileFrom(const QString& resourceRoot, const QString& path);

    // Atomic: the data goes to a temporary file beside the target, is flushed
    // to disk and then renamed over the target, so the target holds either
    // its old or its new content. The rename is made durable too: the
    // directory is synced before the call returns, or, within a SyncBatch
    // of the calling thread, by the batch. No parent directory is created.
    static bool writeFile(const QString& path, const QString& text, bool absolute = false);
    static bool writeBinaryFile(const QString& path, const QByteArray& bytes, bool absolute = false);
    // Whether a file name (without its directory) is one of the temporary
    // files the writers above make: ".kelvo-" + process id + "-" + count +
    // ".tmp". A process killed while writing leaves one behind.
    static bool isTemporaryName(const QString& name);
    // Creates a missing file; a failure may leave part of the data appended.
    static bool appendFile(const QString& path, const QString& text, bool absolute = false);
    static bool appendBinaryFile(const QString& path, const QByteArray& bytes, bool absolute = false);

    // Defers the directory syncs of the writes that the calling thread makes
    // while it lives, so that a directory written several times is synced
    // once: at syncDirectories() or, at the latest, when the batch ends.
    // Batches nest; the outermost one syncs.
    class SyncBatch {
    public:
        SyncBatch();
        ~SyncBatch();
        SyncBatch(const SyncBatch&) = delete;
        SyncBatch& operator=(const SyncBatch&) = delete;

    private:
        friend class FileManager;
        SyncBatch* outer_;
        std::vector<QByteArray> directories_;
    };
    // Syncs now the directories that the calling thread's batch holds back;
    // false when one of them failed.
    static bool syncDirectories();
    // Meant for tests: called, on the writing thread, with each directory
    // just after it was synced. Set it while no write runs.
    static void setDirectorySyncHook(std::function<void(const QString&)> hook);

    // Refuses to copy a file onto itself. A failure may leave the destination
    // created or partly written.
    static bool copyFile(const QString& source, const QString& destination, bool absolute = false);
    static bool renameFile(const QString& oldPath, const QString& newPath, bool absolute = false);
    // Removes a file or an empty directory.
    static bool deleteFile(const QString& path, bool absolute = false);
    // True for a file or a directory.
    static bool fileExists(const QString& path, bool absolute = false);

    // Creates the directory and its missing parents; false when the path
    // already existed.
    static bool createDirectory(const QString& path);
    // Removes the sub-directories that hold no file at any depth, then the
    // directory itself when `deleteSelf` (false while a file is left in it).
    // Stops at the first sub-directory it cannot remove. Symbolic links to
    // directories count as files: the walk never leaves the tree.
    static bool deleteDirectory(const QString& path, bool deleteSelf = true);

    // Names of the entries that are not directories, in code-unit order.
    static std::optional<QStringList> listFiles(const QString& path);
    // Names of the sub-directories (links to directories included) in the
    // order the system lists them.
    static std::optional<QStringList> listDirectories(const QString& path);
    // Relative paths of the files of the whole tree: the top level's sorted
    // names first, then each directory's, breadth first. Symbolic links to
    // directories are neither followed nor listed.
    static std::optional<QStringList> listAllFiles(const QString& path);

    // 0 when missing.
    static int64_t getFileSize(const QString& path);
    // The path made absolute against the working directory (no "." or ".."
    // resolved); none when nothing exists there.
    static std::optional<QString> getAbsolutePath(const QString& path);
    // The sum of the sizes of path + "/" + name; missing files add 0.
    static int64_t getCombinedSize(const QString& path, const std::optional<QStringList>& names);

    // Network and archives: declared here but defined in kelvo::net (its
    // libcurl and libzip halves), so a program that links only kelvo::util
    // cannot link these calls, the two counters or setRapidshareService; it
    // links kelvo::net to use them. Each call blocks its caller until done;
    // the two counters let another thread watch the download and the
    // extraction in progress (each call resets its own counter when it
    // starts).
    static std::atomic<int64_t> bytesDownloaded;
    static std::atomic<int64_t> bytesExtracted;

    // any thread: the body of an HTTP(S) GET with every line end removed;
    // none on any failure, an error status included.
    static std::optional<QString> readFileFromURL(const std::optional<QString>& url);
    // any thread: stores the body of a GET in the destination file. With
    // `resume`, asks for the rest of a partly stored file and appends it.
    // Text responses and responses of unknown length are refused silently;
    // other failures are described on standard error. Nothing is written
    // unless the reply is a success that fits the request, and a broken
    // transfer leaves its part in place for a later resume.
    static bool downloadFile(const std::optional<QString>& url, const std::optional<QString>& destination, bool resume);
    // any thread: unpacks every entry of the archive (path used as given)
    // under the destination directory, creating it when missing. An archive
    // with an entry whose name is absolute or holds a ".." component is
    // refused before anything is written.
    static bool extractZip(const std::optional<QString>& archive, const std::optional<QString>& destination);

    // The file-hosting service whose links downloadFile resolves: the prefix
    // of its links and the host of its numbered download servers, "%1"
    // standing for the number. Meant for tests; call before any download.
    static void setRapidshareService(const QString& siteAddress, const QString& hostForm);

private:
    // Block size of copies (and of downloads and extraction).
    static constexpr int64_t BUFFER_SIZE = 65536;

    // The path actually used: as given when absolute, else under the base path.
    static QString resolve(const QString& path, bool absolute);
    // Whether a read of the path goes to the packaged resources.
    static bool readsPackaged(const QString& path, bool absolute);

    // Writes the bytes beside the target and renames them over it.
    static bool replaceFile(const QString& fullPath, const char* data, size_t size);
    // Syncs the directory that holds a renamed file, or leaves it to the
    // calling thread's batch.
    static bool syncDirectory(const QByteArray& directory);
    static bool syncNow(const QByteArray& directory);

    // The direct download URL behind a link of the file-hosting service.
    static std::optional<QString> getRapidshareURL(const std::optional<QString>& link);
};

} // namespace libs::kelvo::util
