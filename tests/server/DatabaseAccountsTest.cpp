/*
 * Tests the account side of Database: the client-version rule, account creation and the order of
 * its checks, login with a session-bound proof, password change and reset, muting, and removal of
 * accounts one at a time or by idleness. Each test opens a store through the fixture and drives
 * the public methods. It then checks the returned node or error text, the user list in memory and
 * the userdata.xml file on disk together. A failing method returns either a node whose only
 * attribute is "desc" or an error string, while success is an empty optional. Several tests make a
 * write fail by moving or deleting a directory, to show that a failed change leaves both the
 * record and its file as they were.
 */
#include "server/Database.h"

#include "DatabaseFixture.h"

#include "kelvo/util/SecureHash.h"

#include <functional>

namespace {

using namespace tarvik_test;
using libs::kelvo::util::SecureHash;

// ---------------------------------------------------------------------------
// Accounts

TEST_F(DatabaseTest, VersionRule)
{
    // A version sent by the client, possibly absent, and whether creation accepts it.
    struct Case {
        std::optional<QString> version;
        bool accepted;
    };
    // The cases describe a string comparison against Database::getVersion(): anything that sorts
    // at or after it passes, whatever follows it. For example, "Version 1.06 (140111)" fails on
    // its last digit, while "Z" passes because 'Z' sorts after 'V'. Empty and absent versions
    // fail.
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
        // Distinct names, so an accepted case never makes a later one fail as an existing user.
        const QString name = QStringLiteral("user%1").arg(n++);
        // Creation is the first path that must refuse a bad version. Login is checked the same way
        // below with an unknown user, which shows the version check comes before the user lookup.
        const NodePtr created = database->UserCreate(name, DIGEST, c.version);
        EXPECT_EQ(!isError(created), c.accepted) << errorOf(created).toStdString();
        if (!c.accepted) {
            EXPECT_EQ(errorOf(created), VERSION_ERROR);
            // Login checks the version before anything else.
            EXPECT_EQ(
                errorOf(database->UserVerify(QStringLiteral("nobody"), QStringLiteral("x"), std::nullopt, c.version)),
                VERSION_ERROR);
        }
    }
    // getVersion is static and gives exactly the threshold the first case sits on.
    EXPECT_EQ(Database::getVersion(), QStringLiteral("Version 1.06 (140112)"));
}

// The rows cover each check alone and then in pairs, to show which one reports when several fail.
TEST_F(DatabaseTest, UserCreateChecksVersionNameAndPasswordInThatOrder)
{
    // Forty upper-case hexadecimal digits: accepted as a password just like the lower-case DIGEST,
    // and stored without case folding.
    const QString upper = QStringLiteral("ABCDEF0123456789ABCDEF0123456789ABCDEF01");
    // 310 characters and still created, so the cases find no upper length limit on names.
    const QString longName = QString(300, u'x') + QStringLiteral("0123456789");
    struct Case {
        std::optional<QString> username;
        std::optional<QString> password;
        QString version;
        QString error; // empty: created
    };
    // The three creation errors other than the version one, matched as exact text.
    const QString badName = QStringLiteral("User creation failed due to an invalid username.");
    const QString badPass = QStringLiteral("User creation failed due to an invalid password.");
    const QString taken = QStringLiteral("User creation failed due to an existing user.");
    // "Bob" is created first, so the third row fails as taken. "bob" is created because names
    // differ by case. The "Bob_1"/"bad" rows show the name checked before the password, and a
    // version of "0" reported before both. Names with an underscore, a space or a non-ASCII letter
    // are refused, and so are passwords one digit short or with a non-hex character.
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
        // Only the first 20 characters of the name go into the trace, so the 310-character case
        // stays readable.
        SCOPED_TRACE(c.username.value_or(QStringLiteral("<none>")).left(20).toStdString() + " / "
                     + c.error.toStdString());
        const NodePtr result = database->UserCreate(c.username, c.password, c.version);
        if (c.error.isEmpty()) {
            ASSERT_FALSE(isError(result)) << errorOf(result).toStdString();
            EXPECT_EQ(attribute(result, "password"), *c.password); // stored exactly as sent
        } else {
            EXPECT_EQ(errorOf(result), c.error);
            // A failure node carries nothing but the error text, so no partial record leaks out.
            EXPECT_EQ(attributeNames(*result), QStringList{QStringLiteral("desc")});
        }
    }
    // The administrator from opening comes first, then the created accounts in creation order. No
    // failed row added anything.
    EXPECT_EQ(usernames(*database),
              (QStringList{QStringLiteral("admin"), QStringLiteral("Bob"), QStringLiteral("bob"), longName}));
}

TEST_F(DatabaseTest, UserCreateWritesTheRecordAndListsIt)
{
    auto database = open();
    const NodePtr record = database->UserCreate(QStringLiteral("Bob"), DIGEST, Database::VERSION);
    ASSERT_FALSE(isError(record));
    // A new record holds exactly these three attributes, in this order.
    EXPECT_EQ(attributeNames(*record),
              (QStringList{QStringLiteral("userid"), QStringLiteral("username"), QStringLiteral("password")}));
    const QString id = attribute(record, "userid");
    // Identifiers have the 19-character form used elsewhere in these tests: eight date digits,
    // 'T', six time digits, 'M' and a three-digit counter.
    EXPECT_EQ(id.size(), 19);
    // The peer maps an identifier and a file name to that account's file path, or gives nothing.
    const auto file = DatabaseTestPeer::getFilePath(id, QStringLiteral("userdata.xml"));
    ASSERT_TRUE(file);
    // The record file is this single element with the attributes in the same order, followed by
    // one newline.
    EXPECT_EQ(read(*file), QStringLiteral("<user userid=\"%1\" username=\"Bob\" password=\"%2\"/>\n").arg(id, DIGEST));

    // The list holds the very record that was returned.
    EXPECT_EQ(database->getUserList().getRoot()->getLastChild(), record.get());
    // Both lookups hand out the shared node itself, not a copy, so changes through one are seen by
    // the other.
    EXPECT_EQ(database->findUserNodeByUsername(QStringLiteral("Bob")), record);
    EXPECT_EQ(database->findUserNodeByUserID(id), record);
    EXPECT_EQ(database->findUsernameByUserID(id), QStringLiteral("Bob"));
    // Username lookup is case-sensitive: "bob" was never created here.
    EXPECT_EQ(database->findUserNodeByUsername(QStringLiteral("bob")), nullptr);
    EXPECT_EQ(database->findUserNodeByUsername(std::nullopt), nullptr);
    // A well-formed identifier that no account has gives nullptr.
    EXPECT_EQ(database->findUserNodeByUserID(QStringLiteral("20000101T000000M000")), nullptr);
    EXPECT_EQ(database->findUsernameByUserID(std::nullopt), std::nullopt);
}

TEST_F(DatabaseTest, UserCreateNeverReusesAnAccountDirectory)
{
    auto database = open();
    // Directories for the next identifiers of this second exist already (as
    // after a clock set back): creation takes the first free one. Opening
    // used the first two identifiers (log file, administrator).
    const QString base =
        QDateTime::fromMSecsSinceEpoch(clock_.wallMillis()).toString(QStringLiteral("yyyyMMdd'T'HHmmss'M'"));
    // Opening the store took counter 000 for the log and 001 for the administrator, so the next
    // free counter would be 002.
    ASSERT_EQ(attribute(database->findUserNodeByUsername(QStringLiteral("admin")), "userid"),
              base + QStringLiteral("001"));
    QStringList taken;
    // Counters 002 to 004 are taken by hand, each directory holding a hero file so it looks in
    // use.
    for (int i = 2; i <= 4; ++i) {
        // arg(i, 3, 10, '0') pads to three digits: 2 becomes "002".
        const QString id = base + QStringLiteral("%1").arg(i, 3, 10, QLatin1Char('0'));
        taken.append(id);
        ASSERT_TRUE(DatabaseTestPeer::createUserDirectory(id));
        write(DatabaseTestPeer::getFilePath(id, QStringLiteral("herodata.xml")).value(), QStringLiteral("<x/>\n"));
    }
    const NodePtr record = database->UserCreate(QStringLiteral("Late"), DIGEST, Database::VERSION);
    ASSERT_FALSE(isError(record)) << errorOf(record).toStdString();
    // The new account gets a counter past all the taken ones.
    EXPECT_FALSE(taken.contains(attribute(record, "userid")));
    // The fixture's read reports "<missing>" here, so creation wrote no userdata.xml into any
    // directory that already existed.
    for (const QString& id : taken)
        EXPECT_EQ(read(DatabaseTestPeer::getFilePath(id, QStringLiteral("userdata.xml")).value()),
                  QStringLiteral("<missing>"));
}

TEST_F(DatabaseTest, UserCreateFailsWhenTheRecordCannotBeWritten)
{
    auto database = open();
    // A file where the year directory of the next account belongs.
    clock_.setWall(localMillis(2030, 6, 1, 12, 0, 0));
    // A plain file named like that year directory makes creating the account's directories fail.
    write(QStringLiteral("2030"), QStringLiteral("in the way"));
    const NodePtr result = database->UserCreate(QStringLiteral("Bob"), DIGEST, Database::VERSION);
    EXPECT_EQ(errorOf(result), QStringLiteral("User creation failed due to invalid user data."));
    // The failed creation also left nothing in the list, so the list and the disk agree.
    EXPECT_EQ(usernames(*database), QStringList{QStringLiteral("admin")});
    EXPECT_EQ(database->findUserNodeByUsername(QStringLiteral("Bob")), nullptr);
}

// One account, "Bob", is written to disk before opening, so these tests work on a record loaded
// from a file rather than one just created.
class LoginTest : public DatabaseTest {
protected:
    void SetUp() override
    {
        DatabaseTest::SetUp();
        // The identifier's year, month and day digits become three directory levels and the time
        // part the fourth, which is where file_ points.
        account(QStringLiteral("20131224T100000M000"), QStringLiteral("Bob"));
        database_ = open();
        record_ = database_->findUserNodeByUsername(QStringLiteral("Bob"));
        ASSERT_TRUE(record_);
    }

    // A session identifier in the same form as account identifiers. The login proof is bound to
    // it.
    const QString session_ = QStringLiteral("20240101T120000M000");
    const QString file_ = QStringLiteral("2013/12/24/T100000M000/userdata.xml");
    std::unique_ptr<Database> database_;
    // The node from the user list that every operation on "Bob" is expected to change in place.
    NodePtr record_;
};

TEST_F(LoginTest, LoginChecksInOrderAndNeedsTheLowerCaseProof)
{
    // Pinned, and asserted equal to the computed hash, so a change in SecureHash shows up here
    // rather than as unexplained login failures.
    const QString proof = QStringLiteral("a6c24664222160bd2c038c035c420eb978a712e2");
    ASSERT_EQ(SecureHash::createHash(DIGEST, session_), proof);
    const QString unknown = QStringLiteral("User verification failed due to an invalid user id.");
    const QString wrong = QStringLiteral("User verification failed due to a wrong password.");
    struct Case {
        std::optional<QString> username, password, session;
        QString error;
    };
    // The checks run in this order: user lookup (an unknown or differently cased name fails even
    // with a bad password), password shape, session presence, then an exact comparison of the
    // proof. The upper-case proof, the stored digest itself and a proof made for another session
    // all fail as a wrong password.
    const Case cases[] = {
        {QStringLiteral("Nobody"), QStringLiteral("bad"), session_, unknown},
        {std::nullopt, proof, session_, unknown},
        {QStringLiteral("bob"), proof, session_, unknown},
        {QStringLiteral("Bob"), QStringLiteral("bad"), std::nullopt,
         QStringLiteral("User verification failed due to an invalid password.")},
        {QStringLiteral("Bob"), proof, std::nullopt,
         QStringLiteral("User verification failed due to an invalid session id.")},
        {QStringLiteral("Bob"), proof.toUpper(), session_, wrong},
        {QStringLiteral("Bob"), DIGEST, session_, wrong},
        {QStringLiteral("Bob"), proof, QStringLiteral("20240101T120000M001"), wrong},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error.toStdString());
        EXPECT_EQ(errorOf(database_->UserVerify(c.username, c.password, c.session, Database::VERSION)), c.error);
    }
    // None of the refused attempts stamped a login time on the record.
    EXPECT_FALSE(record_->getAttribute(QStringLiteral("lastlogin")));
    // A correct login returns the list's own record.
    EXPECT_EQ(database_->UserVerify(QStringLiteral("Bob"), proof, session_, Database::VERSION), record_);
}

TEST_F(LoginTest, LoginAddsLastLoginThenReplacesIt)
{
    const QString proof = SecureHash::createHash(DIGEST, session_).value();
    ASSERT_EQ(database_->UserVerify(QStringLiteral("Bob"), proof, session_, Database::VERSION), record_);
    // The first login appends lastlogin after the existing attributes.
    EXPECT_EQ(attributeNames(*record_),
              (QStringList{QStringLiteral("userid"), QStringLiteral("username"), QStringLiteral("password"),
                           QStringLiteral("lastlogin")}));
    // The login time is the wall clock in milliseconds, as decimal text.
    EXPECT_EQ(attribute(record_, "lastlogin"), QString::number(clock_.wallMillis()));
    // The file is rewritten to match the record exactly.
    EXPECT_EQ(read(file_), XMLTree(*record_).toString());

    // Muting adds an attribute after lastlogin, so the next check can show where the second login
    // time ends up.
    EXPECT_EQ(database_->UserMute(QStringLiteral("Bob")), std::nullopt);
    clock_.advance(5000);
    ASSERT_EQ(database_->UserVerify(QStringLiteral("Bob"), proof, session_, Database::VERSION), record_);
    // lastlogin keeps its place before muted, so the second login replaced the value rather than
    // removing and re-adding it.
    EXPECT_EQ(attributeNames(*record_),
              (QStringList{QStringLiteral("userid"), QStringLiteral("username"), QStringLiteral("password"),
                           QStringLiteral("lastlogin"), QStringLiteral("muted")}));
    EXPECT_EQ(attribute(record_, "lastlogin"), QString::number(clock_.wallMillis()));
    EXPECT_EQ(read(file_), XMLTree(*record_).toString());
}

TEST_F(LoginTest, AChangeWhoseWriteFailsIsUndone)
{
    const QString proof = SecureHash::createHash(DIGEST, session_).value();
    // Muting first gives the unmuting case something to undo.
    ASSERT_EQ(database_->UserMute(QStringLiteral("Bob")), std::nullopt);
    const QString before = read(file_);
    ASSERT_EQ(XMLTree(*record_).toString(), before);

    // Unwritable while the account's directory is elsewhere.
    const QString directory = path(QStringLiteral("2013/12/24/T100000M000"));
    // With the account's directory renamed, every write of its record fails.
    ASSERT_TRUE(QDir().rename(directory, directory + QStringLiteral(".away")));
    const QString upper = QStringLiteral("ABCDEF0123456789ABCDEF0123456789ABCDEF01");
    // Each change that writes the record, with the exact failure text it must return.
    const struct {
        const char* change;
        std::function<std::optional<QString>()> make;
        QString failure;
    } cases[] = {
        {"login",
         [&] {
             // Login reports failure as a node, so its "desc" text is what gets compared.
             return database_->UserVerify(QStringLiteral("Bob"), proof, session_, Database::VERSION)
                 ->getAttribute(QStringLiteral("desc"));
         },
         QStringLiteral("User verification failed due to invalid user data.")},
        {"password change", [&] { return database_->UserChangePass(record_.get(), upper); },
         QStringLiteral("Password change failed due to invalid user data.")},
        {"password reset", [&] { return database_->UserResetPass(record_.get()); },
         QStringLiteral("Password reset failed due to invalid user data.")},
        {"unmuting", [&] { return database_->UserUnmute(QStringLiteral("Bob")); },
         QStringLiteral("User unmuting failed due to invalid user data.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.change);
        EXPECT_EQ(c.make(), c.failure);
        // The record is back to what it was after each failure, so every case starts from the same
        // state.
        EXPECT_EQ(XMLTree(*record_).toString(), before);
    }
    ASSERT_TRUE(QDir().rename(directory + QStringLiteral(".away"), directory));
    // The file was never touched by any of the failed writes.
    EXPECT_EQ(read(file_), before);

    // Muting, from the other side.
    ASSERT_EQ(database_->UserUnmute(QStringLiteral("Bob")), std::nullopt);
    const QString unmuted = read(file_);
    ASSERT_TRUE(QDir().rename(directory, directory + QStringLiteral(".away")));
    // Muting is tested separately because the record starts out unmuted for it.
    EXPECT_EQ(database_->UserMute(QStringLiteral("Bob")),
              QStringLiteral("User muting failed due to invalid user data."));
    // The muted flag added for the write did not stay on the record.
    EXPECT_FALSE(Database::isMuted(record_.get()));
    EXPECT_EQ(XMLTree(*record_).toString(), unmuted);
}

TEST_F(LoginTest, PasswordChangeAndReset)
{
    const QString upper = QStringLiteral("ABCDEF0123456789ABCDEF0123456789ABCDEF01");
    // A null record is refused before the password is looked at.
    EXPECT_EQ(database_->UserChangePass(nullptr, upper),
              QStringLiteral("Password change failed due to an invalid user id."));
    EXPECT_EQ(database_->UserChangePass(record_.get(), QStringLiteral("bad")),
              QStringLiteral("Password change failed due to an invalid password."));
    // The refused change left the stored digest alone.
    EXPECT_EQ(attribute(record_, "password"), DIGEST);

    EXPECT_EQ(database_->UserChangePass(record_.get(), upper), std::nullopt);
    // An accepted password is stored exactly as given, upper case included.
    EXPECT_EQ(attribute(record_, "password"), upper);
    EXPECT_EQ(read(file_), XMLTree(*record_).toString());

    EXPECT_EQ(database_->UserResetPass(nullptr), QStringLiteral("Password reset failed due to an invalid user id."));
    // A reset needs no input: it makes a new password itself.
    EXPECT_EQ(database_->UserResetPass(record_.get()), std::nullopt);
    const QString reset = attribute(record_, "password");
    EXPECT_TRUE(SecureHash::isSecureHash(reset));
    // The generated password is a lower-case secure hash that differs from the previous one.
    EXPECT_EQ(reset, reset.toLower());
    EXPECT_NE(reset, upper);
    EXPECT_EQ(read(file_), XMLTree(*record_).toString());
    // A reset adds no attribute of its own to the record.
    EXPECT_EQ(attributeNames(*record_),
              (QStringList{QStringLiteral("userid"), QStringLiteral("username"), QStringLiteral("password")}));

    // Removing the account's directory makes both writes below fail.
    QDir(path(QStringLiteral("2013/12/24/T100000M000"))).removeRecursively();
    EXPECT_EQ(database_->UserChangePass(record_.get(), DIGEST),
              QStringLiteral("Password change failed due to invalid user data."));
    EXPECT_EQ(attribute(record_, "password"), reset); // what failed changed nothing
    EXPECT_EQ(database_->UserResetPass(record_.get()),
              QStringLiteral("Password reset failed due to invalid user data."));
    // The failed reset also kept the previous password.
    EXPECT_EQ(attribute(record_, "password"), reset);
}

TEST_F(DatabaseTest, MutingAndTheMuteList)
{
    int n = 0;
    for (const QString& name :
         {QStringLiteral("Ann"), QStringLiteral("Ben"), QStringLiteral("Cid"), QStringLiteral("Dot")}) {
        // The %1 changes the last second digit of the time, which gives four distinct identifiers
        // in one second.
        const QString dir = account(QStringLiteral("20131224T10000%1M000").arg(n++), name);
        // Cid gets no hero file, so muting Cid can show that accounts without a hero stay off the
        // mute list.
        if (name != u"Cid")
            write(dir + QStringLiteral("/herodata.xml"), QStringLiteral("<hero name=\"%1's hero\"/>\n").arg(name));
    }
    auto database = open();
    EXPECT_EQ(database->UserMute(QStringLiteral("Nobody")),
              QStringLiteral("User muting failed due to an invalid user id."));
    EXPECT_EQ(database->UserUnmute(std::nullopt), QStringLiteral("User unmuting failed due to an invalid user id."));
    // The list is still empty after the two refused calls.
    EXPECT_TRUE(database->getMuteList().isEmpty());

    // Ann is muted twice, and the repeat still succeeds.
    for (const QString& name :
         {QStringLiteral("Dot"), QStringLiteral("Cid"), QStringLiteral("Ann"), QStringLiteral("Ann")})
        EXPECT_EQ(database->UserMute(name), std::nullopt);
    const NodePtr ann = database->findUserNodeByUsername(QStringLiteral("Ann"));
    EXPECT_TRUE(Database::isMuted(ann.get()));
    EXPECT_FALSE(Database::isMuted(database->findUserNodeByUsername(QStringLiteral("Ben")).get()));
    EXPECT_FALSE(Database::isMuted(nullptr));
    // Muting twice added the attribute once, after the existing three.
    EXPECT_EQ(attributeNames(*ann),
              (QStringList{QStringLiteral("userid"), QStringLiteral("username"), QStringLiteral("password"),
                           QStringLiteral("muted")}));

    // Hero names of muted accounts with a hero, in account-list order (the
    // platform's directory order decides the list order).
    QStringList expected;
    for (const QString& name : usernames(*database)) {
        if (name == u"Ann" || name == u"Dot")
            expected.append(name + QStringLiteral("'s hero"));
    }
    // Cid is muted but has no hero, so nothing of Cid's appears in the list.
    EXPECT_EQ(database->getMuteList(), expected);

    const NodePtr ben = database->findUserNodeByUsername(QStringLiteral("Ben"));
    const QString benFile =
        DatabaseTestPeer::getFilePath(attribute(ben, "userid"), QStringLiteral("userdata.xml")).value();
    const QString benText = read(benFile);
    EXPECT_EQ(database->UserUnmute(QStringLiteral("Ben")), std::nullopt); // not muted: rewritten unchanged
    EXPECT_EQ(read(benFile), benText);
    EXPECT_EQ(database->UserUnmute(QStringLiteral("Ann")), std::nullopt);
    EXPECT_FALSE(Database::isMuted(ann.get()));
    // Unmuting removes the attribute instead of setting it to some false value.
    EXPECT_FALSE(ann->getAttribute(QStringLiteral("muted")));
    EXPECT_EQ(database->getMuteList(), QStringList{QStringLiteral("Dot's hero")});

    ann->setOrAddAttribute(QStringLiteral("muted"), QStringLiteral("yes"));
    EXPECT_TRUE(Database::isMuted(ann.get()));
    ann->setOrAddAttribute(QStringLiteral("muted"), QStringLiteral("TRUE"));
    // isMuted takes "yes" but not "TRUE", so the comparison is exact and case-sensitive.
    EXPECT_FALSE(Database::isMuted(ann.get()));

    // Administrator status follows the exact name "admin"; an absent name is never an
    // administrator.
    EXPECT_TRUE(database->isAdmin(QStringLiteral("admin")));
    EXPECT_FALSE(database->isAdmin(QStringLiteral("Admin")));
    EXPECT_FALSE(database->isAdmin(std::nullopt));
}

// ---------------------------------------------------------------------------
// Account removal

TEST_F(StoreTest, UserDeleteRemovesEverythingOfTheAccount)
{
    const NodePtr ann = user(QStringLiteral("Ann"));
    const NodePtr ben = user(QStringLiteral("Ben"));
    const NodePtr entry = hero(ann, QStringLiteral("<hero name=\"Arn\"/>"));
    const XMLTree conf = document(QStringLiteral("<conf/>"));
    // Configuration and temporary data are saved so that the deletion has more than the record to
    // remove.
    ASSERT_EQ(database_->ConfDataSave(ann.get(), &conf), std::nullopt);
    ASSERT_EQ(database_->TempDataSave(ann.get(), &conf), std::nullopt);
    ASSERT_EQ(database_->HighscoreAdd(ann.get(), QStringLiteral("Arn"), 5, false, false), std::nullopt);
    ASSERT_EQ(database_->HighscoreAdd(ben.get(), QStringLiteral("Bea"), 4, false, false), std::nullopt);
    // Ann ends up with two score entries and Ben with one.
    ASSERT_EQ(database_->HighscoreAdd(ann.get(), QStringLiteral("Arn"), 3, false, false), std::nullopt);
    const QString scoresBefore = read(QStringLiteral("scores.xml"));
    std::vector<NodePtr> removed;
    // The listener records each removed record, to check it fires once per removed account.
    database_->setUserRemovedListener([&](const NodePtr& record) { removed.push_back(record); });

    const NodePtr admin = database_->findUserNodeByUsername(QStringLiteral("admin"));
    // The administrator account cannot be deleted, and a null record is refused as an invalid id.
    EXPECT_EQ(database_->UserDelete(admin.get(), false),
              QStringLiteral("User deletion failed due to an invalid user name."));
    EXPECT_EQ(database_->UserDelete(nullptr, false), QStringLiteral("User deletion failed due to an invalid user id."));
    EXPECT_EQ(usernames(*database_),
              (QStringList{QStringLiteral("admin"), QStringLiteral("Ann"), QStringLiteral("Ben")}));

    const QString id = attribute(ann, "userid");
    // The account's directory, taken as the parent of any file inside it.
    const QString dir = QFileInfo(path(DatabaseTestPeer::getFilePath(id, QStringLiteral("x")).value())).path();
    // With the flag set, the deletion and the hero's removal are logged as for a cheater.
    EXPECT_EQ(database_->UserDelete(ann.get(), true), std::nullopt);
    EXPECT_TRUE(logText().contains(QStringLiteral(": UserDelete (cheater): Ann\n")));
    EXPECT_TRUE(logText().contains(QStringLiteral(": HeroDelete (cheater): Arn\n")));
    EXPECT_FALSE(QFileInfo::exists(dir));
    EXPECT_TRUE(QFileInfo(dir).dir().exists()); // the day directory stays
    EXPECT_EQ(usernames(*database_), (QStringList{QStringLiteral("admin"), QStringLiteral("Ben")}));
    EXPECT_EQ(database_->findUserNodeByUsername(QStringLiteral("Ann")), nullptr);
    EXPECT_EQ(database_->findUserNodeByUserID(id), nullptr);
    EXPECT_EQ(database_->findHeroNodeByHeroname(QStringLiteral("Arn")), nullptr);
    // Only Ben's entry is left in the score table; both of Ann's are gone.
    EXPECT_EQ(names(*database_), QStringList{QStringLiteral("Bea")});
    // Written at once: a restart must not bring the account's entries back.
    EXPECT_NE(read(QStringLiteral("scores.xml")), scoresBefore);
    // The rewritten table no longer mentions the identifier anywhere.
    EXPECT_FALSE(read(QStringLiteral("scores.xml")).contains(id));
    ASSERT_EQ(removed.size(), 1u);
    // The listener got the very record that was deleted.
    EXPECT_EQ(removed.front(), ann);

    // A session that still holds the record or the entry is refused.
    const XMLTree doc = document(QStringLiteral("<hero name=\"Zed\"/>"));
    // A stale record is refused as an invalid id in every operation below, including a second
    // deletion.
    EXPECT_EQ(database_->UserDelete(ann.get(), false),
              QStringLiteral("User deletion failed due to an invalid user id."));
    EXPECT_EQ(database_->HeroCrown(ann.get(), entry.get(), false),
              QStringLiteral("Hero crowning failed due to an invalid user name."));
    EXPECT_EQ(errorOf(database_->HeroCreate(ann.get(), &doc)),
              QStringLiteral("Hero creation failed due to an invalid user name."));
    EXPECT_EQ(database_->UserChangePass(ann.get(), DIGEST),
              QStringLiteral("Password change failed due to an invalid user id."));
    EXPECT_EQ(database_->ConfDataSave(ann.get(), &conf),
              QStringLiteral("User data save failed due to an invalid user id."));
    EXPECT_EQ(database_->HighscoreAdd(ann.get(), QStringLiteral("x"), 1, false, false),
              QStringLiteral("Highscore adding failed due to invalid user id."));
    // The refused crowning left the king as it is with no titled record.
    EXPECT_EQ(database_->getKing(), QStringLiteral("Dudazo"));
    EXPECT_FALSE(QFileInfo::exists(dir));

    // Never-saved documents and no hero: still a success.
    EXPECT_EQ(database_->UserDelete(ben.get(), false), std::nullopt);
    // Ben's deletion also reached the listener.
    EXPECT_EQ(removed.size(), 2u);
    // Reopening reads the store from disk, which shows that both deletions were written.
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
    // With the table file gone, any write of it would show up as a new file.
    QFile::remove(path(QStringLiteral("scores.xml")));
    ASSERT_EQ(database_->UserDelete(dan.get(), false), std::nullopt);
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("scores.xml"))));

    ASSERT_EQ(database_->UserDelete(ann.get(), false), std::nullopt);
    reopen();
    // After the restart only Ben's and Cid's entries remain.
    EXPECT_EQ(names(*database_), (QStringList{QStringLiteral("Bea"), QStringLiteral("Cy")}));

    // Idle accounts go the same way.
    for (const char* name : {"Ben", "Cid"})
        database_->findUserNodeByUsername(QString::fromLatin1(name))
            ->addAttribute(QStringLiteral("lastlogin"), QStringLiteral("1"));
    // UserDecay removes idle accounts through the same path as UserDelete, so their score entries
    // go too.
    EXPECT_EQ(database_->UserDecay(30), QStringLiteral("removed 2 accounts."));
    reopen();
    EXPECT_EQ(names(*database_), QStringList());

    // A table that cannot be written fails no deletion, and is written with
    // the store's next write: here, its closing.
    const NodePtr eve = user(QStringLiteral("Eve"));
    ASSERT_EQ(database_->HighscoreAdd(eve.get(), QStringLiteral("Eva"), 2, false, false), std::nullopt);
    const QString scores = path(QStringLiteral("scores.xml"));
    // A directory where the table file belongs makes writing the table fail.
    ASSERT_TRUE(QDir().rename(scores, scores + QStringLiteral(".away")));
    ASSERT_TRUE(QDir().mkdir(scores));
    // The deletion still succeeds, and the account is gone from the list.
    EXPECT_EQ(database_->UserDelete(eve.get(), false), std::nullopt);
    EXPECT_EQ(database_->findUserNodeByUsername(QStringLiteral("Eve")), nullptr);
    ASSERT_TRUE(QDir().rmdir(scores));
    ASSERT_TRUE(QDir().rename(scores + QStringLiteral(".away"), scores));
    // Closing writes the table now that the file is back in place.
    database_->close();
    reopen();
    // Eve's entry stays gone after the restart.
    EXPECT_EQ(names(*database_), QStringList());
}

TEST_F(StoreTest, AFailedUserDeleteChangesNothing)
{
    const NodePtr ann = user(QStringLiteral("Ann"));
    // Without its record file, the account cannot be deleted.
    QFile::remove(
        path(DatabaseTestPeer::getFilePath(attribute(ann, "userid"), QStringLiteral("userdata.xml")).value()));
    bool called = false;
    database_->setUserRemovedListener([&](const NodePtr&) { called = true; });
    EXPECT_EQ(database_->UserDelete(ann.get(), false),
              QStringLiteral("User deletion failed due to missing user data."));
    // The refused deletion kept the record in the list and did not call the listener.
    EXPECT_EQ(database_->findUserNodeByUsername(QStringLiteral("Ann")), ann);
    EXPECT_FALSE(called);
}

TEST_F(StoreTest, DeletingTheKingsAccountFindsTheMonarchAgain)
{
    const NodePtr ann = user(QStringLiteral("Ann"));
    const NodePtr ben = user(QStringLiteral("Ben"));
    const NodePtr cid = user(QStringLiteral("Cid"));
    const NodePtr annHero = hero(ann, QStringLiteral("<hero name=\"Arn\"/>"));
    // Crowning Ann's hero makes Ann the king.
    ASSERT_EQ(database_->HeroCrown(ann.get(), annHero.get(), false), std::nullopt);
    // Left-over titles of hand-edited data: the first record carrying one reigns next.
    cid->addAttribute(QStringLiteral("queen"), QStringLiteral("Cyd"));
    // Ben comes before Cid in the list, and only Ben carries a king title.
    ben->addAttribute(QStringLiteral("king"), QStringLiteral("Bo"));
    EXPECT_EQ(database_->UserDelete(ann.get(), false), std::nullopt);
    // The title holder found after a deletion supplies only the title it carries, so with Cid as
    // queen there is no king.
    EXPECT_EQ(database_->getKing(), QStringLiteral("Bo"));
    EXPECT_EQ(database_->UserDelete(ben.get(), false), std::nullopt);
    EXPECT_EQ(database_->getQueen(), QStringLiteral("Cyd"));
    EXPECT_EQ(database_->getKing(), std::nullopt);
    EXPECT_EQ(database_->UserDelete(cid.get(), false), std::nullopt);
    // With no titled record left, getKing falls back to the same name as before any crowning.
    EXPECT_EQ(database_->getKing(), QStringLiteral("Dudazo"));
}

TEST_F(StoreTest, UserDecayRemovesAccountsIdleForTheGivenDays)
{
    const qint64 now = clock_.wallMillis();
    // One day in milliseconds.
    const qint64 day = 86'400'000;
    struct Case {
        const char* name;
        std::optional<QString> lastLogin;
        bool removed;
    };
    // Cutoff: now minus the given days. Only a time strictly before the cutoff is removed, and an
    // account that never logged in is kept. Small values are scaled from seconds, so
    // "secondsRecent", a minute ago in seconds, stays. Text that does not parse counts as idle,
    // and far-future values are kept.
    const Case cases[] = {
        {"never", std::nullopt, false},
        {"recent", QString::number(now - 29 * day), false},
        {"edge", QString::number(now - 30 * day), false}, // not before the cutoff
        {"old", QString::number(now - 30 * day - 1), true},
        {"seconds", QString::number((now - 31 * day) / 1000), true}, // ten digits: seconds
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
    // The administrator looks idle, yet no decay may remove it.
    admin->addAttribute(QStringLiteral("lastlogin"), QStringLiteral("1"));
    QStringList removedNames;
    database_->setUserRemovedListener(
        [&](const NodePtr& record) { removedNames.append(attribute(record, "username")); });

    // The test expects 29 days, and any count down to INT32_MIN, to remove nothing, even accounts
    // that 30 days removes.
    EXPECT_EQ(database_->UserDecay(29), QStringLiteral("removed 0 accounts."));
    EXPECT_EQ(database_->UserDecay(INT32_MIN), QStringLiteral("removed 0 accounts."));
    EXPECT_TRUE(removedNames.isEmpty());
    // Removed: "old", "seconds", "garbage" and "negative".
    EXPECT_EQ(database_->UserDecay(30), QStringLiteral("removed 4 accounts."));
    // Last collected first.
    EXPECT_EQ(removedNames,
              (QStringList{QStringLiteral("negative"), QStringLiteral("garbage"), QStringLiteral("seconds"),
                           QStringLiteral("old")}));
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(database_->findUserNodeByUsername(QString::fromLatin1(cases[i].name)) == nullptr, cases[i].removed)
            << cases[i].name;
    // The administrator survived despite its login time of "1".
    EXPECT_TRUE(database_->findUserNodeByUsername(QStringLiteral("admin")));

    // The largest number of days reaches back before every clock.
    EXPECT_EQ(database_->UserDecay(INT32_MAX), QStringLiteral("removed 0 accounts."));
}

TEST_F(StoreTest, UserDecayLogsTheDeletionsThatFail)
{
    const NodePtr ann = user(QStringLiteral("Ann"));
    // An idle account whose record file is then removed, so its deletion fails.
    ann->addAttribute(QStringLiteral("lastlogin"), QStringLiteral("1"));
    QFile::remove(
        path(DatabaseTestPeer::getFilePath(attribute(ann, "userid"), QStringLiteral("userdata.xml")).value()));
    // The failed deletion is not counted as removed.
    EXPECT_EQ(database_->UserDecay(30), QStringLiteral("removed 0 accounts."));
    // The failure text is written to the log instead of being returned.
    EXPECT_TRUE(logText().contains(QStringLiteral(": User deletion failed due to missing user data.\n")));
}

} // namespace
