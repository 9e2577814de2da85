// Saves that fail, end to end: while one player's account directory cannot
// be written, what the server tells the players is what holds, then and
// after a restart. The real server program, driven over loopback.
#include "ServerProcess.h"

#include "client/ClientRequests.h"
#include "client/WireClient.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <vector>

using tarvik::client::ClientRequests;
using tarvik::client::WireClient;
using tarvik_test::LOOPBACK;
using tarvik_test::ServerProcess;

namespace {

QString say(const QString& text)
{
    return QStringLiteral(R"(<msg id="broadcast" message="%1" language="en" level="10"/>)").arg(text);
}

QString heard(const QString& source, const QString& text, bool admin = false)
{
    return QStringLiteral(R"(<msg id="broadcast" admin="%1" source="%2" message="%3" language="en"/>)")
        .arg(admin ? "true" : "false", source, text);
}

QString answered(const QString& text)
{
    return QStringLiteral(R"(<msg id="broadcast" error="%1"/>)").arg(text);
}

// The directory of the account of that user name, found by its record.
QString accountDirectory(const QString& dataDirectory, const QString& username)
{
    QDirIterator files(dataDirectory, {QStringLiteral("userdata.xml")}, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        QFile file(path);
        if (file.open(QIODevice::ReadOnly) && file.readAll().contains(" username=\"" + username.toUtf8() + '"'))
            return QFileInfo(path).path();
    }
    return {};
}

class FailedSavesTest : public testing::Test {
protected:
    // Logs in on a new connection, creating the account first unless it is
    // the administrator's, and a hero when `hero` is given.
    void join(WireClient& client, const QString& username, const QString& password, const QString& hero = {})
    {
        ASSERT_TRUE(client.connect(LOOPBACK, server_.port()));
        ASSERT_TRUE(client.logIn(username, password, !hero.isEmpty() && username != u"admin"));
        if (!hero.isEmpty()) {
            ASSERT_EQ(client.exchange(QStringLiteral(R"(<msg id="herocreate"><hero name="%1"/></msg>)").arg(hero)),
                      QStringLiteral(R"(<msg id="herocreate"/>)"));
        }
    }

    // The attributes the server adds to a loaded hero tell who reigns.
    static QString monarch(WireClient& client)
    {
        const QString reply = client.exchange(QStringLiteral(R"(<msg id="heroload"/>)")).value_or(QString());
        const QString hero = reply.mid(reply.indexOf(u'>') + 1);
        const std::optional<QString> king = ClientRequests::attribute(hero, QStringLiteral("king"));
        const std::optional<QString> queen = ClientRequests::attribute(hero, QStringLiteral("queen"));
        if (king && !queen)
            return QStringLiteral("King ") + *king;
        if (queen && !king)
            return QStringLiteral("Queen ") + *queen;
        return QStringLiteral("(unclear: ") + reply + u')';
    }

    // What each client received up to the administrator's next chat line,
    // which is relayed behind every broadcast made before it.
    static std::vector<QStringList> heardBefore(WireClient& admin, const QString& marker,
                                                std::initializer_list<WireClient*> clients)
    {
        const QString line = heard(QStringLiteral("Overseer"), marker, true);
        admin.send(say(marker));
        std::vector<QStringList> seen;
        for (WireClient* client : clients) {
            seen.emplace_back();
            for (std::optional<QString> message = client->receive(); message != line; message = client->receive()) {
                if (!message) {
                    seen.back().append(QStringLiteral("(no marker)"));
                    break;
                }
                seen.back().append(*message);
            }
        }
        return seen;
    }

    ServerProcess server_;
};

TEST_F(FailedSavesTest, WhatFailsChangesNothingInMemoryOrAfterARestart)
{
    ASSERT_TRUE(server_.start());
    WireClient admin, ann, bea;
    join(admin, QStringLiteral("admin"), QStringLiteral("wind5608"), QStringLiteral("Overseer"));
    join(ann, QStringLiteral("ann"), QStringLiteral("ann-pw"), QStringLiteral("Arn"));
    join(bea, QStringLiteral("bea"), QStringLiteral("old-pw"), QStringLiteral("Bea"));
    // A crowning has no answer; the crier tells everybody.
    ASSERT_TRUE(ann.send(QStringLiteral(R"(<msg id="herocrown" female="false"/>)")));
    const QStringList crowned{QStringLiteral(
        R"(<msg id="broadcast" crier="true" source="Town crier" message="King Dudazo is dead. Long live King Arn!"/>)")};
    ASSERT_EQ(heardBefore(admin, QStringLiteral("crowned"), {&admin, &ann, &bea}),
              (std::vector<QStringList>{crowned, crowned, crowned}));
    ASSERT_EQ(monarch(ann), QStringLiteral("King Arn"));

    // Bea's directory is out of the server's reach for a while.
    const QString directory = accountDirectory(server_.directory(), QStringLiteral("bea"));
    ASSERT_FALSE(directory.isEmpty());
    ASSERT_TRUE(QDir().rename(directory, directory + QStringLiteral(".away")));

    const struct {
        WireClient& client;
        QString request;
        QString reply;
    } failures[] = {
        {bea, QStringLiteral(R"(<msg id="herocrown" female="true"/>)"),
         QStringLiteral(R"(<msg id="herocrown" error="Hero saving crowning due to an invalid file handle."/>)")},
        {bea, QStringLiteral(R"(<msg id="userchangepass" password="%1"/>)").arg(ClientRequests::passwordHash("new-pw")),
         QStringLiteral(
             R"(<msg id="userchangepass" username="bea" error="Password change failed due to invalid user data."/>)")},
        {admin, say(QStringLiteral("/mute Bea")),
         answered(QStringLiteral("User muting failed due to invalid user data."))},
        {bea, QStringLiteral(R"(<msg id="herodelete"/>)"),
         QStringLiteral(R"(<msg id="herodelete" error="Hero deletion failed due to an invalid file handle."/>)")},
        // The hero whose deletion failed is still Bea's: only its file is out of reach.
        {bea, QStringLiteral(R"(<msg id="herosave"><hero name="Bea" level="2"/></msg>)"),
         QStringLiteral(R"(<msg id="herosave" error="Hero saving failed due to an invalid file handle."/>)")},
    };
    for (const auto& failure : failures) {
        SCOPED_TRACE(failure.request.toStdString());
        EXPECT_EQ(failure.client.exchange(failure.request).value_or(QStringLiteral("(nothing)")), failure.reply);
    }
    // Nobody heard of a new queen or a muting.
    EXPECT_EQ(heardBefore(admin, QStringLiteral("marker"), {&admin, &ann, &bea}), (std::vector<QStringList>(3)));
    EXPECT_EQ(monarch(ann), QStringLiteral("King Arn"));
    // Bea is not muted.
    const QString line = heard(QStringLiteral("Bea"), QStringLiteral("not muted"));
    EXPECT_EQ(bea.exchange(say(QStringLiteral("not muted"))), line);
    EXPECT_EQ(heardBefore(admin, QStringLiteral("heard"), {&admin, &ann, &bea}),
              (std::vector<QStringList>{{line}, {line}, {}}));
    // Nor banned: still connected, and nobody heard of it.
    EXPECT_EQ(admin.exchange(say(QStringLiteral("/ban Bea"))),
              answered(QStringLiteral("User deletion failed due to missing user data.")));
    EXPECT_EQ(heardBefore(admin, QStringLiteral("banned?"), {&admin, &ann, &bea}), (std::vector<QStringList>(3)));

    ASSERT_TRUE(QDir().rename(directory + QStringLiteral(".away"), directory));
    EXPECT_EQ(monarch(bea), QStringLiteral("King Arn"));
    bea.send(QStringLiteral(R"(<msg id="seslogout"/>)"));
    ASSERT_TRUE(bea.closedByPeer());

    // Offline, Bea's hero would be struck by the administrator, were its
    // file within reach.
    ASSERT_TRUE(QDir().rename(directory, directory + QStringLiteral(".away")));
    EXPECT_EQ(admin.exchange(say(QStringLiteral("/kill Bea"))),
              answered(QStringLiteral("Hero deletion failed due to an invalid file handle.")));
    EXPECT_EQ(heardBefore(admin, QStringLiteral("killed?"), {&admin, &ann}), (std::vector<QStringList>(2)));
    ASSERT_TRUE(QDir().rename(directory + QStringLiteral(".away"), directory));

    // The old password holds, the new one does not.
    WireClient wrong, right;
    ASSERT_TRUE(wrong.connect(LOOPBACK, server_.port()));
    EXPECT_FALSE(wrong.logIn(QStringLiteral("bea"), QStringLiteral("new-pw"), false));
    join(right, QStringLiteral("bea"), QStringLiteral("old-pw"));

    ASSERT_TRUE(server_.restart());
    WireClient annAgain, beaAgain;
    join(annAgain, QStringLiteral("ann"), QStringLiteral("ann-pw"));
    EXPECT_EQ(monarch(annAgain), QStringLiteral("King Arn"));
    join(beaAgain, QStringLiteral("bea"), QStringLiteral("old-pw"));
    EXPECT_EQ(monarch(beaAgain), QStringLiteral("King Arn"));
}

} // namespace
