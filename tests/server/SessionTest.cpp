// The client protocol, end to end: the real server program, driven by game
// clients over loopback, one table row per request.
#include "ServerProcess.h"

#include "server/Database.h"

#include <QDir>

#include <gtest/gtest.h>

#include <vector>

using tarvik::server::Database;
using tarvik_test::GameClient;
using tarvik_test::ServerProcess;

namespace {

// What the connection does after a request.
enum class Then {
    Answers,          // this reply comes, the connection stays
    AnswersAndCloses, // this reply comes, then the connection closes
    Silent,           // no reply, the connection stays
    Closes,           // no reply, the connection closes
};

// One request and what must follow it; the request and reply texts hold placeholders such as
// {user} and {sesid}, which expand fills in just before use.
struct Step {
    QString request;
    // Literal dots and other metacharacters must be escaped, as in "level 1\."; placeholders are
    // replaced before the pattern is compiled.
    QString reply; // a regular expression the whole reply matches
    Then then = Then::Answers;
};

// The name is both the gtest name of the case and, with underscores removed, the account name,
// which keeps the scenarios on the shared server apart.
struct Scenario {
    const char* name;
    std::vector<Step> steps;
};

// Lets gtest print a failing parameter as its name alone instead of the raw bytes of its steps.
void PrintTo(const Scenario& scenario, std::ostream* out)
{
    *out << scenario.name;
}

// Pattern for the id the server hands out in seslogin and highscore replies: eight digits, T, six
// digits, M, three digits.
const QString SESID = QStringLiteral("[0-9]{8}T[0-9]{6}M[0-9]{3}");

// Opening steps: a new account, created and logged in on this connection.
std::vector<Step> loggedIn(std::vector<Step> more = {})
{
    // The account is created with the password hash but logs in with the proof the client computes
    // at send time; WrongProofAnswersThenCloses shows that logging in with the hash fails.
    std::vector<Step> steps{
        {R"(<msg id="sesinit"/>)", R"(<msg id="sesinit" sesid="{sesid}"/>)"},
        {R"(<msg id="usercreate" username="{user}" password="{hash}" version="{version}"/>)",
         R"(<msg id="usercreate" sesid="{sesid}"/>)"},
        {R"(<msg id="seslogin" username="{user}" password="{proof}" version="{version}"/>)",
         R"(<msg id="seslogin" userid=")" + SESID + R"(" sucker="false"/>)"},
    };
    // Extra steps run after login on the same connection; with none, only the three opening steps
    // remain.
    steps.insert(steps.end(), more.begin(), more.end());
    return steps;
}

// A document of that many levels, the root being the first.
QString nested(int depth)
{
    // nested(2) gives "<a><a></a></a>", and nested(50000) gives 350000 characters.
    return QStringLiteral("<a>").repeated(depth) + QStringLiteral("</a>").repeated(depth);
}

std::vector<Scenario> scenarios()
{
    // Every scenario runs on its own connection against the one shared server, and a Closes step
    // only ever ends a scenario, since nothing can follow a closed connection.
    std::vector<Scenario> table{
        {"PlaysAWholeSession",
         loggedIn({
             {R"(<msg id="ping"/>)", R"(<msg id="ping"/>)"},
             {R"(<msg name="no id"/>)", "", Then::Silent},
             {R"(<msg id="nosuchrequest"/>)", "", Then::Silent},
             {R"(<msg id="userresetpass"/>)", "", Then::Silent},
             {R"(<msg id="herosave" ignoreack="true"><hero name="{user}h"/></msg>)",
              R"(<msg id="herosave" error="Hero saving failed due to missing hero data."/>)"},
             {R"(<msg id="herocreate"><hero name="{user}h" level="1"/></msg>)", R"(<msg id="herocreate"/>)"},
             {R"(<msg id="herocreate"><hero name="{user}x"/></msg>)",
              R"(<msg id="herocreate" error="Hero creation failed due to an existing hero."/>)"},
             {R"(<msg id="herosave" ignoreack="true"><hero name="{user}h" level="2"/></msg>)", "", Then::Silent},
             {R"(<msg id="heroload"/>)",
              R"(<msg id="heroload"><hero name="{user}h" level="2" (king|queen)="[^"]+"/>\n</msg>)"},
             {R"(<msg id="herosave"><hero name="{user}h" level="3"/></msg>)", R"(<msg id="herosave"/>)"},
             {R"(<msg id="tempdatasave"><temp checksum="77"/></msg>)", R"(<msg id="tempdatasave"/>)"},
             {R"(<msg id="heroload"/>)",
              R"(<msg id="heroload"><hero name="{user}h" level="3" (king|queen)="[^"]+" tempdata="77"/>\n</msg>)"},
             {R"(<msg id="confdataload"/>)", R"(<msg id="confdataload" error="Requested data file was not found."/>)"},
             {R"(<msg id="confdatasave" name="{user}h" value="1234" level20="y"><conf sound="off"/></msg>)",
              R"(<msg id="confdatasave"/>)"},
             {R"(<msg id="confdataload"/>)", R"(<msg id="confdataload"><conf sound="off"/>\n</msg>)"},
             {R"(<msg id="highscorelist"/>)",
              R"(<msg id="highscorelist"><list name="Highscore list">\n.*<highscore userid=")" + SESID
                  + R"(" name="{user}h" value="1234" female="false" level20="true"/>\n.*</list>\n</msg>)"},
             {R"(<msg id="mapdatasave"><map title="Cave"/></msg>)", R"(<msg id="mapdatasave"/>)"},
             {R"(<msg id="mapdataload" mapid="{mapid}"/>)",
              R"(<msg id="mapdataload"><map title="Cave" file="{mapid}\.rtm"/>\n</msg>)"},
             {R"(<msg id="userchangepass"/>)", "", Then::Silent},
             {R"(<msg id="userchangepass" password="{hash}"/>)", R"(<msg id="userchangepass" username="{user}"/>)"},
             {R"(<msg id="userchangepass" password="short"/>)",
              R"(<msg id="userchangepass" username="{user}" error="Password change failed due to an invalid password."/>)"},
             {R"(<msg id="broadcast" message="hello" language="en" level="x"/>)",
              R"(<msg id="broadcast" error="Your messages are blocked until you have reached level 1\."/>)"},
             {R"(<msg id="herodelete"/>)", R"(<msg id="herodelete"/>)"},
             {R"(<msg id="herodelete"/>)",
              R"(<msg id="herodelete" error="Hero deletion failed due to missing hero data."/>)"},
             {R"(<msg id="seslogout"/>)", "", Then::Closes},
         })},
        {"CrownedQueenScoresUnderHerTitle",
         loggedIn({
             {R"(<msg id="herocreate"><hero name="{user}q"/></msg>)", R"(<msg id="herocreate"/>)"},
             {R"(<msg id="herocrown" female="true"/>)",
              R"(<msg id="broadcast" crier="true" source="Town crier" message="King Dudazo is dead\. Long live Queen {user}q!"/>)"},
             {R"(<msg id="confdatasave" name="Invisible creature" value="1000000000" female="true"><c/></msg>)",
              R"(<msg id="confdatasave"/>)"},
             {R"(<msg id="highscorelist"/>)",
              R"(<msg id="highscorelist">.*name="{user}q" value="1000000000" female="true".*</msg>)"},
             {R"(<msg id="heroload"/>)", R"(<msg id="heroload"><hero name="{user}q" queen="{user}q"/>\n</msg>)"},
         })},
        {"SesinitRepeatsTheSameId",
         {
             {R"(<msg id="sesinit"/>)", R"(<msg id="sesinit" sesid="{sesid}"/>)"},
             {R"(<msg name="no id"/>)", "", Then::Silent},
             {R"(<msg id="sesinit"/>)", R"(<msg id="sesinit" sesid="{sesid}"/>)"},
         }},
        {"CreatedAccountIsNotLoggedIn",
         {
             {R"(<msg id="sesinit"/>)", R"(<msg id="sesinit" sesid="{sesid}"/>)"},
             {R"(<msg id="usercreate" username="{user}" password="{hash}" version="{version}"/>)",
              R"(<msg id="usercreate" sesid="{sesid}"/>)"},
             {R"(<msg id="ping"/>)", "", Then::Closes},
         }},
        {"FailedCreationAnswersThenCloses",
         {
             {R"(<msg id="usercreate" username="admin" password="{hash}" version="{version}"/>)",
              R"(<msg id="usercreate" error="User creation failed due to an existing user."/>)",
              Then::AnswersAndCloses},
         }},
        {"WrongProofAnswersThenCloses",
         {
             {R"(<msg id="sesinit"/>)", R"(<msg id="sesinit" sesid="{sesid}"/>)"},
             {R"(<msg id="usercreate" username="{user}" password="{hash}" version="{version}"/>)",
              R"(<msg id="usercreate" sesid="{sesid}"/>)"},
             {R"(<msg id="seslogin" username="{user}" password="{hash}" version="{version}"/>)",
              R"(<msg id="seslogin" error="User verification failed due to a wrong password."/>)",
              Then::AnswersAndCloses},
         }},
        {"PingBeforeLoginCloses", {{R"(<msg id="ping"/>)", "", Then::Closes}}},
        {"UnknownRequestBeforeLoginCloses", {{R"(<msg id="herocreate"><hero name="x"/></msg>)", "", Then::Closes}}},
        {"LoginWithoutPasswordCloses",
         {{R"(<msg id="seslogin" username="admin" version="{version}"/>)", "", Then::Closes}}},
        {"UnparsableMessageCloses", {{R"(<msg id="sesinit"name="x"/>)", "", Then::Closes}}},
        {"InvalidMessageCloses", loggedIn({{R"(<msg id="invalid" error="2"/>)", "", Then::Closes}})},
        {"BroadcastWithoutLevelCloses", loggedIn({{R"(<msg id="broadcast" message="hi"/>)", "", Then::Closes}})},
        {"BroadcastWithoutMessageCloses", loggedIn({{R"(<msg id="broadcast" level="3"/>)", "", Then::Closes}})},
        {"UserdeleteCloses", loggedIn({{R"(<msg id="userdelete"/>)", "", Then::Closes}})},
        {"CheatingHerodeleteCloses",
         loggedIn({
             {R"(<msg id="herocreate"><hero name="{user}c"/></msg>)", R"(<msg id="herocreate"/>)"},
             {R"(<msg id="herodelete" cheater="true"/>)", "", Then::Closes},
         })},
        {"DocumentAtTheDepthLimitIsStored",
         loggedIn({{R"(<msg id="tempdatasave">)" + nested(256) + "</msg>", R"(<msg id="tempdatasave"/>)"}})},
        {"DocumentBeyondTheDepthLimitCloses",
         loggedIn({{R"(<msg id="tempdatasave">)" + nested(257) + "</msg>", "", Then::Closes}})},
        {"HugelyNestedDocumentCloses",
         loggedIn({{R"(<msg id="herocreate">)" + nested(50000) + "</msg>", "", Then::Closes}})},
    };
    // Every request that stores a document needs one.
    for (const char* id : {"herocreate", "herosave", "tempdatasave", "confdatasave", "mapdatasave"}) {
        // For "herosave" this is <msg id="herosave" name="n" value="1"/>: attributes but no child
        // element, which the server answers by closing.
        const QString request = QStringLiteral(R"(<msg id="%1" name="n" value="1"/>)").arg(QLatin1String(id));
        // The request id doubles as the scenario name, so the account is named after it, e.g.
        // "mapdatasave"; these ids differ from every name in the table above.
        table.push_back({id, loggedIn({{request, "", Then::Closes}})});
    }
    return table;
}

// All scenarios share one server started once for the suite; they stay apart by account name, not
// by server.
class SessionTest : public testing::TestWithParam<Scenario> {
protected:
    // Runs once before the first scenario, so the block size is set before the server starts and
    // before any client connects.
    static void SetUpTestSuite()
    {
        // The clients send a big document at once.
        libs::kelvo::net::Socket::setBlockSize(libs::kelvo::net::Socket::MAX_BLOCK_SIZE);
        server_ = new ServerProcess;
        ASSERT_TRUE(server_->start());
    }
    static void TearDownTestSuite()
    {
        // Runs after the last scenario; resetting the pointer leaves no dangling server behind.
        delete server_;
        server_ = nullptr;
    }

    // The step's texts with the placeholders filled in.
    static QString expand(QString text, const GameClient& client, const QString& user)
    {
        // The password follows from the user, so every step of a scenario derives the same hash
        // and proof: user "UserdeleteCloses" gets "secret of UserdeleteCloses".
        const QString password = QStringLiteral("secret of ") + user;
        text.replace(QStringLiteral("{user}"), user);
        text.replace(QStringLiteral("{hash}"), GameClient::passwordHash(password));
        text.replace(QStringLiteral("{proof}"), client.loginProof(password));
        // Whatever id the client has noted so far; in reply patterns this includes the id of the
        // reply being matched, since noteSessionID runs first.
        text.replace(QStringLiteral("{sesid}"), client.sessionID());
        text.replace(QStringLiteral("{version}"), Database::VERSION);
        // Looked up only when needed: the last file, in the directory's default name order, of the
        // server's maps directory, with its last four characters cut, so "x.rtm" gives "x"; with
        // no file it becomes empty.
        if (text.contains(QStringLiteral("{mapid}"))) {
            const QStringList maps = QDir(server_->dataPath(QStringLiteral("maps"))).entryList(QDir::Files);
            text.replace(QStringLiteral("{mapid}"), maps.isEmpty() ? QString() : maps.last().chopped(4));
        }
        return text;
    }

    // Owned by the fixture from SetUpTestSuite to TearDownTestSuite and shared by every scenario.
    static ServerProcess* server_;
};

ServerProcess* SessionTest::server_ = nullptr;

TEST_P(SessionTest, Converses)
{
    // A suite whose server could not be made has nothing to talk to.
    ASSERT_NE(server_, nullptr);
    const Scenario& scenario = GetParam();
    // E.g. "PlaysAWholeSession" is the account, and with a suffix the hero name
    // "PlaysAWholeSessionh".
    const QString user = QString::fromLatin1(scenario.name).remove(u'_');
    // A fresh connection per scenario, so no login carries over from an earlier one.
    GameClient client(server_->port());
    ASSERT_TRUE(client.isConnected());
    // Chooses the probe after a Silent step: ping before login closes the connection
    // (PingBeforeLoginCloses), so sesinit, which needs no login, is used until then.
    bool loggedIn = false;

    for (size_t i = 0; i < scenario.steps.size(); ++i) {
        const Step& step = scenario.steps[i];
        // Only the first 120 characters go into the trace, since the nested requests run to
        // hundreds of thousands.
        SCOPED_TRACE(testing::Message() << "step " << i << ": " << step.request.left(120).toStdString());
        // Placeholders are expanded against the client's state at the moment of sending, so
        // {sesid} and {proof} reflect every reply noted before.
        client.send(expand(step.request, client, user));
        if (step.then == Then::Closes) {
            EXPECT_TRUE(client.closesWithoutMessage());
            continue;
        }
        // Silence cannot be awaited directly, so a probe follows: had the silent request been
        // answered, that answer would arrive first and the comparison below would fail.
        if (step.then == Then::Silent) {
            // The next reply is the one to a request that always gets one.
            client.send(loggedIn ? QStringLiteral(R"(<msg id="ping"/>)") : QStringLiteral(R"(<msg id="sesinit"/>)"));
            const QString expected = loggedIn ? QStringLiteral(R"(<msg id="ping"/>)")
                                              : expand(R"(<msg id="sesinit" sesid="{sesid}"/>)", client, user);
            // A missing reply shows as "(nothing)" in the failure instead of ending the scenario.
            EXPECT_EQ(client.receive().value_or(QStringLiteral("(nothing)")), expected);
            continue;
        }
        const std::optional<QString> reply = client.receive();
        // Later steps depend on this reply, so the scenario stops here without one.
        ASSERT_TRUE(reply) << "no reply";
        // Noted before the pattern is expanded, so the {sesid} in a sesinit pattern is the id in
        // that very reply.
        client.noteSessionID(*reply);
        // Anchored, so the whole reply must match, not just a part; with dots matching newlines,
        // ".*" can span the "\n" between lines of a reply such as the highscore list.
        const QRegularExpression pattern(QRegularExpression::anchoredPattern(expand(step.reply, client, user)),
                                         QRegularExpression::DotMatchesEverythingOption);
        EXPECT_TRUE(pattern.match(*reply).hasMatch()) << reply->toStdString();
        // Once set, it stays set; a failed login reply starts with <msg id="seslogin" error= and
        // so does not count.
        loggedIn = loggedIn || reply->startsWith(QStringLiteral(R"(<msg id="seslogin" userid=)"));
        if (step.then == Then::AnswersAndCloses) {
            EXPECT_TRUE(client.closesWithoutMessage());
        }
    }
}

// Each case is named after its scenario, so the names must be unique and valid as gtest names,
// which rules out punctuation.
INSTANTIATE_TEST_SUITE_P(Requests, SessionTest, testing::ValuesIn(scenarios()),
                         [](const testing::TestParamInfo<Scenario>& info) { return std::string(info.param.name); });

} // namespace
