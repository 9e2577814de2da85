/*
 * Checks the store's private file helpers through DatabaseTestPeer: turning an account identifier
 * and a file name into a path relative to the data directory, creating and removing an account's
 * directory levels, and accepting or refusing data-type names. Each test runs in DatabaseTest's
 * fresh temporary directory, so relative paths resolve under it.
 */
#include "server/Database.h"

#include "DatabaseFixture.h"

namespace {

using namespace tarvik_test;

// ---------------------------------------------------------------------------
// Files

TEST_F(DatabaseTest, AccountPathsComeOnlyFromIdentifiers)
{
    // The accepted form "20140112T153000M000" splits into 2014, 01, 12 and the remaining
    // "T153000M000", giving four directory levels above the file.
    EXPECT_EQ(DatabaseTestPeer::getFilePath(QStringLiteral("20140112T153000M000"), QStringLiteral("userdata.xml")),
              QStringLiteral("2014/01/12/T153000M000/userdata.xml"));
    // Each string differs from that form by length, separator, a non-digit or a parent-directory
    // path, and must give no path; streaming id names the failing case.
    for (const char* id : {"", "2014", "../../../etc/passw", "2014011/T153000M000", "20140112T153000M00/",
                           "20140112X153000M000", "20140112T153000M0000", "20140112T15300aM000"})
        EXPECT_EQ(DatabaseTestPeer::getFilePath(QString::fromLatin1(id), QStringLiteral("userdata.xml")), std::nullopt)
            << id;
    // A missing identifier or a missing file name gives no path either.
    EXPECT_EQ(DatabaseTestPeer::getFilePath(std::nullopt, QStringLiteral("userdata.xml")), std::nullopt);
    EXPECT_EQ(DatabaseTestPeer::getFilePath(QStringLiteral("20140112T153000M000"), std::nullopt), std::nullopt);
}

TEST_F(DatabaseTest, UserDirectoriesAreMadeLevelByLevelAndOnlyTheLastIsRemoved)
{
    const QString id = QStringLiteral("20140112T153000M000");
    // Each of the four levels is made in turn; repeating the call with all present still succeeds,
    // while an identifier not of the form fails.
    EXPECT_TRUE(DatabaseTestPeer::createUserDirectory(id));
    EXPECT_TRUE(QFileInfo(path(QStringLiteral("2014/01/12/T153000M000"))).isDir());
    EXPECT_TRUE(DatabaseTestPeer::createUserDirectory(id)); // all four there already
    EXPECT_FALSE(DatabaseTestPeer::createUserDirectory(QStringLiteral("../x")));

    write(QStringLiteral("2014/01/12/T153000M000/tempdata.xml"), QStringLiteral("<t/>\n"));
    // Removal takes only the last level and fails while that directory still holds a file.
    EXPECT_FALSE(DatabaseTestPeer::deleteUserDirectory(id)); // a file is left in it
    QFile::remove(path(QStringLiteral("2014/01/12/T153000M000/tempdata.xml")));
    EXPECT_TRUE(DatabaseTestPeer::deleteUserDirectory(id));
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("2014/01/12/T153000M000"))));
    // The day level stays, so only the account's own directory goes.
    EXPECT_TRUE(QFileInfo(path(QStringLiteral("2014/01/12"))).isDir());
    // Removing a directory that is already gone counts as success.
    EXPECT_TRUE(DatabaseTestPeer::deleteUserDirectory(id)); // nothing to remove
}

TEST_F(DatabaseTest, DataTypesAreRunsOfLettersDigitsUnderscoresAndDashes)
{
    // Upper and lower case letters, a digit, an underscore and a dash are accepted together.
    EXPECT_TRUE(DatabaseTestPeer::isAllowedDataType(QStringLiteral("conf_Data-2")));
    // Refused: absent, empty, a slash, a dot and the non-ASCII letter é.
    for (const std::optional<QString>& text :
         {std::optional<QString>(), std::optional<QString>(QString()), std::optional<QString>(QStringLiteral("a/b")),
          std::optional<QString>(QStringLiteral("a.b")), std::optional<QString>(QStringLiteral("\u00e9"))})
        EXPECT_FALSE(DatabaseTestPeer::isAllowedDataType(text));
}

} // namespace
