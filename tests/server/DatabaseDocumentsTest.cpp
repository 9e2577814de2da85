/*
 * Exercises the store's per-account configuration and temporary XML documents and its shared map
 * files through the fixture's database_ handle. Each save returns std::nullopt on success or a
 * fixed error message, and each load returns the pretty-printed document or std::nullopt. Maps are
 * saved under clock-based names that skip files already there, and the store lists them. Maps are
 * served by id with their userid attributes stripped and a file attribute added. An unknown id may
 * instead hand out a map chosen by scripted random draws, with odds that depend on how many maps
 * are listed.
 */
#include "server/Database.h"

#include "DatabaseFixture.h"

#include "support/ScriptedRandom.h"

namespace {

using namespace tarvik_test;

// ---------------------------------------------------------------------------
// Per-account documents

TEST_F(StoreTest, PerAccountDocuments)
{
    const NodePtr ann = user(QStringLiteral("Ann"));
    const XMLTree conf = document(QStringLiteral("<conf a=\"x&amp;y\"><score name=\"n\" value=\"1\"/></conf>"));
    const XMLTree empty;
    // Nothing has been saved yet, so a valid account loads nothing, the same as a null account.
    EXPECT_EQ(database_->ConfDataLoad(ann.get()), std::nullopt);
    EXPECT_EQ(database_->ConfDataLoad(nullptr), std::nullopt);
    EXPECT_EQ(database_->ConfDataSave(nullptr, &conf),
              QStringLiteral("User data save failed due to an invalid user id."));
    // An XMLTree with no root counts as invalid data, as does a null pointer for TempDataSave
    // below.
    EXPECT_EQ(database_->ConfDataSave(ann.get(), &empty),
              QStringLiteral("User data save failed due to invalid user data."));
    EXPECT_EQ(database_->TempDataSave(nullptr, &conf),
              QStringLiteral("Temp data save failed due to an invalid user id."));
    EXPECT_EQ(database_->TempDataSave(ann.get(), nullptr),
              QStringLiteral("Temp data save failed due to invalid user data."));
    // Deleting a document that was never saved fails rather than succeeding silently.
    EXPECT_EQ(database_->ConfDataDelete(ann.get()),
              QStringLiteral("User data deletion failed due to missing user data."));
    EXPECT_EQ(database_->TempDataDelete(ann.get()),
              QStringLiteral("Temp data deletion failed due to missing user data."));
    EXPECT_EQ(database_->ConfDataDelete(nullptr),
              QStringLiteral("User data deletion failed due to an invalid user id."));
    EXPECT_EQ(database_->TempDataDelete(nullptr),
              QStringLiteral("Temp data deletion failed due to an invalid user id."));

    EXPECT_EQ(database_->ConfDataSave(ann.get(), &conf), std::nullopt);
    // Saving re-serializes the tree: children are indented two spaces, each element ends its own
    // line, and the escaped ampersand stays escaped.
    const QString written = QStringLiteral("<conf a=\"x&amp;y\">\n  <score name=\"n\" value=\"1\"/>\n</conf>\n");
    EXPECT_EQ(database_->ConfDataLoad(ann.get()), written);
    // The same text lands in the account's confdata.xml, so a load reads back exactly what the
    // file holds.
    EXPECT_EQ(file(ann, "confdata.xml"), written);
    EXPECT_EQ(database_->ConfDataDelete(ann.get()), std::nullopt);
    EXPECT_EQ(database_->ConfDataLoad(ann.get()), std::nullopt);

    const XMLTree temp = document(QStringLiteral("<temp/>"));
    EXPECT_EQ(database_->TempDataSave(ann.get(), &temp), std::nullopt);
    // A root with no children is written as one self-closing line.
    EXPECT_EQ(file(ann, "tempdata.xml"), QStringLiteral("<temp/>\n"));
    EXPECT_EQ(database_->TempDataDelete(ann.get()), std::nullopt);

    // Unwritable: the account's directory is gone.
    const QString dir =
        QFileInfo(path(DatabaseTestPeer::getFilePath(attribute(ann, "userid"), QStringLiteral("x")).value())).path();
    // getFilePath for the dummy name x resolves inside the account's directory, so the parent of
    // that path is the directory itself.
    ASSERT_TRUE(QDir(dir).removeRecursively());
    EXPECT_EQ(database_->ConfDataSave(ann.get(), &conf),
              QStringLiteral("User data save failed due to an invalid file handle."));
    EXPECT_EQ(database_->TempDataSave(ann.get(), &temp),
              QStringLiteral("Temp data save failed due to an invalid file handle."));
}

// ---------------------------------------------------------------------------
// Maps

TEST_F(StoreTest, MapsAreSavedUnderNewIdsAndLoadedByThem)
{
    const NodePtr ann = user(QStringLiteral("Ann"));
    const QString annID = attribute(ann, "userid");
    // The next identifiers of this second name map files already (as after a
    // clock set back): they are never overwritten.
    const QString base =
        QDateTime::fromMSecsSinceEpoch(clock_.wallMillis()).toString(QStringLiteral("yyyyMMdd'T'HHmmss'M'"));
    // The store names maps by the wall clock in this format plus a three-digit counter. Files 000
    // to 009 are made for the current second, so the save must step on to 010.
    for (int i = 0; i < 10; ++i)
        write(QStringLiteral("maps/%1%2.rtm").arg(base).arg(i, 3, 10, QLatin1Char('0')), QStringLiteral("<old/>\n"));

    XMLTree map = document(QStringLiteral("<map userid=\"mine\" size=\"3\"><tile/></map>"));
    XMLTree empty;
    EXPECT_EQ(database_->MapDataSave(nullptr, &map),
              QStringLiteral("Map data saving failed due to an invalid user id."));
    EXPECT_EQ(database_->MapDataSave(ann.get(), &empty),
              QStringLiteral("Map data saving failed due to missing map data."));
    EXPECT_EQ(database_->MapDataSave(ann.get(), nullptr),
              QStringLiteral("Map data saving failed due to missing map data."));

    // MapDataSave appends the author's userid without removing the uploader's, leaving two
    // attributes with that name.
    ASSERT_EQ(database_->MapDataSave(ann.get(), &map), std::nullopt);
    // The caller's document carries the author now.
    EXPECT_EQ(attributeNames(*map.getRoot()),
              (QStringList{QStringLiteral("userid"), QStringLiteral("size"), QStringLiteral("userid")}));
    // The list holds only the map this store saved, not the ten files written beside it.
    ASSERT_EQ(database_->getMapList().size(), 1);
    const QString fileName = database_->getMapList().front();
    EXPECT_EQ(fileName, base + QStringLiteral("010.rtm"));
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(read(QStringLiteral("maps/%1%2.rtm").arg(base).arg(i, 3, 10, QLatin1Char('0'))),
                  QStringLiteral("<old/>\n"));
    EXPECT_EQ(read(QStringLiteral("maps/") + fileName),
              QStringLiteral("<map userid=\"mine\" size=\"3\" userid=\"%1\">\n  <tile/>\n</map>\n").arg(annID));

    // Loaded at once by its id, named, and with no userid at all: neither
    // the author's nor the one the uploader put in.
    const QString mapID = fileName.chopped(4);
    // Loading by id, which is the file name without its four-character .rtm suffix, drops every
    // userid and appends file set to the stored name.
    EXPECT_EQ(database_->MapDataLoad(mapID),
              QStringLiteral("<map size=\"3\" file=\"%1\">\n  <tile/>\n</map>\n").arg(fileName));

    // Whatever "file" the uploader put in is never handed out.
    XMLTree forged = document(QStringLiteral("<map file=\"../x.rtm\" size=\"1\" file=\"/etc/y.rtm\"/>"));
    ASSERT_EQ(database_->MapDataSave(ann.get(), &forged), std::nullopt);
    // Each save appends to the map list, so the newest map is at the back.
    const QString forgedName = database_->getMapList().back();
    EXPECT_EQ(database_->MapDataLoad(forgedName.chopped(4)),
              QStringLiteral("<map size=\"1\" file=\"%1\"/>\n").arg(forgedName));

    // Without a "maps" directory nothing is listed.
    ASSERT_TRUE(QDir(path(QStringLiteral("maps"))).removeRecursively());
    // Once the directory is gone the save cannot open its file. The failed save adds nothing, and
    // the list keeps its two entries.
    EXPECT_EQ(database_->MapDataSave(ann.get(), &map),
              QStringLiteral("Map data saving failed due to an invalid file handle."));
    EXPECT_EQ(database_->getMapList().size(), 2);
}

TEST_F(StoreTest, UnknownMapIdsThrowTheDice)
{
    // die = whole part of 6r + 1
    constexpr double ONE = 0.0, FOUR = 0.5, FIVE = 0.7, SIX = 0.99;
    // Each case gives the listed map count, the two die draws and whether a map is handed out.
    // With 6 maps only a sum of 12 wins, with 7 to 12 maps 11 or more, with 13 to 24 maps 10 or
    // more, and with 25 maps 9 or more. For example, 0.99 and 0.7 give 6 + 5 = 11, which is enough
    // for 7 maps but not for 6.
    struct Case {
        int maps;
        double first, second;
        bool handsOut;
    };
    const Case cases[] = {
        {6, SIX, FIVE, false},   {6, SIX, SIX, true},                         // only 12
        {7, FIVE, FIVE, false},  {7, SIX, FIVE, true},   {7, SIX, SIX, true}, // 11 or 12
        {12, SIX, FIVE, true},   {13, FIVE, FIVE, true}, {13, FIVE, FOUR, false},
        {24, FIVE, FOUR, false}, {25, FIVE, FOUR, true}, {25, FOUR, FOUR, false}, // 9 or more
        {25, ONE, ONE, false},
    };
    int stored = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.maps << " maps, dice " << c.first << " " << c.second);
        // stored carries over between cases, so each case only adds files up to its own count, and
        // m00 to m24 accumulate.
        for (; stored < c.maps; ++stored)
            write(QStringLiteral("maps/m%1.rtm").arg(stored, 2, 10, QLatin1Char('0')),
                  QStringLiteral("<map n=\"%1\" userid=\"u\"/>\n").arg(stored));
        // Files written behind the store's back are listed only after reopening.
        reopen();
        ASSERT_EQ(database_->getMapList().size(), c.maps);
        // The pick r = 0.5 takes the map in the middle.
        kelvo_test::ScriptedRandom random{c.first, c.second, 0.5};
        kelvo_test::ScriptedRandom::Installed installed(random);
        // The expected map sits at index maps / 2, so 13 maps hand out m06.rtm.
        const int pick = c.maps / 2;
        const QString expected =
            QStringLiteral("<map n=\"%1\" file=\"m%2.rtm\"/>\n").arg(pick).arg(pick, 2, 10, QLatin1Char('0'));
        EXPECT_EQ(database_->MapDataLoad(QStringLiteral("unknown")),
                  c.handsOut ? std::optional(expected) : std::nullopt);
        // A lost roll draws only the two dice; a win draws a third value for the pick.
        EXPECT_EQ(random.drawn(), c.handsOut ? 3u : 2u);
    }

    // A path is never a map id, even when its file exists; a stored id never throws.
    write(QStringLiteral("x.rtm"), QStringLiteral("<secret/>\n"));
    kelvo_test::ScriptedRandom random{ONE};
    kelvo_test::ScriptedRandom::Installed installed(random);
    // A path-like id loads nothing even though x.rtm now exists at the top of the store. This id
    // and the missing one each roll two dice, which at 0.0 sum to 2 and lose, so four values are
    // drawn.
    EXPECT_EQ(database_->MapDataLoad(QStringLiteral("../x")), std::nullopt);
    EXPECT_EQ(database_->MapDataLoad(std::nullopt), std::nullopt);
    EXPECT_EQ(random.drawn(), 4u);
    // A listed id is served directly, so the draw count stays at 4.
    EXPECT_EQ(database_->MapDataLoad(QStringLiteral("m03")), QStringLiteral("<map n=\"3\" file=\"m03.rtm\"/>\n"));
    EXPECT_EQ(random.drawn(), 4u);
    // A listed map whose file turned unreadable falls back to the dice.
    QFile::remove(path(QStringLiteral("maps/m03.rtm")));
    // The id is still listed but its file is gone, so two more dice are rolled and lose.
    EXPECT_EQ(database_->MapDataLoad(QStringLiteral("m03")), std::nullopt);
    EXPECT_EQ(random.drawn(), 6u);
}

TEST_F(StoreTest, WithoutMapsNothingIsThrown)
{
    kelvo_test::ScriptedRandom random{0.99};
    kelvo_test::ScriptedRandom::Installed installed(random);
    // With no maps listed the dice are not rolled at all, even for an unknown id.
    EXPECT_EQ(database_->MapDataLoad(QStringLiteral("x")), std::nullopt);
    EXPECT_EQ(random.drawn(), 0u);
}

} // namespace
