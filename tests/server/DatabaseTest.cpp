/*
 * Tests opening a Database on a data directory through the DatabaseTest fixture. The tests cover
 * the logs and maps directories, the default administrator and the warning about its initial
 * password, removal of leftover temporaries, the -admin option, loading accounts from dated
 * directories while skipping damaged ones, heroes, maps, scores and the monarch, and what the
 * opening logs at each threshold. Two tests run whole processes. One starts the server binary to
 * see it end with status 1 when opening fails. The other reruns this test binary as a child that
 * is killed while saving, to check that each userdata.xml still holds a whole record. clock_ is
 * advanced between openings so that each opening gets its own log file.
 */
#include "server/Database.h"

#include "DatabaseFixture.h"

#include "kelvo/util/FileManager.h"
#include "kelvo/util/SecureHash.h"

#include <QCoreApplication>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>

#include <chrono>
#include <cstdio>
#include <thread>

#include <unistd.h>

namespace {

using namespace tarvik_test;
using libs::kelvo::util::FileManager;
using libs::kelvo::util::SecureHash;

// ---------------------------------------------------------------------------
// Opening

TEST_F(DatabaseTest, OpeningAFreshDirectory)
{
    auto database = open();
    EXPECT_TRUE(QFileInfo(path(QStringLiteral("logs"))).isDir());
    EXPECT_TRUE(QFileInfo(path(QStringLiteral("maps"))).isDir());
    ASSERT_EQ(logFiles().size(), 1);
    EXPECT_TRUE(logFiles()[0].endsWith(QStringLiteral(".xml")));
    // The log file name is a 19-character stem plus ".xml".
    EXPECT_EQ(logFiles()[0].size(), 19 + 4);

    const auto users = children(*database->getUserList().getRoot());
    ASSERT_EQ(users.size(), 1u);
    EXPECT_EQ(attribute(users[0], "username"), QStringLiteral("admin"));
    // The stored password is the hash of the initial administrator password.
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
    // With the clock a second later, the reopening writes a second log file, and it finds the
    // administrator instead of creating it again.
    clock_.advance(1000);
    database = open();
    EXPECT_EQ(usernames(*database), QStringList{QStringLiteral("admin")});
    EXPECT_EQ(logFiles().size(), 2);
}

TEST_F(DatabaseTest, OpeningRemovesTheTemporariesOfInterruptedWrites)
{
    // The stale names follow the .kelvo-<number>-<number>.tmp form in the data root, in maps and
    // in an account directory. The foreign names break that form with a non-numeric part, an extra
    // suffix or a single number, so they must survive.
    const QString dir = account(QStringLiteral("20131224T100000M000"), QStringLiteral("Ann"));
    const QStringList stale{QStringLiteral(".kelvo-41-0.tmp"), QStringLiteral("maps/.kelvo-41-1.tmp"),
                            dir + QStringLiteral("/.kelvo-9999-12.tmp")};
    // Names the file utilities never make stay.
    const QStringList foreign{QStringLiteral("notes.tmp"), QStringLiteral(".kelvo-x-1.tmp"),
                              QStringLiteral("maps/.kelvo-41-1.tmp.rtm"), dir + QStringLiteral("/.kelvo-41.tmp")};
    // Each file holds a cut-off record. Ann's account must still load beside the temporary in its
    // directory.
    for (const QString& name : stale + foreign)
        write(name, QStringLiteral("<user"));

    auto database = open();
    for (const QString& name : stale)
        EXPECT_FALSE(QFileInfo::exists(path(name))) << name.toStdString();
    for (const QString& name : foreign)
        EXPECT_TRUE(QFileInfo::exists(path(name))) << name.toStdString();
    EXPECT_EQ(usernames(*database), (QStringList{QStringLiteral("Ann"), QStringLiteral("admin")}));
    // Three is the count of stale names. Foreign files are not counted.
    EXPECT_TRUE(logText().contains(QStringLiteral(": Removed 3 leftover temporary files\n")))
        << logText().toStdString();

    // None left: nothing said.
    database.reset();
    clock_.advance(1000);
    // Removing the logs leaves logText with only this opening's entries.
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
        // With -admin repeated, the last word wins: "boss" is created and appended, "x" is never
        // made, and the existing "admin" account loses the role.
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
    // A trailing -admin with no word keeps the default. The existing admin account moves to the
    // front of the three.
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
        // Constructed directly, without the fixture's open(). The failure is reported through
        // getOpeningFailure, while getAdminName still returns the rejected word.
        Database database(nullptr, {QStringLiteral("-admin"), name});
        EXPECT_EQ(database.getAdminName(), name);
        EXPECT_EQ(database.getOpeningFailure(), QStringLiteral("User creation failed due to an invalid username."));
    }
}

TEST_F(DatabaseTest, AnUnopenableLogFailsTheOpening)
{
    // A plain file named logs keeps the log directory from being made. The failure names the log
    // path, and no account is loaded after it.
    write(QStringLiteral("logs"), QStringLiteral("a file, not a directory"));
    Database database(nullptr, {});
    ASSERT_TRUE(database.getOpeningFailure());
    EXPECT_TRUE(database.getOpeningFailure()->contains(QStringLiteral("logs/")))
        << database.getOpeningFailure()->toStdString();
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
        // The administrator "nobody" does not exist yet, so it is appended and the other five keep
        // the order in which the directory walk found them.
        auto database = open({QStringLiteral("-admin"), QStringLiteral("nobody")});
        walk = usernames(*database);
    }
    ASSERT_EQ(walk.size(), 6);
    ASSERT_EQ(walk.takeLast(), QStringLiteral("nobody"));

    clock_.advance(1000);
    // The list is rotated so that the administrator comes first and the rest wrap around. For walk
    // a,b,c,d,e with c as administrator, it gives c,d,e,a,b.
    auto database = open({QStringLiteral("-admin"), walk[2]});
    QStringList names = usernames(*database);
    EXPECT_EQ(names.front(), walk[2]);
    // "nobody" now stands wherever the walk found it.
    names.removeOne(QStringLiteral("nobody"));
    EXPECT_EQ(names, walk.mid(2) + walk.mid(0, 2)) << names.join(u',').toStdString();
}

TEST_F(DatabaseTest, TheFirstTopLevelDirectoryEndingInLogsIsSkipped)
{
    // oldlogs holds a valid account "Old". Only the first top-level directory whose name ends in
    // "logs", in listing order, is skipped.
    account(QStringLiteral("20131224T100000M000"), QStringLiteral("Ann"));
    write(QStringLiteral("oldlogs/b/c/d/userdata.xml"),
          QStringLiteral("<user userid=\"x\" username=\"Old\" password=\"%1\"/>\n").arg(DIGEST));
    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("logs"))));
    const QStringList top = FileManager::listDirectories(QStringLiteral(".")).value();
    // If oldlogs is listed first it is the one skipped and Old is missing; otherwise logs is
    // skipped and Old loads.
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
    // The three damaged cases are a record cut off mid-attribute, a whole record without a
    // password, and an empty file. Each is skipped and logged with its ./ path, and none is
    // rewritten.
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
    EXPECT_EQ(
        names,
        (QStringList{QStringLiteral("Ann"), QStringLiteral("Ben"), QStringLiteral("Cid"), QStringLiteral("admin")}));
    EXPECT_EQ(read(torn), tornText);
    EXPECT_EQ(read(partial), partialText);
    const QString log = logText();
    for (const QString& file : {torn, partial, empty})
        EXPECT_TRUE(log.contains(QStringLiteral(": Damaged account file skipped: ./") + file + u'\n'))
            << log.toStdString();
}

TEST_F(DatabaseTest, OpeningLoadsHeroesMapsScoresAndTheMonarch)
{
    // The extra text is added as attributes to Ann's record. Her escaped queen name reads back as
    // "Q&".
    const QString annDir =
        account(QStringLiteral("20131224T100000M000"), QStringLiteral("Ann"), QStringLiteral(" queen=\"Q&amp;\""));
    const QString benDir = account(QStringLiteral("20131224T100001M000"), QStringLiteral("Ben"));
    const QString cidDir = account(QStringLiteral("20131224T100002M000"), QStringLiteral("Cid"));
    write(annDir + QStringLiteral("/herodata.xml"),
          QStringLiteral("<hero name=\"A &quot;&amp;&lt;&gt; hero\" level=\"3\">\n  <item/>\n</hero>\n"));
    // A hero without a name and a file that is not XML both stay out of the hero list.
    write(benDir + QStringLiteral("/herodata.xml"), QStringLiteral("<hero level=\"3\"/>\n")); // no name
    write(cidDir + QStringLiteral("/herodata.xml"), QStringLiteral("not a document"));
    write(QStringLiteral("maps/b.rtm"), QStringLiteral("<map/>\n"));
    write(QStringLiteral("maps/A.rtm"), QStringLiteral("<map/>\n"));
    write(QStringLiteral("maps/notes.txt"), QStringLiteral("x"));
    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("maps/dir.rtm"))));
    write(QStringLiteral("scores.xml"),
          QStringLiteral(
              "<list name=\"Highscore list\">\n"
              "  <highscore userid=\"u1\" name=\"low &amp; &lt;b&gt;\" value=\"5\" female=\"false\" level20=\"yes\"/>\n"
              "  <other userid=\"u2\" name=\"high\" value=\"x\" female=\"y\" level20=\"false\"/>\n"
              "  <highscore name=\"no user id\" value=\"7\"/>\n"
              "</list>\n"));

    auto database = open();
    const QString heroName = QStringLiteral("A \"&<> hero");
    // The hero list entry keeps only the name and the owning username. The hero's child element
    // and level are not copied.
    EXPECT_EQ(
        database->getHeroList().toString(),
        QStringLiteral(
            "<list name=\"Hero list\">\n  <hero name=\"A &quot;&amp;&lt;&gt; hero\" username=\"Ann\"/>\n</list>\n"));
    const NodePtr ann = database->findUserNodeByUsername(QStringLiteral("Ann"));
    ASSERT_TRUE(database->findHeroNodeByHeroname(heroName));
    EXPECT_EQ(database->findHeroNodeByHeroname(heroName), database->findHeroNodeByUsername(QStringLiteral("Ann")));
    EXPECT_EQ(database->findUserNodeByHeroname(heroName), ann);
    EXPECT_EQ(database->findUsernameByHeroname(heroName), QStringLiteral("Ann"));
    EXPECT_EQ(database->findUserIDByHeroname(heroName), QStringLiteral("20131224T100000M000"));
    EXPECT_EQ(database->findHeronameByUserID(QStringLiteral("20131224T100000M000")), heroName);
    EXPECT_EQ(database->findHeronameByUserID(QStringLiteral("20131224T100001M000")), std::nullopt);
    EXPECT_EQ(database->findHeroNodeByUsername(QStringLiteral("Ben")), nullptr);
    // Hero name lookup is exact: a lowercase first letter finds nothing.
    EXPECT_EQ(database->findUserNodeByHeroname(QStringLiteral("a \"&<> hero")), nullptr);
    EXPECT_EQ(database->findUsernameByHeroname(std::nullopt), std::nullopt);

    // Only files ending in .rtm are listed. The directory dir.rtm and notes.txt are left out.
    EXPECT_EQ(database->getMapList(), (QStringList{QStringLiteral("A.rtm"), QStringLiteral("b.rtm")}));

    const auto& scores = database->getScores();
    // The element named "other" still loads as a score, while the row without a userid is dropped,
    // which leaves two.
    ASSERT_EQ(scores.size(), 2u);
    EXPECT_EQ(scores[0].toString(),
              QStringLiteral("<highscore userid=\"u1\" name=\"low &amp; &lt;b&gt;\" value=\"5\" "
                             "female=\"false\" level20=\"true\"/>"));
    EXPECT_EQ(scores[0].getName(), QStringLiteral("low & <b>"));
    // "x" as a value reads as INT32_MIN. female="y" and level20="yes" read as true.
    EXPECT_EQ(scores[1].getValue(), INT32_MIN);
    EXPECT_TRUE(scores[1].isFemale());
    EXPECT_FALSE(scores[1].isLevel20());

    EXPECT_EQ(database->getQueen(), QStringLiteral("Q&"));
    // No account carries a king attribute, so no king is reported here, unlike the name a fresh
    // directory reports.
    EXPECT_EQ(database->getKing(), std::nullopt);
}

TEST_F(DatabaseTest, DuplicateKeysAnswerWithTheFirstInListOrder)
{
    // Two accounts share a username. Both stay in the list with admin last, and lookups and the
    // king answer from the first.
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
    // A fresh log for each threshold. The file is created even at SILENT, where it stays empty.
    for (const int level : {Debugger::SILENT, Debugger::FLOOD, Debugger::DEBUG, Debugger::ERROR}) {
        SCOPED_TRACE(level);
        Debugger::setDebugLevel(level);
        QDir(path(QStringLiteral("logs"))).removeRecursively();
        auto database = open();
        ASSERT_EQ(logFiles().size(), 1); // created at every threshold
        const QString log = logText();
        // Only FLOOD and DEBUG record the opening and the user and hero lists. ERROR records
        // neither.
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
// Fatal opening failures end the real server with status 1.

QProcessEnvironment childEnvironment()
{
    // The offscreen platform lets the child Qt processes start without a display.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return environment;
}

TEST_F(DatabaseTest, TheServerEndsWithStatus1WhenOpeningFails)
{
    struct Case {
        QStringList words;
        // A plain file named "logs" in the data directory, which blocks the log directory.
        bool logsInTheWay; // a file named "logs"
        QString errors;    // what standard error holds
    };
    // The first case fails on the administrator name, the second on the log.
    const Case cases[] = {
        {{QStringLiteral("-admin"), QStringLiteral("a-b")},
         false,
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
        // -port 0 is appended to every run.
        server.start(QStringLiteral(TARVIK_SERVER_BINARY),
                     c.words + QStringList{QStringLiteral("-port"), QStringLiteral("0")});
        ASSERT_TRUE(server.waitForFinished(30000));
        EXPECT_EQ(server.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(server.exitCode(), 1);
        const QString errors = QString::fromLocal8Bit(server.readAllStandardError());
        // The log failure's message includes a path, so it is only searched for. The name failure
        // must be the last text on standard error.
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
// Enough distinct digests that each one the child saves can be recognized later. The child's
// counter wraps modulo this.
constexpr int CRASH_PASSWORDS = 20000;

QString crashPassword(int i)
{
    return SecureHash::createHash(QStringLiteral("password %1").arg(i)).value();
}

// Runs only as the child of the crash test, which names its data directory.
TEST(DatabaseCrashChild, SavesRecordsUntilKilled)
{
    // The variable is set only by the parent test. Without it this test skips, so a normal run of
    // the suite never saves here.
    const QByteArray directory = qgetenv("TARVIK_CRASH_DIRECTORY");
    if (directory.isEmpty())
        GTEST_SKIP() << "runs only as the child of DatabaseTest.KilledWhileSavingLeavesWholeRecords";
    // Points the store at the parent's data directory, where the crash accounts already exist.
    Debugger::setBasePath(QString::fromLocal8Bit(directory));
    Database database(nullptr, {});
    ASSERT_EQ(database.getOpeningFailure(), std::nullopt);
    std::vector<NodePtr> records;
    for (int i = 0; i < CRASH_ACCOUNTS; ++i) {
        records.push_back(database.findUserNodeByUsername(QStringLiteral("crash%1").arg(i)));
        ASSERT_TRUE(records.back());
    }
    // "ready" is printed after opening; the parent counts only the "saved" lines.
    std::printf("ready\n");
    std::fflush(stdout);
    // Saving until killed, however slow the disk: a pass may take seconds
    // beside other work that syncs. A child whose parent died goes away by
    // itself, and a time bound far past any pass is the last safety net.
    const pid_t parent = ::getppid();
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    // The loop ends if the parent changes, since getppid differs once this child is orphaned, or
    // after ten minutes.
    for (int i = 0; ::getppid() == parent && std::chrono::steady_clock::now() < end; ++i) {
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
        // The accounts are created and the store closed before any child opens the directory.
        auto database = open();
        for (int i = 0; i < CRASH_ACCOUNTS; ++i) {
            const NodePtr record = database->UserCreate(QStringLiteral("crash%1").arg(i), DIGEST, Database::VERSION);
            ASSERT_FALSE(isError(record));
            ids.append(attribute(record, "userid"));
        }
    }
    // The allowed passwords are the creation digest and every digest the child can save.
    QSet<QString> passwords{DIGEST};
    for (int i = 0; i < CRASH_PASSWORDS; ++i)
        passwords.insert(crashPassword(i));

    // A fixed seed makes the kill moments the same on each run.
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
        // random.bounded(1, 4) waits for one to three full passes, and the sleep of 0–49 ms then
        // lands the kill inside a later pass.
        for (int passes = random.bounded(1, 4); passes > 0;) {
            const QByteArray line = nextLine();
            ASSERT_FALSE(line.isEmpty()) << child.readAllStandardError().toStdString();
            if (line == QByteArray("saved\n"))
                --passes;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(random.bounded(0, 50)));
        child.kill(); // SIGKILL
        ASSERT_TRUE(child.waitForFinished(60000));
        // CrashExit confirms that the kill, not a normal end, stopped the child.
        ASSERT_EQ(child.exitStatus(), QProcess::CrashExit) << "the child ended before it was killed";

        for (int i = 0; i < CRASH_ACCOUNTS; ++i) {
            const QString text = read(DatabaseTestPeer::getFilePath(ids[i], QStringLiteral("userdata.xml")).value());
            const XMLTree tree(text);
            ASSERT_TRUE(tree.getRoot()) << text.toStdString();
            const NodePtr& record = tree.getRoot();
            // Equality with the reserialized tree shows the file is one complete document exactly
            // as written. The attributes must be these three, in this order.
            EXPECT_EQ(text, tree.toString());
            EXPECT_EQ(attributeNames(*record),
                      (QStringList{QStringLiteral("userid"), QStringLiteral("username"), QStringLiteral("password")}));
            EXPECT_EQ(attribute(record, "userid"), ids[i]);
            EXPECT_EQ(attribute(record, "username"), QStringLiteral("crash%1").arg(i));
            EXPECT_TRUE(passwords.contains(attribute(record, "password"))) << text.toStdString();
            // At least one record must hold a digest the child saved, so the check is not passed
            // by the untouched records alone.
            saved = saved || attribute(record, "password") != DIGEST;
        }
    }
    EXPECT_TRUE(saved);
    clock_.advance(1000);
    // After the last kill, a normal opening still finds each crash account.
    auto database = open();
    for (int i = 0; i < CRASH_ACCOUNTS; ++i)
        EXPECT_TRUE(database->findUserNodeByUsername(QStringLiteral("crash%1").arg(i)));
}

} // namespace
