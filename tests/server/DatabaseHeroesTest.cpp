/*
 * Exercises heroes and the monarch title through StoreTest: each test makes accounts with user(),
 * attaches heroes, then checks error texts, index lookups, files on disk and, after reopen(), what
 * the store reads back. Failures are provoked by removing or renaming an account's directory; for
 * crowning, FileManager's directory-sync hook is given the synced path, so a test can move
 * directories away once a first write is made. Tests within one store use distinct account and
 * hero names, since both indexes persist for the whole test.
 */
#include "server/Database.h"

#include "DatabaseFixture.h"

#include "kelvo/util/FileManager.h"

namespace {

using namespace tarvik_test;

// ---------------------------------------------------------------------------
// Heroes and the monarch

TEST_F(StoreTest, HeroCreationRefusesInOrder)
{
    // Ann gets hero Arn, so she cannot have a second one and the name is taken; Ben has none.
    const NodePtr ann = user(QStringLiteral("Ann"));
    const NodePtr ben = user(QStringLiteral("Ben"));
    ASSERT_TRUE(hero(ann, QStringLiteral("<hero name=\"Arn\"/>")));
    const XMLTree free = document(QStringLiteral("<hero name=\"Free\"/>"));
    const XMLTree taken = document(QStringLiteral("<hero name=\"Arn\"/>"));
    const XMLTree nameless = document(QStringLiteral("<hero level=\"1\"/>"));
    // Named like an account id, as shown in the highscore list.
    const XMLTree idForm = document(QStringLiteral("<hero name=\"20140112T153000M000\"/>"));
    // Nineteen digits, as long as the identifier form.
    const XMLTree digitFirst = document(QStringLiteral("<hero name=\"1234567890123456789\"/>"));
    // A default-built tree has no root and counts as invalid hero data.
    const XMLTree empty;
    struct Case {
        XMLNode* record;
        const XMLTree* document;
        QString error;
    };
    // The order shows which check wins: a null record first; then an account that already has a
    // hero, even with no document; only for Ben is the document checked, and name uniqueness after
    // that.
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
    // None of the refusals left Ben a hero entry or a hero file.
    EXPECT_EQ(database_->HeroLoad(ben.get()), nullptr);
    EXPECT_EQ(file(ben, "herodata.xml"), QStringLiteral("<missing>"));
    // One character short or long, or a letter first, is a name like any other.
    for (const QString& name : {QStringLiteral("2014011215300000"), QStringLiteral("20140112T153000M0001"),
                                QStringLiteral("T0140112T153000M000")}) {
        const XMLTree tree = document(QStringLiteral("<hero name=\"%1\"/>").arg(name));
        const NodePtr entry = database_->HeroCreate(ben.get(), &tree);
        EXPECT_FALSE(isError(entry)) << name.toStdString();
        // Deleting each created hero frees Ben for the next name.
        ASSERT_EQ(database_->HeroDelete(ben.get(), entry.get(), false), std::nullopt);
    }

    // A failed write leaves the index as it was.
    const QString benDir =
        QFileInfo(path(DatabaseTestPeer::getFilePath(attribute(ben, "userid"), QStringLiteral("x")).value())).path();
    // With Ben's directory gone the hero file cannot be written.
    ASSERT_TRUE(QDir(benDir).removeRecursively());
    EXPECT_EQ(errorOf(database_->HeroCreate(ben.get(), &free)),
              QStringLiteral("Hero creation failed due to an invalid file handle."));
    // The name was not added to the index.
    EXPECT_EQ(database_->findHeroNodeByHeroname(QStringLiteral("Free")), nullptr);
}

TEST_F(StoreTest, AnEscapedHeroNameSurvivesAReopening)
{
    const NodePtr ann = user(QStringLiteral("Ann"));
    // Holds a quote, an ampersand, both angle brackets and an apostrophe.
    const QString name = QStringLiteral("Q \"&<>' x");
    const NodePtr entry =
        hero(ann, QStringLiteral("<hero name=\"Q &quot;&amp;&lt;&gt;' x\" level=\"3\"><item/></hero>"));
    ASSERT_TRUE(entry);
    // The index entry keeps only the name and the owner's username; level and children go to the
    // file alone.
    EXPECT_EQ(attributeNames(*entry), (QStringList{QStringLiteral("name"), QStringLiteral("username")}));
    EXPECT_EQ(attribute(entry, "name"), name);
    EXPECT_EQ(database_->findHeroNodeByHeroname(name), entry);
    EXPECT_EQ(database_->HeroLoad(ann.get()), entry);
    // The file is written with two-space indentation, escaping quote, ampersand and angle brackets
    // but not the apostrophe.
    EXPECT_EQ(file(ann, "herodata.xml"),
              QStringLiteral("<hero name=\"Q &quot;&amp;&lt;&gt;' x\" level=\"3\">\n  <item/>\n</hero>\n"));

    reopen();
    // After reopening, the index is rebuilt from disk with the name unescaped.
    const NodePtr again = database_->findHeroNodeByHeroname(name);
    ASSERT_TRUE(again);
    EXPECT_EQ(database_->findUsernameByHeroname(name), QStringLiteral("Ann"));
    EXPECT_EQ(
        database_->getHeroList().toString(),
        QStringLiteral(
            "<list name=\"Hero list\">\n  <hero name=\"Q &quot;&amp;&lt;&gt;' x\" username=\"Ann\"/>\n</list>\n"));
}

TEST_F(StoreTest, HeroLoadAddsTheMonarchAndTheTempChecksum)
{
    const NodePtr ann = user(QStringLiteral("Ann"));
    // The two-argument form gives no text for a null record; the one-argument form gives the
    // entry, null for a null record.
    EXPECT_EQ(database_->HeroLoad(nullptr, nullptr), std::nullopt);
    EXPECT_EQ(database_->HeroLoad(nullptr), nullptr);
    // An account with no hero entry loads as an empty hero element.
    EXPECT_EQ(database_->HeroLoad(ann.get(), nullptr), QStringLiteral("<hero/>\n"));

    const NodePtr entry = hero(ann, QStringLiteral("<hero name=\"Arn\" king=\"own\"/>"));
    ASSERT_TRUE(entry);
    // Nobody reigns: King Dudazo, after the document's own attribute.
    EXPECT_EQ(database_->HeroLoad(ann.get(), entry.get()),
              QStringLiteral("<hero name=\"Arn\" king=\"own\" king=\"Dudazo\"/>\n"));

    const XMLTree temp = document(QStringLiteral("<temp checksum=\"77\"/>"));
    // The saved temporary document's checksum is appended to the loaded hero as tempdata.
    EXPECT_EQ(database_->TempDataSave(ann.get(), &temp), std::nullopt);
    EXPECT_EQ(database_->HeroLoad(ann.get(), entry.get()),
              QStringLiteral("<hero name=\"Arn\" king=\"own\" king=\"Dudazo\" tempdata=\"77\"/>\n"));
    // Nothing of it reaches the disk.
    EXPECT_EQ(file(ann, "herodata.xml"), QStringLiteral("<hero name=\"Arn\" king=\"own\"/>\n"));

    // Saving the hero discards the temporary document.
    const XMLTree saved = document(QStringLiteral("<hero name=\"Arn\" level=\"2\"/>"));
    // Saving replaces the whole document, so king="own" is gone from what loads next.
    EXPECT_EQ(database_->HeroSave(ann.get(), entry.get(), &saved), std::nullopt);
    EXPECT_EQ(file(ann, "tempdata.xml"), QStringLiteral("<missing>"));
    EXPECT_EQ(database_->HeroLoad(ann.get(), entry.get()),
              QStringLiteral("<hero name=\"Arn\" level=\"2\" king=\"Dudazo\"/>\n"));

    // A queen reigns: she is named and no king is.
    EXPECT_EQ(database_->HeroCrown(ann.get(), entry.get(), true), std::nullopt);
    EXPECT_EQ(database_->HeroLoad(ann.get(), entry.get()),
              QStringLiteral("<hero name=\"Arn\" level=\"2\" queen=\"Arn\"/>\n"));

    // An entry whose file is gone.
    QFile::remove(
        path(DatabaseTestPeer::getFilePath(attribute(ann, "userid"), QStringLiteral("herodata.xml")).value()));
    // A missing file loads as an empty hero although the entry still exists.
    EXPECT_EQ(database_->HeroLoad(ann.get(), entry.get()), QStringLiteral("<hero/>\n"));
}

TEST_F(StoreTest, HeroSaveAndDeleteFailures)
{
    const NodePtr ann = user(QStringLiteral("Ann"));
    const NodePtr entry = hero(ann, QStringLiteral("<hero name=\"Arn\"/>"));
    const XMLTree renamed = document(QStringLiteral("<hero name=\"Other\"/>"));
    const XMLTree empty;
    // A null record is checked before the entry, and the entry before the document.
    EXPECT_EQ(database_->HeroSave(nullptr, entry.get(), &renamed),
              QStringLiteral("Hero saving failed due to an invalid user name."));
    EXPECT_EQ(database_->HeroSave(ann.get(), nullptr, &renamed),
              QStringLiteral("Hero saving failed due to missing hero data."));
    EXPECT_EQ(database_->HeroSave(ann.get(), entry.get(), &empty),
              QStringLiteral("Hero saving failed due to invalid hero data."));
    EXPECT_EQ(database_->HeroSave(ann.get(), entry.get(), nullptr),
              QStringLiteral("Hero saving failed due to invalid hero data."));
    // The index keeps the name of the creation until the next opening.
    EXPECT_EQ(database_->HeroSave(ann.get(), entry.get(), &renamed), std::nullopt);
    // Lookup by the old name "Arn" still finds the entry after saving as "Other".
    EXPECT_EQ(database_->findHeroNodeByHeroname(QStringLiteral("Arn")), entry);

    EXPECT_EQ(database_->HeroDelete(nullptr, entry.get(), false),
              QStringLiteral("Hero deletion failed due to an invalid user name."));
    EXPECT_EQ(database_->HeroDelete(ann.get(), nullptr, false),
              QStringLiteral("Hero deletion failed due to missing hero data."));
    // The by-name form: an unknown name is an invalid user, while "admin" is taken as an account
    // and fails only for lacking a hero.
    EXPECT_EQ(database_->HeroDelete(QStringLiteral("nobody"), false),
              QStringLiteral("Hero deletion failed due to an invalid user name."));
    EXPECT_EQ(database_->HeroDelete(QStringLiteral("admin"), false),
              QStringLiteral("Hero deletion failed due to missing hero data."));

    // The file cannot be removed: the entry stays.
    const QString heroFile =
        DatabaseTestPeer::getFilePath(attribute(ann, "userid"), QStringLiteral("herodata.xml")).value();
    QFile::remove(path(heroFile));
    // With the file already removed, deletion reports a file error and keeps the entry.
    EXPECT_EQ(database_->HeroDelete(ann.get(), entry.get(), false),
              QStringLiteral("Hero deletion failed due to an invalid file handle."));
    EXPECT_EQ(database_->HeroLoad(ann.get()), entry);

    // Deleted by user name, as a cheater: logged at ERROR.
    ASSERT_EQ(database_->HeroSave(ann.get(), entry.get(), &renamed), std::nullopt);
    // true marks the deletion as a cheater's, which the store logs with the hero's name; it is
    // found in the log files under logs.
    EXPECT_EQ(database_->HeroDelete(QStringLiteral("Ann"), true), std::nullopt);
    EXPECT_TRUE(logText().contains(QStringLiteral(": HeroDelete (cheater): Arn\n")));
    EXPECT_EQ(database_->HeroLoad(ann.get()), nullptr);
    EXPECT_EQ(database_->findHeroNodeByHeroname(QStringLiteral("Arn")), nullptr);
    EXPECT_EQ(file(ann, "herodata.xml"), QStringLiteral("<missing>"));
    // The stale entry is refused; the name is free again.
    EXPECT_EQ(database_->HeroSave(ann.get(), entry.get(), &renamed),
              QStringLiteral("Hero saving failed due to missing hero data."));
    // The index name "Arn" is free again, though the file last held "Other".
    EXPECT_TRUE(hero(ann, QStringLiteral("<hero name=\"Arn\"/>")));
}

TEST_F(StoreTest, CrowningAQueenOverAKingReachesTheDisk)
{
    const NodePtr ann = user(QStringLiteral("Ann"));
    const NodePtr ben = user(QStringLiteral("Ben"));
    const NodePtr annHero = hero(ann, QStringLiteral("<hero name=\"Arn\"/>"));
    const NodePtr benHero = hero(ben, QStringLiteral("<hero name=\"Bea\"/>"));
    // With no crowned hero the king reads as Dudazo and there is no queen.
    EXPECT_EQ(database_->getKing(), QStringLiteral("Dudazo"));
    EXPECT_EQ(database_->getQueen(), std::nullopt);

    EXPECT_EQ(database_->HeroCrown(nullptr, annHero.get(), false),
              QStringLiteral("Hero crowning failed due to an invalid user name."));
    EXPECT_EQ(database_->HeroCrown(ann.get(), nullptr, false),
              QStringLiteral("Hero crowning failed due to missing hero data."));

    // The title is stored as an attribute at the end of the account's userdata.xml.
    ASSERT_EQ(database_->HeroCrown(ann.get(), annHero.get(), false), std::nullopt);
    EXPECT_EQ(database_->getKing(), QStringLiteral("Arn"));
    EXPECT_EQ(database_->getQueen(), std::nullopt);
    EXPECT_TRUE(file(ann, "userdata.xml").contains(QStringLiteral(" king=\"Arn\"/>")));

    // Crowning a queen strips the king attribute from the former monarch's file, so only one title
    // exists.
    ASSERT_EQ(database_->HeroCrown(ben.get(), benHero.get(), true), std::nullopt);
    EXPECT_EQ(database_->getKing(), std::nullopt);
    EXPECT_EQ(database_->getQueen(), QStringLiteral("Bea"));
    EXPECT_FALSE(file(ann, "userdata.xml").contains(QStringLiteral("king")));
    EXPECT_TRUE(file(ben, "userdata.xml").contains(QStringLiteral(" queen=\"Bea\"/>")));

    // On opening, the title is rebuilt from the account records.
    reopen();
    EXPECT_EQ(database_->getQueen(), QStringLiteral("Bea"));
    EXPECT_EQ(database_->getKing(), std::nullopt);

    // Crowning again moves the title to the end of the record, never doubles it.
    const NodePtr bea = database_->findUserNodeByUsername(QStringLiteral("Ben"));
    const NodePtr beaHero = database_->findHeroNodeByUsername(QStringLiteral("Ben"));
    // Appending muted in memory puts an attribute after the existing queen before crowning again.
    bea->addAttribute(QStringLiteral("muted"), QStringLiteral("true"));
    ASSERT_EQ(database_->HeroCrown(bea.get(), beaHero.get(), true), std::nullopt);
    // mid(3) skips the record's first three attributes; queen following muted shows the title was
    // removed and appended once.
    EXPECT_EQ(attributeNames(*bea).mid(3), (QStringList{QStringLiteral("muted"), QStringLiteral("queen")}));

    // Deleting the crowned hero leaves the crown on the account.
    ASSERT_EQ(database_->HeroDelete(bea.get(), beaHero.get(), false), std::nullopt);
    // getQueen still gives Bea after her hero is deleted.
    EXPECT_EQ(database_->getQueen(), QStringLiteral("Bea"));
}

// A crowning writes two records, the former monarch's and the new one's.
// Whichever of its writes fails, the former monarch reigns on, in memory
// and after a restart, and both records are as they were.
TEST_F(StoreTest, ACrowningWhoseWritesCannotAllBeMadeChangesNothing)
{
    enum class Fails { FIRST_WRITE, SECOND_WRITE, SECOND_WRITE_AND_ITS_UNDOING };
    const struct {
        const char* what;
        Fails fails;
    } cases[] = {
        {"the first write", Fails::FIRST_WRITE},
        {"the second write", Fails::SECOND_WRITE},
        {"the second write and its undoing", Fails::SECOND_WRITE_AND_ITS_UNDOING},
    };
    // Every case runs in one store, so n gives each its own account and hero names.
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const NodePtr king = user(QStringLiteral("King%1").arg(n));
        const NodePtr heir = user(QStringLiteral("Heir%1").arg(n));
        const NodePtr kingHero = hero(king, QStringLiteral("<hero name=\"Kay%1\"/>").arg(n));
        const NodePtr heirHero = hero(heir, QStringLiteral("<hero name=\"Hel%1\"/>").arg(n));
        ++n;
        // The king is crowned first so the heir's crowning has two records to rewrite.
        ASSERT_EQ(database_->HeroCrown(king.get(), kingHero.get(), false), std::nullopt);
        // kingBefore is not const because the third case updates it after the muting.
        QString kingBefore = XMLTree(*king).toString();
        const QString heirBefore = XMLTree(*heir).toString();
        const QString kingName = attribute(kingHero, "name");

        // Moved away, a record's directory takes no write.
        const auto directory = [&](const NodePtr& record) {
            // An account's directory is the parent of a file path built for the name "x".
            return QFileInfo(
                       path(DatabaseTestPeer::getFilePath(attribute(record, "userid"), QStringLiteral("x")).value()))
                .path();
        };
        const QStringList both{directory(king), directory(heir)};
        const auto moveAway = [](const QStringList& directories) {
            for (const QString& d : directories)
                ASSERT_TRUE(QDir().rename(d, d + QStringLiteral(".away")));
        };
        QStringList away;
        // Both directories are moved before crowning, so the first write already fails.
        if (c.fails == Fails::FIRST_WRITE) {
            away = both;
            moveAway(away);
        } else {
            // Once the first write is made: the other directory, or both.
            libs::kelvo::util::FileManager::setDirectorySyncHook([&](const QString& synced) {
                // The hook acts only once: after the first move, away is no longer empty.
                if (!away.isEmpty())
                    return;
                // For SECOND_WRITE only the directory other than the one just synced is moved; for
                // the third case both are.
                for (const QString& d : both) {
                    if (c.fails == Fails::SECOND_WRITE_AND_ITS_UNDOING || !synced.startsWith(d))
                        away.append(d);
                }
                moveAway(away);
            });
        }
        // Each case reports the same file error.
        EXPECT_EQ(database_->HeroCrown(heir.get(), heirHero.get(), true),
                  QStringLiteral("Hero saving crowning due to an invalid file handle."));
        // Clearing the hook keeps later writes in this test unaffected.
        libs::kelvo::util::FileManager::setDirectorySyncHook(nullptr);
        // One directory moved for SECOND_WRITE, two for the other cases.
        EXPECT_EQ(away.size(), c.fails == Fails::SECOND_WRITE ? 1 : 2);
        EXPECT_EQ(database_->getKing(), kingName);
        EXPECT_EQ(database_->getQueen(), std::nullopt);
        // Both records in memory match their snapshots, so no partial crowning remains.
        EXPECT_EQ(XMLTree(*king).toString(), kingBefore);
        EXPECT_EQ(XMLTree(*heir).toString(), heirBefore);

        // Directories are renamed back under their own names before the store writes again.
        for (const QString& d : away)
            ASSERT_TRUE(QDir().rename(d + QStringLiteral(".away"), d));
        if (c.fails == Fails::SECOND_WRITE_AND_ITS_UNDOING) {
            // The former monarch's record waits to be written again. A
            // muting of it whose own write fails once a first write of its
            // file was made holds neither in memory nor on disk.
            const QString kingDirectory = directory(king);
            bool movedAway = false;
            // Moves the king's directory once its first write has been synced, so the muting's own
            // write fails afterwards.
            libs::kelvo::util::FileManager::setDirectorySyncHook([&](const QString& synced) {
                if (!movedAway && synced.startsWith(kingDirectory))
                    movedAway = QDir().rename(kingDirectory, kingDirectory + QStringLiteral(".away"));
            });
            const std::optional<QString> muting = database_->UserMute(king->getAttribute(QStringLiteral("username")));
            libs::kelvo::util::FileManager::setDirectorySyncHook(nullptr);
            ASSERT_TRUE(movedAway);
            ASSERT_TRUE(QDir().rename(kingDirectory + QStringLiteral(".away"), kingDirectory));
            // Whatever the muting reports, memory must agree: the king is muted only if it
            // returned no error.
            EXPECT_EQ(Database::isMuted(king.get()), muting == std::nullopt);
            // The snapshot is refreshed so the disk can be compared with memory after reopening.
            kingBefore = XMLTree(*king).toString();
        }
        // A record whose undoing could not be written is written at the
        // store's next chance, here its closing.
        database_->close();
        reopen();
        EXPECT_EQ(database_->getKing(), kingName);
        EXPECT_EQ(database_->getQueen(), std::nullopt);
        // The files on disk match the in-memory records taken before.
        EXPECT_EQ(file(king, "userdata.xml"), kingBefore);
        EXPECT_EQ(file(heir, "userdata.xml"), heirBefore);
    }
}

} // namespace
