/*
 * Tests the store's highscore table through the StoreTest fixture. The tests cover how
 * HighscoreAdd ranks entries, what a full table still accepts, how entries at the king score are
 * capped, how scores.xml is written and loaded back, and how createTop500 ranks scores kept in
 * users' configuration data. Each test makes a user with the fixture's user helper and adds
 * scores. It then compares entry names, entry values, the HighscoreList text and the file read
 * from the data directory.
 */
#include "server/Database.h"

#include "DatabaseFixture.h"

namespace {

using namespace tarvik_test;

// ---------------------------------------------------------------------------
// Highscores

QList<int> values(const Database& database)
{
    // Collects each entry's value in table order, so a test can check the ranking or the length of
    // the table.
    QList<int> list;
    for (const auto& score : database.getScores())
        list.append(score.getValue());
    return list;
}

TEST_F(StoreTest, HighscoreOrder)
{
    const NodePtr ann = user(QStringLiteral("Ann"));
    // An empty table lists as an empty list element. Adds with a null user or no hero name return
    // their error text, and scores.xml has still not been written.
    EXPECT_EQ(database_->HighscoreList(), QStringLiteral("<list name=\"Highscore list\">\n</list>\n"));
    EXPECT_EQ(database_->HighscoreAdd(nullptr, QStringLiteral("x"), 1, false, false),
              QStringLiteral("Highscore adding failed due to invalid user id."));
    EXPECT_EQ(database_->HighscoreAdd(ann.get(), std::nullopt, 1, false, false),
              QStringLiteral("Highscore adding failed due to invalid hero name."));
    EXPECT_EQ(read(QStringLiteral("scores.xml")), QStringLiteral("<missing>"));

    // The values include a tie at 40 (b before c), an entry (d, 45) that must land between earlier
    // ones, and both extremes. The expected order e, K, a, d, b, c, f shows that entries rank by
    // descending value and that equal values keep the order in which they were added.
    for (const auto& [name, value] :
         {std::pair{"a", 50}, {"b", 40}, {"c", 40}, {"d", 45}, {"K", 1000000000}, {"e", 1500000000}, {"f", INT32_MIN}})
        ASSERT_EQ(database_->HighscoreAdd(ann.get(), QString::fromLatin1(name), value, false, false), std::nullopt);
    EXPECT_EQ(names(*database_),
              (QStringList{QStringLiteral("e"), QStringLiteral("K"), QStringLiteral("a"), QStringLiteral("d"),
                           QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("f")}));

    // Each row carries the adding user's id, and the file is written with exactly the listed text.
    const QString id = attribute(ann, "userid");
    const QString table = database_->HighscoreList();
    EXPECT_TRUE(table.startsWith(QStringLiteral("<list name=\"Highscore list\">\n  <highscore userid=\"%1\" name=\"e\" "
                                                "value=\"1500000000\" female=\"false\" level20=\"false\"/>\n")
                                     .arg(id)));
    EXPECT_TRUE(
        table.endsWith(QStringLiteral("value=\"-2147483648\" female=\"false\" level20=\"false\"/>\n</list>\n")));
    EXPECT_EQ(read(QStringLiteral("scores.xml")), table);
}

TEST_F(StoreTest, AFullTableTakesOnlyBetterScores)
{
    const NodePtr ann = user(QStringLiteral("Ann"));
    // Values run from 108 down, and the table stops at HIGHSCORES rows. The size check shows that
    // this is 99, so the last value is 108 - 98 = 10.
    for (int i = 0; i < Database::HIGHSCORES; ++i)
        ASSERT_EQ(database_->HighscoreAdd(ann.get(), QStringLiteral("h%1").arg(i), 108 - i, false, false),
                  std::nullopt);
    ASSERT_EQ(values(*database_).size(), 99);
    ASSERT_EQ(values(*database_).back(), 10);

    // A marker text in scores.xml shows whether a later add rewrites the file.
    write(QStringLiteral("scores.xml"), QStringLiteral("untouched"));
    // On a full table, a value equal to the last (10) or below it (5) is accepted without error,
    // but the table and the file stay as they were. Only 11 displaces the last row.
    EXPECT_EQ(database_->HighscoreAdd(ann.get(), QStringLiteral("same"), 10, false, false), std::nullopt);
    EXPECT_EQ(database_->HighscoreAdd(ann.get(), QStringLiteral("less"), 5, false, false), std::nullopt);
    EXPECT_EQ(read(QStringLiteral("scores.xml")), QStringLiteral("untouched"));
    EXPECT_EQ(database_->HighscoreAdd(ann.get(), QStringLiteral("more"), 11, true, true), std::nullopt);
    EXPECT_EQ(values(*database_).size(), 99);
    EXPECT_EQ(names(*database_).back(), QStringLiteral("more"));
    EXPECT_EQ(read(QStringLiteral("scores.xml")), database_->HighscoreList());

    // A failed write leaves the table as it was, its last entry included.
    const QString table = database_->HighscoreList();
    // Putting a directory with a child where scores.xml stood makes the write fail. The entry for
    // 500 must then not stay in memory, and "more" must not be pushed out.
    ASSERT_TRUE(QFile::remove(path(QStringLiteral("scores.xml"))));
    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("scores.xml/blocked"))));
    EXPECT_EQ(database_->HighscoreAdd(ann.get(), QStringLiteral("top"), 500, false, false),
              QStringLiteral("Highscore adding failed due to an invalid file handle."));
    EXPECT_EQ(database_->HighscoreList(), table);
}

TEST_F(StoreTest, TenKingsLeaveNine)
{
    const NodePtr ann = user(QStringLiteral("Ann"));
    // Ten adds at KING_SCORE leave only nine. The first one added (K0) is dropped, and later kings
    // stand ahead of earlier ones, K9 first, unlike the ties at 40 above.
    ASSERT_EQ(database_->HighscoreAdd(ann.get(), QStringLiteral("low"), 3, false, false), std::nullopt);
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(database_->HighscoreAdd(ann.get(), QStringLiteral("K%1").arg(i), Database::KING_SCORE, false, false),
                  std::nullopt);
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
    // The name holds every XML special character. The file escapes the quote, ampersand and angle
    // brackets but keeps the apostrophe, and reopening gives back the same list and the unescaped
    // name.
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
    // Odd i gives 100 + i and even i gives 200 - i, so 200, 101, 198, … up to h119 = 219, out of
    // order and beyond HIGHSCORES.
    for (int i = 0; i < 120; ++i)
        text +=
            QStringLiteral("  <highscore userid=\"u\" name=\"h%1\" value=\"%2\" female=\"false\" level20=\"false\"/>\n")
                .arg(i)
                .arg(i % 2 ? 100 + i : 200 - i);
    text += QStringLiteral("</list>\n");
    write(QStringLiteral("scores.xml"), text);
    reopen();
    EXPECT_EQ(database_->HighscoreList(), text);
    // Reopening makes a new store, so the user node is looked up again.
    const NodePtr again = database_->findUserNodeByUsername(QStringLiteral("Ann"));
    ASSERT_EQ(database_->HighscoreAdd(again.get(), QStringLiteral("tiny"), 0, false, false), std::nullopt);
    EXPECT_EQ(values(*database_).size(), 120);
    // An insertion into a table over capacity drops the row that is last in file order. That row
    // is h119, with 219, which is not the lowest value, so h118 becomes the last.
    ASSERT_EQ(database_->HighscoreAdd(again.get(), QStringLiteral("fits"), 300, false, false), std::nullopt);
    EXPECT_EQ(values(*database_).size(), 120);
    EXPECT_EQ(names(*database_).back(), QStringLiteral("h118"));
}

TEST_F(StoreTest, Top500RanksTheConfigurationScores)
{
    const NodePtr ann = user(QStringLiteral("Ann"));
    const NodePtr ben = user(QStringLiteral("Ben"));
    // Only score elements with a usable value take part. The other element and K at the king score
    // are left out, and nv, without a value, does not appear. "bad" ranks with INT32_MIN, and
    // female="yes" reads as true.
    const XMLTree annConf = document(QStringLiteral(
        "<conf><score name=\"a1\" value=\"5\" female=\"yes\"/><other name=\"x\" value=\"99\"/>"
        "<score name=\"K\" value=\"1000000000\"/><score name=\"nv\"/><score name=\"bad\" value=\"x\"/></conf>"));
    const XMLTree benConf =
        document(QStringLiteral("<conf><score name=\"b&amp;1\" value=\"5\"/><score name=\"b2\" value=\"9\"/></conf>"));
    ASSERT_EQ(database_->ConfDataSave(ann.get(), &annConf), std::nullopt);
    ASSERT_EQ(database_->ConfDataSave(ben.get(), &benConf), std::nullopt);
    database_->createTop500();
    const QString a = attribute(ann, "userid"), b = attribute(ben, "userid");
    // The file holds the rows alone, with no list element around them. At value 5, Ann's a1 comes
    // before Ben's b&1.
    EXPECT_EQ(
        read(QStringLiteral("top500.xml")),
        QStringLiteral(
            "  <highscore userid=\"%2\" name=\"b2\" value=\"9\" female=\"false\" level20=\"false\"/>\n"
            "  <highscore userid=\"%1\" name=\"a1\" value=\"5\" female=\"true\" level20=\"false\"/>\n"
            "  <highscore userid=\"%2\" name=\"b&amp;1\" value=\"5\" female=\"false\" level20=\"false\"/>\n"
            "  <highscore userid=\"%1\" name=\"bad\" value=\"-2147483648\" female=\"false\" level20=\"false\"/>\n")
            .arg(a, b));
}

} // namespace
