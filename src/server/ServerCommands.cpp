// The chat relay and the administrator's commands, which arrive as chat
// lines of the administrator, and the town crier's announcement of a new
// monarch.
#include "server/Server.h"

#include "server/ChatBudget.h"
#include "server/Database.h"
#include "server/Session.h"

#include "kelvo/net/ServerSocket.h"
#include "kelvo/util/Clock.h"
#include "kelvo/util/Debugger.h"
#include "kelvo/util/Decimal.h"
#include "kelvo/util/LogText.h"
#include "kelvo/util/SecureHash.h"
#include "kelvo/util/Timer.h"
#include "kelvo/xml/XMLNode.h"
#include "kelvo/xml/XMLTree.h"

namespace tarvik::server {

using libs::kelvo::net::Socket;
using libs::kelvo::util::Clock;
using libs::kelvo::util::Debugger;
using libs::kelvo::util::LogText;
using libs::kelvo::util::SecureHash;
using libs::kelvo::util::Timer;
using libs::kelvo::xml::XMLTree;

namespace {

// Attribute names shared by the chat relay and the town crier's announcement, so both kinds of
// broadcast carry the line and its sender under the same keys.
const QString MESSAGE = QStringLiteral("message");
const QString SOURCE = QStringLiteral("source");

// The refusal for a command whose target could not be found. It is escaped because `text` is the
// administrator's line as typed, and it may hold characters that would break the element.
QString missingUserData(const QString& text)
{
    return XMLTree::addEntities(text + QStringLiteral(" fails due to missing user data."));
}

// Yields an empty string both for a missing node and for an absent attribute, so the whois answers
// can be built without checks.
QString attribute(const Server::NodePtr& node, const QString& name)
{
    return node ? node->getAttribute(name).value_or(QString()) : QString();
}

} // namespace

// Returns no answer and relays nothing when any of the user, hero, message or language is missing.
// Otherwise the outcome starts as the plain line with no answer, and each step below can replace
// it with a refusal. Only an outcome that still has a line and no answer is relayed.
std::optional<QString> Server::Broadcast(XMLNode* userNode, XMLNode* heroNode, const std::optional<QString>& message,
                                         const std::optional<QString>& language, const std::optional<QString>& title,
                                         int32_t level, ChatBudget* budget)
{
    if (!userNode || !heroNode || !message || !language)
        return std::nullopt;
    // Being the administrator decides three things: whether the line can be a command, and whether
    // the level filter and the chat budget apply.
    const bool admin = database_->isAdmin(userNode->getAttribute(QStringLiteral("username")));

    Outcome outcome{message, std::nullopt};
    if (admin) {
        if (const std::optional<QString> text = XMLTree::parseEntities(*message)) {
            // Commands act on the text as written; plain chat goes on as received.
            if (text->startsWith(u'/'))
                outcome = runCommand(*text);
        } else {
            // An administrator line whose entities cannot be parsed is refused outright, even when
            // it is not a command.
            outcome = {std::nullopt, QStringLiteral("Server was unable to parse the message.")};
        }
    } else if (Database::isMuted(userNode)) {
        // A muted player's line is refused before the level or budget checks, so it spends none of
        // the budget.
        outcome = {std::nullopt, QStringLiteral("Your messages are blocked until you are unmuted by the admin.")};
    }

    // The line here is either a player's chat or the line a command made for everybody. The
    // administrator passes both checks. For example, with LEVEL at 5, a level 3 hero gets the
    // level refusal and nothing is relayed.
    if (outcome.line) {
        if (!admin && level < LEVEL)
            outcome.answer = QStringLiteral("Your messages are blocked until you have reached level %1.").arg(LEVEL);
        else if (!admin && budget)
            outcome.answer = spend(*budget, *outcome.line);
        // A command that only answers leaves no line, so its answer returns to the administrator
        // alone and nothing reaches the other players.
        if (!outcome.answer)
            relay(*outcome.line, admin, *heroNode, *language, title);
    }
    return outcome.answer;
}

// The refusal when the line does not fit the sender's chat budget; the
// length counted is that of the text as the players read it.
std::optional<QString> Server::spend(ChatBudget& budget, const QString& line)
{
    // The length counts the characters the entities stand for. When parsing fails, the line's own
    // length is used instead.
    const qsizetype length = XMLTree::parseEntities(line).value_or(line).size();
    // The steady clock times the budget, so a change of the wall clock cannot refill or drain it.
    switch (budget.take(length, Clock::steadyTimeMillis())) {
    case ChatBudget::Verdict::TOO_LONG:
        return QStringLiteral("Your messages are blocked until they are at most %1 characters long.")
            .arg(ChatBudget::MAX_LINE);
    case ChatBudget::Verdict::TOO_FAST:
        return QStringLiteral("Your messages are blocked until you send at most %1 lines or %2 characters per second.")
            .arg(ChatBudget::MAX_LINES)
            .arg(ChatBudget::MAX_CHARACTERS);
    case ChatBudget::Verdict::RELAYED: break;
    }
    return std::nullopt;
}

void Server::relay(const QString& line, bool admin, const XMLNode& heroNode, const QString& language,
                   const std::optional<QString>& title)
{
    const QString escaped = XMLTree::addEntities(line);
    const QString source = heroNode.getAttribute(QStringLiteral("name")).value_or(QString());
    // Chat is logged only when the debug level is exactly ERROR. Names and the title are cut to
    // excerpts, and the message is escaped for the log.
    if (Debugger::getDebugLevel() == Debugger::ERROR)
        appendLog(QStringLiteral("Broadcast (") + LogText::excerpt(source)
                      + (title ? u' ' + LogText::excerpt(*title) : QString()) + QStringLiteral("): ")
                      + LogText::escape(escaped),
                  Debugger::ERROR);
    // Every value from a client is escaped, so that none can break the
    // element or add attributes to it.
    Socket::Attributes attributes{
        {QStringLiteral("admin"), admin ? QStringLiteral("true") : QStringLiteral("false")},
        {SOURCE, XMLTree::addEntities(source)},
        {MESSAGE, escaped},
        {QStringLiteral("language"), XMLTree::addEntities(language)},
    };
    if (title)
        attributes.emplace_back(QStringLiteral("title"), XMLTree::addEntities(*title));
    sendBroadcast(attributes);
}

void Server::sendBroadcast(const Socket::Attributes& attributes)
{
    // Both chat and the crier's announcements go out through this one call to every connection.
    socket_->sendMessage(QStringLiteral("broadcast"), attributes);
    // Chat is lossy when the network thread falls behind, so that replies
    // never wait behind much of it: the oldest lines not yet handed on go.
    const uint32_t dropped = socket_->getDroppedBroadcasts();
    // The socket's drop count only grows, so only the difference since the last log is new. For
    // example, a count of 7 after 4 were logged gives "3 (7 in all)". Unsigned subtraction keeps
    // that difference right even if the counter wraps.
    if (dropped == droppedBroadcastsLogged_)
        return;
    appendLog(QStringLiteral("Broadcasts dropped by the server: ") + QString::number(dropped - droppedBroadcastsLogged_)
                  + QStringLiteral(" (") + QString::number(dropped) + QStringLiteral(" in all)"),
              Debugger::ERROR);
    droppedBroadcastsLogged_ = dropped;
}

// Words are split on single blanks, so a double blank makes an empty middle word. "/kick  Bob"
// therefore has three words and yields none. "/kick Bob  " yields "Bob", and "/kick" alone yields
// none.
std::optional<QString> Server::filterNameFromMessage(const QString& text)
{
    QStringList words = text.split(u' ');
    while (!words.isEmpty() && words.last().isEmpty())
        words.removeLast();
    if (words.size() != 2)
        return std::nullopt;
    return words[1];
}

// The table is tried in order and the first match wins. "/mutes" never collides with "/mute ",
// since it lacks the blank. A blank-free command followed by text, such as "/shutdown now",
// matches nothing. Every command receives the filtered argument, and those without one ignore it.
Server::Outcome Server::runCommand(const QString& text)
{
    // Commands ending in a blank take an argument and match the start of
    // the text; the others match the whole text.
    static const std::pair<QString, Command> commands[] = {
        {QStringLiteral("/shutdown"), &Server::shutdownCommand}, {QStringLiteral("/filter "), &Server::filterCommand},
        {QStringLiteral("/whois "), &Server::whoisCommand},      {QStringLiteral("/reset "), &Server::resetCommand},
        {QStringLiteral("/kill "), &Server::killCommand},        {QStringLiteral("/kick "), &Server::kickCommand},
        {QStringLiteral("/ban "), &Server::banCommand},          {QStringLiteral("/decay "), &Server::decayCommand},
        {QStringLiteral("/mute "), &Server::muteCommand},        {QStringLiteral("/unmute "), &Server::unmuteCommand},
        {QStringLiteral("/mutes"), &Server::mutesCommand},       {QStringLiteral("/sucker"), &Server::suckerCommand},
        {QStringLiteral("/killem"), &Server::killemCommand},
    };
    for (const auto& [name, command] : commands) {
        const bool matches = name.endsWith(u' ') ? text.startsWith(name) : text == name;
        if (matches)
            return (this->*command)(text, filterNameFromMessage(text));
    }
    // Unknown commands are answered with the text escaped, because it came from the client.
    return {std::nullopt, XMLTree::addEntities(text + QStringLiteral(" is not recognized by the server."))};
}

// An administrator account is turned away exactly like a missing one, so every command using this
// answers "missing user data" for both.
Server::NodePtr Server::target(NodePtr record) const
{
    if (!record || database_->isAdmin(record->getAttribute(QStringLiteral("username"))))
        return nullptr;
    return record;
}

Server::Outcome Server::shutdownCommand(const QString&, const std::optional<QString>&)
{
    // Once a countdown has started, the timer stays set, so any later /shutdown is refused.
    if (shutdownTimer_)
        return {std::nullopt, QStringLiteral("Server is already shutting down.")};
    shutdownTimer_ = std::make_unique<Timer>(*dispatcher_, this, shutdownDelay_);
    shutdownTimer_->start(1);
    // The start time in wall-clock milliseconds lets any thread, such as the status canvas, see
    // that a shutdown runs and when it began.
    shutdownTime_.store(Clock::currentTimeMillis(), std::memory_order_relaxed);
    return {QStringLiteral("Server is shutting down in 60 seconds."), std::nullopt};
}

Server::Outcome Server::filterCommand(const QString&, const std::optional<QString>& arg)
{
    if (!arg)
        return {std::nullopt, XMLTree::addEntities(QStringLiteral("/filter fails due to a missing level."))};
    const std::optional<int32_t> level = libs::kelvo::util::Decimal::parseInt(*arg);
    // Only levels 1 to 20 are accepted. For example, "/filter 5" blocks chat from heroes below
    // level 5 until the next /filter.
    if (!level || *level < 1 || *level > 20)
        return {std::nullopt, XMLTree::addEntities(QStringLiteral("/filter fails due to an invalid level."))};
    LEVEL = *level;
    return {QStringLiteral("Chat filter has been set to level ") + *arg + u'.', std::nullopt};
}

std::optional<Server::Outcome> Server::ambiguous(const QString& text, const std::optional<QString>& arg) const
{
    // The command is refused only when the argument has the account-id form and a hero also bears
    // that name. Otherwise the form alone decides how the commands that use this look the account
    // up.
    if (!Database::isAccountIDForm(arg) || !database_->findHeroNodeByHeroname(arg))
        return std::nullopt;
    return Outcome{std::nullopt, XMLTree::addEntities(text + QStringLiteral(" fails due to ambiguous target."))};
}

Server::Outcome Server::whoisCommand(const QString& text, const std::optional<QString>& arg)
{
    if (std::optional<Outcome> refused = ambiguous(text, arg))
        return *refused;
    QString answer;
    // An id gives the username and the hero's name. A hero name gives the username and the account
    // id. No target check is made here, so the administrator's account can be looked up too.
    if (Database::isAccountIDForm(arg)) {
        const NodePtr record = database_->findUserNodeByUserID(arg);
        const std::optional<QString> heroName = database_->findHeronameByUserID(arg);
        if (!record || !heroName)
            return {std::nullopt, missingUserData(text)};
        answer = *arg + QStringLiteral(" = ") + attribute(record, QStringLiteral("username")) + QStringLiteral(" [")
            + *heroName + u']';
    } else {
        const NodePtr record = database_->findUserNodeByHeroname(arg);
        if (!record)
            return {std::nullopt, missingUserData(text)};
        answer = *arg + QStringLiteral(" = ") + attribute(record, QStringLiteral("username")) + QStringLiteral(" [")
            + attribute(record, QStringLiteral("userid")) + u']';
    }
    // Hero names come from clients.
    return {std::nullopt, XMLTree::addEntities(answer)};
}

Server::Outcome Server::resetCommand(const QString& text, const std::optional<QString>& arg)
{
    // The account is found by username, not by hero name. Its new password is
    // SecureHash::createHash of that same name, set through UserChangePass. A failure sentence
    // from the store becomes the answer.
    const NodePtr record = database_->findUserNodeByUsername(arg);
    if (!record)
        return {std::nullopt, missingUserData(text)};
    if (std::optional<QString> failure = UserChangePass(record.get(), SecureHash::createHash(arg)))
        return {std::nullopt, std::move(failure)};
    return {std::nullopt, XMLTree::addEntities(text + QStringLiteral(" completed succesfully."))};
}

Server::Outcome Server::killCommand(const QString& text, const std::optional<QString>& arg)
{
    const NodePtr record = target(database_->findUserNodeByHeroname(arg));
    if (!record)
        return {std::nullopt, missingUserData(text)};
    // A connected player's client takes the hero's death on itself.
    const std::optional<QString> username = record->getAttribute(QStringLiteral("username"));
    // When the player is connected, nothing is stored here. The announcement alone tells the
    // client of the death.
    if (!getSession(username)) {
        // Nothing is announced that did not happen.
        if (std::optional<QString> failure = database_->HeroDelete(username, false))
            return {std::nullopt, std::move(failure)};
    }
    return {*arg + QStringLiteral(" is struck by a bolt of lightning."), std::nullopt};
}

Server::Outcome Server::kickCommand(const QString& text, const std::optional<QString>& arg)
{
    const NodePtr record = target(database_->findUserNodeByHeroname(arg));
    if (!record)
        return {std::nullopt, missingUserData(text)};
    // Every connection of the account goes: during a re-login the first one
    // found is the older, already closing, and the player's live one is
    // another.
    const std::optional<QString> username = record->getAttribute(QStringLiteral("username"));
    bool found = false;
    // Sessions without a username never match, since the username must be present.
    for (const std::unique_ptr<Session>& session : sessions_) {
        if (username && session->getUsername() == username) {
            session->disconnect();
            found = true;
        }
    }
    if (!found)
        return {std::nullopt, XMLTree::addEntities(text + QStringLiteral(" fails due to a missing session."))};
    return {*arg + QStringLiteral(" is hit by a boot of kicking."), std::nullopt};
}

Server::Outcome Server::banCommand(const QString& text, const std::optional<QString>& arg)
{
    if (std::optional<Outcome> refused = ambiguous(text, arg))
        return *refused;
    const bool byID = Database::isAccountIDForm(arg);
    // A ban by id announces an unknown player, so that the account id is not tied to a hero in
    // public.
    const NodePtr record = target(byID ? database_->findUserNodeByUserID(arg) : database_->findUserNodeByHeroname(arg));
    if (!record)
        return {std::nullopt, missingUserData(text)};
    // Deleted first: a deletion that fails leaves the player as it was, and
    // is answered with the store's sentence instead of announced.
    if (std::optional<QString> failure = UserDelete(record.get(), false))
        return {std::nullopt, std::move(failure)};
    // Every connection of the account goes, not only the first.
    const std::optional<QString> username = record->getAttribute(QStringLiteral("username"));
    for (const std::unique_ptr<Session>& session : sessions_)
        if (session->getUsername() == username)
            session->disconnect();
    // The announcement is made only after the deletion succeeded and every session of the account
    // was disconnected.
    if (byID)
        return {QStringLiteral("An unknown tarvik is hit by a club of banning."), std::nullopt};
    return {*arg + QStringLiteral(" is hit by a club of banning."), std::nullopt};
}

Server::Outcome Server::decayCommand(const QString& text, const std::optional<QString>& arg)
{
    // A missing or unparsable number of days is refused. Any parsed number goes to the store's
    // decay, and the store's result sentence is added to the answer.
    const std::optional<int32_t> days = arg ? libs::kelvo::util::Decimal::parseInt(*arg) : std::nullopt;
    if (!days)
        return {std::nullopt, XMLTree::addEntities(text + QStringLiteral(" fails due to invalid parameter."))};
    return {std::nullopt, XMLTree::addEntities(text + u' ' + database_->UserDecay(*days))};
}

Server::Outcome Server::muteCommand(const QString& text, const std::optional<QString>& arg)
{
    return changeMute(text, arg, true);
}

Server::Outcome Server::unmuteCommand(const QString& text, const std::optional<QString>& arg)
{
    return changeMute(text, arg, false);
}

// Shared by /mute and /unmute. The account is found by hero name, changed by username, and
// answered with the store's sentence when that change fails.
Server::Outcome Server::changeMute(const QString& text, const std::optional<QString>& arg, bool muted)
{
    const NodePtr record = target(database_->findUserNodeByHeroname(arg));
    if (!record)
        return {std::nullopt, missingUserData(text)};
    const std::optional<QString> username = record->getAttribute(QStringLiteral("username"));
    if (std::optional<QString> failure = muted ? database_->UserMute(username) : database_->UserUnmute(username))
        return {std::nullopt, std::move(failure)};
    return {*arg + (muted ? QStringLiteral(" is hit by a kiss of muting.") : QStringLiteral(" is no longer muted.")),
            std::nullopt};
}

Server::Outcome Server::mutesCommand(const QString&, const std::optional<QString>&)
{
    const QStringList names = database_->getMuteList();
    // With no one muted, the answer is "/mutes:" with no trailing blank. Otherwise the names are
    // joined with commas and escaped.
    if (names.isEmpty())
        return {std::nullopt, QStringLiteral("/mutes:")};
    return {std::nullopt, XMLTree::addEntities(QStringLiteral("/mutes: ") + names.join(QStringLiteral(", ")))};
}

Server::Outcome Server::suckerCommand(const QString&, const std::optional<QString>&)
{
    // Each call flips the setting. Only the administrator is told; nothing is relayed to the
    // players.
    suckerEnabled_ = !suckerEnabled_;
    return {std::nullopt,
            suckerEnabled_ ? QStringLiteral("SUCKER tax is now enabled.")
                           : QStringLiteral("SUCKER tax is now disabled.")};
}

Server::Outcome Server::killemCommand(const QString&, const std::optional<QString>&)
{
    killemEnabled_ = !killemEnabled_;
    return {std::nullopt,
            killemEnabled_ ? QStringLiteral("Kill 'em all is now enabled.")
                           : QStringLiteral("Kill 'em all is now disabled.")};
}

// Compares the monarch named before a store change with the one now. When there was a former king,
// only he is considered: the heir is a different king, or the queen when no king is left. For
// example, former king A with king B now gives "King A is dead. Long live King B!". When no heir
// is found, nothing is announced.
void Server::BroadcastHeir(const std::optional<QString>& formerKing, const std::optional<QString>& formerQueen)
{
    const std::optional<QString> king = database_->getKing();
    const std::optional<QString> queen = database_->getQueen();
    QString dead;
    std::optional<QString> heir;
    if (formerKing) {
        dead = QStringLiteral("King ") + *formerKing;
        if (king && *king != *formerKing)
            heir = QStringLiteral("King ") + *king;
        else if (!king && queen)
            heir = QStringLiteral("Queen ") + *queen;
    } else if (formerQueen) {
        dead = QStringLiteral("Queen ") + *formerQueen;
        if (king)
            heir = QStringLiteral("King ") + *king;
        else if (queen && *queen != *formerQueen)
            heir = QStringLiteral("Queen ") + *queen;
    }
    if (!heir)
        return;
    const QString announcement = dead + QStringLiteral(" is dead. Long live ") + *heir + u'!';
    // Marked as the crier, with a fixed sender name. Only the announcement, which holds hero
    // names, is escaped.
    sendBroadcast({{QStringLiteral("crier"), QStringLiteral("true")},
                   {SOURCE, QStringLiteral("Town crier")},
                   {MESSAGE, XMLTree::addEntities(announcement)}});
}
} // namespace tarvik::server
