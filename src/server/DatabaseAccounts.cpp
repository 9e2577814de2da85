// Accounts: creation, login, passwords and muting, and their removal, one
// at a time or for idleness.
#include "server/Database.h"

#include "detail/DatabaseNodes.h"

#include "kelvo/util/Clock.h"
#include "kelvo/util/Debugger.h"
#include "kelvo/util/FileManager.h"
#include "kelvo/util/LogText.h"
#include "kelvo/util/SecureHash.h"
#include "kelvo/xml/XMLNode.h"

#include <QRandomGenerator>

#include <string_view>

namespace tarvik::server {

using namespace detail;
using libs::kelvo::util::Clock;
using libs::kelvo::util::Debugger;
using libs::kelvo::util::FileManager;
using libs::kelvo::util::LogText;
using libs::kelvo::util::SecureHash;

namespace {

// Attribute name under which UserVerify stores the login time and UserDecay reads it back; a
// record without it is never decayed.
const QString LASTLOGIN = QStringLiteral("lastlogin");

// Sent by UserCreate and UserVerify when isAllowedVersion rejects the client's version, naming
// Database::VERSION as the minimum.
const QString VERSION_ERROR = QStringLiteral("Your client software needs to be updated.\nThis server requires ")
    + Database::VERSION + QStringLiteral(" or newer.");

// UNKNOWN_USER and NOT_A_DIGEST are shared constants because isGuessingFailure compares error
// descriptions with them (and WRONG_PASSWORD) by exact text, so a change of wording here changes
// both sides together.
const QString UNKNOWN_USER = QStringLiteral("User verification failed due to an invalid user id.");
const QString NOT_A_DIGEST = QStringLiteral("User verification failed due to an invalid password.");

// Milliseconds in one day (24 × 60 × 60 × 1000), used by UserDecay to turn a count of days into a
// cutoff.
constexpr qint64 DAY_MILLIS = 86400000;

// Text order by 16-bit character codes, a proper prefix first.
bool precedes(const QString& a, const QString& b)
{
    const std::u16string_view left(reinterpret_cast<const char16_t*>(a.utf16()), size_t(a.size()));
    const std::u16string_view right(reinterpret_cast<const char16_t*>(b.utf16()), size_t(b.size()));
    // Not a numeric version order: "1.10" precedes "1.9", because at the third character '1'
    // (0x31) is below '9' (0x39).
    return left < right;
}

} // namespace

// ---------------------------------------------------------------------------
// Accounts

bool Database::isAllowedUsername(const std::optional<QString>& text)
{
    // A missing or empty name is refused here, since the character loop below would accept the
    // empty string.
    if (!text || text->isEmpty())
        return false;
    // Only ASCII letters and whatever isDigit accepts pass; "bob_1" fails on its underscore, as
    // does any space or non-ASCII letter.
    for (const QChar c : *text) {
        if (!((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || isDigit(c)))
            return false;
    }
    return true;
}

// Only the length of 19 and a leading digit are checked here; getUserDirectory checks every
// position.
bool Database::isAccountIDForm(const std::optional<QString>& text)
{
    return text && text->size() == 19 && isDigit(text->front());
}

bool Database::isAllowedVersion(const std::optional<QString>& version)
{
    // A present version passes unless precedes orders it before VERSION, so a version equal to
    // VERSION or sorting after it passes; a missing version fails.
    return version && !precedes(*version, VERSION);
}

Database::NodePtr Database::UserCreate(const std::optional<QString>& username, const std::optional<QString>& password,
                                       const std::optional<QString>& version)
{
    // The checks run in this order, so an outdated client gets the version error even with a bad
    // name, and the lookup for an existing name runs only on a well-formed name and digest.
    if (!isAllowedVersion(version))
        return getErrorNode(VERSION_ERROR);
    if (!isAllowedUsername(username))
        return getErrorNode(QStringLiteral("User creation failed due to an invalid username."));
    // The password arrives already hashed; only its form as a secure hash is checked, and it is
    // stored as given.
    if (!SecureHash::isSecureHash(password))
        return getErrorNode(QStringLiteral("User creation failed due to an invalid password."));
    if (usersByName_.first(username))
        return getErrorNode(QStringLiteral("User creation failed due to an existing user."));

    // The predicate marks an id as taken when it gives no valid directory or that directory
    // already exists, so a new account never moves into an existing directory.
    const std::optional<QString> userID = createFreeID([](const QString& id) {
        const std::optional<QString> directory = getUserDirectory(id);
        return !directory || FileManager::fileExists(*directory);
    });
    // The record is built first but only linked into the tree and the two indexes once the
    // directory and the record file have been written.
    auto record = std::make_shared<XMLNode>(QStringLiteral("user"));
    record->addAttribute(USERID, userID);
    record->addAttribute(USERNAME, username);
    record->addAttribute(PASSWORD, password);
    // Short-circuit order: without an id no directory is attempted, and a directory failure skips
    // saveUser.
    if (!userID || !createUserDirectory(userID) || !saveUser(record.get()))
        return getErrorNode(QStringLiteral("User creation failed due to invalid user data."));

    userList_.getRoot()->addChild(record);
    usersByName_.add(record.get());
    usersByID_.add(record.get());
    return record;
}

Database::NodePtr Database::UserVerify(const std::optional<QString>& username, const std::optional<QString>& password,
                                       const std::optional<QString>& sessionID, const std::optional<QString>& version)
{
    if (!isAllowedVersion(version))
        return getErrorNode(VERSION_ERROR);
    // An unknown name is answered before the password form is checked; both answers are texts that
    // isGuessingFailure counts.
    XMLNode* const record = usersByName_.first(username);
    if (!record)
        return getErrorNode(UNKNOWN_USER);
    if (!SecureHash::isSecureHash(password))
        return getErrorNode(NOT_A_DIGEST);

    const std::optional<QString> stored = record->getAttribute(PASSWORD);
    // The client must send a hash of the stored digest combined with the session id, so the stored
    // digest itself is never what is compared.
    const std::optional<QString> expected = stored && sessionID ? SecureHash::createHash(stored, sessionID)
                                                                : std::nullopt;
    // Reached when the record has no stored digest or the caller gave no session id.
    if (!expected)
        return getErrorNode(QStringLiteral("User verification failed due to an invalid session id."));
    if (*expected != *password)
        return getErrorNode(WRONG_PASSWORD);

    // The login time is written as the clock's reading in milliseconds; UserDecay later compares
    // this value with its cutoff.
    const QString now = QString::number(Clock::currentTimeMillis());
    if (!changeUser(record, [&](XMLNode& user) { user.setOrAddAttribute(LASTLOGIN, now); }))
        return getErrorNode(QStringLiteral("User verification failed due to invalid user data."));
    // shared_from_this hands out a shared pointer to the record held in the user list itself.
    return record->shared_from_this();
}

bool Database::isGuessingFailure(const NodePtr& error)
{
    // Only nodes named "error" whose desc attribute matches one of the three exact texts count as
    // failures a guessing client could provoke; a null node or any other error does not.
    if (!error || !error->equals(QStringLiteral("error")))
        return false;
    const std::optional<QString> sentence = error->getAttribute(QStringLiteral("desc"));
    return sentence == UNKNOWN_USER || sentence == NOT_A_DIGEST || sentence == WRONG_PASSWORD;
}

std::optional<QString> Database::UserChangePass(XMLNode* record, const std::optional<QString>& password)
{
    // The record is replaced by what listedUser returns, and a null result is refused as an
    // invalid user id; UserResetPass, saveDocument, deleteDocument and removeUser open with the
    // same guard.
    record = listedUser(record);
    if (!record)
        return QStringLiteral("Password change failed due to an invalid user id.");
    if (!SecureHash::isSecureHash(password))
        return QStringLiteral("Password change failed due to an invalid password.");
    if (!changeUser(record, [&](XMLNode& user) { user.setAttribute(PASSWORD, password); }))
        return QStringLiteral("Password change failed due to invalid user data.");
    return std::nullopt;
}

std::optional<QString> Database::UserResetPass(XMLNode* record)
{
    record = listedUser(record);
    if (!record)
        return QStringLiteral("Password reset failed due to an invalid user id.");
    // Eight characters; each first draws its class (digit, upper or lower case letter) with equal
    // chance, then a character inside that class.
    QRandomGenerator& random = *QRandomGenerator::global();
    QString text;
    for (int i = 0; i < 8; ++i) {
        // generateDouble lies in [0,1), so 3 × it truncates to 0, 1 or 2; e.g. 0.5 gives case 1,
        // then 26 × 0.2 = 5.2 gives 'A' + 5 = 'F'.
        switch (int(3 * random.generateDouble())) {
        case 0: text += QChar(u'0' + int(10 * random.generateDouble())); break;
        case 1: text += QChar(u'A' + int(26 * random.generateDouble())); break;
        default: text += QChar(u'a' + int(26 * random.generateDouble())); break;
        }
    }
    // The account's stored digest is replaced by the hash of the generated text.
    if (!changeUser(record, [&](XMLNode& user) { user.setAttribute(PASSWORD, SecureHash::createHash(text)); }))
        return QStringLiteral("Password reset failed due to invalid user data.");
    return std::nullopt;
}

std::optional<QString> Database::UserMute(const std::optional<QString>& username)
{
    // The operation text opens any error message, e.g. "User muting failed due to an invalid user
    // id.".
    return setMuted(username, true, QStringLiteral("User muting"));
}

std::optional<QString> Database::UserUnmute(const std::optional<QString>& username)
{
    return setMuted(username, false, QStringLiteral("User unmuting"));
}

std::optional<QString> Database::setMuted(const std::optional<QString>& username, bool muted, const QString& operation)
{
    XMLNode* const record = usersByName_.first(username);
    if (!record)
        return operation + QStringLiteral(" failed due to an invalid user id.");
    // Muting adds or overwrites muted="true"; unmuting removes the attribute rather than setting
    // it false, so an unmuted record carries no flag.
    const bool saved = changeUser(record, [muted](XMLNode& user) {
        if (muted)
            user.setOrAddAttribute(QStringLiteral("muted"), QStringLiteral("true"));
        else
            user.removeAttribute(QStringLiteral("muted"));
    });
    if (!saved)
        return operation + QStringLiteral(" failed due to invalid user data.");
    return std::nullopt;
}

bool Database::isMuted(const XMLNode* record)
{
    // A null record counts as not muted.
    return record && record->getBooleanAttribute(QStringLiteral("muted"));
}

QStringList Database::getMuteList() const
{
    QStringList names;
    // For each muted record the NAME of the hero found by its username is listed; a muted account
    // without a hero, or whose hero has no name, adds nothing.
    forEachChild(*userList_.getRoot(), [&](const XMLNode* record) {
        if (!isMuted(record))
            return;
        const XMLNode* const hero = heroesByUsername_.first(record->getAttribute(USERNAME));
        if (hero) {
            if (std::optional<QString> name = hero->getAttribute(NAME))
                names.append(*name);
        }
    });
    return names;
}

bool Database::isAdmin(const std::optional<QString>& username) const
{
    // The administrator is recognised by username alone; removeUser and UserDecay use the same
    // comparison to spare that account.
    return username && *username == ADMIN_NAME;
}

// ---------------------------------------------------------------------------
// Account removal

std::optional<QString> Database::UserDelete(XMLNode* record, bool cheater)
{
    bool scoresChanged = false;
    std::optional<QString> failure = removeUser(record, cheater, scoresChanged);
    // Written now, or a restart brings the removed account's entries back;
    // like the rest of the tidying up, a failure is not the deletion's (the
    // table is written again with the next write of the store).
    if (scoresChanged)
        writeScores();
    return failure;
}

// scoresChanged is taken by reference and only ever set to true here, so UserDecay can remove many
// accounts and write the scores once.
std::optional<QString> Database::removeUser(XMLNode* record, bool cheater, bool& scoresChanged)
{
    record = listedUser(record);
    if (!record)
        return QStringLiteral("User deletion failed due to an invalid user id.");
    const std::optional<QString> username = record->getAttribute(USERNAME);
    if (!username || *username == ADMIN_NAME)
        return QStringLiteral("User deletion failed due to an invalid user name.");
    // The cheater note is logged only when the debug level is exactly ERROR.
    if (cheater && Debugger::getDebugLevel() == Debugger::ERROR)
        appendLog(QStringLiteral("UserDelete (cheater): ") + LogText::excerpt(*username), Debugger::ERROR);
    const std::optional<QString> userID = record->getAttribute(USERID);
    // Deleting the record file decides the outcome: if it fails nothing else is touched; once it
    // succeeds the later steps' results are ignored and success is reported.
    if (!deleteData(userID, USER_DATA))
        return QStringLiteral("User deletion failed due to missing user data.");

    // The account is gone with its record file: what follows is tidying up.
    TempDataDelete(record);
    ConfDataDelete(record);
    HeroDelete(username, cheater);
    deleteUserDirectory(userID);
    usersByName_.remove(record);
    usersByID_.remove(record);
    // The returned pointer keeps the node alive for the comparisons and the callback below after
    // it has left the tree.
    const NodePtr removed = userList_.getRoot()->removeChild(record);
    // Written so that removeHighscores always runs and a true from an earlier removal in the same
    // pass is kept.
    scoresChanged = removeHighscores(userID) || scoresChanged;
    // When the removed account held the king or queen slot, initKingOrQueen is run to set those
    // slots again.
    if (removed == kingNode_ || removed == queenNode_)
        initKingOrQueen();
    // The optional callback hears of each successful removal, with the node already detached.
    if (userRemoved_)
        userRemoved_(removed);
    return std::nullopt;
}

QString Database::UserDecay(int32_t days)
{
    // Any period under 30 days removes nothing and writes nothing.
    if (days < 30)
        return QStringLiteral("removed 0 accounts.");
    // Unsigned, so that no clock and no stored number can overflow: the
    // results are those of 64-bit wrapping arithmetic.
    const auto wrap = [](uint64_t value) { return static_cast<int64_t>(value); };
    // cutoff = now − days × DAY_MILLIS; e.g. 30 days gives now − 2,592,000,000 ms.
    const int64_t cutoff = wrap(uint64_t(Clock::currentTimeMillis()) - uint64_t(int64_t(days)) * uint64_t(DAY_MILLIS));

    std::vector<NodePtr> idle;
    forEachChild(*userList_.getRoot(), [&](XMLNode* record) {
        const std::optional<QString> lastLogin = record->getAttribute(LASTLOGIN);
        // Records without a login time and the administrator account are skipped.
        if (!lastLogin || record->getAttribute(USERNAME) == ADMIN_NAME)
            return;
        // A value shorter than 13 characters is scaled by 1000, e.g. 1400000000 becomes
        // 1400000000000.
        int64_t time = record->getLongAttribute(LASTLOGIN);
        if (lastLogin->size() < 13) // older records count seconds
            time = wrap(uint64_t(time) * 1000u);
        // A login strictly before the cutoff counts as idle; nodes are collected rather than
        // removed in the walk, so the tree is not changed while forEachChild runs and each node
        // stays alive until its removal.
        if (time < cutoff)
            idle.push_back(record->shared_from_this());
    });

    int count = 0;
    bool scoresChanged = false;
    // Removals run in reverse order of discovery; each failure is logged and not counted, so the
    // reply reports only successes.
    for (auto record = idle.rbegin(); record != idle.rend(); ++record) {
        if (const std::optional<QString> failure = removeUser(record->get(), false, scoresChanged))
            appendLog(failure, Debugger::ERROR);
        else
            ++count;
    }
    // One write of the scores covers every removal in this pass.
    if (scoresChanged)
        writeScores();
    return QStringLiteral("removed %1 accounts.").arg(count);
}

} // namespace tarvik::server
