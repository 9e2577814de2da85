// The store: opening, accounts, lookups, the monarch, heroes, per-account
// documents, maps and account removal.
#include "server/Database.h"

#include "server/LogText.h"
#include "detail/DatabaseNodes.h"

#include "kelvo/util/Clock.h"
#include "kelvo/util/Debugger.h"
#include "kelvo/util/FileManager.h"
#include "kelvo/util/Identifier.h"
#include "kelvo/util/Random.h"
#include "kelvo/util/SecureHash.h"
#include "kelvo/xml/XMLNode.h"

#include <QRandomGenerator>

#include <algorithm>
#include <string_view>

namespace tarvik::server {

using libs::kelvo::util::Clock;
using libs::kelvo::util::Debugger;
using libs::kelvo::util::EventDispatcher;
using libs::kelvo::util::FileManager;
using libs::kelvo::util::Identifier;
using libs::kelvo::util::Random;
using libs::kelvo::util::SecureHash;
using libs::kelvo::xml::XMLNode;
using libs::kelvo::xml::XMLTree;
using namespace detail;

namespace {

const QString KING = QStringLiteral("king");
const QString QUEEN = QStringLiteral("queen");
const QString LASTLOGIN = QStringLiteral("lastlogin");
const QString MAPS = QStringLiteral("maps/");
const QString MAP_SUFFIX = QStringLiteral(".rtm");

const QString VERSION_ERROR = QStringLiteral("Your client software needs to be updated.\nThis server requires ")
    + Database::VERSION + QStringLiteral(" or newer.");

const QString UNKNOWN_USER = QStringLiteral("User verification failed due to an invalid user id.");
const QString NOT_A_DIGEST = QStringLiteral("User verification failed due to an invalid password.");

// How many fresh identifiers account and map creation try before they give
// up on finding one whose files are free (only a clock set back makes them
// taken).
constexpr int ID_ATTEMPTS = 1000;

constexpr qint64 DAY_MILLIS = 86400000;

// Text order by 16-bit character codes, a proper prefix first.
bool precedes(const QString& a, const QString& b)
{
    const std::u16string_view left(reinterpret_cast<const char16_t*>(a.utf16()), size_t(a.size()));
    const std::u16string_view right(reinterpret_cast<const char16_t*>(b.utf16()), size_t(b.size()));
    return left < right;
}

std::shared_ptr<XMLNode> shared(XMLNode* node)
{
    return node ? node->shared_from_this() : nullptr;
}

std::shared_ptr<XMLNode> newList(const QString& name)
{
    auto list = std::make_shared<XMLNode>(QStringLiteral("list"));
    list->addAttribute(NAME, name);
    return list;
}



} // namespace

Database::Database(EventDispatcher* dispatcher, const QStringList& words)
    : dispatcher_(dispatcher)
    , ADMIN_NAME(QStringLiteral("admin"))
    , ADMIN_PASS(QStringLiteral("wind5608"))
    , userList_()
    , heroList_()
{
    userList_.setRoot(newList(QStringLiteral("User list")));
    heroList_.setRoot(newList(QStringLiteral("Hero list")));

    for (qsizetype i = 0; i + 1 < words.size(); ++i) {
        if (words[i] == u"-admin")
            ADMIN_NAME = words[i + 1];
    }

    for (const QString& directory : {QStringLiteral("logs"), QStringLiteral("maps")}) {
        if (!FileManager::fileExists(directory))
            FileManager::createDirectory(directory);
    }

    if (!openLog(openingFailure_))
        return;

    // Each write interrupted by a crash leaves its temporary file behind.
    removeTemporaries(QStringLiteral("."));
    removeTemporaries(QStringLiteral("maps"));
    userList_ = createUserList();
    if (temporariesRemoved_ > 0)
        appendLog(QStringLiteral("Removed %1 leftover temporary files").arg(temporariesRemoved_), Debugger::ERROR);
    XMLNode* const users = userList_.getRoot().get();
    // The administrator goes first, the records after it keeping their
    // order, followed by those before it.
    XMLNode* admin = nullptr;
    forEachChild(*users, [&](XMLNode* record) {
        if (!admin && record->getAttribute(USERNAME) == ADMIN_NAME)
            admin = record;
    });
    if (admin)
        users->setChild(admin->shared_from_this());
    usersByName_.reset(users);
    usersByID_.reset(users);

    heroList_ = createHeroList();
    heroesByName_.reset(heroList_.getRoot().get());
    heroesByUsername_.reset(heroList_.getRoot().get());

    mapList_ = createMapList();
    mapNames_ = QSet<QString>(mapList_.cbegin(), mapList_.cend());
    scores_ = createScoreList();

    if (!usersByName_.first(ADMIN_NAME)) {
        const NodePtr admin = UserCreate(ADMIN_NAME, SecureHash::createHash(ADMIN_PASS), VERSION);
        if (admin->equals(QStringLiteral("error"))) {
            openingFailure_ = admin->getAttribute(QStringLiteral("desc")).value_or(QString());
            return;
        }
    }

    // The initial password is known to everybody who has read the manual.
    const XMLNode* const adminRecord = usersByName_.first(ADMIN_NAME);
    const std::optional<QString> adminDigest = adminRecord ? adminRecord->getAttribute(PASSWORD) : std::nullopt;
    const std::optional<QString> initialDigest = SecureHash::createHash(ADMIN_PASS);
    if (adminDigest && initialDigest && adminDigest->compare(*initialDigest, Qt::CaseInsensitive) == 0) {
        openingWarning_ = QStringLiteral("Warning: the administrator account ") + ADMIN_NAME
            + QStringLiteral(" still has its initial password; log in as ") + ADMIN_NAME
            + QStringLiteral(" with a client and change it.");
        appendLog(openingWarning_, Debugger::ERROR);
    }

    if (isLogged(Debugger::DEBUG)) {
        appendLog(QStringLiteral("Database opened"), Debugger::DEBUG);
        appendLog(maskedText(*userList_.getRoot()), Debugger::DEBUG);
        appendLog(heroList_.toString(), Debugger::DEBUG);
    }

    initKingOrQueen();
}

Database::~Database()
{
    if (log_) {
        flushLog();
        std::fclose(log_);
    }
}

// ---------------------------------------------------------------------------
// Accounts

bool Database::isAllowedUsername(const std::optional<QString>& text)
{
    if (!text || text->isEmpty())
        return false;
    for (const QChar c : *text) {
        if (!((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || isDigit(c)))
            return false;
    }
    return true;
}

bool Database::isAccountIDForm(const std::optional<QString>& text)
{
    return text && text->size() == 19 && isDigit(text->front());
}

bool Database::isAllowedVersion(const std::optional<QString>& version)
{
    return version && !precedes(*version, VERSION);
}

Database::NodePtr Database::getErrorNode(const QString& sentence)
{
    auto error = std::make_shared<XMLNode>(QStringLiteral("error"));
    error->addAttribute(QStringLiteral("desc"), sentence);
    return error;
}

bool Database::saveUser(XMLNode* record)
{
    return saveData(record->getAttribute(USERID), USER_DATA, record);
}

std::optional<QString> Database::createFreeID(const std::function<bool(const QString&)>& taken)
{
    // Never waits for the next second: the dispatcher thread runs this.
    for (int attempt = 0; attempt < ID_ATTEMPTS; ++attempt) {
        std::optional<QString> id = Identifier::tryCreateUniqueID();
        if (!id || !taken(*id))
            return id;
    }
    return std::nullopt;
}

XMLNode* Database::listedUser(XMLNode* record) const
{
    return usersByID_.contains(record) ? record : nullptr;
}

XMLNode* Database::listedHero(XMLNode* entry) const
{
    return heroesByUsername_.contains(entry) ? entry : nullptr;
}

Database::NodePtr Database::UserCreate(const std::optional<QString>& username,
                                       const std::optional<QString>& password,
                                       const std::optional<QString>& version)
{
    if (!isAllowedVersion(version))
        return getErrorNode(VERSION_ERROR);
    if (!isAllowedUsername(username))
        return getErrorNode(QStringLiteral("User creation failed due to an invalid username."));
    if (!SecureHash::isSecureHash(password))
        return getErrorNode(QStringLiteral("User creation failed due to an invalid password."));
    if (usersByName_.first(username))
        return getErrorNode(QStringLiteral("User creation failed due to an existing user."));

    const std::optional<QString> userID = createFreeID([](const QString& id) {
        const std::optional<QString> directory = getUserDirectory(id);
        return !directory || FileManager::fileExists(*directory);
    });
    auto record = std::make_shared<XMLNode>(QStringLiteral("user"));
    record->addAttribute(USERID, userID);
    record->addAttribute(USERNAME, username);
    record->addAttribute(PASSWORD, password);
    if (!userID || !createUserDirectory(userID) || !saveUser(record.get()))
        return getErrorNode(QStringLiteral("User creation failed due to invalid user data."));

    userList_.getRoot()->addChild(record);
    usersByName_.add(record.get());
    usersByID_.add(record.get());
    return record;
}

Database::NodePtr Database::UserVerify(const std::optional<QString>& username,
                                       const std::optional<QString>& password,
                                       const std::optional<QString>& sessionID,
                                       const std::optional<QString>& version)
{
    if (!isAllowedVersion(version))
        return getErrorNode(VERSION_ERROR);
    XMLNode* const record = usersByName_.first(username);
    if (!record)
        return getErrorNode(UNKNOWN_USER);
    if (!SecureHash::isSecureHash(password))
        return getErrorNode(NOT_A_DIGEST);

    const std::optional<QString> stored = record->getAttribute(PASSWORD);
    const std::optional<QString> expected =
        stored && sessionID ? SecureHash::createHash(stored, sessionID) : std::nullopt;
    if (!expected)
        return getErrorNode(QStringLiteral("User verification failed due to an invalid session id."));
    if (*expected != *password)
        return getErrorNode(WRONG_PASSWORD);

    record->setOrAddAttribute(QStringLiteral("lastlogin"), QString::number(Clock::currentTimeMillis()));
    if (!saveUser(record))
        return getErrorNode(QStringLiteral("User verification failed due to invalid user data."));
    return record->shared_from_this();
}

bool Database::isGuessingFailure(const NodePtr& error)
{
    if (!error || !error->equals(QStringLiteral("error")))
        return false;
    const std::optional<QString> sentence = error->getAttribute(QStringLiteral("desc"));
    return sentence == UNKNOWN_USER || sentence == NOT_A_DIGEST || sentence == WRONG_PASSWORD;
}

std::optional<QString> Database::UserChangePass(XMLNode* record, const std::optional<QString>& password)
{
    record = listedUser(record);
    if (!record)
        return QStringLiteral("Password change failed due to an invalid user id.");
    if (!SecureHash::isSecureHash(password))
        return QStringLiteral("Password change failed due to an invalid password.");
    record->setAttribute(PASSWORD, password);
    if (!saveUser(record))
        return QStringLiteral("Password change failed due to invalid user data.");
    return std::nullopt;
}

std::optional<QString> Database::UserResetPass(XMLNode* record)
{
    record = listedUser(record);
    if (!record)
        return QStringLiteral("Password reset failed due to an invalid user id.");
    QRandomGenerator& random = *QRandomGenerator::global();
    QString text;
    for (int i = 0; i < 8; ++i) {
        switch (int(3 * random.generateDouble())) {
        case 0: text += QChar(u'0' + int(10 * random.generateDouble())); break;
        case 1: text += QChar(u'A' + int(26 * random.generateDouble())); break;
        default: text += QChar(u'a' + int(26 * random.generateDouble())); break;
        }
    }
    record->setAttribute(PASSWORD, SecureHash::createHash(text));
    if (!saveUser(record))
        return QStringLiteral("Password reset failed due to invalid user data.");
    return std::nullopt;
}

std::optional<QString> Database::UserMute(const std::optional<QString>& username)
{
    return setMuted(username, true, QStringLiteral("User muting"));
}

std::optional<QString> Database::UserUnmute(const std::optional<QString>& username)
{
    return setMuted(username, false, QStringLiteral("User unmuting"));
}

std::optional<QString> Database::setMuted(const std::optional<QString>& username, bool muted,
                                          const QString& operation)
{
    XMLNode* const record = usersByName_.first(username);
    if (!record)
        return operation + QStringLiteral(" failed due to an invalid user id.");
    if (muted)
        record->setOrAddAttribute(QStringLiteral("muted"), QStringLiteral("true"));
    else
        record->removeAttribute(QStringLiteral("muted"));
    if (!saveUser(record))
        return operation + QStringLiteral(" failed due to invalid user data.");
    return std::nullopt;
}

bool Database::isMuted(const XMLNode* record)
{
    return record && record->getBooleanAttribute(QStringLiteral("muted"));
}

QStringList Database::getMuteList() const
{
    QStringList names;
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
    return username && *username == ADMIN_NAME;
}

// ---------------------------------------------------------------------------
// Lookups

Database::NodePtr Database::findUserNodeByUsername(const std::optional<QString>& username) const
{
    return shared(usersByName_.first(username));
}

Database::NodePtr Database::findUserNodeByUserID(const std::optional<QString>& userID) const
{
    return shared(usersByID_.first(userID));
}

Database::NodePtr Database::findUserNodeByHeroname(const std::optional<QString>& heroName) const
{
    const XMLNode* const hero = heroesByName_.first(heroName);
    return hero ? shared(usersByName_.first(hero->getAttribute(USERNAME))) : nullptr;
}

std::optional<QString> Database::findUsernameByHeroname(const std::optional<QString>& heroName) const
{
    const NodePtr record = findUserNodeByHeroname(heroName);
    return record ? record->getAttribute(USERNAME) : std::nullopt;
}

std::optional<QString> Database::findUserIDByHeroname(const std::optional<QString>& heroName) const
{
    const NodePtr record = findUserNodeByHeroname(heroName);
    return record ? record->getAttribute(USERID) : std::nullopt;
}

std::optional<QString> Database::findUsernameByUserID(const std::optional<QString>& userID) const
{
    const XMLNode* const record = usersByID_.first(userID);
    return record ? record->getAttribute(USERNAME) : std::nullopt;
}

Database::NodePtr Database::findHeroNodeByHeroname(const std::optional<QString>& heroName) const
{
    return shared(heroesByName_.first(heroName));
}

Database::NodePtr Database::findHeroNodeByUsername(const std::optional<QString>& username) const
{
    return shared(heroesByUsername_.first(username));
}

std::optional<QString> Database::findHeronameByUserID(const std::optional<QString>& userID) const
{
    const XMLNode* const record = usersByID_.first(userID);
    const XMLNode* const hero = record ? heroesByUsername_.first(record->getAttribute(USERNAME)) : nullptr;
    return hero ? hero->getAttribute(NAME) : std::nullopt;
}

// ---------------------------------------------------------------------------
// Monarch

void Database::initKingOrQueen()
{
    kingNode_.reset();
    queenNode_.reset();
    forEachChild(*userList_.getRoot(), [&](XMLNode* record) {
        if (kingNode_ || queenNode_)
            return; // the first record that carries either reigns
        if (record->getAttribute(KING))
            kingNode_ = record->shared_from_this();
        else if (record->getAttribute(QUEEN))
            queenNode_ = record->shared_from_this();
    });
}

std::optional<QString> Database::getKing() const
{
    if (kingNode_) {
        if (std::optional<QString> name = kingNode_->getAttribute(KING))
            return name;
    }
    if (!queenNode_)
        return NO_KING;
    return std::nullopt;
}

std::optional<QString> Database::getQueen() const
{
    return queenNode_ ? queenNode_->getAttribute(QUEEN) : std::nullopt;
}

// ---------------------------------------------------------------------------
// Heroes

Database::NodePtr Database::HeroCreate(XMLNode* record, const XMLTree* document)
{
    record = listedUser(record);
    if (!record)
        return getErrorNode(QStringLiteral("Hero creation failed due to an invalid user name."));
    const QString username = record->getAttribute(USERNAME).value_or(QString());
    if (heroesByUsername_.first(username))
        return getErrorNode(QStringLiteral("Hero creation failed due to an existing hero."));
    const XMLNode* const root = document ? document->getRoot().get() : nullptr;
    const std::optional<QString> heroName = root ? root->getAttribute(NAME) : std::nullopt;
    // A hero named like an account id would make the administrator's
    // commands act on that account instead of on the hero.
    if (!heroName || isAccountIDForm(heroName))
        return getErrorNode(QStringLiteral("Hero creation failed due to invalid hero data."));
    // Clients and their tests know the doubled article.
    if (heroesByName_.first(heroName))
        return getErrorNode(QStringLiteral("Hero creation failed due to an an existing hero."));
    if (!saveData(record->getAttribute(USERID), HERO_DATA, root))
        return getErrorNode(QStringLiteral("Hero creation failed due to an invalid file handle."));

    NodePtr entry = newHeroEntry(*heroName, username);
    heroList_.getRoot()->addChild(entry);
    heroesByName_.add(entry.get());
    heroesByUsername_.add(entry.get());
    return entry;
}

Database::NodePtr Database::HeroLoad(XMLNode* record) const
{
    record = listedUser(record);
    return record ? shared(heroesByUsername_.first(record->getAttribute(USERNAME))) : nullptr;
}

std::optional<QString> Database::HeroLoad(XMLNode* record, XMLNode* entry) const
{
    record = listedUser(record);
    if (!record)
        return std::nullopt;
    const std::optional<QString> userID = record->getAttribute(USERID);
    const std::optional<QString> text = listedHero(entry) ? loadData(userID, HERO_DATA) : std::nullopt;
    XMLTree hero(text.value_or(QString()));
    XMLNode* const root = hero.getRoot().get();
    if (!root)
        return QStringLiteral("<hero/>\n");

    // Handed out with the hero only; the stored document stays as saved.
    if (queenNode_)
        root->addAttribute(QUEEN, getQueen());
    else
        root->addAttribute(KING, getKing());
    if (const std::optional<QString> tempText = loadData(userID, TEMP_DATA)) {
        const XMLTree temp(*tempText);
        if (temp.getRoot()) {
            if (std::optional<QString> checksum = temp.getRoot()->getAttribute(QStringLiteral("checksum")))
                root->addAttribute(QStringLiteral("tempdata"), std::move(checksum));
        }
    }
    return hero.toString();
}

std::optional<QString> Database::HeroSave(XMLNode* record, XMLNode* entry, const XMLTree* document)
{
    record = listedUser(record);
    if (!record)
        return QStringLiteral("Hero saving failed due to an invalid user name.");
    if (!listedHero(entry))
        return QStringLiteral("Hero saving failed due to missing hero data.");
    const XMLNode* const root = document ? document->getRoot().get() : nullptr;
    if (!root)
        return QStringLiteral("Hero saving failed due to invalid hero data.");
    if (!saveData(record->getAttribute(USERID), HERO_DATA, root))
        return QStringLiteral("Hero saving failed due to an invalid file handle.");
    TempDataDelete(record);
    return std::nullopt;
}

std::optional<QString> Database::HeroDelete(XMLNode* record, XMLNode* entry, bool cheater)
{
    record = listedUser(record);
    if (!record)
        return QStringLiteral("Hero deletion failed due to an invalid user name.");
    entry = listedHero(entry);
    if (!entry)
        return QStringLiteral("Hero deletion failed due to missing hero data.");
    if (cheater && Debugger::getDebugLevel() == Debugger::ERROR)
        appendLog(QStringLiteral("HeroDelete (cheater): ") + LogText::escape(entry->getAttribute(NAME)),
                  Debugger::ERROR);
    if (!deleteData(record->getAttribute(USERID), HERO_DATA))
        return QStringLiteral("Hero deletion failed due to an invalid file handle.");
    heroesByName_.remove(entry);
    heroesByUsername_.remove(entry);
    heroList_.getRoot()->removeChild(entry);
    return std::nullopt;
}

std::optional<QString> Database::HeroDelete(const std::optional<QString>& username, bool cheater)
{
    return HeroDelete(usersByName_.first(username), heroesByUsername_.first(username), cheater);
}

std::optional<QString> Database::HeroCrown(XMLNode* record, XMLNode* entry, bool female)
{
    record = listedUser(record);
    if (!record)
        return QStringLiteral("Hero crowning failed due to an invalid user name.");
    entry = listedHero(entry);
    if (!entry)
        return QStringLiteral("Hero crowning failed due to missing hero data.");
    if (kingNode_) {
        kingNode_->removeAttribute(KING);
        saveUser(kingNode_.get());
        kingNode_.reset();
    }
    if (queenNode_) {
        queenNode_->removeAttribute(QUEEN);
        saveUser(queenNode_.get());
        queenNode_.reset();
    }
    // Removed first, so that a crown never stands twice on one record.
    const QString& title = female ? QUEEN : KING;
    record->removeAttribute(title);
    record->addAttribute(title, entry->getAttribute(NAME));
    (female ? queenNode_ : kingNode_) = record->shared_from_this();
    // Clients and their tests know this wording.
    if (!saveUser(record))
        return QStringLiteral("Hero saving crowning due to an invalid file handle.");
    return std::nullopt;
}

// ---------------------------------------------------------------------------
// Per-account documents

std::optional<QString> Database::saveDocument(XMLNode* record, const XMLTree* document, const QString& fileName,
                                              const QString& operation)
{
    record = listedUser(record);
    if (!record)
        return operation + QStringLiteral(" failed due to an invalid user id.");
    const XMLNode* const root = document ? document->getRoot().get() : nullptr;
    if (!root)
        return operation + QStringLiteral(" failed due to invalid user data.");
    if (!saveData(record->getAttribute(USERID), fileName, root))
        return operation + QStringLiteral(" failed due to an invalid file handle.");
    return std::nullopt;
}

std::optional<QString> Database::deleteDocument(XMLNode* record, const QString& fileName, const QString& operation)
{
    record = listedUser(record);
    if (!record)
        return operation + QStringLiteral(" failed due to an invalid user id.");
    if (!deleteData(record->getAttribute(USERID), fileName))
        return operation + QStringLiteral(" failed due to missing user data.");
    return std::nullopt;
}

std::optional<QString> Database::ConfDataSave(XMLNode* record, const XMLTree* document)
{
    return saveDocument(record, document, CONF_DATA, QStringLiteral("User data save"));
}

std::optional<QString> Database::ConfDataLoad(XMLNode* record) const
{
    record = listedUser(record);
    const std::optional<QString> text = record ? loadData(record->getAttribute(USERID), CONF_DATA) : std::nullopt;
    if (!text)
        return std::nullopt;
    const XMLTree document(*text);
    if (!document.getRoot())
        return std::nullopt;
    return document.toString();
}

std::optional<QString> Database::ConfDataDelete(XMLNode* record)
{
    return deleteDocument(record, CONF_DATA, QStringLiteral("User data deletion"));
}

std::optional<QString> Database::TempDataSave(XMLNode* record, const XMLTree* document)
{
    return saveDocument(record, document, TEMP_DATA, QStringLiteral("Temp data save"));
}

std::optional<QString> Database::TempDataDelete(XMLNode* record)
{
    return deleteDocument(record, TEMP_DATA, QStringLiteral("Temp data deletion"));
}

// ---------------------------------------------------------------------------
// Maps

std::optional<QString> Database::MapDataSave(XMLNode* record, XMLTree* map)
{
    record = listedUser(record);
    if (!record)
        return QStringLiteral("Map data saving failed due to an invalid user id.");
    const std::optional<QString> userID = record->getAttribute(USERID);
    XMLNode* const root = map ? map->getRoot().get() : nullptr;
    if (!userID || !root)
        return QStringLiteral("Map data saving failed due to missing map data.");
    root->addAttribute(USERID, userID);

    // A map file is never replaced: another map may stand under an id that
    // a clock set back makes again.
    const std::optional<QString> mapID = createFreeID([this](const QString& id) {
        const QString fileName = id + MAP_SUFFIX;
        return mapNames_.contains(fileName) || FileManager::fileExists(MAPS + fileName);
    });
    if (!mapID || !FileManager::writeFile(MAPS + *mapID + MAP_SUFFIX, XMLTree(*root).toString()))
        return QStringLiteral("Map data saving failed due to an invalid file handle.");
    mapList_.append(*mapID + MAP_SUFFIX);
    mapNames_.insert(mapList_.back());
    return std::nullopt;
}

std::optional<QString> Database::loadMap(const QString& fileName)
{
    const std::optional<QString> text = FileManager::readFile(MAPS + fileName);
    if (!text)
        return std::nullopt;
    XMLTree map(*text);
    XMLNode* const root = map.getRoot().get();
    if (!root)
        return std::nullopt;
    // The author stays in the file but is never handed out; the file name
    // handed out is the store's own, whatever the uploader put there.
    root->removeAttribute(USERID);
    const QString file = QStringLiteral("file");
    while (root->getAttribute(file))
        root->removeAttribute(file);
    root->addAttribute(file, fileName);
    return map.toString();
}

std::optional<QString> Database::MapDataLoad(const std::optional<QString>& mapID) const
{
    // Only names of the store's own map files are ever read.
    if (mapID) {
        const QString fileName = *mapID + MAP_SUFFIX;
        if (mapNames_.contains(fileName)) {
            if (std::optional<QString> map = loadMap(fileName))
                return map;
        }
    }

    const qsizetype count = mapList_.size();
    if (count == 0)
        return std::nullopt;
    const auto die = [] { return int(6 * Random::uniform() + 1); };
    const int first = die();
    const int throwOfDice = first + die();
    const int threshold = count > 24 ? 9 : count > 12 ? 10 : count > 6 ? 11 : 12;
    if (throwOfDice < threshold)
        return std::nullopt;
    const qsizetype pick = std::min(qsizetype(Random::uniform() * double(count)), count - 1);
    return loadMap(mapList_[pick]);
}

// ---------------------------------------------------------------------------
// Account removal

std::optional<QString> Database::UserDelete(XMLNode* record, bool cheater)
{
    bool scoresChanged = false;
    std::optional<QString> failure = removeUser(record, cheater, scoresChanged);
    // Written now, or a restart brings the removed account's entries back;
    // like the rest of the tidying up, a failure is not the deletion's.
    if (scoresChanged)
        writeScores();
    return failure;
}

std::optional<QString> Database::removeUser(XMLNode* record, bool cheater, bool& scoresChanged)
{
    record = listedUser(record);
    if (!record)
        return QStringLiteral("User deletion failed due to an invalid user id.");
    const std::optional<QString> username = record->getAttribute(USERNAME);
    if (!username || *username == ADMIN_NAME)
        return QStringLiteral("User deletion failed due to an invalid user name.");
    if (cheater && Debugger::getDebugLevel() == Debugger::ERROR)
        appendLog(QStringLiteral("UserDelete (cheater): ") + LogText::escape(*username), Debugger::ERROR);
    const std::optional<QString> userID = record->getAttribute(USERID);
    if (!deleteData(userID, USER_DATA))
        return QStringLiteral("User deletion failed due to missing user data.");

    // The account is gone with its record file: what follows is tidying up.
    TempDataDelete(record);
    ConfDataDelete(record);
    HeroDelete(username, cheater);
    deleteUserDirectory(userID);
    usersByName_.remove(record);
    usersByID_.remove(record);
    const NodePtr removed = userList_.getRoot()->removeChild(record);
    scoresChanged = removeHighscores(userID) || scoresChanged;
    if (removed == kingNode_ || removed == queenNode_)
        initKingOrQueen();
    if (userRemoved_)
        userRemoved_(removed);
    return std::nullopt;
}

QString Database::UserDecay(int32_t days)
{
    if (days < 30)
        return QStringLiteral("removed 0 accounts.");
    // Unsigned, so that no clock and no stored number can overflow: the
    // results are those of 64-bit wrapping arithmetic.
    const auto wrap = [](uint64_t value) { return static_cast<int64_t>(value); };
    const int64_t cutoff =
        wrap(uint64_t(Clock::currentTimeMillis()) - uint64_t(int64_t(days)) * uint64_t(DAY_MILLIS));

    std::vector<NodePtr> idle;
    forEachChild(*userList_.getRoot(), [&](XMLNode* record) {
        const std::optional<QString> lastLogin = record->getAttribute(LASTLOGIN);
        if (!lastLogin || record->getAttribute(USERNAME) == ADMIN_NAME)
            return;
        int64_t time = record->getLongAttribute(LASTLOGIN);
        if (lastLogin->size() < 13) // older records count seconds
            time = wrap(uint64_t(time) * 1000u);
        if (time < cutoff)
            idle.push_back(record->shared_from_this());
    });

    int count = 0;
    bool scoresChanged = false;
    for (auto record = idle.rbegin(); record != idle.rend(); ++record) {
        if (const std::optional<QString> failure = removeUser(record->get(), false, scoresChanged))
            appendLog(failure, Debugger::ERROR);
        else
            ++count;
    }
    if (scoresChanged)
        writeScores();
    return QStringLiteral("removed %1 accounts.").arg(count);
}

// ---------------------------------------------------------------------------
// Opening

XMLTree Database::createUserList()
{
    XMLTree list;
    list.setRoot(newList(QStringLiteral("User list")));
    XMLNode& users = *list.getRoot();

    const auto listDirectories = [](const QString& path) {
        return FileManager::listDirectories(path).value_or(QStringList());
    };
    QStringList top = listDirectories(QStringLiteral("."));
    for (qsizetype i = 0; i < top.size(); ++i) {
        if (top[i].endsWith(QStringLiteral("logs"))) {
            top.removeAt(i);
            break;
        }
    }

    // Every directory four levels down that holds a "userdata.xml" is an
    // account. Each file is parsed on its own, so a damaged one costs only
    // its own account.
    for (const QString& a : top) {
        const QString pathA = QStringLiteral("./") + a;
        for (const QString& b : listDirectories(pathA)) {
            const QString pathB = pathA + u'/' + b;
            for (const QString& c : listDirectories(pathB)) {
                const QString pathC = pathB + u'/' + c;
                for (const QString& d : listDirectories(pathC)) {
                    removeTemporaries(pathC + u'/' + d);
                    const QString path = pathC + u'/' + d + u'/' + USER_DATA;
                    const std::optional<QString> text = FileManager::readFile(path);
                    if (!text)
                        continue;
                    XMLTree file(*text);
                    const std::shared_ptr<XMLNode>& record = file.getRoot();
                    if (record && record->getAttribute(USERID) && record->getAttribute(USERNAME)
                        && record->getAttribute(PASSWORD))
                        users.addChild(record);
                    else
                        appendLog(QStringLiteral("Damaged account file skipped: ") + path, Debugger::ERROR);
                }
            }
        }
    }
    return list;
}

void Database::removeTemporaries(const QString& directory)
{
    for (const QString& name : FileManager::listFiles(directory).value_or(QStringList())) {
        if (FileManager::isTemporaryName(name) && FileManager::deleteFile(directory + u'/' + name))
            ++temporariesRemoved_;
    }
}

Database::NodePtr Database::newHeroEntry(const QString& heroName, const QString& username)
{
    auto entry = std::make_shared<XMLNode>(QStringLiteral("hero"));
    entry->addAttribute(NAME, heroName);
    entry->addAttribute(USERNAME, username);
    return entry;
}

XMLTree Database::createHeroList() const
{
    XMLTree list;
    list.setRoot(newList(QStringLiteral("Hero list")));
    forEachChild(*userList_.getRoot(), [&](const XMLNode* record) {
        const std::optional<QString> username = record->getAttribute(USERNAME);
        const std::optional<QString> text = username ? loadData(record->getAttribute(USERID), HERO_DATA)
                                                     : std::nullopt;
        if (!text)
            return;
        const XMLTree hero(*text);
        const std::optional<QString> name = hero.getRoot() ? hero.getRoot()->getAttribute(NAME) : std::nullopt;
        if (name)
            list.getRoot()->addChild(newHeroEntry(*name, *username));
    });
    return list;
}

QStringList Database::createMapList()
{
    QStringList names = FileManager::listFiles(QStringLiteral("maps")).value_or(QStringList());
    names.removeIf([](const QString& name) { return !name.endsWith(QStringLiteral(".rtm")); });
    return names;
}

} // namespace tarvik::server
