#include "server/Database.h"

#include "support/ManualClock.h"
#include "support/ScriptedRandom.h"

#include "kelvo/util/Debugger.h"
#include "kelvo/util/FileManager.h"
#include "kelvo/util/SecureHash.h"
#include "kelvo/xml/XMLNode.h"
#include "kelvo/xml/XMLTree.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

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

namespace {

using libs::kelvo::util::Debugger;
using libs::kelvo::util::FileManager;
using libs::kelvo::util::SecureHash;
using libs::kelvo::xml::XMLNode;
using libs::kelvo::xml::XMLTree;
using tarvik::server::Database;
using tarvik::server::DatabaseTestPeer;

using NodePtr = std::shared_ptr<XMLNode>;

const QString VERSION_ERROR = QStringLiteral(
    "Your client software needs to be updated.\nThis server requires Version 1.06 (140112) or newer.");
const QString DIGEST = QStringLiteral("e5e9fa1ba31ecd1ae84f75caaa474f3a663f05f4");

qint64 localMillis(int year, int month, int day, int hour, int minute, int second)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second)).toMSecsSinceEpoch();
}

QString attribute(const NodePtr& node, const char* name)
{
    return node->getAttribute(QString::fromLatin1(name)).value_or(QStringLiteral("<none>"));
}

QStringList attributeNames(const XMLNode& node)
{
    QStringList names;
    for (const auto& a : node.getAttributes().value_or(XMLNode::AttributeTable()))
        names.append(a.getName().value_or(QString()));
    return names;
}

bool isError(const NodePtr& node)
{
    return node && node->equals(QStringLiteral("error"));
}

QString errorOf(const NodePtr& node)
{
    return isError(node) ? attribute(node, "desc") : QStringLiteral("<no error>");
}

std::vector<NodePtr> children(const XMLNode& list)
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

QStringList usernames(const Database& database)
{
    QStringList names;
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
        ASSERT_TRUE(directory_.isValid());
        Debugger::setBasePath(directory_.path());
        Debugger::setDebugLevel(Debugger::ERROR);
        // Identifiers are unique per second: every test starts in a minute of its own.
        static qint64 minute = 0;
        clock_.setWall(localMillis(2014, 1, 12, 15, 30, 0) + 60000 * minute++);
    }

    void TearDown() override
    {
        Debugger::setBasePath(std::nullopt);
        Debugger::setDebugLevel(Debugger::SILENT);
    }

    QString path(const QString& relative) const { return directory_.path() + u'/' + relative; }

    void write(const QString& relative, const QString& text) const
    {
        const QString full = path(relative);
        ASSERT_TRUE(QDir().mkpath(QFileInfo(full).path()));
        QFile file(full);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text.toUtf8());
    }

    QString read(const QString& relative) const
    {
        QFile file(path(relative));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QStringLiteral("<missing>");
    }

    // A hand-made account; its directory follows the identifier's form.
    QString account(const QString& userID, const QString& username, const QString& extra = QString()) const
    {
        const QString dir = userID.left(4) + u'/' + userID.mid(4, 2) + u'/' + userID.mid(6, 2) + u'/' + userID.mid(8);
        write(dir + QStringLiteral("/userdata.xml"),
              QStringLiteral("<user userid=\"%1\" username=\"%2\" password=\"%3\"%4/>\n")
                  .arg(userID, username, DIGEST, extra));
        return dir;
    }

    QStringList logFiles() const { return QDir(path(QStringLiteral("logs"))).entryList(QDir::Files, QDir::Name); }

    QString logText() const
    {
        QString text;
        for (const QString& name : logFiles())
            text += read(QStringLiteral("logs/") + name);
        return text;
    }

    std::unique_ptr<Database> open(const QStringList& words = {})
    {
        auto database = std::make_unique<Database>(nullptr, words);
        EXPECT_EQ(database->getOpeningFailure(), std::nullopt);
        return database;
    }

    QTemporaryDir directory_;
    kelvo_test::ManualClock clock_;
    kelvo_test::ManualClock::Installed installed_{clock_};
};

// ---------------------------------------------------------------------------
// Files

TEST_F(DatabaseTest, AccountPathsComeOnlyFromIdentifiers)
{
    EXPECT_EQ(DatabaseTestPeer::getFilePath(QStringLiteral("20140112T153000M000"), QStringLiteral("userdata.xml")),
              QStringLiteral("2014/01/12/T153000M000/userdata.xml"));
    for (const char* id : {"", "2014", "../../../etc/passw", "2014011/T153000M000", "20140112T153000M00/",
                           "20140112X153000M000", "20140112T153000M0000", "20140112T15300aM000"})
        EXPECT_EQ(DatabaseTestPeer::getFilePath(QString::fromLatin1(id), QStringLiteral("userdata.xml")),
                  std::nullopt) << id;
    EXPECT_EQ(DatabaseTestPeer::getFilePath(std::nullopt, QStringLiteral("userdata.xml")), std::nullopt);
    EXPECT_EQ(DatabaseTestPeer::getFilePath(QStringLiteral("20140112T153000M000"), std::nullopt), std::nullopt);
}

TEST_F(DatabaseTest, UserDirectoriesAreMadeLevelByLevelAndOnlyTheLastIsRemoved)
{
    const QString id = QStringLiteral("20140112T153000M000");
    EXPECT_TRUE(DatabaseTestPeer::createUserDirectory(id));
    EXPECT_TRUE(QFileInfo(path(QStringLiteral("2014/01/12/T153000M000"))).isDir());
    EXPECT_TRUE(DatabaseTestPeer::createUserDirectory(id)); // all four there already
    EXPECT_FALSE(DatabaseTestPeer::createUserDirectory(QStringLiteral("../x")));

    write(QStringLiteral("2014/01/12/T153000M000/tempdata.xml"), QStringLiteral("<t/>\n"));
    EXPECT_FALSE(DatabaseTestPeer::deleteUserDirectory(id)); // a file is left in it
    QFile::remove(path(QStringLiteral("2014/01/12/T153000M000/tempdata.xml")));
    EXPECT_TRUE(DatabaseTestPeer::deleteUserDirectory(id));
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("2014/01/12/T153000M000"))));
    EXPECT_TRUE(QFileInfo(path(QStringLiteral("2014/01/12"))).isDir());
    EXPECT_TRUE(DatabaseTestPeer::deleteUserDirectory(id)); // nothing to remove
}

TEST_F(DatabaseTest, DataTypesAreRunsOfLettersDigitsUnderscoresAndDashes)
{
    EXPECT_TRUE(DatabaseTestPeer::isAllowedDataType(QStringLiteral("conf_Data-2")));
    for (const std::optional<QString>& text : {std::optional<QString>(), std::optional<QString>(QString()),
                                               std::optional<QString>(QStringLiteral("a/b")),
                                               std::optional<QString>(QStringLiteral("a.b")),
                                               std::optional<QString>(QStringLiteral("\u00e9"))})
        EXPECT_FALSE(DatabaseTestPeer::isAllowedDataType(text));
}

// ---------------------------------------------------------------------------
// Server log

TEST_F(DatabaseTest, LogEntriesCarryTheLocalTimeAndOneLineFeed)
{
    auto database = open();
    const QString stamp = QDateTime::fromMSecsSinceEpoch(clock_.wallMillis())
                              .toString(QStringLiteral("yyyy.MM.dd HH:mm:ss"));
    ASSERT_TRUE(stamp.startsWith(QStringLiteral("2014.01.12 ")));
    const QString opening = logText(); // the administrator's record, saved at ERROR
    database->appendLog(QStringLiteral("one"), Debugger::ERROR);
    database->appendLog(QStringLiteral("two\n"), Debugger::ERROR);
    database->appendLog(QString(), Debugger::ERROR);
    database->appendLog(QStringLiteral("three\nlines\n\n"), Debugger::ERROR);
    // No line after an entry's first starts like an entry.
    database->appendLog(QStringLiteral("forged\n2014.01.12 15:30:00: x\r2014.01.12 15:30:00: y\r\nz"), Debugger::ERROR);
    database->appendLog(std::nullopt, Debugger::ERROR);
    database->appendLog(QStringLiteral("below the threshold"), Debugger::DEBUG);
    database->appendLog(QStringLiteral("the single-text form is DEBUG"));

    EXPECT_EQ(logText(), opening + stamp + QStringLiteral(": one\n") + stamp + QStringLiteral(": two\n") + stamp
                             + QStringLiteral(": \n") + stamp + QStringLiteral(": three\n lines\n \n") + stamp
                             + QStringLiteral(": forged\n 2014.01.12 15:30:00: x\r 2014.01.12 15:30:00: y\r\n z\n"));
}

TEST_F(DatabaseTest, TheLogMovesToANewFileOnlyAfterMoreThanAnHour)
{
    auto database = open();
    ASSERT_EQ(logFiles().size(), 1);
    const QString firstFile = logFiles().front();

    clock_.advance(3'600'000);
    database->appendLog(QStringLiteral("still the first file"), Debugger::ERROR);
    EXPECT_EQ(logFiles(), QStringList{firstFile});

    clock_.advance(1);
    database->appendLog(QStringLiteral("below the threshold changes nothing"), Debugger::DEBUG);
    EXPECT_EQ(logFiles(), QStringList{firstFile});

    database->appendLog(QStringLiteral("in the second file"), Debugger::ERROR);
    QStringList files = logFiles();
    ASSERT_EQ(files.size(), 2);
    files.removeOne(firstFile);
    const QString secondFile = files.front();
    EXPECT_TRUE(read(QStringLiteral("logs/") + firstFile).endsWith(QStringLiteral(": still the first file\n")));
    EXPECT_TRUE(read(QStringLiteral("logs/") + secondFile).endsWith(QStringLiteral(": in the second file\n")));

    // The hour counts from the new file's opening.
    clock_.advance(3'600'000);
    database->appendLog(QStringLiteral("second file again"), Debugger::ERROR);
    EXPECT_EQ(logFiles().size(), 2);
    EXPECT_TRUE(read(QStringLiteral("logs/") + secondFile).endsWith(QStringLiteral(": second file again\n")));

    database->close();
    database->appendLog(QStringLiteral("after closing"), Debugger::ERROR);
    EXPECT_FALSE(logText().contains(QStringLiteral("after closing")));
}

// Buffered, entries reach the file at a flush, at a rotation (the old file
// gets its own) and at closing, whole and in order.
TEST_F(DatabaseTest, BufferedEntriesWaitForTheFlushAndStayInTheirFile)
{
    auto database = open();
    const QString opening = logText();
    const QString firstFile = logFiles().front();
    database->setLogBuffered(true);
    database->appendLog(QStringLiteral("one"), Debugger::ERROR);
    database->appendLog(QStringLiteral("two\nlines"), Debugger::ERROR);
    EXPECT_EQ(logText(), opening);
    EXPECT_TRUE(database->flushLog());
    const QString flushed = logText();
    EXPECT_TRUE(flushed.startsWith(opening));
    EXPECT_TRUE(flushed.mid(opening.size()).contains(QStringLiteral(": one\n")));
    EXPECT_TRUE(flushed.endsWith(QStringLiteral(": two\n lines\n")));

    database->appendLog(QStringLiteral("before the new hour"), Debugger::ERROR);
    clock_.advance(3'600'001);
    database->appendLog(QStringLiteral("in the second file"), Debugger::ERROR);
    EXPECT_TRUE(read(QStringLiteral("logs/") + firstFile).endsWith(QStringLiteral(": before the new hour\n")));
    database->close();
    QStringList files = logFiles();
    files.removeOne(firstFile);
    ASSERT_EQ(files.size(), 1);
    EXPECT_TRUE(read(QStringLiteral("logs/") + files.front()).endsWith(QStringLiteral(": in the second file\n")));

    // Unbuffered again, each entry is in the file at once.
    auto reopened = open();
    reopened->setLogBuffered(true);
    reopened->appendLog(QStringLiteral("waiting"), Debugger::ERROR);
    reopened->setLogBuffered(false);
    reopened->appendLog(QStringLiteral("at once"), Debugger::ERROR);
    const QString text = logText();
    EXPECT_TRUE(text.contains(QStringLiteral(": waiting\n")));
    EXPECT_GT(text.indexOf(QStringLiteral(": at once\n")), text.indexOf(QStringLiteral(": waiting\n")));
}

TEST_F(DatabaseTest, AFailedRotationEndsLoggingForTheRun)
{
    auto database = open();
    // The next log file cannot be opened: a file stands where "logs" was.
    ASSERT_TRUE(QDir(path(QStringLiteral("logs"))).removeRecursively());
    write(QStringLiteral("logs"), QString());
    clock_.advance(3'600'001);
    database->appendLog(QStringLiteral("dropped"), Debugger::ERROR);

    QFile::remove(path(QStringLiteral("logs")));
    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("logs"))));
    database->appendLog(QStringLiteral("not written either"), Debugger::ERROR);
    EXPECT_TRUE(logFiles().isEmpty());
    // The store itself goes on.
    EXPECT_FALSE(isError(database->UserCreate(QStringLiteral("Bob"), DIGEST, Database::VERSION)));
    EXPECT_TRUE(logFiles().isEmpty());
}

TEST_F(DatabaseTest, ClosingWritesItsEntryAtDebug)
{
    Debugger::setDebugLevel(Debugger::DEBUG);
    auto database = open();
    database->close();
    database->close();
    EXPECT_EQ(logText().count(QStringLiteral(": Database closed\n")), 1);
}

TEST_F(DatabaseTest, SavedRecordsAreLoggedAtErrorWithThePasswordMasked)
{
    const QString password = QStringLiteral("ABCDEF0123456789ABCDEF0123456789ABCDEF01");
    for (const int level : {Debugger::SILENT, Debugger::FLOOD, Debugger::DEBUG, Debugger::ERROR}) {
        SCOPED_TRACE(level);
        Debugger::setDebugLevel(level);
        QDir(path(QStringLiteral("logs"))).removeRecursively();
        auto database = open();
        const QString name = QStringLiteral("Zed%1").arg(level);
        const NodePtr record = database->UserCreate(name, password, Database::VERSION);
        ASSERT_FALSE(isError(record));
        const QString text = logText();
        EXPECT_FALSE(text.contains(password));
        const QString masked = QStringLiteral("<user userid=\"%1\" username=\"%2\" password=\"********\"/>\n")
                                   .arg(attribute(record, "userid"), name);
        EXPECT_EQ(text.contains(QStringLiteral(": ") + masked), level == Debugger::ERROR) << text.toStdString();
        // The file itself keeps the digest, and holds the record alone,
        // though it stands in the user list beside others.
        EXPECT_EQ(read(DatabaseTestPeer::getFilePath(attribute(record, "userid"), QStringLiteral("userdata.xml")).value()),
                  QString(masked).replace(QStringLiteral("********"), password));
        clock_.advance(1000);
    }
}

// ---------------------------------------------------------------------------
// Accounts

TEST_F(DatabaseTest, VersionRule)
{
    struct Case {
        std::optional<QString> version;
        bool accepted;
    };
    const Case cases[] = {
        {QStringLiteral("Version 1.06 (140112)"), true},
        {QStringLiteral("Version 1.07 (140301)"), true},
        {QStringLiteral("Version 1.06 (140112) beta"), true},
        {QStringLiteral("version 0.01 (000000)"), true}, // "v" sorts after "V"
        {QStringLiteral("Z"), true},
        {QStringLiteral("Version 1.05 (131201)"), false},
        {QStringLiteral("Version 1.06 (140111)"), false},
        {QStringLiteral("Version 1.06"), false}, // a proper prefix sorts first
        {QStringLiteral("1.06"), false},
        {QString(), false},
        {std::nullopt, false},
    };
    auto database = open();
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version.value_or(QStringLiteral("<none>")).toStdString());
        const QString name = QStringLiteral("user%1").arg(n++);
        const NodePtr created = database->UserCreate(name, DIGEST, c.version);
        EXPECT_EQ(!isError(created), c.accepted) << errorOf(created).toStdString();
        if (!c.accepted) {
            EXPECT_EQ(errorOf(created), VERSION_ERROR);
            // Login checks the version before anything else.
            EXPECT_EQ(errorOf(database->UserVerify(QStringLiteral("nobody"), QStringLiteral("x"), std::nullopt,
                                                   c.version)),
                      VERSION_ERROR);
        }
    }
    EXPECT_EQ(Database::getVersion(), QStringLiteral("Version 1.06 (140112)"));
}

TEST_F(DatabaseTest, UserCreateChecksVersionNameAndPasswordInThatOrder)
{
    const QString upper = QStringLiteral("ABCDEF0123456789ABCDEF0123456789ABCDEF01");
    const QString longName = QString(300, u'x') + QStringLiteral("0123456789");
    struct Case {
        std::optional<QString> username;
        std::optional<QString> password;
        QString version;
        QString error; // empty: created
    };
    const QString badName = QStringLiteral("User creation failed due to an invalid username.");
    const QString badPass = QStringLiteral("User creation failed due to an invalid password.");
    const QString taken = QStringLiteral("User creation failed due to an existing user.");
    const Case cases[] = {
        {QStringLiteral("Bob"), DIGEST, Database::VERSION, QString()},
        {QStringLiteral("bob"), upper, Database::VERSION, QString()},
        {QStringLiteral("Bob"), DIGEST, Database::VERSION, taken},
        {QStringLiteral("Bob"), QStringLiteral("short"), Database::VERSION, badPass},
        {QStringLiteral("Bob_1"), DIGEST, Database::VERSION, badName},
        {QStringLiteral("Bob 1"), DIGEST, Database::VERSION, badName},
        {QString(), DIGEST, Database::VERSION, badName},
        {std::nullopt, DIGEST, Database::VERSION, badName},
        {QStringLiteral("B\u00f6b"), DIGEST, Database::VERSION, badName},
        {QStringLiteral("Bob_1"), QStringLiteral("bad"), Database::VERSION, badName},
        {QStringLiteral("Bob_1"), QStringLiteral("bad"), QStringLiteral("0"), VERSION_ERROR},
        {QStringLiteral("Carol"), DIGEST.left(39), Database::VERSION, badPass},
        {QStringLiteral("Carol"), DIGEST.left(39) + u'g', Database::VERSION, badPass},
        {QStringLiteral("Carol"), std::nullopt, Database::VERSION, badPass},
        {longName, DIGEST, Database::VERSION, QString()},
    };
    auto database = open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.username.value_or(QStringLiteral("<none>")).left(20).toStdString() + " / " + c.error.toStdString());
        const NodePtr result = database->UserCreate(c.username, c.password, c.version);
        if (c.error.isEmpty()) {
            ASSERT_FALSE(isError(result)) << errorOf(result).toStdString();
            EXPECT_EQ(attribute(result, "password"), *c.password); // stored exactly as sent
        } else {
            EXPECT_EQ(errorOf(result), c.error);
            EXPECT_EQ(attributeNames(*result), QStringList{QStringLiteral("desc")});
        }
    }
    EXPECT_EQ(usernames(*database),
              (QStringList{QStringLiteral("admin"), QStringLiteral("Bob"), QStringLiteral("bob"), longName}));
}

TEST_F(DatabaseTest, UserCreateWritesTheRecordAndListsIt)
{
    auto database = open();
    const NodePtr record = database->UserCreate(QStringLiteral("Bob"), DIGEST, Database::VERSION);
    ASSERT_FALSE(isError(record));
    EXPECT_EQ(attributeNames(*record),
              (QStringList{QStringLiteral("userid"), QStringLiteral("username"), QStringLiteral("password")}));
    const QString id = attribute(record, "userid");
    EXPECT_EQ(id.size(), 19);
    const auto file = DatabaseTestPeer::getFilePath(id, QStringLiteral("userdata.xml"));
    ASSERT_TRUE(file);
    EXPECT_EQ(read(*file), QStringLiteral("<user userid=\"%1\" username=\"Bob\" password=\"%2\"/>\n").arg(id, DIGEST));

    // The list holds the very record that was returned.
    EXPECT_EQ(database->getUserList().getRoot()->getLastChild(), record.get());
    EXPECT_EQ(database->findUserNodeByUsername(QStringLiteral("Bob")), record);
    EXPECT_EQ(database->findUserNodeByUserID(id), record);
    EXPECT_EQ(database->findUsernameByUserID(id), QStringLiteral("Bob"));
    EXPECT_EQ(database->findUserNodeByUsername(QStringLiteral("bob")), nullptr);
    EXPECT_EQ(database->findUserNodeByUsername(std::nullopt), nullptr);
    EXPECT_EQ(database->findUserNodeByUserID(QStringLiteral("20000101T000000M000")), nullptr);
    EXPECT_EQ(database->findUsernameByUserID(std::nullopt), std::nullopt);
}

TEST_F(DatabaseTest, UserCreateNeverReusesAnAccountDirectory)
{
    auto database = open();
    // Directories for the next identifiers of this second exist already (as
    // after a clock set back): creation takes the first free one. Opening
    // used the first two identifiers (log file, administrator).
    const QString base = QDateTime::fromMSecsSinceEpoch(clock_.wallMillis()).toString(QStringLiteral("yyyyMMdd'T'HHmmss'M'"));
    ASSERT_EQ(attribute(database->findUserNodeByUsername(QStringLiteral("admin")), "userid"), base + QStringLiteral("001"));
    QStringList taken;
    for (int i = 2; i <= 4; ++i) {
        const QString id = base + QStringLiteral("%1").arg(i, 3, 10, QLatin1Char('0'));
        taken.append(id);
        ASSERT_TRUE(DatabaseTestPeer::createUserDirectory(id));
        write(DatabaseTestPeer::getFilePath(id, QStringLiteral("herodata.xml")).value(), QStringLiteral("<x/>\n"));
    }
    const NodePtr record = database->UserCreate(QStringLiteral("Late"), DIGEST, Database::VERSION);
    ASSERT_FALSE(isError(record)) << errorOf(record).toStdString();
    EXPECT_FALSE(taken.contains(attribute(record, "userid")));
    for (const QString& id : taken)
        EXPECT_EQ(read(DatabaseTestPeer::getFilePath(id, QStringLiteral("userdata.xml")).value()),
                  QStringLiteral("<missing>"));
}

TEST_F(DatabaseTest, UserCreateFailsWhenTheRecordCannotBeWritten)
{
    auto database = open();
    // A file where the year directory of the next account belongs.
    clock_.setWall(localMillis(2030, 6, 1, 12, 0, 0));
    write(QStringLiteral("2030"), QStringLiteral("in the way"));
    const NodePtr result = database->UserCreate(QStringLiteral("Bob"), DIGEST, Database::VERSION);
    EXPECT_EQ(errorOf(result), QStringLiteral("User creation failed due to invalid user data."));
    EXPECT_EQ(usernames(*database), QStringList{QStringLiteral("admin")});
    EXPECT_EQ(database->findUserNodeByUsername(QStringLiteral("Bob")), nullptr);
}

class LoginTest : public DatabaseTest {
protected:
    void SetUp() override
    {
        DatabaseTest::SetUp();
        account(QStringLiteral("20131224T100000M000"), QStringLiteral("Bob"));
        database_ = open();
        record_ = database_->findUserNodeByUsername(QStringLiteral("Bob"));
        ASSERT_TRUE(record_);
    }

    const QString session_ = QStringLiteral("20240101T120000M000");
    const QString file_ = QStringLiteral("2013/12/24/T100000M000/userdata.xml");
    std::unique_ptr<Database> database_;
    NodePtr record_;
};

TEST_F(LoginTest, LoginChecksInOrderAndNeedsTheLowerCaseProof)
{
    const QString proof = QStringLiteral("a6c24664222160bd2c038c035c420eb978a712e2");
    ASSERT_EQ(SecureHash::createHash(DIGEST, session_), proof);
    const QString unknown = QStringLiteral("User verification failed due to an invalid user id.");
    const QString wrong = QStringLiteral("User verification failed due to a wrong password.");
    struct Case {
        std::optional<QString> username, password, session;
        QString error;
    };
    const Case cases[] = {
        {QStringLiteral("Nobody"), QStringLiteral("bad"), session_, unknown},
        {std::nullopt, proof, session_, unknown},
        {QStringLiteral("bob"), proof, session_, unknown},
        {QStringLiteral("Bob"), QStringLiteral("bad"), std::nullopt,
         QStringLiteral("User verification failed due to an invalid password.")},
        {QStringLiteral("Bob"), proof, std::nullopt, QStringLiteral("User verification failed due to an invalid session id.")},
        {QStringLiteral("Bob"), proof.toUpper(), session_, wrong},
        {QStringLiteral("Bob"), DIGEST, session_, wrong},
        {QStringLiteral("Bob"), proof, QStringLiteral("20240101T120000M001"), wrong},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error.toStdString());
        EXPECT_EQ(errorOf(database_->UserVerify(c.username, c.password, c.session, Database::VERSION)), c.error);
    }
    EXPECT_FALSE(record_->getAttribute(QStringLiteral("lastlogin")));
    EXPECT_EQ(database_->UserVerify(QStringLiteral("Bob"), proof, session_, Database::VERSION), record_);
}

TEST_F(LoginTest, LoginAddsLastLoginThenReplacesIt)
{
    const QString proof = SecureHash::createHash(DIGEST, session_).value();
    ASSERT_EQ(database_->UserVerify(QStringLiteral("Bob"), proof, session_, Database::VERSION), record_);
    EXPECT_EQ(attributeNames(*record_), (QStringList{QStringLiteral("userid"), QStringLiteral("username"),
                                                     QStringLiteral("password"), QStringLiteral("lastlogin")}));
    EXPECT_EQ(attribute(record_, "lastlogin"), QString::number(clock_.wallMillis()));
    EXPECT_EQ(read(file_), XMLTree(*record_).toString());

    EXPECT_EQ(database_->UserMute(QStringLiteral("Bob")), std::nullopt);
    clock_.advance(5000);
    ASSERT_EQ(database_->UserVerify(QStringLiteral("Bob"), proof, session_, Database::VERSION), record_);
    EXPECT_EQ(attributeNames(*record_), (QStringList{QStringLiteral("userid"), QStringLiteral("username"),
                                                     QStringLiteral("password"), QStringLiteral("lastlogin"),
                                                     QStringLiteral("muted")}));
    EXPECT_EQ(attribute(record_, "lastlogin"), QString::number(clock_.wallMillis()));
    EXPECT_EQ(read(file_), XMLTree(*record_).toString());
}

TEST_F(LoginTest, LoginKeepsTheNewTimeInMemoryWhenTheWriteFails)
{
    const QString proof = SecureHash::createHash(DIGEST, session_).value();
    QDir(path(QStringLiteral("2013/12/24/T100000M000"))).removeRecursively();
    EXPECT_EQ(errorOf(database_->UserVerify(QStringLiteral("Bob"), proof, session_, Database::VERSION)),
              QStringLiteral("User verification failed due to invalid user data."));
    EXPECT_EQ(attribute(record_, "lastlogin"), QString::number(clock_.wallMillis()));
}

TEST_F(LoginTest, PasswordChangeAndReset)
{
    const QString upper = QStringLiteral("ABCDEF0123456789ABCDEF0123456789ABCDEF01");
    EXPECT_EQ(database_->UserChangePass(nullptr, upper),
              QStringLiteral("Password change failed due to an invalid user id."));
    EXPECT_EQ(database_->UserChangePass(record_.get(), QStringLiteral("bad")),
              QStringLiteral("Password change failed due to an invalid password."));
    EXPECT_EQ(attribute(record_, "password"), DIGEST);

    EXPECT_EQ(database_->UserChangePass(record_.get(), upper), std::nullopt);
    EXPECT_EQ(attribute(record_, "password"), upper);
    EXPECT_EQ(read(file_), XMLTree(*record_).toString());

    EXPECT_EQ(database_->UserResetPass(nullptr), QStringLiteral("Password reset failed due to an invalid user id."));
    EXPECT_EQ(database_->UserResetPass(record_.get()), std::nullopt);
    const QString reset = attribute(record_, "password");
    EXPECT_TRUE(SecureHash::isSecureHash(reset));
    EXPECT_EQ(reset, reset.toLower());
    EXPECT_NE(reset, upper);
    EXPECT_EQ(read(file_), XMLTree(*record_).toString());
    EXPECT_EQ(attributeNames(*record_),
              (QStringList{QStringLiteral("userid"), QStringLiteral("username"), QStringLiteral("password")}));

    QDir(path(QStringLiteral("2013/12/24/T100000M000"))).removeRecursively();
    EXPECT_EQ(database_->UserChangePass(record_.get(), DIGEST),
              QStringLiteral("Password change failed due to invalid user data."));
    EXPECT_EQ(attribute(record_, "password"), DIGEST); // kept in memory
    EXPECT_EQ(database_->UserResetPass(record_.get()), QStringLiteral("Password reset failed due to invalid user data."));
}

TEST_F(DatabaseTest, MutingAndTheMuteList)
{
    int n = 0;
    for (const QString& name : {QStringLiteral("Ann"), QStringLiteral("Ben"), QStringLiteral("Cid"), QStringLiteral("Dot")}) {
        const QString dir = account(QStringLiteral("20131224T10000%1M000").arg(n++), name);
        if (name != u"Cid")
            write(dir + QStringLiteral("/herodata.xml"), QStringLiteral("<hero name=\"%1's hero\"/>\n").arg(name));
    }
    auto database = open();
    EXPECT_EQ(database->UserMute(QStringLiteral("Nobody")), QStringLiteral("User muting failed due to an invalid user id."));
    EXPECT_EQ(database->UserUnmute(std::nullopt), QStringLiteral("User unmuting failed due to an invalid user id."));
    EXPECT_TRUE(database->getMuteList().isEmpty());

    for (const QString& name : {QStringLiteral("Dot"), QStringLiteral("Cid"), QStringLiteral("Ann"), QStringLiteral("Ann")})
        EXPECT_EQ(database->UserMute(name), std::nullopt);
    const NodePtr ann = database->findUserNodeByUsername(QStringLiteral("Ann"));
    EXPECT_TRUE(Database::isMuted(ann.get()));
    EXPECT_FALSE(Database::isMuted(database->findUserNodeByUsername(QStringLiteral("Ben")).get()));
    EXPECT_FALSE(Database::isMuted(nullptr));
    EXPECT_EQ(attributeNames(*ann), (QStringList{QStringLiteral("userid"), QStringLiteral("username"),
                                                 QStringLiteral("password"), QStringLiteral("muted")}));

    // Hero names of muted accounts with a hero, in account-list order (the
    // platform's directory order decides the list order).
    QStringList expected;
    for (const QString& name : usernames(*database)) {
        if (name == u"Ann" || name == u"Dot")
            expected.append(name + QStringLiteral("'s hero"));
    }
    EXPECT_EQ(database->getMuteList(), expected);

    const NodePtr ben = database->findUserNodeByUsername(QStringLiteral("Ben"));
    const QString benFile = DatabaseTestPeer::getFilePath(attribute(ben, "userid"), QStringLiteral("userdata.xml")).value();
    const QString benText = read(benFile);
    EXPECT_EQ(database->UserUnmute(QStringLiteral("Ben")), std::nullopt); // not muted: rewritten unchanged
    EXPECT_EQ(read(benFile), benText);
    EXPECT_EQ(database->UserUnmute(QStringLiteral("Ann")), std::nullopt);
    EXPECT_FALSE(Database::isMuted(ann.get()));
    EXPECT_FALSE(ann->getAttribute(QStringLiteral("muted")));
    EXPECT_EQ(database->getMuteList(), QStringList{QStringLiteral("Dot's hero")});

    ann->setOrAddAttribute(QStringLiteral("muted"), QStringLiteral("yes"));
    EXPECT_TRUE(Database::isMuted(ann.get()));
    ann->setOrAddAttribute(QStringLiteral("muted"), QStringLiteral("TRUE"));
    EXPECT_FALSE(Database::isMuted(ann.get()));

    EXPECT_TRUE(database->isAdmin(QStringLiteral("admin")));
    EXPECT_FALSE(database->isAdmin(QStringLiteral("Admin")));
    EXPECT_FALSE(database->isAdmin(std::nullopt));
}

// ---------------------------------------------------------------------------
// Opening

TEST_F(DatabaseTest, OpeningAFreshDirectory)
{
    auto database = open();
    EXPECT_TRUE(QFileInfo(path(QStringLiteral("logs"))).isDir());
    EXPECT_TRUE(QFileInfo(path(QStringLiteral("maps"))).isDir());
    ASSERT_EQ(logFiles().size(), 1);
    EXPECT_TRUE(logFiles()[0].endsWith(QStringLiteral(".xml")));
    EXPECT_EQ(logFiles()[0].size(), 19 + 4);

    const auto users = children(*database->getUserList().getRoot());
    ASSERT_EQ(users.size(), 1u);
    EXPECT_EQ(attribute(users[0], "username"), QStringLiteral("admin"));
    EXPECT_EQ(attribute(users[0], "password"), SecureHash::createHash(QStringLiteral("wind5608")));
    EXPECT_EQ(database->getAdminName(), QStringLiteral("admin"));
    EXPECT_EQ(database->getUserList().getRoot()->getName(), QStringLiteral("list"));
    EXPECT_EQ(database->getUserList().getRoot()->getAttribute(QStringLiteral("name")), QStringLiteral("User list"));
    EXPECT_EQ(database->getHeroList().toString(), QStringLiteral("<list name=\"Hero list\"/>\n"));
    EXPECT_TRUE(database->getMapList().isEmpty());
    EXPECT_TRUE(database->getScores().empty());
    EXPECT_EQ(database->getKing(), QStringLiteral("Dudazo"));
    EXPECT_EQ(database->getQueen(), std::nullopt);

    // Opened again, the administrator is found, not made twice.
    database.reset();
    clock_.advance(1000);
    database = open();
    EXPECT_EQ(usernames(*database), QStringList{QStringLiteral("admin")});
    EXPECT_EQ(logFiles().size(), 2);
}

TEST_F(DatabaseTest, OpeningRemovesTheTemporariesOfInterruptedWrites)
{
    const QString dir = account(QStringLiteral("20131224T100000M000"), QStringLiteral("Ann"));
    const QStringList stale{QStringLiteral(".kelvo-41-0.tmp"), QStringLiteral("maps/.kelvo-41-1.tmp"),
                            dir + QStringLiteral("/.kelvo-9999-12.tmp")};
    // Names the file utilities never make stay.
    const QStringList foreign{QStringLiteral("notes.tmp"), QStringLiteral(".kelvo-x-1.tmp"),
                              QStringLiteral("maps/.kelvo-41-1.tmp.rtm"), dir + QStringLiteral("/.kelvo-41.tmp")};
    for (const QString& name : stale + foreign)
        write(name, QStringLiteral("<user"));

    auto database = open();
    for (const QString& name : stale)
        EXPECT_FALSE(QFileInfo::exists(path(name))) << name.toStdString();
    for (const QString& name : foreign)
        EXPECT_TRUE(QFileInfo::exists(path(name))) << name.toStdString();
    EXPECT_EQ(usernames(*database), (QStringList{QStringLiteral("Ann"), QStringLiteral("admin")}));
    EXPECT_TRUE(logText().contains(QStringLiteral(": Removed 3 leftover temporary files\n"))) << logText().toStdString();

    // None left: nothing said.
    database.reset();
    clock_.advance(1000);
    QDir(path(QStringLiteral("logs"))).removeRecursively();
    database = open();
    EXPECT_FALSE(logText().contains(QStringLiteral("leftover")));
}

TEST_F(DatabaseTest, AnInitialAdministratorPasswordIsWarnedOfAtEveryOpening)
{
    const QString warning = QStringLiteral(
        "Warning: the administrator account admin still has its initial password; log in as admin with a client "
        "and change it.");
    auto database = open();
    EXPECT_EQ(database->getOpeningWarning(), warning);
    EXPECT_TRUE(logText().contains(QStringLiteral(": ") + warning + u'\n'));

    // The digest as a client may send it, in capitals: still the initial one.
    const NodePtr admin = database->findUserNodeByUsername(QStringLiteral("admin"));
    ASSERT_EQ(database->UserChangePass(admin.get(), SecureHash::createHash(QStringLiteral("wind5608"))->toUpper()),
              std::nullopt);
    database.reset();
    clock_.advance(1000);
    database = open();
    EXPECT_EQ(database->getOpeningWarning(), warning);

    ASSERT_EQ(database->UserChangePass(database->findUserNodeByUsername(QStringLiteral("admin")).get(), DIGEST),
              std::nullopt);
    database.reset();
    clock_.advance(1000);
    QDir(path(QStringLiteral("logs"))).removeRecursively();
    database = open();
    EXPECT_EQ(database->getOpeningWarning(), std::nullopt);
    EXPECT_FALSE(logText().contains(QStringLiteral("initial password")));
}

TEST_F(DatabaseTest, TheAdminOptionNamesTheAdministrator)
{
    account(QStringLiteral("20131224T100000M000"), QStringLiteral("Ann"));
    account(QStringLiteral("20131224T100001M000"), QStringLiteral("admin"));
    {
        auto database = open({QStringLiteral("-admin"), QStringLiteral("x"), QStringLiteral("-admin"),
                              QStringLiteral("boss"), QStringLiteral("-port"), QStringLiteral("1")});
        EXPECT_EQ(database->getAdminName(), QStringLiteral("boss"));
        const QStringList names = usernames(*database);
        EXPECT_EQ(names.size(), 3);
        EXPECT_EQ(names.last(), QStringLiteral("boss"));
        EXPECT_EQ(names.count(QStringLiteral("x")), 0);
        EXPECT_TRUE(database->isAdmin(QStringLiteral("boss")));
        EXPECT_FALSE(database->isAdmin(QStringLiteral("admin")));
    }
    clock_.advance(1000);
    auto database = open({QStringLiteral("-admin")}); // a trailing -admin changes nothing
    EXPECT_EQ(database->getAdminName(), QStringLiteral("admin"));
    EXPECT_EQ(usernames(*database).size(), 3);
    EXPECT_EQ(usernames(*database).front(), QStringLiteral("admin"));
}

TEST_F(DatabaseTest, AnInvalidAdministratorNameFailsTheOpening)
{
    // The word after "-admin" is the name even when it is an option word.
    for (const QString& name : {QStringLiteral("a-b"), QStringLiteral("-debug")}) {
        SCOPED_TRACE(name.toStdString());
        Database database(nullptr, {QStringLiteral("-admin"), name});
        EXPECT_EQ(database.getAdminName(), name);
        EXPECT_EQ(database.getOpeningFailure(), QStringLiteral("User creation failed due to an invalid username."));
    }
}

TEST_F(DatabaseTest, AnUnopenableLogFailsTheOpening)
{
    write(QStringLiteral("logs"), QStringLiteral("a file, not a directory"));
    Database database(nullptr, {});
    ASSERT_TRUE(database.getOpeningFailure());
    EXPECT_TRUE(database.getOpeningFailure()->contains(QStringLiteral("logs/"))) << database.getOpeningFailure()->toStdString();
    EXPECT_TRUE(usernames(database).isEmpty()); // opening stopped there
}

TEST_F(DatabaseTest, TheAdministratorIsRotatedToTheFront)
{
    for (int i = 0; i < 5; ++i)
        account(QStringLiteral("20131224T10000%1M000").arg(i), QStringLiteral("user%1").arg(i));
    // The walk order is the platform's: learn it from an opening whose
    // administrator is new, so it is appended and the rest stays as walked.
    QStringList walk;
    {
        auto database = open({QStringLiteral("-admin"), QStringLiteral("nobody")});
        walk = usernames(*database);
    }
    ASSERT_EQ(walk.size(), 6);
    ASSERT_EQ(walk.takeLast(), QStringLiteral("nobody"));

    clock_.advance(1000);
    auto database = open({QStringLiteral("-admin"), walk[2]});
    QStringList names = usernames(*database);
    EXPECT_EQ(names.front(), walk[2]);
    // "nobody" now stands wherever the walk found it.
    names.removeOne(QStringLiteral("nobody"));
    EXPECT_EQ(names, walk.mid(2) + walk.mid(0, 2)) << names.join(u',').toStdString();
}

TEST_F(DatabaseTest, TheFirstTopLevelDirectoryEndingInLogsIsSkipped)
{
    account(QStringLiteral("20131224T100000M000"), QStringLiteral("Ann"));
    write(QStringLiteral("oldlogs/b/c/d/userdata.xml"),
          QStringLiteral("<user userid=\"x\" username=\"Old\" password=\"%1\"/>\n").arg(DIGEST));
    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("logs"))));
    const QStringList top = FileManager::listDirectories(QStringLiteral(".")).value();
    const bool oldlogsFirst = top.indexOf(QStringLiteral("oldlogs")) < top.indexOf(QStringLiteral("logs"));

    auto database = open();
    EXPECT_EQ(usernames(*database).contains(QStringLiteral("Old")), !oldlogsFirst);
    EXPECT_TRUE(usernames(*database).contains(QStringLiteral("Ann")));
}

TEST_F(DatabaseTest, ADamagedAccountFileCostsOnlyItsOwnAccount)
{
    account(QStringLiteral("20131224T100000M000"), QStringLiteral("Ann"));
    account(QStringLiteral("20131224T100001M000"), QStringLiteral("Ben"));
    account(QStringLiteral("20131225T100000M000"), QStringLiteral("Cid"));
    const QString torn = QStringLiteral("2013/12/24/T100002M000/userdata.xml");
    const QString tornText = QStringLiteral("<user userid=\"20131224T100002M000\" userna");
    write(torn, tornText);
    const QString partial = QStringLiteral("2013/12/26/T100000M000/userdata.xml");
    const QString partialText = QStringLiteral("<user userid=\"20131226T100000M000\" username=\"Dot\"/>\n");
    write(partial, partialText);
    const QString empty = QStringLiteral("2013/12/27/T100000M000/userdata.xml");
    write(empty, QString());

    auto database = open();
    QStringList names = usernames(*database);
    names.sort();
    EXPECT_EQ(names, (QStringList{QStringLiteral("Ann"), QStringLiteral("Ben"), QStringLiteral("Cid"),
                                  QStringLiteral("admin")}));
    EXPECT_EQ(read(torn), tornText);
    EXPECT_EQ(read(partial), partialText);
    const QString log = logText();
    for (const QString& file : {torn, partial, empty})
        EXPECT_TRUE(log.contains(QStringLiteral(": Damaged account file skipped: ./") + file + u'\n')) << log.toStdString();
}

TEST_F(DatabaseTest, OpeningLoadsHeroesMapsScoresAndTheMonarch)
{
    const QString annDir = account(QStringLiteral("20131224T100000M000"), QStringLiteral("Ann"), QStringLiteral(" queen=\"Q&amp;\""));
    const QString benDir = account(QStringLiteral("20131224T100001M000"), QStringLiteral("Ben"));
    const QString cidDir = account(QStringLiteral("20131224T100002M000"), QStringLiteral("Cid"));
    write(annDir + QStringLiteral("/herodata.xml"),
          QStringLiteral("<hero name=\"A &quot;&amp;&lt;&gt; hero\" level=\"3\">\n  <item/>\n</hero>\n"));
    write(benDir + QStringLiteral("/herodata.xml"), QStringLiteral("<hero level=\"3\"/>\n")); // no name
    write(cidDir + QStringLiteral("/herodata.xml"), QStringLiteral("not a document"));
    write(QStringLiteral("maps/b.rtm"), QStringLiteral("<map/>\n"));
    write(QStringLiteral("maps/A.rtm"), QStringLiteral("<map/>\n"));
    write(QStringLiteral("maps/notes.txt"), QStringLiteral("x"));
    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("maps/dir.rtm"))));
    write(QStringLiteral("scores.xml"),
          QStringLiteral("<list name=\"Highscore list\">\n"
                         "  <highscore userid=\"u1\" name=\"low &amp; &lt;b&gt;\" value=\"5\" female=\"false\" level20=\"yes\"/>\n"
                         "  <other userid=\"u2\" name=\"high\" value=\"x\" female=\"y\" level20=\"false\"/>\n"
                         "  <highscore name=\"no user id\" value=\"7\"/>\n"
                         "</list>\n"));

    auto database = open();
    const QString heroName = QStringLiteral("A \"&<> hero");
    EXPECT_EQ(database->getHeroList().toString(),
              QStringLiteral("<list name=\"Hero list\">\n  <hero name=\"A &quot;&amp;&lt;&gt; hero\" username=\"Ann\"/>\n</list>\n"));
    const NodePtr ann = database->findUserNodeByUsername(QStringLiteral("Ann"));
    ASSERT_TRUE(database->findHeroNodeByHeroname(heroName));
    EXPECT_EQ(database->findHeroNodeByHeroname(heroName), database->findHeroNodeByUsername(QStringLiteral("Ann")));
    EXPECT_EQ(database->findUserNodeByHeroname(heroName), ann);
    EXPECT_EQ(database->findUsernameByHeroname(heroName), QStringLiteral("Ann"));
    EXPECT_EQ(database->findUserIDByHeroname(heroName), QStringLiteral("20131224T100000M000"));
    EXPECT_EQ(database->findHeronameByUserID(QStringLiteral("20131224T100000M000")), heroName);
    EXPECT_EQ(database->findHeronameByUserID(QStringLiteral("20131224T100001M000")), std::nullopt);
    EXPECT_EQ(database->findHeroNodeByUsername(QStringLiteral("Ben")), nullptr);
    EXPECT_EQ(database->findUserNodeByHeroname(QStringLiteral("a \"&<> hero")), nullptr);
    EXPECT_EQ(database->findUsernameByHeroname(std::nullopt), std::nullopt);

    EXPECT_EQ(database->getMapList(), (QStringList{QStringLiteral("A.rtm"), QStringLiteral("b.rtm")}));

    const auto& scores = database->getScores();
    ASSERT_EQ(scores.size(), 2u);
    EXPECT_EQ(scores[0].toString(), QStringLiteral("<highscore userid=\"u1\" name=\"low &amp; &lt;b&gt;\" value=\"5\" "
                                                   "female=\"false\" level20=\"true\"/>"));
    EXPECT_EQ(scores[0].getName(), QStringLiteral("low & <b>"));
    EXPECT_EQ(scores[1].getValue(), INT32_MIN);
    EXPECT_TRUE(scores[1].isFemale());
    EXPECT_FALSE(scores[1].isLevel20());

    EXPECT_EQ(database->getQueen(), QStringLiteral("Q&"));
    EXPECT_EQ(database->getKing(), std::nullopt);
}

TEST_F(DatabaseTest, DuplicateKeysAnswerWithTheFirstInListOrder)
{
    account(QStringLiteral("20131224T100000M000"), QStringLiteral("Twin"), QStringLiteral(" king=\"K1\""));
    account(QStringLiteral("20131224T100001M000"), QStringLiteral("Twin"), QStringLiteral(" king=\"K2\""));
    auto database = open();
    const auto users = children(*database->getUserList().getRoot());
    ASSERT_EQ(users.size(), 3u);
    ASSERT_EQ(attribute(users[2], "username"), QStringLiteral("admin"));
    EXPECT_EQ(database->findUserNodeByUsername(QStringLiteral("Twin")), users[0]);
    EXPECT_EQ(database->getKing(), attribute(users[0], "king"));
    EXPECT_EQ(errorOf(database->UserCreate(QStringLiteral("Twin"), DIGEST, Database::VERSION)),
              QStringLiteral("User creation failed due to an existing user."));
}

TEST_F(DatabaseTest, WhatOpeningLogsDependsOnTheThreshold)
{
    account(QStringLiteral("20131224T100000M000"), QStringLiteral("Ann"));
    for (const int level : {Debugger::SILENT, Debugger::FLOOD, Debugger::DEBUG, Debugger::ERROR}) {
        SCOPED_TRACE(level);
        Debugger::setDebugLevel(level);
        QDir(path(QStringLiteral("logs"))).removeRecursively();
        auto database = open();
        ASSERT_EQ(logFiles().size(), 1); // created at every threshold
        const QString log = logText();
        const bool detailed = level == Debugger::FLOOD || level == Debugger::DEBUG;
        EXPECT_EQ(log.contains(QStringLiteral(": Database opened\n")), detailed);
        // Further lines of an entry are indented by one blank.
        EXPECT_EQ(log.contains(QStringLiteral(": <list name=\"User list\">\n   <user userid=")), detailed);
        EXPECT_EQ(log.contains(QStringLiteral(": <list name=\"Hero list\"/>\n")), detailed);
        // Digests are credentials: never in the log.
        EXPECT_FALSE(log.contains(DIGEST));
        EXPECT_EQ(log.contains(QStringLiteral("username=\"Ann\" password=\"********\"")), detailed);
        if (level == Debugger::SILENT) {
            EXPECT_EQ(log, QString());
        }
        clock_.advance(1000);
    }
}

// ---------------------------------------------------------------------------
// Heroes, documents, maps, highscores and removal

XMLTree document(const QString& text)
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
        const NodePtr record = database_->UserCreate(name, DIGEST, Database::VERSION);
        EXPECT_FALSE(isError(record)) << errorOf(record).toStdString();
        return record;
    }

    NodePtr hero(const NodePtr& record, const QString& heroText)
    {
        const XMLTree tree = document(heroText);
        const NodePtr entry = database_->HeroCreate(record.get(), &tree);
        EXPECT_FALSE(isError(entry)) << errorOf(entry).toStdString();
        return entry;
    }

    QString file(const NodePtr& record, const char* name) const
    {
        return read(DatabaseTestPeer::getFilePath(attribute(record, "userid"), QString::fromLatin1(name)).value());
    }

    void reopen()
    {
        database_.reset();
        clock_.advance(1000);
        database_ = open();
    }

    std::unique_ptr<Database> database_;
};

TEST_F(StoreTest, HeroCreationRefusesInOrder)
{
    const NodePtr ann = user(QStringLiteral("Ann"));
    const NodePtr ben = user(QStringLiteral("Ben"));
    ASSERT_TRUE(hero(ann, QStringLiteral("<hero name=\"Arn\"/>")));
    const XMLTree free = document(QStringLiteral("<hero name=\"Free\"/>"));
    const XMLTree taken = document(QStringLiteral("<hero name=\"Arn\"/>"));
    const XMLTree nameless = document(QStringLiteral("<hero level=\"1\"/>"));
    // Named like an account id, as shown in the highscore list.
    const XMLTree idForm = document(QStringLiteral("<hero name=\"20140112T153000M000\"/>"));
    const XMLTree digitFirst = document(QStringLiteral("<hero name=\"1234567890123456789\"/>"));
    const XMLTree empty;
    struct Case {
        XMLNode* record;
        const XMLTree* document;
        QString error;
    };
    const Case cases[] = {
        {nullptr, &free, QStringLiteral("Hero creation failed due to an invalid user name.")},
        {ann.get(), &free, QStringLiteral("Hero creation failed due to an existing hero.")},
        {ann.get(), nullptr, QStringLiteral("Hero creation failed due to an existing hero.")},
        {ben.get(), nullptr, QStringLiteral("Hero creation failed due to invalid hero data.")},
        {ben.get(), &empty, QStringLiteral("Hero creation failed due to invalid hero data.")},
        {ben.get(), &nameless, QStringLiteral("Hero creation failed due to invalid hero data.")},
        {ben.get(), &idForm, QStringLiteral("Hero creation failed due to invalid hero data.")},
        {ben.get(), &digitFirst, QStringLiteral("Hero creation failed due to invalid hero data.")},
        {ben.get(), &taken, QStringLiteral("Hero creation failed due to an an existing hero.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error.toStdString());
        EXPECT_EQ(errorOf(database_->HeroCreate(c.record, c.document)), c.error);
    }
    EXPECT_EQ(database_->HeroLoad(ben.get()), nullptr);
    EXPECT_EQ(file(ben, "herodata.xml"), QStringLiteral("<missing>"));
    // One character short or long, or a letter first, is a name like any other.
    for (const QString& name : {QStringLiteral("2014011215300000"), QStringLiteral("20140112T153000M0001"),
                                QStringLiteral("T0140112T153000M000")}) {
        const XMLTree tree = document(QStringLiteral("<hero name=\"%1\"/>").arg(name));
        const NodePtr entry = database_->HeroCreate(ben.get(), &tree);
        EXPECT_FALSE(isError(entry)) << name.toStdString();
        ASSERT_EQ(database_->HeroDelete(ben.get(), entry.get(), false), std::nullopt);
    }

    // A failed write leaves the index as it was.
    const QString benDir = QFileInfo(path(DatabaseTestPeer::getFilePath(attribute(ben, "userid"), QStringLiteral("x")).value())).path();
    ASSERT_TRUE(QDir(benDir).removeRecursively());
    EXPECT_EQ(errorOf(database_->HeroCreate(ben.get(), &free)),
              QStringLiteral("Hero creation failed due to an invalid file handle."));
    EXPECT_EQ(database_->findHeroNodeByHeroname(QStringLiteral("Free")), nullptr);
}

TEST_F(StoreTest, AnEscapedHeroNameSurvivesAReopening)
{
    const NodePtr ann = user(QStringLiteral("Ann"));
    const QString name = QStringLiteral("Q \"&<>' x");
    const NodePtr entry = hero(ann, QStringLiteral("<hero name=\"Q &quot;&amp;&lt;&gt;' x\" level=\"3\"><item/></hero>"));
    ASSERT_TRUE(entry);
    EXPECT_EQ(attributeNames(*entry), (QStringList{QStringLiteral("name"), QStringLiteral("username")}));
    EXPECT_EQ(attribute(entry, "name"), name);
    EXPECT_EQ(database_->findHeroNodeByHeroname(name), entry);
    EXPECT_EQ(database_->HeroLoad(ann.get()), entry);
    EXPECT_EQ(file(ann, "herodata.xml"),
              QStringLiteral("<hero name=\"Q &quot;&amp;&lt;&gt;' x\" level=\"3\">\n  <item/>\n</hero>\n"));

    reopen();
    const NodePtr again = database_->findHeroNodeByHeroname(name);
    ASSERT_TRUE(again);
    EXPECT_EQ(database_->findUsernameByHeroname(name), QStringLiteral("Ann"));
    EXPECT_EQ(database_->getHeroList().toString(),
              QStringLiteral("<list name=\"Hero list\">\n  <hero name=\"Q &quot;&amp;&lt;&gt;' x\" username=\"Ann\"/>\n</list>\n"));
}

TEST_F(StoreTest, HeroLoadAddsTheMonarchAndTheTempChecksum)
{
    const NodePtr ann = user(QStringLiteral("Ann"));
    EXPECT_EQ(database_->HeroLoad(nullptr, nullptr), std::nullopt);
    EXPECT_EQ(database_->HeroLoad(nullptr), nullptr);
    EXPECT_EQ(database_->HeroLoad(ann.get(), nullptr), QStringLiteral("<hero/>\n"));

    const NodePtr entry = hero(ann, QStringLiteral("<hero name=\"Arn\" king=\"own\"/>"));
    ASSERT_TRUE(entry);
    // Nobody reigns: King Dudazo, after the document's own attribute.
    EXPECT_EQ(database_->HeroLoad(ann.get(), entry.get()),
              QStringLiteral("<hero name=\"Arn\" king=\"own\" king=\"Dudazo\"/>\n"));

    const XMLTree temp = document(QStringLiteral("<temp checksum=\"77\"/>"));
    EXPECT_EQ(database_->TempDataSave(ann.get(), &temp), std::nullopt);
    EXPECT_EQ(database_->HeroLoad(ann.get(), entry.get()),
              QStringLiteral("<hero name=\"Arn\" king=\"own\" king=\"Dudazo\" tempdata=\"77\"/>\n"));
    // Nothing of it reaches the disk.
    EXPECT_EQ(file(ann, "herodata.xml"), QStringLiteral("<hero name=\"Arn\" king=\"own\"/>\n"));

    // Saving the hero discards the temporary document.
    const XMLTree saved = document(QStringLiteral("<hero name=\"Arn\" level=\"2\"/>"));
    EXPECT_EQ(database_->HeroSave(ann.get(), entry.get(), &saved), std::nullopt);
    EXPECT_EQ(file(ann, "tempdata.xml"), QStringLiteral("<missing>"));
    EXPECT_EQ(database_->HeroLoad(ann.get(), entry.get()),
              QStringLiteral("<hero name=\"Arn\" level=\"2\" king=\"Dudazo\"/>\n"));

    // A queen reigns: she is named and no king is.
    EXPECT_EQ(database_->HeroCrown(ann.get(), entry.get(), true), std::nullopt);
    EXPECT_EQ(database_->HeroLoad(ann.get(), entry.get()),
              QStringLiteral("<hero name=\"Arn\" level=\"2\" queen=\"Arn\"/>\n"));

    // An entry whose file is gone.
    QFile::remove(path(DatabaseTestPeer::getFilePath(attribute(ann, "userid"), QStringLiteral("herodata.xml")).value()));
    EXPECT_EQ(database_->HeroLoad(ann.get(), entry.get()), QStringLiteral("<hero/>\n"));
}

TEST_F(StoreTest, HeroSaveAndDeleteFailures)
{
    const NodePtr ann = user(QStringLiteral("Ann"));
    const NodePtr entry = hero(ann, QStringLiteral("<hero name=\"Arn\"/>"));
    const XMLTree renamed = document(QStringLiteral("<hero name=\"Other\"/>"));
    const XMLTree empty;
    EXPECT_EQ(database_->HeroSave(nullptr, entry.get(), &renamed), QStringLiteral("Hero saving failed due to an invalid user name."));
    EXPECT_EQ(database_->HeroSave(ann.get(), nullptr, &renamed), QStringLiteral("Hero saving failed due to missing hero data."));
    EXPECT_EQ(database_->HeroSave(ann.get(), entry.get(), &empty), QStringLiteral("Hero saving failed due to invalid hero data."));
    EXPECT_EQ(database_->HeroSave(ann.get(), entry.get(), nullptr), QStringLiteral("Hero saving failed due to invalid hero data."));
    // The index keeps the name of the creation until the next opening.
    EXPECT_EQ(database_->HeroSave(ann.get(), entry.get(), &renamed), std::nullopt);
    EXPECT_EQ(database_->findHeroNodeByHeroname(QStringLiteral("Arn")), entry);

    EXPECT_EQ(database_->HeroDelete(nullptr, entry.get(), false), QStringLiteral("Hero deletion failed due to an invalid user name."));
    EXPECT_EQ(database_->HeroDelete(ann.get(), nullptr, false), QStringLiteral("Hero deletion failed due to missing hero data."));
    EXPECT_EQ(database_->HeroDelete(QStringLiteral("nobody"), false), QStringLiteral("Hero deletion failed due to an invalid user name."));
    EXPECT_EQ(database_->HeroDelete(QStringLiteral("admin"), false), QStringLiteral("Hero deletion failed due to missing hero data."));

    // The file cannot be removed: the entry stays.
    const QString heroFile = DatabaseTestPeer::getFilePath(attribute(ann, "userid"), QStringLiteral("herodata.xml")).value();
    QFile::remove(path(heroFile));
    EXPECT_EQ(database_->HeroDelete(ann.get(), entry.get(), false), QStringLiteral("Hero deletion failed due to an invalid file handle."));
    EXPECT_EQ(database_->HeroLoad(ann.get()), entry);

    // Deleted by user name, as a cheater: logged at ERROR.
    ASSERT_EQ(database_->HeroSave(ann.get(), entry.get(), &renamed), std::nullopt);
    EXPECT_EQ(database_->HeroDelete(QStringLiteral("Ann"), true), std::nullopt);
    EXPECT_TRUE(logText().contains(QStringLiteral(": HeroDelete (cheater): Arn\n")));
    EXPECT_EQ(database_->HeroLoad(ann.get()), nullptr);
    EXPECT_EQ(database_->findHeroNodeByHeroname(QStringLiteral("Arn")), nullptr);
    EXPECT_EQ(file(ann, "herodata.xml"), QStringLiteral("<missing>"));
    // The stale entry is refused; the name is free again.
    EXPECT_EQ(database_->HeroSave(ann.get(), entry.get(), &renamed), QStringLiteral("Hero saving failed due to missing hero data."));
    EXPECT_TRUE(hero(ann, QStringLiteral("<hero name=\"Arn\"/>")));
}

TEST_F(StoreTest, CrowningAQueenOverAKingReachesTheDisk)
{
    const NodePtr ann = user(QStringLiteral("Ann"));
    const NodePtr ben = user(QStringLiteral("Ben"));
    const NodePtr annHero = hero(ann, QStringLiteral("<hero name=\"Arn\"/>"));
    const NodePtr benHero = hero(ben, QStringLiteral("<hero name=\"Bea\"/>"));
    EXPECT_EQ(database_->getKing(), QStringLiteral("Dudazo"));
    EXPECT_EQ(database_->getQueen(), std::nullopt);

    EXPECT_EQ(database_->HeroCrown(nullptr, annHero.get(), false), QStringLiteral("Hero crowning failed due to an invalid user name."));
    EXPECT_EQ(database_->HeroCrown(ann.get(), nullptr, false), QStringLiteral("Hero crowning failed due to missing hero data."));

    ASSERT_EQ(database_->HeroCrown(ann.get(), annHero.get(), false), std::nullopt);
    EXPECT_EQ(database_->getKing(), QStringLiteral("Arn"));
    EXPECT_EQ(database_->getQueen(), std::nullopt);
    EXPECT_TRUE(file(ann, "userdata.xml").contains(QStringLiteral(" king=\"Arn\"/>")));

    ASSERT_EQ(database_->HeroCrown(ben.get(), benHero.get(), true), std::nullopt);
    EXPECT_EQ(database_->getKing(), std::nullopt);
    EXPECT_EQ(database_->getQueen(), QStringLiteral("Bea"));
    EXPECT_FALSE(file(ann, "userdata.xml").contains(QStringLiteral("king")));
    EXPECT_TRUE(file(ben, "userdata.xml").contains(QStringLiteral(" queen=\"Bea\"/>")));

    reopen();
    EXPECT_EQ(database_->getQueen(), QStringLiteral("Bea"));
    EXPECT_EQ(database_->getKing(), std::nullopt);

    // Crowning again moves the title to the end of the record, never doubles it.
    const NodePtr bea = database_->findUserNodeByUsername(QStringLiteral("Ben"));
    const NodePtr beaHero = database_->findHeroNodeByUsername(QStringLiteral("Ben"));
    bea->addAttribute(QStringLiteral("muted"), QStringLiteral("true"));
    ASSERT_EQ(database_->HeroCrown(bea.get(), beaHero.get(), true), std::nullopt);
    EXPECT_EQ(attributeNames(*bea).mid(3), (QStringList{QStringLiteral("muted"), QStringLiteral("queen")}));

    // Deleting the crowned hero leaves the crown on the account.
    ASSERT_EQ(database_->HeroDelete(bea.get(), beaHero.get(), false), std::nullopt);
    EXPECT_EQ(database_->getQueen(), QStringLiteral("Bea"));
}

TEST_F(StoreTest, PerAccountDocuments)
{
    const NodePtr ann = user(QStringLiteral("Ann"));
    const XMLTree conf = document(QStringLiteral("<conf a=\"x&amp;y\"><score name=\"n\" value=\"1\"/></conf>"));
    const XMLTree empty;
    EXPECT_EQ(database_->ConfDataLoad(ann.get()), std::nullopt);
    EXPECT_EQ(database_->ConfDataLoad(nullptr), std::nullopt);
    EXPECT_EQ(database_->ConfDataSave(nullptr, &conf), QStringLiteral("User data save failed due to an invalid user id."));
    EXPECT_EQ(database_->ConfDataSave(ann.get(), &empty), QStringLiteral("User data save failed due to invalid user data."));
    EXPECT_EQ(database_->TempDataSave(nullptr, &conf), QStringLiteral("Temp data save failed due to an invalid user id."));
    EXPECT_EQ(database_->TempDataSave(ann.get(), nullptr), QStringLiteral("Temp data save failed due to invalid user data."));
    EXPECT_EQ(database_->ConfDataDelete(ann.get()), QStringLiteral("User data deletion failed due to missing user data."));
    EXPECT_EQ(database_->TempDataDelete(ann.get()), QStringLiteral("Temp data deletion failed due to missing user data."));
    EXPECT_EQ(database_->ConfDataDelete(nullptr), QStringLiteral("User data deletion failed due to an invalid user id."));
    EXPECT_EQ(database_->TempDataDelete(nullptr), QStringLiteral("Temp data deletion failed due to an invalid user id."));

    EXPECT_EQ(database_->ConfDataSave(ann.get(), &conf), std::nullopt);
    const QString written = QStringLiteral("<conf a=\"x&amp;y\">\n  <score name=\"n\" value=\"1\"/>\n</conf>\n");
    EXPECT_EQ(database_->ConfDataLoad(ann.get()), written);
    EXPECT_EQ(file(ann, "confdata.xml"), written);
    EXPECT_EQ(database_->ConfDataDelete(ann.get()), std::nullopt);
    EXPECT_EQ(database_->ConfDataLoad(ann.get()), std::nullopt);

    const XMLTree temp = document(QStringLiteral("<temp/>"));
    EXPECT_EQ(database_->TempDataSave(ann.get(), &temp), std::nullopt);
    EXPECT_EQ(file(ann, "tempdata.xml"), QStringLiteral("<temp/>\n"));
    EXPECT_EQ(database_->TempDataDelete(ann.get()), std::nullopt);

    // Unwritable: the account's directory is gone.
    const QString dir = QFileInfo(path(DatabaseTestPeer::getFilePath(attribute(ann, "userid"), QStringLiteral("x")).value())).path();
    ASSERT_TRUE(QDir(dir).removeRecursively());
    EXPECT_EQ(database_->ConfDataSave(ann.get(), &conf), QStringLiteral("User data save failed due to an invalid file handle."));
    EXPECT_EQ(database_->TempDataSave(ann.get(), &temp), QStringLiteral("Temp data save failed due to an invalid file handle."));
}

// ---------------------------------------------------------------------------
// Maps

TEST_F(StoreTest, MapsAreSavedUnderNewIdsAndLoadedByThem)
{
    const NodePtr ann = user(QStringLiteral("Ann"));
    const QString annID = attribute(ann, "userid");
    // The next identifiers of this second name map files already (as after a
    // clock set back): they are never overwritten.
    const QString base = QDateTime::fromMSecsSinceEpoch(clock_.wallMillis()).toString(QStringLiteral("yyyyMMdd'T'HHmmss'M'"));
    for (int i = 0; i < 10; ++i)
        write(QStringLiteral("maps/%1%2.rtm").arg(base).arg(i, 3, 10, QLatin1Char('0')), QStringLiteral("<old/>\n"));

    XMLTree map = document(QStringLiteral("<map userid=\"mine\" size=\"3\"><tile/></map>"));
    XMLTree empty;
    EXPECT_EQ(database_->MapDataSave(nullptr, &map), QStringLiteral("Map data saving failed due to an invalid user id."));
    EXPECT_EQ(database_->MapDataSave(ann.get(), &empty), QStringLiteral("Map data saving failed due to missing map data."));
    EXPECT_EQ(database_->MapDataSave(ann.get(), nullptr), QStringLiteral("Map data saving failed due to missing map data."));

    ASSERT_EQ(database_->MapDataSave(ann.get(), &map), std::nullopt);
    // The caller's document carries the author now.
    EXPECT_EQ(attributeNames(*map.getRoot()), (QStringList{QStringLiteral("userid"), QStringLiteral("size"), QStringLiteral("userid")}));
    ASSERT_EQ(database_->getMapList().size(), 1);
    const QString fileName = database_->getMapList().front();
    EXPECT_EQ(fileName, base + QStringLiteral("010.rtm"));
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(read(QStringLiteral("maps/%1%2.rtm").arg(base).arg(i, 3, 10, QLatin1Char('0'))), QStringLiteral("<old/>\n"));
    EXPECT_EQ(read(QStringLiteral("maps/") + fileName),
              QStringLiteral("<map userid=\"mine\" size=\"3\" userid=\"%1\">\n  <tile/>\n</map>\n").arg(annID));

    // Loaded at once by its id: the first userid goes, the file is named.
    const QString mapID = fileName.chopped(4);
    EXPECT_EQ(database_->MapDataLoad(mapID),
              QStringLiteral("<map size=\"3\" userid=\"%1\" file=\"%2\">\n  <tile/>\n</map>\n").arg(annID, fileName));

    // Whatever "file" the uploader put in is never handed out.
    XMLTree forged = document(QStringLiteral("<map file=\"../x.rtm\" size=\"1\" file=\"/etc/y.rtm\"/>"));
    ASSERT_EQ(database_->MapDataSave(ann.get(), &forged), std::nullopt);
    const QString forgedName = database_->getMapList().back();
    EXPECT_EQ(database_->MapDataLoad(forgedName.chopped(4)),
              QStringLiteral("<map size=\"1\" file=\"%1\"/>\n").arg(forgedName));

    // Without a "maps" directory nothing is listed.
    ASSERT_TRUE(QDir(path(QStringLiteral("maps"))).removeRecursively());
    EXPECT_EQ(database_->MapDataSave(ann.get(), &map), QStringLiteral("Map data saving failed due to an invalid file handle."));
    EXPECT_EQ(database_->getMapList().size(), 2);
}

TEST_F(StoreTest, UnknownMapIdsThrowTheDice)
{
    // die = whole part of 6r + 1
    constexpr double ONE = 0.0, FOUR = 0.5, FIVE = 0.7, SIX = 0.99;
    struct Case {
        int maps;
        double first, second;
        bool handsOut;
    };
    const Case cases[] = {
        {6, SIX, FIVE, false}, {6, SIX, SIX, true},                           // only 12
        {7, FIVE, FIVE, false}, {7, SIX, FIVE, true}, {7, SIX, SIX, true},    // 11 or 12
        {12, SIX, FIVE, true}, {13, FIVE, FIVE, true}, {13, FIVE, FOUR, false},
        {24, FIVE, FOUR, false}, {25, FIVE, FOUR, true}, {25, FOUR, FOUR, false}, // 9 or more
        {25, ONE, ONE, false},
    };
    int stored = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.maps << " maps, dice " << c.first << " " << c.second);
        for (; stored < c.maps; ++stored)
            write(QStringLiteral("maps/m%1.rtm").arg(stored, 2, 10, QLatin1Char('0')),
                  QStringLiteral("<map n=\"%1\" userid=\"u\"/>\n").arg(stored));
        reopen();
        ASSERT_EQ(database_->getMapList().size(), c.maps);
        // The pick r = 0.5 takes the map in the middle.
        kelvo_test::ScriptedRandom random{c.first, c.second, 0.5};
        kelvo_test::ScriptedRandom::Installed installed(random);
        const int pick = c.maps / 2;
        const QString expected = QStringLiteral("<map n=\"%1\" file=\"m%2.rtm\"/>\n").arg(pick).arg(pick, 2, 10, QLatin1Char('0'));
        EXPECT_EQ(database_->MapDataLoad(QStringLiteral("unknown")), c.handsOut ? std::optional(expected) : std::nullopt);
        EXPECT_EQ(random.drawn(), c.handsOut ? 3u : 2u);
    }

    // A path is never a map id, even when its file exists; a stored id never throws.
    write(QStringLiteral("x.rtm"), QStringLiteral("<secret/>\n"));
    kelvo_test::ScriptedRandom random{ONE};
    kelvo_test::ScriptedRandom::Installed installed(random);
    EXPECT_EQ(database_->MapDataLoad(QStringLiteral("../x")), std::nullopt);
    EXPECT_EQ(database_->MapDataLoad(std::nullopt), std::nullopt);
    EXPECT_EQ(random.drawn(), 4u);
    EXPECT_EQ(database_->MapDataLoad(QStringLiteral("m03")), QStringLiteral("<map n=\"3\" file=\"m03.rtm\"/>\n"));
    EXPECT_EQ(random.drawn(), 4u);
    // A listed map whose file turned unreadable falls back to the dice.
    QFile::remove(path(QStringLiteral("maps/m03.rtm")));
    EXPECT_EQ(database_->MapDataLoad(QStringLiteral("m03")), std::nullopt);
    EXPECT_EQ(random.drawn(), 6u);
}

TEST_F(StoreTest, WithoutMapsNothingIsThrown)
{
    kelvo_test::ScriptedRandom random{0.99};
    kelvo_test::ScriptedRandom::Installed installed(random);
    EXPECT_EQ(database_->MapDataLoad(QStringLiteral("x")), std::nullopt);
    EXPECT_EQ(random.drawn(), 0u);
}

// ---------------------------------------------------------------------------
// Highscores

QList<int> values(const Database& database)
{
    QList<int> list;
    for (const auto& score : database.getScores())
        list.append(score.getValue());
    return list;
}

QStringList names(const Database& database)
{
    QStringList list;
    for (const auto& score : database.getScores())
        list.append(score.getName());
    return list;
}

TEST_F(StoreTest, HighscoreOrder)
{
    const NodePtr ann = user(QStringLiteral("Ann"));
    EXPECT_EQ(database_->HighscoreList(), QStringLiteral("<list name=\"Highscore list\">\n</list>\n"));
    EXPECT_EQ(database_->HighscoreAdd(nullptr, QStringLiteral("x"), 1, false, false),
              QStringLiteral("Highscore adding failed due to invalid user id."));
    EXPECT_EQ(database_->HighscoreAdd(ann.get(), std::nullopt, 1, false, false),
              QStringLiteral("Highscore adding failed due to invalid hero name."));
    EXPECT_EQ(read(QStringLiteral("scores.xml")), QStringLiteral("<missing>"));

    for (const auto& [name, value] : {std::pair{"a", 50}, {"b", 40}, {"c", 40}, {"d", 45}, {"K", 1000000000},
                                      {"e", 1500000000}, {"f", INT32_MIN}})
        ASSERT_EQ(database_->HighscoreAdd(ann.get(), QString::fromLatin1(name), value, false, false), std::nullopt);
    EXPECT_EQ(names(*database_), (QStringList{QStringLiteral("e"), QStringLiteral("K"), QStringLiteral("a"), QStringLiteral("d"),
                                              QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("f")}));

    const QString id = attribute(ann, "userid");
    const QString table = database_->HighscoreList();
    EXPECT_TRUE(table.startsWith(QStringLiteral("<list name=\"Highscore list\">\n  <highscore userid=\"%1\" name=\"e\" value=\"1500000000\" female=\"false\" level20=\"false\"/>\n").arg(id)));
    EXPECT_TRUE(table.endsWith(QStringLiteral("value=\"-2147483648\" female=\"false\" level20=\"false\"/>\n</list>\n")));
    EXPECT_EQ(read(QStringLiteral("scores.xml")), table);
}

TEST_F(StoreTest, AFullTableTakesOnlyBetterScores)
{
    const NodePtr ann = user(QStringLiteral("Ann"));
    for (int i = 0; i < Database::HIGHSCORES; ++i)
        ASSERT_EQ(database_->HighscoreAdd(ann.get(), QStringLiteral("h%1").arg(i), 108 - i, false, false), std::nullopt);
    ASSERT_EQ(values(*database_).size(), 99);
    ASSERT_EQ(values(*database_).back(), 10);

    write(QStringLiteral("scores.xml"), QStringLiteral("untouched"));
    EXPECT_EQ(database_->HighscoreAdd(ann.get(), QStringLiteral("same"), 10, false, false), std::nullopt);
    EXPECT_EQ(database_->HighscoreAdd(ann.get(), QStringLiteral("less"), 5, false, false), std::nullopt);
    EXPECT_EQ(read(QStringLiteral("scores.xml")), QStringLiteral("untouched"));
    EXPECT_EQ(database_->HighscoreAdd(ann.get(), QStringLiteral("more"), 11, true, true), std::nullopt);
    EXPECT_EQ(values(*database_).size(), 99);
    EXPECT_EQ(names(*database_).back(), QStringLiteral("more"));
    EXPECT_EQ(read(QStringLiteral("scores.xml")), database_->HighscoreList());

    // A failed write keeps the entry in memory.
    ASSERT_TRUE(QFile::remove(path(QStringLiteral("scores.xml"))));
    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("scores.xml/blocked"))));
    EXPECT_EQ(database_->HighscoreAdd(ann.get(), QStringLiteral("top"), 500, false, false),
              QStringLiteral("Highscore adding failed due to an invalid file handle."));
    EXPECT_EQ(names(*database_).front(), QStringLiteral("top"));
}

TEST_F(StoreTest, TenKingsLeaveNine)
{
    const NodePtr ann = user(QStringLiteral("Ann"));
    ASSERT_EQ(database_->HighscoreAdd(ann.get(), QStringLiteral("low"), 3, false, false), std::nullopt);
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(database_->HighscoreAdd(ann.get(), QStringLiteral("K%1").arg(i), Database::KING_SCORE, false, false), std::nullopt);
    QStringList expected;
    for (int i = 9; i >= 1; --i)
        expected.append(QStringLiteral("K%1").arg(i));
    expected.append(QStringLiteral("low"));
    EXPECT_EQ(names(*database_), expected);
    // Above a monarch's score, but no monarch.
    ASSERT_EQ(database_->HighscoreAdd(ann.get(), QStringLiteral("big"), 1500000000, false, false), std::nullopt);
    EXPECT_EQ(names(*database_).size(), 11);
    EXPECT_EQ(names(*database_).front(), QStringLiteral("big"));
}

TEST_F(StoreTest, TheTableReadsBackAsWrittenAndLoadsWhole)
{
    const NodePtr ann = user(QStringLiteral("Ann"));
    const QString name = QStringLiteral("Q \"&<>' x");
    ASSERT_EQ(database_->HighscoreAdd(ann.get(), name, 7, true, false), std::nullopt);
    EXPECT_TRUE(read(QStringLiteral("scores.xml")).contains(QStringLiteral("name=\"Q &quot;&amp;&lt;&gt;' x\"")));
    const QString table = database_->HighscoreList();
    reopen();
    EXPECT_EQ(database_->HighscoreList(), table);
    EXPECT_EQ(names(*database_), QStringList{name});

    // 120 entries out of order: kept whole and in the file's order; an
    // insertion inside drops one from the end, nothing is appended.
    QString text = QStringLiteral("<list name=\"Highscore list\">\n");
    for (int i = 0; i < 120; ++i)
        text += QStringLiteral("  <highscore userid=\"u\" name=\"h%1\" value=\"%2\" female=\"false\" level20=\"false\"/>\n")
                    .arg(i)
                    .arg(i % 2 ? 100 + i : 200 - i);
    text += QStringLiteral("</list>\n");
    write(QStringLiteral("scores.xml"), text);
    reopen();
    EXPECT_EQ(database_->HighscoreList(), text);
    const NodePtr again = database_->findUserNodeByUsername(QStringLiteral("Ann"));
    ASSERT_EQ(database_->HighscoreAdd(again.get(), QStringLiteral("tiny"), 0, false, false), std::nullopt);
    EXPECT_EQ(values(*database_).size(), 120);
    ASSERT_EQ(database_->HighscoreAdd(again.get(), QStringLiteral("fits"), 300, false, false), std::nullopt);
    EXPECT_EQ(values(*database_).size(), 120);
    EXPECT_EQ(names(*database_).back(), QStringLiteral("h118"));
}

TEST_F(StoreTest, Top500RanksTheConfigurationScores)
{
    const NodePtr ann = user(QStringLiteral("Ann"));
    const NodePtr ben = user(QStringLiteral("Ben"));
    const XMLTree annConf = document(QStringLiteral(
        "<conf><score name=\"a1\" value=\"5\" female=\"yes\"/><other name=\"x\" value=\"99\"/>"
        "<score name=\"K\" value=\"1000000000\"/><score name=\"nv\"/><score name=\"bad\" value=\"x\"/></conf>"));
    const XMLTree benConf = document(QStringLiteral("<conf><score name=\"b&amp;1\" value=\"5\"/><score name=\"b2\" value=\"9\"/></conf>"));
    ASSERT_EQ(database_->ConfDataSave(ann.get(), &annConf), std::nullopt);
    ASSERT_EQ(database_->ConfDataSave(ben.get(), &benConf), std::nullopt);
    database_->createTop500();
    const QString a = attribute(ann, "userid"), b = attribute(ben, "userid");
    EXPECT_EQ(read(QStringLiteral("top500.xml")),
              QStringLiteral("  <highscore userid=\"%2\" name=\"b2\" value=\"9\" female=\"false\" level20=\"false\"/>\n"
                             "  <highscore userid=\"%1\" name=\"a1\" value=\"5\" female=\"true\" level20=\"false\"/>\n"
                             "  <highscore userid=\"%2\" name=\"b&amp;1\" value=\"5\" female=\"false\" level20=\"false\"/>\n"
                             "  <highscore userid=\"%1\" name=\"bad\" value=\"-2147483648\" female=\"false\" level20=\"false\"/>\n")
                  .arg(a, b));
}

// ---------------------------------------------------------------------------
// Account removal

TEST_F(StoreTest, UserDeleteRemovesEverythingOfTheAccount)
{
    const NodePtr ann = user(QStringLiteral("Ann"));
    const NodePtr ben = user(QStringLiteral("Ben"));
    const NodePtr entry = hero(ann, QStringLiteral("<hero name=\"Arn\"/>"));
    const XMLTree conf = document(QStringLiteral("<conf/>"));
    ASSERT_EQ(database_->ConfDataSave(ann.get(), &conf), std::nullopt);
    ASSERT_EQ(database_->TempDataSave(ann.get(), &conf), std::nullopt);
    ASSERT_EQ(database_->HighscoreAdd(ann.get(), QStringLiteral("Arn"), 5, false, false), std::nullopt);
    ASSERT_EQ(database_->HighscoreAdd(ben.get(), QStringLiteral("Bea"), 4, false, false), std::nullopt);
    ASSERT_EQ(database_->HighscoreAdd(ann.get(), QStringLiteral("Arn"), 3, false, false), std::nullopt);
    const QString scoresBefore = read(QStringLiteral("scores.xml"));
    std::vector<NodePtr> removed;
    database_->setUserRemovedListener([&](const NodePtr& record) { removed.push_back(record); });

    const NodePtr admin = database_->findUserNodeByUsername(QStringLiteral("admin"));
    EXPECT_EQ(database_->UserDelete(admin.get(), false), QStringLiteral("User deletion failed due to an invalid user name."));
    EXPECT_EQ(database_->UserDelete(nullptr, false), QStringLiteral("User deletion failed due to an invalid user id."));
    EXPECT_EQ(usernames(*database_), (QStringList{QStringLiteral("admin"), QStringLiteral("Ann"), QStringLiteral("Ben")}));

    const QString id = attribute(ann, "userid");
    const QString dir = QFileInfo(path(DatabaseTestPeer::getFilePath(id, QStringLiteral("x")).value())).path();
    EXPECT_EQ(database_->UserDelete(ann.get(), true), std::nullopt);
    EXPECT_TRUE(logText().contains(QStringLiteral(": UserDelete (cheater): Ann\n")));
    EXPECT_TRUE(logText().contains(QStringLiteral(": HeroDelete (cheater): Arn\n")));
    EXPECT_FALSE(QFileInfo::exists(dir));
    EXPECT_TRUE(QFileInfo(dir).dir().exists()); // the day directory stays
    EXPECT_EQ(usernames(*database_), (QStringList{QStringLiteral("admin"), QStringLiteral("Ben")}));
    EXPECT_EQ(database_->findUserNodeByUsername(QStringLiteral("Ann")), nullptr);
    EXPECT_EQ(database_->findUserNodeByUserID(id), nullptr);
    EXPECT_EQ(database_->findHeroNodeByHeroname(QStringLiteral("Arn")), nullptr);
    EXPECT_EQ(names(*database_), QStringList{QStringLiteral("Bea")});
    // Written at once: a restart must not bring the account's entries back.
    EXPECT_NE(read(QStringLiteral("scores.xml")), scoresBefore);
    EXPECT_FALSE(read(QStringLiteral("scores.xml")).contains(id));
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(removed.front(), ann);

    // A session that still holds the record or the entry is refused.
    const XMLTree doc = document(QStringLiteral("<hero name=\"Zed\"/>"));
    EXPECT_EQ(database_->UserDelete(ann.get(), false), QStringLiteral("User deletion failed due to an invalid user id."));
    EXPECT_EQ(database_->HeroCrown(ann.get(), entry.get(), false), QStringLiteral("Hero crowning failed due to an invalid user name."));
    EXPECT_EQ(errorOf(database_->HeroCreate(ann.get(), &doc)), QStringLiteral("Hero creation failed due to an invalid user name."));
    EXPECT_EQ(database_->UserChangePass(ann.get(), DIGEST), QStringLiteral("Password change failed due to an invalid user id."));
    EXPECT_EQ(database_->ConfDataSave(ann.get(), &conf), QStringLiteral("User data save failed due to an invalid user id."));
    EXPECT_EQ(database_->HighscoreAdd(ann.get(), QStringLiteral("x"), 1, false, false), QStringLiteral("Highscore adding failed due to invalid user id."));
    EXPECT_EQ(database_->getKing(), QStringLiteral("Dudazo"));
    EXPECT_FALSE(QFileInfo::exists(dir));

    // Never-saved documents and no hero: still a success.
    EXPECT_EQ(database_->UserDelete(ben.get(), false), std::nullopt);
    EXPECT_EQ(removed.size(), 2u);
    reopen();
    EXPECT_EQ(usernames(*database_), QStringList{QStringLiteral("admin")});
    EXPECT_EQ(names(*database_), QStringList());
}

TEST_F(StoreTest, RemovedAccountsScoresStayGoneAfterARestart)
{
    const NodePtr ann = user(QStringLiteral("Ann"));
    const NodePtr ben = user(QStringLiteral("Ben"));
    const NodePtr cid = user(QStringLiteral("Cid"));
    ASSERT_EQ(database_->HighscoreAdd(ann.get(), QStringLiteral("Arn"), 5, false, false), std::nullopt);
    ASSERT_EQ(database_->HighscoreAdd(ben.get(), QStringLiteral("Bea"), 4, false, false), std::nullopt);
    ASSERT_EQ(database_->HighscoreAdd(cid.get(), QStringLiteral("Cy"), 3, false, false), std::nullopt);

    // An account without entries leaves the file alone.
    const NodePtr dan = user(QStringLiteral("Dan"));
    QFile::remove(path(QStringLiteral("scores.xml")));
    ASSERT_EQ(database_->UserDelete(dan.get(), false), std::nullopt);
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("scores.xml"))));

    ASSERT_EQ(database_->UserDelete(ann.get(), false), std::nullopt);
    reopen();
    EXPECT_EQ(names(*database_), (QStringList{QStringLiteral("Bea"), QStringLiteral("Cy")}));

    // Idle accounts go the same way.
    for (const char* name : {"Ben", "Cid"})
        database_->findUserNodeByUsername(QString::fromLatin1(name))->addAttribute(QStringLiteral("lastlogin"), QStringLiteral("1"));
    EXPECT_EQ(database_->UserDecay(30), QStringLiteral("removed 2 accounts."));
    reopen();
    EXPECT_EQ(names(*database_), QStringList());

    // A table that cannot be written fails no deletion.
    const NodePtr eve = user(QStringLiteral("Eve"));
    ASSERT_EQ(database_->HighscoreAdd(eve.get(), QStringLiteral("Eva"), 2, false, false), std::nullopt);
    QFile::remove(path(QStringLiteral("scores.xml")));
    ASSERT_TRUE(QDir().mkdir(path(QStringLiteral("scores.xml"))));
    EXPECT_EQ(database_->UserDelete(eve.get(), false), std::nullopt);
    EXPECT_EQ(database_->findUserNodeByUsername(QStringLiteral("Eve")), nullptr);
}

TEST_F(StoreTest, AFailedUserDeleteChangesNothing)
{
    const NodePtr ann = user(QStringLiteral("Ann"));
    QFile::remove(path(DatabaseTestPeer::getFilePath(attribute(ann, "userid"), QStringLiteral("userdata.xml")).value()));
    bool called = false;
    database_->setUserRemovedListener([&](const NodePtr&) { called = true; });
    EXPECT_EQ(database_->UserDelete(ann.get(), false), QStringLiteral("User deletion failed due to missing user data."));
    EXPECT_EQ(database_->findUserNodeByUsername(QStringLiteral("Ann")), ann);
    EXPECT_FALSE(called);
}

TEST_F(StoreTest, DeletingTheKingsAccountFindsTheMonarchAgain)
{
    const NodePtr ann = user(QStringLiteral("Ann"));
    const NodePtr ben = user(QStringLiteral("Ben"));
    const NodePtr cid = user(QStringLiteral("Cid"));
    const NodePtr annHero = hero(ann, QStringLiteral("<hero name=\"Arn\"/>"));
    ASSERT_EQ(database_->HeroCrown(ann.get(), annHero.get(), false), std::nullopt);
    // Left-over titles of hand-edited data: the first record carrying one reigns next.
    cid->addAttribute(QStringLiteral("queen"), QStringLiteral("Cyd"));
    ben->addAttribute(QStringLiteral("king"), QStringLiteral("Bo"));
    EXPECT_EQ(database_->UserDelete(ann.get(), false), std::nullopt);
    EXPECT_EQ(database_->getKing(), QStringLiteral("Bo"));
    EXPECT_EQ(database_->UserDelete(ben.get(), false), std::nullopt);
    EXPECT_EQ(database_->getQueen(), QStringLiteral("Cyd"));
    EXPECT_EQ(database_->getKing(), std::nullopt);
    EXPECT_EQ(database_->UserDelete(cid.get(), false), std::nullopt);
    EXPECT_EQ(database_->getKing(), QStringLiteral("Dudazo"));
}

TEST_F(StoreTest, UserDecayRemovesAccountsIdleForTheGivenDays)
{
    const qint64 now = clock_.wallMillis();
    const qint64 day = 86'400'000;
    struct Case {
        const char* name;
        std::optional<QString> lastLogin;
        bool removed;
    };
    const Case cases[] = {
        {"never", std::nullopt, false},
        {"recent", QString::number(now - 29 * day), false},
        {"edge", QString::number(now - 30 * day), false}, // not before the cutoff
        {"old", QString::number(now - 30 * day - 1), true},
        {"seconds", QString::number((now - 31 * day) / 1000), true},     // ten digits: seconds
        {"secondsRecent", QString::number(now / 1000 - 60), false},
        {"garbage", QStringLiteral("soon"), true},
        {"huge", QStringLiteral("9223372036854775807"), false},
        {"hugeSeconds", QStringLiteral("999999999999"), false}, // twelve digits, times 1000
        {"negative", QStringLiteral("-9223372036854"), true},
    };
    std::vector<NodePtr> records;
    for (const Case& c : cases) {
        records.push_back(user(QString::fromLatin1(c.name)));
        if (c.lastLogin)
            records.back()->addAttribute(QStringLiteral("lastlogin"), c.lastLogin);
    }
    const NodePtr admin = database_->findUserNodeByUsername(QStringLiteral("admin"));
    admin->addAttribute(QStringLiteral("lastlogin"), QStringLiteral("1"));
    QStringList removedNames;
    database_->setUserRemovedListener([&](const NodePtr& record) { removedNames.append(attribute(record, "username")); });

    EXPECT_EQ(database_->UserDecay(29), QStringLiteral("removed 0 accounts."));
    EXPECT_EQ(database_->UserDecay(INT32_MIN), QStringLiteral("removed 0 accounts."));
    EXPECT_TRUE(removedNames.isEmpty());
    EXPECT_EQ(database_->UserDecay(30), QStringLiteral("removed 4 accounts."));
    // Last collected first.
    EXPECT_EQ(removedNames, (QStringList{QStringLiteral("negative"), QStringLiteral("garbage"), QStringLiteral("seconds"), QStringLiteral("old")}));
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(database_->findUserNodeByUsername(QString::fromLatin1(cases[i].name)) == nullptr, cases[i].removed) << cases[i].name;
    EXPECT_TRUE(database_->findUserNodeByUsername(QStringLiteral("admin")));

    // The largest number of days reaches back before every clock.
    EXPECT_EQ(database_->UserDecay(INT32_MAX), QStringLiteral("removed 0 accounts."));
}

TEST_F(StoreTest, UserDecayLogsTheDeletionsThatFail)
{
    const NodePtr ann = user(QStringLiteral("Ann"));
    ann->addAttribute(QStringLiteral("lastlogin"), QStringLiteral("1"));
    QFile::remove(path(DatabaseTestPeer::getFilePath(attribute(ann, "userid"), QStringLiteral("userdata.xml")).value()));
    EXPECT_EQ(database_->UserDecay(30), QStringLiteral("removed 0 accounts."));
    EXPECT_TRUE(logText().contains(QStringLiteral(": User deletion failed due to missing user data.\n")));
}

// ---------------------------------------------------------------------------
// Fatal opening failures end the real server with status 1.

QProcessEnvironment childEnvironment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return environment;
}

TEST_F(DatabaseTest, TheServerEndsWithStatus1WhenOpeningFails)
{
    struct Case {
        QStringList words;
        bool logsInTheWay; // a file named "logs"
        QString errors;    // what standard error holds
    };
    const Case cases[] = {
        {{QStringLiteral("-admin"), QStringLiteral("a-b")}, false,
         QStringLiteral("User creation failed due to an invalid username.\n")},
        {{}, true, QStringLiteral("logs/")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.errors.toStdString());
        QTemporaryDir data;
        ASSERT_TRUE(data.isValid());
        if (c.logsInTheWay) {
            QFile file(data.path() + QStringLiteral("/logs"));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
        QProcess server;
        server.setWorkingDirectory(data.path());
        server.setProcessEnvironment(childEnvironment());
        server.start(QStringLiteral(TARVIK_SERVER_BINARY), c.words + QStringList{QStringLiteral("-port"), QStringLiteral("0")});
        ASSERT_TRUE(server.waitForFinished(30000));
        EXPECT_EQ(server.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(server.exitCode(), 1);
        const QString errors = QString::fromLocal8Bit(server.readAllStandardError());
        if (c.logsInTheWay) {
            EXPECT_TRUE(errors.contains(c.errors)) << errors.toStdString();
        } else {
            EXPECT_TRUE(errors.endsWith(c.errors)) << errors.toStdString();
            // Opening got as far as the log: the failure left its data directory prepared.
            EXPECT_TRUE(QFileInfo(data.path() + QStringLiteral("/maps")).isDir());
        }
    }
}

// ---------------------------------------------------------------------------
// A process killed while it saves account records leaves every
// "userdata.xml" holding a whole record, the old one or the new one.

constexpr int CRASH_ACCOUNTS = 3;
constexpr int CRASH_PASSWORDS = 20000;

QString crashPassword(int i)
{
    return SecureHash::createHash(QStringLiteral("password %1").arg(i)).value();
}

// Runs only as the child of the crash test, which names its data directory.
TEST(DatabaseCrashChild, SavesRecordsUntilKilled)
{
    const QByteArray directory = qgetenv("TARVIK_CRASH_DIRECTORY");
    if (directory.isEmpty())
        GTEST_SKIP() << "runs only as the child of DatabaseTest.KilledWhileSavingLeavesWholeRecords";
    Debugger::setBasePath(QString::fromLocal8Bit(directory));
    Database database(nullptr, {});
    ASSERT_EQ(database.getOpeningFailure(), std::nullopt);
    std::vector<NodePtr> records;
    for (int i = 0; i < CRASH_ACCOUNTS; ++i) {
        records.push_back(database.findUserNodeByUsername(QStringLiteral("crash%1").arg(i)));
        ASSERT_TRUE(records.back());
    }
    std::printf("ready\n");
    std::fflush(stdout);
    // Bounded, so a child whose parent died goes away by itself.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int i = 0; std::chrono::steady_clock::now() < end; ++i) {
        for (const NodePtr& record : records)
            ASSERT_EQ(database.UserChangePass(record.get(), crashPassword(i % CRASH_PASSWORDS)), std::nullopt);
        // Each record saved once more: the parent kills after a few of these.
        std::printf("saved\n");
        std::fflush(stdout);
    }
}

TEST_F(DatabaseTest, KilledWhileSavingLeavesWholeRecords)
{
    QStringList ids;
    {
        auto database = open();
        for (int i = 0; i < CRASH_ACCOUNTS; ++i) {
            const NodePtr record = database->UserCreate(QStringLiteral("crash%1").arg(i), DIGEST, Database::VERSION);
            ASSERT_FALSE(isError(record));
            ids.append(attribute(record, "userid"));
        }
    }
    QSet<QString> passwords{DIGEST};
    for (int i = 0; i < CRASH_PASSWORDS; ++i)
        passwords.insert(crashPassword(i));

    QRandomGenerator random(20140112);
    bool saved = false; // a record holds a password the child saved
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        QProcess child;
        QProcessEnvironment environment = childEnvironment();
        environment.insert(QStringLiteral("TARVIK_CRASH_DIRECTORY"), directory_.path());
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=DatabaseCrashChild.SavesRecordsUntilKilled")});
        ASSERT_TRUE(child.waitForStarted(60000));
        // The kill comes once the child has saved every record a few times
        // (the test framework's own lines come first), at a random moment of
        // its next pass: whatever the machine's speed, it falls in the saving.
        const auto nextLine = [&child] {
            while (!child.canReadLine()) {
                if (!child.waitForReadyRead(60000))
                    return QByteArray();
            }
            return child.readLine();
        };
        for (int passes = random.bounded(1, 4); passes > 0;) {
            const QByteArray line = nextLine();
            ASSERT_FALSE(line.isEmpty()) << child.readAllStandardError().toStdString();
            if (line == QByteArray("saved\n"))
                --passes;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(random.bounded(0, 50)));
        child.kill(); // SIGKILL
        ASSERT_TRUE(child.waitForFinished(60000));
        ASSERT_EQ(child.exitStatus(), QProcess::CrashExit) << "the child ended before it was killed";

        for (int i = 0; i < CRASH_ACCOUNTS; ++i) {
            const QString text = read(DatabaseTestPeer::getFilePath(ids[i], QStringLiteral("userdata.xml")).value());
            const XMLTree tree(text);
            ASSERT_TRUE(tree.getRoot()) << text.toStdString();
            const NodePtr& record = tree.getRoot();
            EXPECT_EQ(text, tree.toString());
            EXPECT_EQ(attributeNames(*record),
                      (QStringList{QStringLiteral("userid"), QStringLiteral("username"), QStringLiteral("password")}));
            EXPECT_EQ(attribute(record, "userid"), ids[i]);
            EXPECT_EQ(attribute(record, "username"), QStringLiteral("crash%1").arg(i));
            EXPECT_TRUE(passwords.contains(attribute(record, "password"))) << text.toStdString();
            saved = saved || attribute(record, "password") != DIGEST;
        }
    }
    EXPECT_TRUE(saved);
    clock_.advance(1000);
    auto database = open();
    for (int i = 0; i < CRASH_ACCOUNTS; ++i)
        EXPECT_TRUE(database->findUserNodeByUsername(QStringLiteral("crash%1").arg(i)));
}

} // namespace
