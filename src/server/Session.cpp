/*
 * Serves one client connection's XML requests. handleReceiveEvent passes each tree to serve, which
 * picks a handler through findRequest by the message's id and whether the session has logged in.
 * Handlers call the server's store operations and answer through reply and its variants. A request
 * needing an identifier that cannot be made this second is queued by defer, which also holds the
 * socket's received data. resumeDeferred replays the queue in order later. Once terminating_ is
 * set, the next reply is sent as the connection's last.
 */
#include "server/Session.h"

#include "server/Database.h"
#include "server/Server.h"
#include "detail/DatabaseNodes.h"

#include "kelvo/util/Debugger.h"
#include "kelvo/util/FileManager.h"
#include "kelvo/util/Identifier.h"
#include "kelvo/xml/XMLNode.h"
#include "kelvo/xml/XMLTree.h"

#include <QHash>

#include <algorithm>

namespace tarvik::server {

using libs::kelvo::util::Debugger;
using libs::kelvo::util::Identifier;
using libs::kelvo::xml::XMLNode;
using libs::kelvo::xml::XMLTree;

namespace {

const QString ERROR = QStringLiteral("error");
const QString DESC = QStringLiteral("desc");
const QString USERNAME = QStringLiteral("username");
const QString FILE_NOT_FOUND = QStringLiteral("Requested data file was not found.");

// Whether the element's subtree, the element itself being level 1, has more
// than `limit` levels; stops as soon as the limit is passed.
bool nestsDeeperThan(const XMLNode& root, int limit)
{
    // The walk continues only while each node's depth stays within the limit. Negating its result
    // reports that some node went deeper; with a limit of 256, a subtree of 257 levels gives true.
    return !detail::walkNodes(root, [limit](const XMLNode*, int depth) { return depth <= limit; });
}

bool isError(const Session::NodePtr& result)
{
    // A missing record counts as a failure, just as an error node does.
    return !result || result->equals(ERROR);
}

QString errorText(const Session::NodePtr& result)
{
    // Empty text when there is no record or it carries no description.
    return result ? result->getAttribute(DESC).value_or(QString()) : QString();
}

} // namespace

Session::Session(std::shared_ptr<libs::kelvo::net::Socket> socket, Server& server)
    : socket_(std::move(socket))
    , server_(server)
{}

void Session::disconnect()
{
    terminating_ = true;
    socket_->disconnect();
}

void Session::forgetAccount()
{
    userNode_.reset();
    heroNode_.reset();
}

Session::Request Session::findRequest(const QString& id, bool loggedIn)
{
    // Logging in switches tables, so a logged-in session cannot run these requests again, and the
    // requests below are unknown before login.
    static const QHash<QString, Request> beforeLogin{
        {QStringLiteral("sesinit"), &Session::sesinit},
        {QStringLiteral("seslogin"), &Session::seslogin},
        {QStringLiteral("usercreate"), &Session::usercreate},
    };
    static const QHash<QString, Request> afterLogin{
        {QStringLiteral("ping"), &Session::ping},
        {QStringLiteral("seslogout"), &Session::seslogout},
        {QStringLiteral("userdelete"), &Session::userdelete},
        {QStringLiteral("userresetpass"), &Session::userresetpass},
        {QStringLiteral("userchangepass"), &Session::userchangepass},
        {QStringLiteral("confdatasave"), &Session::confdatasave},
        {QStringLiteral("confdataload"), &Session::confdataload},
        {QStringLiteral("herocreate"), &Session::herocreate},
        {QStringLiteral("herodelete"), &Session::herodelete},
        {QStringLiteral("herosave"), &Session::herosave},
        {QStringLiteral("heroload"), &Session::heroload},
        {QStringLiteral("herocrown"), &Session::herocrown},
        {QStringLiteral("tempdatasave"), &Session::tempdatasave},
        {QStringLiteral("mapdatasave"), &Session::mapdatasave},
        {QStringLiteral("mapdataload"), &Session::mapdataload},
        {QStringLiteral("highscorelist"), &Session::highscorelist},
        {QStringLiteral("broadcast"), &Session::broadcast},
    };
    // A null request marks an id that is unknown in the current login state.
    return (loggedIn ? afterLogin : beforeLogin).value(id, nullptr);
}

void Session::handleReceiveEvent(const XMLTree& tree)
{
    // Once a request waits, every later one queues behind it so requests stay in order. A
    // terminating session skips the queue; serve then closes it.
    if (!deferred_.empty() && !terminating_) {
        deferred_.push_back(tree);
        return;
    }
    serve(tree);
}

void Session::resumeDeferred()
{
    while (!deferred_.empty() && !terminating_) {
        const XMLTree tree = std::move(deferred_.front());
        deferred_.pop_front();
        // The queue's length before serving; it grows by one only if serve deferred this request
        // again.
        const size_t behind = deferred_.size();
        serve(tree);
        // Deferred again: it went to the back; it belongs in front.
        if (deferred_.size() > behind) {
            // The re-deferred request went to the back. Rotating puts it back in front: after A is
            // taken from [A,B,C], deferring it again gives [B,C,A], and the rotate makes that
            // [A,B,C].
            std::rotate(deferred_.begin(), deferred_.end() - 1, deferred_.end());
            return;
        }
    }
    // Reached when the queue is drained or the session is terminating; anything left is dropped.
    deferred_.clear();
    if (holdingReceived_) {
        holdingReceived_ = false;
        socket_->releaseReceived();
    }
}

void Session::defer(const XMLNode& message)
{
    // The connection's later requests wait in it, unread, behind this one.
    if (!holdingReceived_) {
        // The socket is held only once, however many requests are queued.
        holdingReceived_ = true;
        socket_->holdReceived();
    }
    deferred_.emplace_back(message);
    server_.deferred(*this);
}

bool Session::ensureSessionID(const XMLNode& message)
{
    // A session id is attempted only while there is none, so a deferred request tries again when
    // it is replayed.
    if (!sessionID_)
        sessionID_ = Identifier::tryCreateUniqueID();
    if (!sessionID_)
        defer(message);
    return sessionID_.has_value();
}

void Session::serve(const XMLTree& tree)
{
    const XMLNode* message = tree.getRoot().get();
    // Once terminating, any further message is treated as invalid and logged.
    if (!message || terminating_) {
        closeAtOnce(QStringLiteral("Invalid message"));
        return;
    }
    const std::optional<QString> id = message->getAttribute(QStringLiteral("id"));
    // A message without an id is ignored without a reply.
    if (!id)
        return;
    if (*id == QStringLiteral("invalid")) {
        closeAtOnce(QStringLiteral("Invalid message (cheater)"));
        return;
    }
    const bool loggedIn = username_.has_value();
    // Unknown requests close the connection only before login; after login they are ignored.
    if (const Request request = findRequest(*id, loggedIn))
        (this->*request)(*message);
    else if (!loggedIn)
        closeAtOnce();
}

// ---------------------------------------------------------------------------
// Replies and closing

void Session::closeAtOnce(const std::optional<QString>& reason)
{
    if (reason)
        server_.appendLog(*reason, Debugger::ERROR);
    disconnect();
}

void Session::reply(const QString& id, const Attributes& attributes, const std::optional<QString>& body)
{
    // What the request wrote is durable before the client hears of it.
    libs::kelvo::util::FileManager::syncDirectories();
    const QString text = libs::kelvo::net::Socket::messageText(id, attributes, body);
    // A terminating session's reply is its last: the socket closes the
    // connection once that reply is written, whatever was queued before it.
    if (terminating_)
        socket_->sendLast(text);
    else
        socket_->send(text);
}

void Session::replyAndClose(const QString& id, const Attributes& attributes)
{
    // Set before replying so reply sends this text with sendLast.
    terminating_ = true;
    reply(id, attributes);
}

void Session::replyResult(const QString& id, const std::optional<QString>& failure)
{
    if (failure)
        reply(id, {{ERROR, *failure}});
    else
        reply(id);
}

void Session::replyDocument(const QString& id, const std::optional<QString>& document, const QString& error,
                            bool closeOnError)
{
    if (document)
        reply(id, {}, document);
    else if (closeOnError)
        replyAndClose(id, {{ERROR, error}});
    else
        reply(id, {{ERROR, error}});
}

std::optional<XMLTree> Session::takeDocument(const XMLNode& message)
{
    const XMLNode* root = message.getChild();
    if (!root) {
        closeAtOnce();
        return std::nullopt;
    }
    // Depth is checked before copying, so an over-deep document is never copied.
    if (nestsDeeperThan(*root, MAX_DOCUMENT_DEPTH)) {
        closeAtOnce(QStringLiteral("Invalid message (cheater)"));
        return std::nullopt;
    }
    return XMLTree(*root);
}

// ---------------------------------------------------------------------------
// Before login

void Session::sesinit(const XMLNode& message)
{
    if (ensureSessionID(message))
        reply(QStringLiteral("sesinit"), {{QStringLiteral("sesid"), *sessionID_}});
}

void Session::seslogin(const XMLNode& message)
{
    const std::optional<QString> username = message.getAttribute(USERNAME);
    const std::optional<QString> password = message.getAttribute(QStringLiteral("password"));
    // Missing credentials close the connection without a reply.
    if (!username || !password) {
        closeAtOnce();
        return;
    }
    // An address that has used up its budget of failures gets the answer
    // of a wrong proof, without the proof being looked at.
    const std::optional<QString> host = socket_->getHost();
    if (server_.isLoginRefused(host)) {
        replyAndClose(QStringLiteral("seslogin"), {{ERROR, Database::WRONG_PASSWORD}});
        return;
    }
    NodePtr record =
        server_.UserVerify(username, password, sessionID_, message.getAttribute(QStringLiteral("version")));
    if (isError(record)) {
        // Only failures the database classes as guessing count against the host; any failure still
        // ends the connection.
        if (Database::isGuessingFailure(record))
            server_.loginFailed(host, socket_->getPort(), username, errorText(record));
        replyAndClose(QStringLiteral("seslogin"), {{ERROR, errorText(record)}});
        return;
    }
    userNode_ = std::move(record);
    username_ = username;
    // This session counts among the user's: more than one means an older
    // connection of the same player is still around.
    if (server_.getSessionCount(username_) > 1) {
        server_.closeOldSessions(username_);
        reply(QStringLiteral("sesexit"));
        return;
    }
    reply(QStringLiteral("seslogin"),
          {{QStringLiteral("userid"), userNode_->getAttribute(QStringLiteral("userid")).value_or(QString())},
           {QStringLiteral("sucker"), server_.isSuckerEnabled() ? QStringLiteral("true") : QStringLiteral("false")}});
}

void Session::usercreate(const XMLNode& message)
{
    if (!ensureSessionID(message))
        return;
    // The account is named with an identifier too.
    if (!Identifier::canCreateUniqueID()) {
        defer(message);
        return;
    }
    NodePtr record = server_.UserCreate(message.getAttribute(USERNAME),
                                        message.getAttribute(QStringLiteral("password")),
                                        message.getAttribute(QStringLiteral("version")));
    if (isError(record)) {
        replyAndClose(QStringLiteral("usercreate"), {{ERROR, errorText(record)}});
        return;
    }
    // Still not logged in: the client logs in next with "seslogin".
    userNode_ = std::move(record);
    reply(QStringLiteral("usercreate"), {{QStringLiteral("sesid"), *sessionID_}});
}

// ---------------------------------------------------------------------------
// After login

void Session::ping(const XMLNode&)
{
    reply(QStringLiteral("ping"));
}

void Session::seslogout(const XMLNode&)
{
    closeAtOnce();
}

void Session::userdelete(const XMLNode& message)
{
    // The records are dropped after the store deletes them, and the connection closes without a
    // reply.
    server_.UserDelete(userNode_.get(), message.getBooleanAttribute(QStringLiteral("cheater")));
    userNode_.reset();
    heroNode_.reset();
    closeAtOnce();
}

// Passwords are reset by the administrator only.
void Session::userresetpass(const XMLNode&) {}

void Session::userchangepass(const XMLNode& message)
{
    const std::optional<QString> password = message.getAttribute(QStringLiteral("password"));
    // A missing password is ignored without a reply.
    if (!password)
        return;
    const std::optional<QString> failure = server_.UserChangePass(userNode_.get(), password);
    // After login username_ is always set, since only the after-login table leads here.
    Attributes attributes{{USERNAME, *username_}};
    if (failure)
        attributes.emplace_back(ERROR, *failure);
    reply(QStringLiteral("userchangepass"), attributes);
}

void Session::addHighscore(const XMLNode& message)
{
    std::optional<QString> name = message.getAttribute(QStringLiteral("name"));
    if (!name)
        return;
    const int32_t value = message.getIntAttribute(QStringLiteral("value"));
    const bool female = message.getBooleanAttribute(QStringLiteral("female"));
    const bool level20 = message.getBooleanAttribute(QStringLiteral("level20"));
    // A monarch's score is entered under the monarch's title.
    if (*name == QStringLiteral("Invisible creature") && value == Database::KING_SCORE && userNode_) {
        const std::optional<QString> queen = userNode_->getAttribute(QStringLiteral("queen"));
        const std::optional<QString> king = userNode_->getAttribute(QStringLiteral("king"));
        if (female && queen)
            name = queen;
        else if (king)
            name = king;
    }
    server_.HighscoreAdd(userNode_.get(), name, value, female, level20);
}

void Session::confdatasave(const XMLNode& message)
{
    // The highscore is entered even when the document turns out invalid and the session is closed.
    addHighscore(message);
    if (std::optional<XMLTree> document = takeDocument(message))
        replyResult(QStringLiteral("confdatasave"), server_.ConfDataSave(userNode_.get(), &*document));
}

void Session::confdataload(const XMLNode&)
{
    replyDocument(QStringLiteral("confdataload"), server_.ConfDataLoad(userNode_.get()), FILE_NOT_FOUND);
}

void Session::herocreate(const XMLNode& message)
{
    std::optional<XMLTree> document = takeDocument(message);
    if (!document)
        return;
    NodePtr entry = server_.HeroCreate(userNode_.get(), &*document);
    if (isError(entry)) {
        reply(QStringLiteral("herocreate"), {{ERROR, errorText(entry)}});
        return;
    }
    heroNode_ = std::move(entry);
    reply(QStringLiteral("herocreate"));
}

void Session::herodelete(const XMLNode& message)
{
    // With the cheater flag, the hero is deleted only when the server allows it; either way the
    // records are dropped and the connection closes without a reply.
    if (message.getBooleanAttribute(QStringLiteral("cheater"))) {
        if (server_.isKillemEnabled())
            server_.HeroDelete(userNode_.get(), heroNode_.get(), true);
        userNode_.reset();
        heroNode_.reset();
        closeAtOnce();
        return;
    }
    const std::optional<QString> failure = server_.HeroDelete(userNode_.get(), heroNode_.get(), false);
    // A hero whose deletion failed is still there, and still this session's.
    if (!failure)
        heroNode_.reset();
    replyResult(QStringLiteral("herodelete"), failure);
}

void Session::herosave(const XMLNode& message)
{
    std::optional<XMLTree> document = takeDocument(message);
    if (!document)
        return;
    const std::optional<QString> failure = server_.HeroSave(userNode_.get(), heroNode_.get(), &*document);
    // "ignoreack" suppresses only the success reply; a failure is always answered.
    if (failure || !message.getBooleanAttribute(QStringLiteral("ignoreack")))
        replyResult(QStringLiteral("herosave"), failure);
}

void Session::heroload(const XMLNode&)
{
    // Without a hero entry, the one-argument call looks one up for the user before the hero's
    // document is loaded.
    if (!heroNode_)
        heroNode_ = server_.HeroLoad(userNode_.get());
    replyDocument(QStringLiteral("heroload"), server_.HeroLoad(userNode_.get(), heroNode_.get()),
                  QStringLiteral("Hero loading failed due to a fatal server error."), true);
}

void Session::herocrown(const XMLNode& message)
{
    const std::optional<QString> failure =
        server_.HeroCrown(userNode_.get(), heroNode_.get(), message.getBooleanAttribute(QStringLiteral("female")));
    // Success sends no reply.
    if (failure)
        reply(QStringLiteral("herocrown"), {{ERROR, *failure}});
}

void Session::tempdatasave(const XMLNode& message)
{
    if (std::optional<XMLTree> document = takeDocument(message))
        replyResult(QStringLiteral("tempdatasave"), server_.TempDataSave(userNode_.get(), &*document));
}

void Session::mapdatasave(const XMLNode& message)
{
    // The map is named with an identifier.
    if (!Identifier::canCreateUniqueID()) {
        defer(message);
        return;
    }
    if (std::optional<XMLTree> document = takeDocument(message))
        replyResult(QStringLiteral("mapdatasave"), server_.MapDataSave(userNode_.get(), &*document));
}

void Session::mapdataload(const XMLNode& message)
{
    replyDocument(QStringLiteral("mapdataload"), server_.MapDataLoad(message.getAttribute(QStringLiteral("mapid"))),
                  FILE_NOT_FOUND);
}

void Session::highscorelist(const XMLNode&)
{
    replyDocument(QStringLiteral("highscorelist"), server_.HighscoreList(),
                  QStringLiteral("Highscore list is not available at this time."));
}

void Session::broadcast(const XMLNode& message)
{
    const std::optional<QString> text = message.getAttribute(QStringLiteral("message"));
    // "level" must be present even though its value is read separately as an integer.
    if (!text || !message.getAttribute(QStringLiteral("level"))) {
        closeAtOnce();
        return;
    }
    const std::optional<QString> answer = server_.Broadcast(
        userNode_.get(), heroNode_.get(), text, message.getAttribute(QStringLiteral("language")),
        message.getAttribute(QStringLiteral("title")), message.getIntAttribute(QStringLiteral("level")), &chatBudget_);
    // Only a refusal or failure is answered.
    if (answer)
        reply(QStringLiteral("broadcast"), {{ERROR, *answer}});
}

} // namespace tarvik::server
