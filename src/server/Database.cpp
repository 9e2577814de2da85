// The store: opening, the lookups, and what the record kinds share; the
// kinds themselves stand in files of their own (DatabaseAccounts.cpp,
// DatabaseHeroes.cpp, DatabaseDocuments.cpp, DatabaseHighscores.cpp).
#include "server/Database.h"

#include "detail/DatabaseNodes.h"

#include "kelvo/util/Debugger.h"
#include "kelvo/util/FileManager.h"
#include "kelvo/util/Identifier.h"
#include "kelvo/util/SecureHash.h"
#include "kelvo/xml/XMLNode.h"

namespace tarvik::server {

using libs::kelvo::util::Debugger;
using libs::kelvo::util::EventDispatcher;
using libs::kelvo::util::FileManager;
using libs::kelvo::util::Identifier;
using libs::kelvo::util::SecureHash;
using libs::kelvo::xml::XMLNode;
using libs::kelvo::xml::XMLTree;
using namespace detail;

namespace {

// How many fresh identifiers account and map creation try before they give
// up on finding one whose files are free (only a clock set back makes them
// taken).
constexpr int ID_ATTEMPTS = 1000;

// Gives an empty "list" root that carries the list's name in NAME. Both in-memory lists start from
// one.
std::shared_ptr<XMLNode> newList(const QString& name)
{
    auto list = std::make_shared<XMLNode>(QStringLiteral("list"));
    list->addAttribute(NAME, name);
    return list;
}

} // namespace

// The steps run in dependency order: first the log, so that later steps can log; then the stale
// temporaries are removed and the account files read; then the indexes and the hero list, which
// reads each listed account's hero file; and last the administrator account, made if it is
// missing. An early return leaves openingFailure_ set and the later steps not done.
Database::Database(EventDispatcher* dispatcher, const QStringList& words)
    : dispatcher_(dispatcher)
    , ADMIN_NAME(QStringLiteral("admin"))
    , ADMIN_PASS(QStringLiteral("wind5608"))
    , userList_()
    , heroList_()
{
    // The lists get a root at once, so they have one even when opening stops early.
    userList_.setRoot(newList(QStringLiteral("User list")));
    heroList_.setRoot(newList(QStringLiteral("Hero list")));

    // The bound i + 1 < size ignores a trailing "-admin" that has no value. When "-admin" appears
    // more than once, the last one wins.
    for (qsizetype i = 0; i + 1 < words.size(); ++i) {
        if (words[i] == u"-admin")
            ADMIN_NAME = words[i + 1];
    }

    for (const QString& directory : {QStringLiteral("logs"), QStringLiteral("maps")}) {
        if (!FileManager::fileExists(directory))
            FileManager::createDirectory(directory);
    }

    // On failure openingFailure_ holds the sentence and nothing is loaded.
    if (!openLog(openingFailure_))
        return;

    // Each write interrupted by a crash leaves its temporary file behind.
    removeTemporaries(QStringLiteral("."));
    // createUserList also removes temporaries in every account directory, so the count logged
    // below covers those too.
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
    // Making the administrator the first child rotates the ring. For example, A, B, admin, C
    // becomes admin, C, A, B.
    if (admin)
        users->setChild(admin->shared_from_this());
    // The indexes are built after the rotation, so that their "first in list order" follows the
    // new order.
    usersByName_.reset(users);
    usersByID_.reset(users);

    // The hero list is derived from userList_, so it must come after it.
    heroList_ = createHeroList();
    heroesByName_.reset(heroList_.getRoot().get());
    heroesByUsername_.reset(heroList_.getRoot().get());

    mapList_ = createMapList();
    mapNames_ = QSet<QString>(mapList_.cbegin(), mapList_.cend());
    scores_ = createScoreList();

    if (!usersByName_.first(ADMIN_NAME)) {
        // UserCreate returns the record, or an "error" element whose "desc" then becomes the
        // opening failure.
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
    // The digests are compared without regard to letter case.
    if (adminDigest && initialDigest && adminDigest->compare(*initialDigest, Qt::CaseInsensitive) == 0) {
        openingWarning_ = QStringLiteral("Warning: the administrator account ") + ADMIN_NAME
            + QStringLiteral(" still has its initial password; log in as ") + ADMIN_NAME
            + QStringLiteral(" with a client and change it.");
        appendLog(openingWarning_, Debugger::ERROR);
    }

    // The guard means the whole-list texts are built only when DEBUG entries reach some output.
    if (isLogged(Debugger::DEBUG)) {
        appendLog(QStringLiteral("Database opened"), Debugger::DEBUG);
        appendLog(maskedText(*userList_.getRoot()), Debugger::DEBUG);
        appendLog(heroList_.toString(), Debugger::DEBUG);
    }

    // Runs last, once the hero list and its indexes exist.
    initKingOrQueen();
}

Database::~Database()
{
    if (log_) {
        // Buffered entries are written out before the file is closed.
        flushLog();
        std::fclose(log_);
    }
}

// ---------------------------------------------------------------------------
// Shared by the record kinds

Database::NodePtr Database::getErrorNode(const QString& sentence)
{
    auto error = std::make_shared<XMLNode>(QStringLiteral("error"));
    error->addAttribute(QStringLiteral("desc"), sentence);
    return error;
}

bool Database::saveUser(XMLNode* record)
{
    // The record itself is written next: written among the others first, a
    // change of it whose own write then failed (and was undone in memory)
    // would be on disk.
    saveUnsaved(record);
    // On failure the record is not queued here. changeUser undoes it instead.
    if (!saveData(record->getAttribute(USERID), USER_DATA, record))
        return false;
    // The record's file is now current, so any earlier pending entry for it is dropped.
    std::erase_if(unsavedUsers_, [record](const NodePtr& unsaved) { return unsaved.get() == record; });
    return true;
}

bool Database::changeUser(XMLNode* record, const std::function<void(XMLNode&)>& change)
{
    // Only the attribute table is saved and put back, so the undo covers changes to attributes
    // alone.
    const std::optional<XMLNode::AttributeTable> before = record->getAttributes();
    change(*record);
    if (saveUser(record))
        return true;
    record->setAttributes(before);
    return false;
}

void Database::saveUnsaved(const XMLNode* except)
{
    // Rare: only a write that failed while a failure was being undone
    // leaves anything here.
    std::erase_if(unsavedUsers_, [this, except](const NodePtr& record) {
        // An entry leaves the queue once its account is no longer listed (nothing to write) or its
        // write succeeds. `except` stays queued, because saveUser drops it only after its own
        // write.
        return record.get() != except
            && (!listedUser(record.get()) || saveData(record->getAttribute(USERID), USER_DATA, record.get()));
    });
    // A highscore table whose write failed earlier is retried here as well.
    if (scoresUnsaved_)
        writeScores();
}

std::optional<QString> Database::createFreeID(const std::function<bool(const QString&)>& taken)
{
    // Never waits for the next second: the dispatcher thread runs this.
    for (int attempt = 0; attempt < ID_ATTEMPTS; ++attempt) {
        // A failed creation (none) ends the attempts at once. Only ids that are taken are retried,
        // up to ID_ATTEMPTS times.
        std::optional<QString> id = Identifier::tryCreateUniqueID();
        if (!id || !taken(*id))
            return id;
    }
    return std::nullopt;
}

XMLNode* Database::listedUser(XMLNode* record) const
{
    // Membership in the id index decides whether the record still belongs to the store.
    return usersByID_.contains(record) ? record : nullptr;
}

XMLNode* Database::listedHero(XMLNode* entry) const
{
    return heroesByUsername_.contains(entry) ? entry : nullptr;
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
    // A hero entry links to its account through USERNAME, so the account is then found by name.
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
    // The chain runs from user id to account, to username, to hero entry, to NAME. A missing step
    // anywhere gives none.
    const XMLNode* const hero = record ? heroesByUsername_.first(record->getAttribute(USERNAME)) : nullptr;
    return hero ? hero->getAttribute(NAME) : std::nullopt;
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
        // Only the first top-level entry that ends in "logs" is dropped from the account scan.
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
                    // Temporaries are removed in every fourth-level directory, including those
                    // without an account file.
                    removeTemporaries(pathC + u'/' + d);
                    const QString path = pathC + u'/' + d + u'/' + USER_DATA;
                    const std::optional<QString> text = FileManager::readFile(path);
                    if (!text)
                        continue;
                    XMLTree file(*text);
                    const std::shared_ptr<XMLNode>& record = file.getRoot();
                    // A record is kept only when it has all three attributes. A missing file is
                    // skipped silently, while a file that does not parse to such a record is
                    // logged.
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

XMLTree Database::createHeroList() const
{
    XMLTree list;
    list.setRoot(newList(QStringLiteral("Hero list")));
    forEachChild(*userList_.getRoot(), [&](const XMLNode* record) {
        const std::optional<QString> username = record->getAttribute(USERNAME);
        // A hero file is read only for records that have a username. An account without a hero
        // file adds no entry.
        const std::optional<QString> text = username ? loadData(record->getAttribute(USERID), HERO_DATA) : std::nullopt;
        if (!text)
            return;
        const XMLTree hero(*text);
        const std::optional<QString> name = hero.getRoot() ? hero.getRoot()->getAttribute(NAME) : std::nullopt;
        // The entry pairs the hero's NAME with the owning account's username, which the lookups
        // join on.
        if (name)
            list.getRoot()->addChild(newHeroEntry(*name, *username));
    });
    return list;
}

QStringList Database::createMapList()
{
    QStringList names = FileManager::listFiles(QStringLiteral("maps")).value_or(QStringList());
    // The suffix test is case-sensitive, so only names ending exactly in ".rtm" count as maps.
    names.removeIf([](const QString& name) { return !name.endsWith(QStringLiteral(".rtm")); });
    return names;
}

} // namespace tarvik::server
