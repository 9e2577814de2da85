/*
 * Tests FileManager's static file operations inside a fresh temporary directory that is set as
 * Debugger's base path, so relative names resolve under it. A second argument of true takes the
 * path as given, as the tests using at(...) show. The fixture's helpers write, read, link and list
 * files with Qt and POSIX calls directly, so every result is checked against the disk and not
 * through FileManager itself. The cases cover reading with line-end normalisation, packed
 * resources standing in for missing files, writes through temporaries with directory syncing,
 * copying, renaming, deleting, listing, recursive deletion, sizes and absolute paths.
 */
#include "kelvo/util/FileManager.h"

#include "kelvo/util/Debugger.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <optional>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using libs::kelvo::util::Debugger;
using libs::kelvo::util::FileManager;
using namespace Qt::StringLiterals;

namespace {

// A scratch directory as the base path; packed reading off.
class FileManagerTest : public ::testing::Test {
protected:
    // Runs before each test, so every test starts with an empty base directory and reads from disk
    // only.
    void SetUp() override
    {
        // QTemporaryDir can fail to create its directory. The fatal assertion stops the test
        // before any path is built from an empty root.
        ASSERT_TRUE(scratch.isValid());
        root = scratch.path();
        Debugger::setBasePath(root);
        Debugger::setPacked(false);
    }
    // Debugger's settings are global, so they are reset here to keep one test's base path or
    // packed flag from reaching the next.
    void TearDown() override
    {
        Debugger::setBasePath(std::nullopt);
        Debugger::setPacked(false);
    }

    // Builds the absolute path under the scratch directory, which the helpers use to reach files
    // without going through FileManager.
    QString at(const QString& relative) const { return root + u"/"_s + relative; }

    // A fatal assertion inside a void helper only returns from the helper, so the test goes on and
    // later checks report the damage.
    void put(const QString& relative, const QByteArray& bytes) const
    {
        QFile file(at(relative));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << relative.toStdString();
        ASSERT_EQ(file.write(bytes), bytes.size());
    }
    // Gives the marker "(missing)" for a file that cannot be opened, so a missing file never
    // compares equal to an empty one.
    QByteArray contents(const QString& relative) const
    {
        QFile file(at(relative));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
    }
    void makeDirs(const QString& relative) const { ASSERT_TRUE(QDir(root).mkpath(relative)); }
    void link(const QString& target, const QString& relative) const
    {
        // The target is passed unchanged, so a relative target is resolved from the link's own
        // directory, not from the scratch root.
        ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(at(relative)).constData()), 0);
    }
    // Everything in a directory, temporaries included.
    QStringList everything(const QString& relative = QString()) const
    {
        // Hidden and System are included so that dot-prefixed temporaries left behind by a writer
        // show up. The entries are sorted by name.
        return QDir(at(relative))
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    }

    QTemporaryDir scratch;
    QString root;
};

// Each line end (CR LF, a lone CR, or LF) becomes one LF, and a last line without one gets one,
// while empty input stays empty. For "a\r\r\nb\n\rc" the result is a, CR ends it, CR LF ends an
// empty line, b LF, the lone CR ends another empty line, then c plus the appended LF:
// "a\n\nb\n\nc\n".
TEST_F(FileManagerTest, ReadFileEndsEveryLineWithOneLineFeed)
{
    // 65535 bytes put the CR at offset 65535, the last byte of the first 64 KiB, with its LF at
    // offset 65536.
    const QByteArray longLine(65535, 'x');
    const struct {
        QByteArray bytes;
        QString text;
    } cases[] = {
        {"", u""_s},
        {"one", u"one\n"_s},
        {"one\n", u"one\n"_s},
        {"one\r\ntwo", u"one\ntwo\n"_s},
        {"one\rtwo\r", u"one\ntwo\n"_s},
        {"one\n\n", u"one\n\n"_s},
        {"\r\n\r\n", u"\n\n"_s},
        {"a\r\r\nb\n\rc", u"a\n\nb\n\nc\n"_s},
        {"caf\xc3\xa9\n", u"caf\u00e9\n"_s},
        // A CR LF pair across the 64 KiB mark, where a block-wise reader would split it.
        {longLine + "\r\nend", QString::fromLatin1(longLine) + u"\nend\n"_s},
        {longLine + "\r", QString::fromLatin1(longLine) + u"\n"_s},
    };
    int row = 0;
    for (const auto& c : cases) {
        // Every row overwrites the same file, and the row number identifies which row failed.
        put(u"text"_s, c.bytes);
        EXPECT_EQ(FileManager::readFile(u"text"_s), c.text) << "row " << row;
        ++row;
    }
    // Both a missing file and a directory give nullopt, not an empty string.
    EXPECT_EQ(FileManager::readFile(u"missing"_s), std::nullopt);
    makeDirs(u"folder"_s);
    EXPECT_EQ(FileManager::readFile(u"folder"_s), std::nullopt);
    // The file still holds the last row, longLine followed by a lone CR, which is read as longLine
    // plus one LF.
    EXPECT_EQ(FileManager::readFile(at(u"text"_s), true), QString::fromLatin1(longLine) + u"\n"_s);
}

TEST_F(FileManagerTest, ReadBinaryFileGivesTheBytesAsTheyAre)
{
    // The length is given explicitly because the leading NUL would otherwise end the literal. The
    // CR LF must come back untranslated.
    const QByteArray bytes("\x00\r\n\xff\x7f", 5);
    put(u"data.bin"_s, bytes);
    EXPECT_EQ(FileManager::readBinaryFile(u"data.bin"_s), bytes);
    put(u"empty"_s, QByteArray());
    // An empty file gives an empty array, which is distinct from the nullopt given for a missing
    // file.
    EXPECT_EQ(FileManager::readBinaryFile(u"empty"_s), QByteArray());
    EXPECT_EQ(FileManager::readBinaryFile(u"missing"_s), std::nullopt);
    makeDirs(u"folder"_s);
    EXPECT_EQ(FileManager::readBinaryFile(u"folder"_s), std::nullopt);
}

TEST_F(FileManagerTest, PackedResourcesStandInForMissingFiles)
{
    const QString packedText = u"packed one\npacked two\n"_s;
    const QByteArray packedBytes("\x00\x01\x02packed\xff", 10);

    // The packed files are not in the scratch directory, so this read can only succeed once packed
    // reading is on.
    EXPECT_EQ(FileManager::readFile(u"data/packed.txt"_s), std::nullopt);
    Debugger::setPacked(true);
    EXPECT_EQ(FileManager::readFile(u"data/packed.txt"_s), packedText);
    EXPECT_EQ(FileManager::readBinaryFile(u"data/packed.bin"_s), packedBytes);
    EXPECT_EQ(FileManager::readFile(u"data/absent.txt"_s), std::nullopt);
    // With the second argument true, the resources are not consulted even while packed reading is
    // on.
    EXPECT_EQ(FileManager::readFile(u"data/packed.txt"_s, true), std::nullopt);
    EXPECT_EQ(FileManager::readBinaryFile(u"data/packed.bin"_s, true), std::nullopt);
    // Nothing else looks at the resources.
    EXPECT_FALSE(FileManager::fileExists(u"data/packed.txt"_s));
    // getFileSize gives 0 for a missing file, the same value it gives for an empty one.
    EXPECT_EQ(FileManager::getFileSize(u"data/packed.txt"_s), 0);

    // A file on disk under the base path wins.
    makeDirs(u"data"_s);
    // The on-disk text comes back with an LF appended, as any file read through readFile does.
    put(u"data/packed.txt"_s, "on disk");
    put(u"data/packed.bin"_s, "disk bytes");
    EXPECT_EQ(FileManager::readFile(u"data/packed.txt"_s), u"on disk\n"_s);
    EXPECT_EQ(FileManager::readBinaryFile(u"data/packed.bin"_s), QByteArray("disk bytes"));
}

TEST_F(FileManagerTest, WriteAndAppend)
{
    // Written as UTF-8, and the CR LF is kept: writing does not normalise line ends the way
    // reading does.
    EXPECT_TRUE(FileManager::writeFile(u"doc.xml"_s, u"caf\u00e9\r\nno translation"_s));
    EXPECT_EQ(contents(u"doc.xml"_s), QByteArray("caf\xc3\xa9\r\nno translation"));
    // A shorter write must truncate: nothing of the longer earlier content may remain.
    EXPECT_TRUE(FileManager::writeFile(u"doc.xml"_s, u"short"_s));
    EXPECT_EQ(contents(u"doc.xml"_s), QByteArray("short"));
    EXPECT_TRUE(FileManager::appendFile(u"doc.xml"_s, u"+more"_s));
    EXPECT_EQ(contents(u"doc.xml"_s), QByteArray("short+more"));
    // appendBinaryFile creates a file that does not yet exist.
    EXPECT_TRUE(FileManager::appendBinaryFile(u"new.bin"_s, QByteArray("\x00\x01", 2)));
    EXPECT_TRUE(FileManager::appendBinaryFile(u"new.bin"_s, QByteArray("\x02", 1)));
    EXPECT_EQ(contents(u"new.bin"_s), QByteArray("\x00\x01\x02", 3));
    EXPECT_TRUE(FileManager::writeBinaryFile(at(u"abs.bin"_s), QByteArray("abs"), true));
    EXPECT_EQ(contents(u"abs.bin"_s), QByteArray("abs"));
    // After successful writes, no temporary file may be left beside the written files.
    EXPECT_EQ(everything(), (QStringList{u"abs.bin"_s, u"doc.xml"_s, u"new.bin"_s})) << "a temporary was left";

    // No parent directory is made.
    EXPECT_FALSE(FileManager::writeFile(u"nowhere/doc.xml"_s, u"x"_s));
    // The append fails as well, and the following check shows that neither failed call created the
    // directory.
    EXPECT_FALSE(FileManager::appendFile(u"nowhere/doc.xml"_s, u"x"_s));
    EXPECT_FALSE(FileManager::fileExists(u"nowhere"_s));
}

// The rename of a write is made durable before the write returns: its
// directory is synced; within a batch each directory once, when asked or
// when the batch ends.
TEST_F(FileManagerTest, WritesSyncTheirDirectoryAndBatchesSyncEachOnce)
{
    // Two directories are used so the batch has to record each of them separately and only once.
    makeDirs(u"a"_s);
    makeDirs(u"b"_s);
    QStringList synced;
    // The hook stands in for the real sync and records each directory's name with the files it
    // holds at that moment.
    FileManager::setDirectorySyncHook([&](const QString& directory) {
        // The file is in place when its directory is synced.
        synced.append(QDir(directory).dirName() + u':' + QDir(directory).entryList(QDir::Files).join(u','));
    });
    // Outside a batch, a write syncs its directory at once.
    EXPECT_TRUE(FileManager::writeFile(u"a/one.xml"_s, u"1"_s));
    EXPECT_EQ(synced, QStringList{u"a:one.xml"_s});
    synced.clear();
    {
        // A write inside a batch only records its directory. The inner batch ends without syncing,
        // so only the outermost batch's end flushes.
        FileManager::SyncBatch batch;
        EXPECT_TRUE(FileManager::writeFile(u"a/two.xml"_s, u"2"_s));
        {
            FileManager::SyncBatch inner;
            EXPECT_TRUE(FileManager::writeFile(u"b/three.xml"_s, u"3"_s));
        }
        // Rewriting a file in a directory that is already pending adds no second entry for it.
        EXPECT_TRUE(FileManager::writeFile(u"a/one.xml"_s, u"1"_s));
        EXPECT_TRUE(synced.isEmpty());
        // The flush syncs each pending directory once, a before b here, and clears them, so the
        // write at b/four.xml pends again.
        EXPECT_TRUE(FileManager::syncDirectories());
        EXPECT_EQ(synced, (QStringList{u"a:one.xml,two.xml"_s, u"b:three.xml"_s}));
        EXPECT_TRUE(FileManager::writeFile(u"b/four.xml"_s, u"4"_s));
        EXPECT_EQ(synced.size(), 2);
    }
    // Ending the batch syncs only b, the one directory written since the flush.
    EXPECT_EQ(synced.size(), 3);
    EXPECT_EQ(synced.last(), u"b:four.xml,three.xml"_s);
    // The hook is cleared so that later tests use the real directory sync.
    FileManager::setDirectorySyncHook(nullptr);
}

// Writing through alias.xml must change real.xml, leave alias.xml a symlink, and keep the
// owner-only mode instead of the process default.
TEST_F(FileManagerTest, WriteKeepsPermissionsAndWritesThroughLinks)
{
    put(u"real.xml"_s, "old");
    ASSERT_TRUE(QFile::setPermissions(at(u"real.xml"_s), QFile::ReadOwner | QFile::WriteOwner));
    link(u"real.xml"_s, u"alias.xml"_s);
    EXPECT_TRUE(FileManager::writeFile(u"alias.xml"_s, u"new"_s));
    EXPECT_EQ(contents(u"real.xml"_s), QByteArray("new"));
    EXPECT_EQ(QFileInfo(at(u"alias.xml"_s)).symLinkTarget(), at(u"real.xml"_s));
    // st_mode also holds the file type bits, so only the low nine permission bits are compared.
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(at(u"real.xml"_s)).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// A failed write leaves the old content in place and no temporary behind.
TEST_F(FileManagerTest, WriteInterruptedByAFullDiskKeepsTheOldFile)
{
    put(u"hero.xml"_s, "old content");
    // 64 KiB is far past the 4096-byte limit set below, so the write fails partway through.
    const QByteArray big(64 * 1024, 'n');

    // A file size limit makes write() fail with EFBIG partway, as a full disk does.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ ends the process when the limit is crossed. Ignoring it makes write()
    // return EFBIG instead.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Only the soft limit is lowered, and the hard limit is kept, so the process can raise the
    // soft limit back afterwards.
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool written = FileManager::writeBinaryFile(u"hero.xml"_s, big);
    // The text path is checked on its own because it may write differently from the binary one.
    const bool textWritten = FileManager::writeFile(u"hero.xml"_s, QString::fromLatin1(big));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_FALSE(written);
    EXPECT_FALSE(textWritten);
    EXPECT_EQ(contents(u"hero.xml"_s), QByteArray("old content"));
    // The failed writes leave neither a partial file nor a temporary.
    EXPECT_EQ(everything(), QStringList{u"hero.xml"_s});
}

// "maps" is a non-empty directory, so renaming the temporary onto it fails. The directory and its
// contents stay, and no temporary remains.
TEST_F(FileManagerTest, WriteWhoseRenameFailsKeepsTheOldEntry)
{
    makeDirs(u"maps/inner"_s);
    EXPECT_FALSE(FileManager::writeFile(u"maps"_s, u"x"_s));
    EXPECT_EQ(everything(), QStringList{u"maps"_s});
    EXPECT_EQ(everything(u"maps"_s), QStringList{u"inner"_s});
}

TEST(FileManagerNames, TemporaryNamesAreOnlyThoseTheWritersMake)
{
    // Accepted names are a dot, "kelvo-", digits, "-", digits, ".tmp". The rejected names miss the
    // dot, add a suffix, leave a number empty or non-numeric, or have one or three number fields.
    for (const QString& name : {u".kelvo-1-0.tmp"_s, u".kelvo-123456-789.tmp"_s})
        EXPECT_TRUE(FileManager::isTemporaryName(name)) << name.toStdString();
    for (const QString& name : {u"kelvo-1-0.tmp"_s, u".kelvo-1-0.tmp.rtm"_s, u".kelvo--0.tmp"_s, u".kelvo-1-.tmp"_s,
                                u".kelvo-1.tmp"_s, u".kelvo-a-0.tmp"_s, u".kelvo-1-0-2.tmp"_s, u"scores.xml"_s, u""_s})
        EXPECT_FALSE(FileManager::isTemporaryName(name)) << name.toStdString();
}

TEST_F(FileManagerTest, CopyFile)
{
    // About 200 KB of content, followed by a distinct tail, so a copy that stops early or
    // misorders data shows up.
    const QByteArray big = QByteArray(200'000, 'c') + "tail";
    put(u"source"_s, big);
    EXPECT_TRUE(FileManager::copyFile(u"source"_s, u"copy"_s));
    EXPECT_EQ(contents(u"copy"_s), big);
    put(u"short"_s, "s");
    // Copying onto an existing longer file must truncate it to the shorter source.
    EXPECT_TRUE(FileManager::copyFile(u"short"_s, u"copy"_s));
    EXPECT_EQ(contents(u"copy"_s), QByteArray("s"));

    // Onto itself, by name, link or hard link: refused, the source intact.
    ASSERT_EQ(::link(QFile::encodeName(at(u"source"_s)).constData(), QFile::encodeName(at(u"hard"_s)).constData()), 0);
    link(u"source"_s, u"soft"_s);
    for (const QString& same : {u"source"_s, u"hard"_s, u"soft"_s, u"./source"_s})
        EXPECT_FALSE(FileManager::copyFile(u"source"_s, same)) << same.toStdString();
    EXPECT_EQ(contents(u"source"_s), big);

    // A failed copy leaves no destination file behind.
    EXPECT_FALSE(FileManager::copyFile(u"missing"_s, u"copy2"_s));
    EXPECT_FALSE(FileManager::fileExists(u"copy2"_s));
    EXPECT_FALSE(FileManager::copyFile(u"source"_s, u"nowhere/copy"_s));
    EXPECT_TRUE(FileManager::copyFile(at(u"short"_s), at(u"abs"_s), true));
    EXPECT_EQ(contents(u"abs"_s), QByteArray("s"));
}

TEST_F(FileManagerTest, RenameDeleteAndExists)
{
    put(u"a"_s, "a");
    makeDirs(u"full/sub"_s);
    makeDirs(u"empty"_s);
    EXPECT_TRUE(FileManager::fileExists(u"a"_s));
    // fileExists is true for directories as well as files.
    EXPECT_TRUE(FileManager::fileExists(u"full"_s));
    EXPECT_FALSE(FileManager::fileExists(u"b"_s));
    EXPECT_TRUE(FileManager::fileExists(at(u"a"_s), true));

    EXPECT_TRUE(FileManager::renameFile(u"a"_s, u"b"_s));
    EXPECT_FALSE(FileManager::fileExists(u"a"_s));
    EXPECT_EQ(contents(u"b"_s), QByteArray("a"));
    // A second rename fails because the source is already gone.
    EXPECT_FALSE(FileManager::renameFile(u"a"_s, u"c"_s));

    // A non-empty directory is refused and left whole, while an empty one is removed.
    EXPECT_FALSE(FileManager::deleteFile(u"full"_s));
    EXPECT_TRUE(FileManager::fileExists(u"full/sub"_s));
    EXPECT_TRUE(FileManager::deleteFile(u"empty"_s));
    EXPECT_TRUE(FileManager::deleteFile(u"b"_s));
    // Deleting a file that no longer exists reports failure.
    EXPECT_FALSE(FileManager::deleteFile(u"b"_s));
    EXPECT_EQ(everything(), QStringList{u"full"_s});
}

TEST_F(FileManagerTest, CreateDirectory)
{
    // Missing parent directories are created along the way.
    EXPECT_TRUE(FileManager::createDirectory(u"2014/01/12"_s));
    EXPECT_TRUE(QFileInfo(at(u"2014/01/12"_s)).isDir());
    // An existing path gives false, even an intermediate one such as "2014".
    EXPECT_FALSE(FileManager::createDirectory(u"2014/01/12"_s));
    EXPECT_FALSE(FileManager::createDirectory(u"2014"_s));
    EXPECT_TRUE(FileManager::createDirectory(u"2014/02"_s));
    put(u"file"_s, "f");
    // A file standing in the way fails, both as the target and as a parent.
    EXPECT_FALSE(FileManager::createDirectory(u"file"_s));
    EXPECT_FALSE(FileManager::createDirectory(u"file/sub"_s));
}

TEST_F(FileManagerTest, ListFilesAndDirectories)
{
    for (const QString& name : {u"b"_s, u"B"_s, u"a.rtm"_s, u".hidden"_s, u"Z"_s, u"\u00e4"_s, u"ab"_s})
        put(name, "x");
    makeDirs(u"dir1"_s);
    makeDirs(u"dir2"_s);
    link(u"dir1"_s, u"dirlink"_s);
    link(u"b"_s, u"filelink"_s);

    // Names come in code-unit order: ".hidden" first, upper case before lower case, and "ä" last.
    // Hidden files and a symlink to a file count as files, while directories and directory links
    // do not.
    EXPECT_EQ(FileManager::listFiles(QString()),
              (QStringList{u".hidden"_s, u"B"_s, u"Z"_s, u"a.rtm"_s, u"ab"_s, u"b"_s, u"filelink"_s, u"\u00e4"_s}));
    // Directory order is not fixed, so the list is sorted before comparing. A symlink to a
    // directory counts as a directory.
    auto directories = FileManager::listDirectories(QString());
    ASSERT_TRUE(directories);
    directories->sort();
    EXPECT_EQ(*directories, (QStringList{u"dir1"_s, u"dir2"_s, u"dirlink"_s}));

    // An empty directory gives an empty list, while a file or a missing path gives nullopt.
    EXPECT_EQ(FileManager::listFiles(u"dir1"_s), QStringList());
    EXPECT_EQ(FileManager::listDirectories(u"dir1"_s), QStringList());
    EXPECT_EQ(FileManager::listFiles(u"b"_s), std::nullopt);
    EXPECT_EQ(FileManager::listFiles(u"missing"_s), std::nullopt);
    EXPECT_EQ(FileManager::listDirectories(u"b"_s), std::nullopt);
    EXPECT_EQ(FileManager::listAllFiles(u"missing"_s), std::nullopt);
}

TEST_F(FileManagerTest, ListAllFilesWalksBreadthFirstAndStaysInTheTree)
{
    makeDirs(u"tree/top/inner/deepest"_s);
    makeDirs(u"outside/secret"_s);
    put(u"tree/b.txt"_s, "b");
    put(u"tree/a.txt"_s, "a");
    put(u"tree/top/x"_s, "x");
    put(u"tree/top/inner/y"_s, "y");
    put(u"tree/top/inner/deepest/z"_s, "z");
    put(u"outside/secret/s"_s, "s");
    link(u"x"_s, u"tree/top/filelink"_s);
    link(u".."_s, u"tree/top/loop"_s);
    link(at(u"outside"_s), u"tree/top/escape"_s);

    // Breadth-first: the top level's files are listed sorted, then each deeper level's. The file
    // link is listed, but "loop" (pointing to ..) and "escape" (pointing outside the tree) are not
    // followed, so nothing repeats and outside/secret/s never appears.
    EXPECT_EQ(FileManager::listAllFiles(u"tree"_s),
              (QStringList{u"a.txt"_s, u"b.txt"_s, u"top/filelink"_s, u"top/x"_s, u"top/inner/y"_s,
                           u"top/inner/deepest/z"_s}));
}

// One deleteDirectory scenario: the entries created first, whether acct itself is to go, the
// expected return value, and what must be left.
struct DeleteCase {
    const char* name;
    QStringList directories;
    QStringList files;
    bool deleteSelf;
    bool result;
    QStringList remaining; // entries under the scratch directory afterwards
};

// Parameterised fixture that reuses FileManagerTest's scratch directory and Debugger settings.
class DeleteDirectoryTest
    : public FileManagerTest
    , public ::testing::WithParamInterface<DeleteCase> {};

TEST_P(DeleteDirectoryTest, RemovesOnlyTreesWithoutFiles)
{
    const DeleteCase& c = GetParam();
    for (const QString& directory : c.directories)
        makeDirs(directory);
    for (const QString& file : c.files)
        put(file, "f");
    // Cases whose name contains "link" get acct/escape, a symlink leading out of the tree to the
    // outside directory.
    if (QString(QLatin1String(c.name)).contains(u"link"_s))
        link(at(u"outside"_s), u"acct/escape"_s);

    EXPECT_EQ(FileManager::deleteDirectory(u"acct"_s, c.deleteSelf), c.result);
    QStringList remaining;
    // Collects everything left under the scratch directory. It does not descend into symlinked
    // directories, so a link's target is listed only where it actually lives.
    for (const QString& top : everything()) {
        remaining.append(top);
        if (QFileInfo(at(top)).isDir() && !QFileInfo(at(top)).isSymLink()) {
            QDirIterator walk(at(top), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                              QDirIterator::Subdirectories);
            while (walk.hasNext())
                remaining.append(QDir(root).relativeFilePath(walk.next()));
        }
    }
    // The directory walk's order is not fixed, so the list is sorted before comparing.
    remaining.sort();
    EXPECT_EQ(remaining, c.remaining);
}

// A file anywhere under acct makes deleteDirectory return false while empty branches still go (as
// acct/c shows in deepFile). With deleteSelf false, files directly in acct are kept and the call
// succeeds. A link out of the tree is not followed, so outside stays untouched, and a file or a
// missing path fails. Each instance is named after its case.
INSTANTIATE_TEST_SUITE_P(
    Variants, DeleteDirectoryTest,
    ::testing::Values(DeleteCase{"emptyTree", {u"acct/a/b"_s, u"acct/c"_s}, {}, true, true, {}},
                      DeleteCase{"emptyTreeKeepSelf", {u"acct/a/b"_s, u"acct/c"_s}, {}, false, true, {u"acct"_s}},
                      DeleteCase{"deepFile",
                                 {u"acct/a/b"_s, u"acct/c"_s},
                                 {u"acct/a/b/f"_s},
                                 true,
                                 false,
                                 {u"acct"_s, u"acct/a"_s, u"acct/a/b"_s, u"acct/a/b/f"_s}},
                      DeleteCase{
                          "topFileKeepSelf", {u"acct/a"_s}, {u"acct/f"_s}, false, true, {u"acct"_s, u"acct/f"_s}},
                      DeleteCase{"topFile", {u"acct/a"_s}, {u"acct/f"_s}, true, false, {u"acct"_s, u"acct/f"_s}},
                      DeleteCase{"linkOut",
                                 {u"acct"_s, u"outside/empty"_s},
                                 {},
                                 true,
                                 false,
                                 {u"acct"_s, u"acct/escape"_s, u"outside"_s, u"outside/empty"_s}},
                      DeleteCase{"notADirectory", {}, {u"acct"_s}, true, false, {u"acct"_s}},
                      DeleteCase{"missing", {}, {}, true, false, {}}),
    [](const ::testing::TestParamInfo<DeleteCase>& info) { return std::string(info.param.name); });

TEST_F(FileManagerTest, SizesAndAbsolutePaths)
{
    put(u"five"_s, "12345");
    put(u"three"_s, "123");
    makeDirs(u"sub"_s);
    EXPECT_EQ(FileManager::getFileSize(u"five"_s), 5);
    EXPECT_EQ(FileManager::getFileSize(u"missing"_s), 0);
    // A missing entry counts as 0, so the sum is 5 + 0 + 3 = 8. A nullopt list also gives 0.
    EXPECT_EQ(FileManager::getCombinedSize(QString(), QStringList{u"five"_s, u"missing"_s, u"three"_s}), 8);
    EXPECT_EQ(FileManager::getCombinedSize(QString(), std::nullopt), 0);

    // "sub//five/" names nothing, since five lies at the top level, so the result is nullopt.
    EXPECT_EQ(FileManager::getAbsolutePath(u"sub//five/"_s), std::nullopt);
    // The doubled and trailing slashes are gone from the result.
    EXPECT_EQ(FileManager::getAbsolutePath(u"sub//"_s), at(u"sub"_s));
    // This existing path comes back joined to the base path as written, with "./" and ".." kept.
    EXPECT_EQ(FileManager::getAbsolutePath(u"./sub/../five"_s), at(u"./sub/../five"_s));
    EXPECT_EQ(FileManager::getAbsolutePath(u"missing"_s), std::nullopt);

    // Relative to the working directory when the base path is empty.
    Debugger::setBasePath(std::nullopt);
    // The working directory is saved so it can be restored before any check.
    const QString working = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(root));
    const auto relative = FileManager::getAbsolutePath(u"five"_s);
    QDir::setCurrent(working);
    // The expected value is the canonical path, so a scratch directory reached through a symlink
    // still compares equal.
    EXPECT_EQ(relative, QDir(root).canonicalPath() + u"/five"_s);
}

} // namespace
