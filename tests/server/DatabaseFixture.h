/*
 * Shared support for the store's tests: DatabaseTestPeer calls the Database's static file helpers,
 * free functions turn XML nodes into strings, lists and error text, DatabaseTest gives each test a
 * temporary data directory, sends the debug log there and installs a manual clock, and StoreTest
 * adds an opened store with helpers that make accounts and heroes and read their files. Paths the
 * peer returns are relative and are joined with path() before touching the disk. A test acts
 * through open() or database_, then uses reopen() to see what the store reads back from disk.
 */
#pragma once

// What the store's tests share: a fixture that opens the store in a fresh
// data directory on a standing clock, one that holds accounts besides, and
// helpers that read records, failures and lists.

#include "server/Database.h"

#include "support/ManualClock.h"

#include "kelvo/util/Debugger.h"
#include "kelvo/xml/XMLNode.h"
#include "kelvo/xml/XMLTree.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

namespace tarvik::server {

// Reaches the store's private file helpers.
class DatabaseTestPeer {
public:
    static std::optional<QString> getFilePath(const std::optional<QString>& userID,
                                              const std::optional<QString>& fileName)
    {
        return Database::getFilePath(userID, fileName);
    }
    static bool isAllowedDataType(const std::optional<QString>& text) { return Database::isAllowedDataType(text); }
    static bool createUserDirectory(const std::optional<QString>& userID)
    {
        return Database::createUserDirectory(userID);
    }
    static bool deleteUserDirectory(const std::optional<QString>& userID)
    {
        return Database::deleteUserDirectory(userID);
    }
};

} // namespace tarvik::server

namespace tarvik_test {

using libs::kelvo::util::Debugger;
using libs::kelvo::xml::XMLNode;
using libs::kelvo::xml::XMLTree;
using tarvik::server::Database;
using tarvik::server::DatabaseTestPeer;

using NodePtr = std::shared_ptr<XMLNode>;

inline const QString VERSION_ERROR =
    QStringLiteral("Your client software needs to be updated.\nThis server requires Version 1.06 (140112) or newer.");
// The password value written into every hand-made account and passed to UserCreate.
inline const QString DIGEST = QStringLiteral("e5e9fa1ba31ecd1ae84f75caaa474f3a663f05f4");

// Built in the local time zone, the same way SetUp sets the clock's wall time.
inline qint64 localMillis(int year, int month, int day, int hour, int minute, int second)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second)).toMSecsSinceEpoch();
}

inline QString attribute(const NodePtr& node, const char* name)
{
    return node->getAttribute(QString::fromLatin1(name)).value_or(QStringLiteral("<none>"));
}

// Names come in table order, which lets tests check where an attribute was appended.
inline QStringList attributeNames(const XMLNode& node)
{
    QStringList names;
    for (const auto& a : node.getAttributes().value_or(XMLNode::AttributeTable()))
        names.append(a.getName().value_or(QString()));
    return names;
}

// A null node counts as no error, so results that are null pointers pass this check.
inline bool isError(const NodePtr& node)
{
    return node && node->equals(QStringLiteral("error"));
}

// Any non-error result reads as "<no error>", giving EXPECT_EQ against an error message a readable
// mismatch.
inline QString errorOf(const NodePtr& node)
{
    return isError(node) ? attribute(node, "desc") : QStringLiteral("<no error>");
}

// Siblings form a ring: the walk follows getNext from the first child and stops on coming back to
// it; a list with no child gives an empty vector.
inline std::vector<NodePtr> children(const XMLNode& list)
{
    std::vector<NodePtr> nodes;
    XMLNode* const first = list.getChild();
    if (!first)
        return nodes;
    XMLNode* node = first;
    do {
        nodes.push_back(node->shared_from_this());
        node = node->getNext();
    } while (node != first);
    return nodes;
}

inline QStringList usernames(const Database& database)
{
    QStringList names;
    // Order follows the user list's root, so tests can compare whole name lists.
    for (const NodePtr& record : children(*database.getUserList().getRoot()))
        names.append(attribute(record, "username"));
    return names;
}

// Each test opens its store in a fresh data directory, on a clock that
// stands still unless the test moves it.
class DatabaseTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The ASSERT ends the test here if the temporary directory could not be made.
        ASSERT_TRUE(directory_.isValid());
        // Log files land under the test directory's logs folder, where logFiles and logText read
        // them; ERROR keeps only error-level entries.
        Debugger::setBasePath(directory_.path());
        Debugger::setDebugLevel(Debugger::ERROR);
        // Identifiers are unique per second: every test starts in a minute of its own.
        static qint64 minute = 0;
        // The counter is shared by all tests in a run: the first starts at 15:30:00, the second at
        // 15:31:00, and so on.
        clock_.setWall(localMillis(2014, 1, 12, 15, 30, 0) + 60000 * minute++);
    }

    void TearDown() override
    {
        // Detaching the log base path keeps later logging out of the temporary directory, which is
        // deleted with the fixture.
        Debugger::setBasePath(std::nullopt);
        Debugger::setDebugLevel(Debugger::SILENT);
    }

    QString path(const QString& relative) const { return directory_.path() + u'/' + relative; }

    void write(const QString& relative, const QString& text) const
    {
        const QString full = path(relative);
        // Missing parent directories are made first; an ASSERT inside this void helper returns
        // from the helper only, not from the test.
        ASSERT_TRUE(QDir().mkpath(QFileInfo(full).path()));
        QFile file(full);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text.toUtf8());
    }

    QString read(const QString& relative) const
    {
        QFile file(path(relative));
        // "<missing>" stands for an absent or unreadable file.
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QStringLiteral("<missing>");
    }

    // A hand-made account; its directory follows the identifier's form.
    QString account(const QString& userID, const QString& username, const QString& extra = QString()) const
    {
        // For "20140112T153000M000" this gives "2014/01/12/T153000M000", matching getFilePath;
        // extra is inserted as is after the password, so it must begin with a space.
        const QString dir = userID.left(4) + u'/' + userID.mid(4, 2) + u'/' + userID.mid(6, 2) + u'/' + userID.mid(8);
        write(dir + QStringLiteral("/userdata.xml"),
              QStringLiteral("<user userid=\"%1\" username=\"%2\" password=\"%3\"%4/>\n")
                  .arg(userID, username, DIGEST, extra));
        return dir;
    }

    // Sorted by name so logText joins the files in a stable order.
    QStringList logFiles() const { return QDir(path(QStringLiteral("logs"))).entryList(QDir::Files, QDir::Name); }

    QString logText() const
    {
        QString text;
        for (const QString& name : logFiles())
            text += read(QStringLiteral("logs/") + name);
        return text;
    }

    // An opening failure is reported, yet the store is returned so the test can continue.
    std::unique_ptr<Database> open(const QStringList& words = {})
    {
        auto database = std::make_unique<Database>(nullptr, words);
        EXPECT_EQ(database->getOpeningFailure(), std::nullopt);
        return database;
    }

    // Members are built in declaration order, so clock_ exists before installed_ takes it and
    // outlives it on destruction.
    QTemporaryDir directory_;
    kelvo_test::ManualClock clock_;
    kelvo_test::ManualClock::Installed installed_{clock_};
};

inline XMLTree document(const QString& text)
{
    return XMLTree(text);
}

// A store with accounts whose records the test holds.
class StoreTest : public DatabaseTest {
protected:
    void SetUp() override
    {
        DatabaseTest::SetUp();
        database_ = open();
    }

    NodePtr user(const QString& name)
    {
        // Creates the account with the current Database::VERSION and reports any error node with
        // its text.
        const NodePtr record = database_->UserCreate(name, DIGEST, Database::VERSION);
        EXPECT_FALSE(isError(record)) << errorOf(record).toStdString();
        return record;
    }

    NodePtr hero(const NodePtr& record, const QString& heroText)
    {
        const XMLTree tree = document(heroText);
        // The tree lives only for this call, so the store must not keep its address.
        const NodePtr entry = database_->HeroCreate(record.get(), &tree);
        EXPECT_FALSE(isError(entry)) << errorOf(entry).toStdString();
        return entry;
    }

    QString file(const NodePtr& record, const char* name) const
    {
        // value() throws if the record's userid does not give a path, ending the test instead of
        // reading a wrong file.
        return read(DatabaseTestPeer::getFilePath(attribute(record, "userid"), QString::fromLatin1(name)).value());
    }

    void reopen()
    {
        // The old store is destroyed before the next opens, and the clock moves one second so the
        // new opening falls in a later second.
        database_.reset();
        clock_.advance(1000);
        database_ = open();
    }

    std::unique_ptr<Database> database_;
};

// The names of the highscore table, best first.
inline QStringList names(const Database& database)
{
    QStringList list;
    for (const auto& score : database.getScores())
        list.append(score.getName());
    return list;
}

} // namespace tarvik_test
