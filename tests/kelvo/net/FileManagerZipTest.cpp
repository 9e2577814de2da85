/*
 * Tests FileManager::extractZip against archives built with libzip in a scratch directory, some of
 * them patched byte by byte afterwards. The fixture makes a "base" subdirectory and sets it as
 * Debugger's base path, so relative destinations such as "out" land under it. The archive sits
 * beside "base", which lets a full listing of the scratch tree show any write outside the
 * destination. Each test writes an archive, extracts it, then checks file contents,
 * FileManager::bytesExtracted and the whole tree.
 */
#include "kelvo/util/FileManager.h"

#include "kelvo/util/Debugger.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

#include <zip.h>

using libs::kelvo::util::Debugger;
using libs::kelvo::util::FileManager;
using namespace Qt::StringLiterals;

namespace {

struct Entry {
    QByteArray name;
    QByteArray data; // ignored for a name ending in "/"
};

// Writes a zip archive with the entries stored uncompressed, so tests can
// patch the bytes of names and contents afterwards.
bool writeZip(const QString& path, const std::vector<Entry>& entries)
{
    int error = 0;
    // ZIP_TRUNCATE matters because tests reuse one archive path, some of them once per case, and
    // each write must start from an empty file.
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive)
        return false;
    for (const Entry& entry : entries) {
        zip_int64_t index;
        if (entry.name.endsWith('/')) {
            index = zip_dir_add(archive, entry.name.constData(), ZIP_FL_ENC_UTF_8);
        } else {
            zip_source_t* source =
                zip_source_buffer(archive, entry.data.constData(), static_cast<zip_uint64_t>(entry.data.size()), 0);
            index = source ? zip_file_add(archive, entry.name.constData(), source, ZIP_FL_ENC_UTF_8) : -1;
            // When zip_file_add fails, the source still belongs to the caller, so it is freed
            // here.
            if (index < 0)
                zip_source_free(source);
            else
                zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
        }
        if (index < 0) {
            // Discarding closes without writing, so no partial archive is left for a test to read.
            zip_discard(archive);
            return false;
        }
    }
    return zip_close(archive) == 0; // reads the entries' buffers, which live until here
}

// A scratch directory as the base path; archives are made beside it.
class FileManagerZipTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(scratch.isValid());
        ASSERT_TRUE(QDir(scratch.path()).mkpath(u"base"_s));
        // This must be set before any extraction so that relative destinations resolve under
        // base().
        Debugger::setBasePath(base());
    }
    void TearDown() override { Debugger::setBasePath(std::nullopt); }

    QString base() const { return scratch.filePath(u"base"_s); }
    QString archive() const { return scratch.filePath(u"archive.zip"_s); }

    QByteArray archiveBytes() const
    {
        QFile file(archive());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    void setArchiveBytes(const QByteArray& bytes) const
    {
        QFile file(archive());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }
    std::optional<QByteArray> contents(const QString& relative) const
    {
        QFile file(base() + u"/"_s + relative);
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        return file.readAll();
    }
    // Every path below the scratch directory, archive included.
    QStringList everything() const
    {
        QStringList paths;
        // Hidden entries are included so that an escaped dot-file would still show up in the
        // comparison.
        QDirIterator it(scratch.path(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            paths.append(QDir(scratch.path()).relativeFilePath(it.next()));
        paths.sort();
        return paths;
    }

    QTemporaryDir scratch;
};

TEST_F(FileManagerZipTest, UnpacksFilesAndDirectoriesUnderTheDestination)
{
    // At 200000 bytes, the file cannot be read or written in a single small buffer.
    const QByteArray big(200000, 'b'); // several blocks
    // The "a/" entry comes after "a/b/deep.bin", so extraction must accept a directory entry for a
    // directory that already exists. "empty/" checks that a directory with no files is still
    // created.
    ASSERT_TRUE(writeZip(archive(), {{"top.txt", "top"}, {"a/b/deep.bin", big}, {"empty/", {}}, {"a/", {}}}));

    EXPECT_TRUE(FileManager::extractZip(archive(), u"out/new"_s));
    EXPECT_EQ(contents(u"out/new/top.txt"_s), "top");
    EXPECT_EQ(contents(u"out/new/a/b/deep.bin"_s), big);
    EXPECT_TRUE(QDir(base() + u"/out/new/empty"_s).exists());
    // Only file data counts: 3 + 200000 = 200003, and directory entries add nothing.
    EXPECT_EQ(FileManager::bytesExtracted, 3 + big.size());
    EXPECT_EQ(everything(),
              QStringList({u"archive.zip"_s, u"base"_s, u"base/out"_s, u"base/out/new"_s, u"base/out/new/a"_s,
                           u"base/out/new/a/b"_s, u"base/out/new/a/b/deep.bin"_s, u"base/out/new/empty"_s,
                           u"base/out/new/top.txt"_s}));
}

TEST_F(FileManagerZipTest, ALaterEntryOfTheSameNameWins)
{
    ASSERT_TRUE(writeZip(archive(), {{"dup-1.txt", "first"}, {"dup-2.txt", "second"}}));
    // libzip will not store one name twice; rename the second entry in place.
    setArchiveBytes(archiveBytes().replace("dup-2.txt", "dup-1.txt"));

    // The two names have the same length, so replacing them in both the local and central headers
    // leaves every offset valid.
    EXPECT_TRUE(FileManager::extractZip(archive(), u"out"_s));
    EXPECT_EQ(contents(u"out/dup-1.txt"_s), "second");
    EXPECT_FALSE(contents(u"out/dup-2.txt"_s));
    // 11 is 5 bytes of "first" plus 6 of "second": both entries are counted, even though the
    // second overwrote the first.
    EXPECT_EQ(FileManager::bytesExtracted, 11);
}

TEST_F(FileManagerZipTest, NamesLeavingTheDestinationRefuseTheWholeArchive)
{
    const struct {
        const char* what;
        std::vector<Entry> entries;
    } cases[] = {
        {"parent", {{"ok.txt", "ok"}, {"../x", "escaped"}}},
        {"parent deeper down", {{"a/../../x", "escaped"}}},
        {"absolute", {{"ok.txt", "ok"}, {QFile::encodeName(scratch.filePath(u"escaped"_s)), "escaped"}}},
        {"parent directory entry", {{"../d/", {}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(writeZip(archive(), c.entries));
        EXPECT_FALSE(FileManager::extractZip(archive(), u"out"_s));
        // Only the destination itself exists. Even "ok.txt", which comes before the bad entry, is
        // not written, so the names must be checked before anything is extracted.
        EXPECT_EQ(everything(), QStringList({u"archive.zip"_s, u"base"_s, u"base/out"_s}));
    }
}

TEST_F(FileManagerZipTest, DamagedOrMissingArchivesFail)
{
    ASSERT_TRUE(writeZip(archive(), {{"text.txt", "a text long enough to be found in the archive"}}));
    QByteArray damaged = archiveBytes();
    // The offset must be past the headers, so that changing a byte there alters stored data and
    // not structure.
    const qsizetype at = damaged.indexOf("long enough");
    ASSERT_GT(at, 0);
    damaged[at] = 'L'; // the stored checksum no longer matches
    setArchiveBytes(damaged);
    EXPECT_FALSE(FileManager::extractZip(archive(), u"crc"_s));

    // The data begins with the zip signature letters but has no valid records.
    setArchiveBytes("PK but not a zip archive at all");
    EXPECT_FALSE(FileManager::extractZip(archive(), u"text"_s));
    setArchiveBytes(QByteArray());
    EXPECT_FALSE(FileManager::extractZip(archive(), u"empty"_s));

    // A missing archive fails after the destination has been made.
    EXPECT_FALSE(FileManager::extractZip(scratch.filePath(u"missing.zip"_s), u"made"_s));
    EXPECT_TRUE(QDir(base() + u"/made"_s).exists());

    // A missing archive path or a missing destination fails on its own.
    EXPECT_FALSE(FileManager::extractZip(std::nullopt, u"out"_s));
    EXPECT_FALSE(FileManager::extractZip(archive(), std::nullopt));
}

TEST_F(FileManagerZipTest, AnArchiveOfNoEntriesUnpacksNothing)
{
    // The record is 22 bytes: a 4-byte signature followed by 18 zero bytes, which give zero
    // entries and an empty central directory.
    setArchiveBytes(QByteArray("PK\x05\x06", 4) + QByteArray(18, 0)); // the end record alone
    EXPECT_TRUE(FileManager::extractZip(archive(), u"out"_s));
    EXPECT_EQ(FileManager::bytesExtracted, 0);
    // The destination is still created, but it stays empty.
    EXPECT_TRUE(QDir(base() + u"/out"_s).isEmpty());
}

} // namespace
