#include "server/Database.h"

#include "kelvo/util/Clock.h"
#include "kelvo/util/Debugger.h"
#include "kelvo/util/FileManager.h"
#include "kelvo/util/Identifier.h"
#include "kelvo/util/SecureHash.h"
#include "kelvo/xml/XMLNode.h"

#include <QDateTime>
#include <QRandomGenerator>

#include <cerrno>
#include <string_view>
#include <system_error>

namespace tarvik::server {

using libs::kelvo::util::Clock;
using libs::kelvo::util::Debugger;
using libs::kelvo::util::EventDispatcher;
using libs::kelvo::util::FileManager;
using libs::kelvo::util::Identifier;
using libs::kelvo::util::SecureHash;
using libs::kelvo::xml::XMLNode;
using libs::kelvo::xml::XMLTree;

namespace {

const QString USERNAME = QStringLiteral("username");
const QString USERID = QStringLiteral("userid");
const QString PASSWORD = QStringLiteral("password");
const QString NAME = QStringLiteral("name");

const QString VERSION_ERROR = QStringLiteral("Your client software needs to be updated.\nThis server requires ")
    + Database::VERSION + QStringLiteral(" or newer.");

// How many fresh identifiers account creation tries before it gives up on
// finding one whose directory is free (only a clock set back makes them taken).
constexpr int USER_ID_ATTEMPTS = 1000;

bool isDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

// Text order by 16-bit character codes, a proper prefix first.
bool precedes(const QString& a, const QString& b)
{
    const std::u16string_view left(reinterpret_cast<const char16_t*>(a.utf16()), size_t(a.size()));
    const std::u16string_view right(reinterpret_cast<const char16_t*>(b.utf16()), size_t(b.size()));
    return left < right;
}

// Calls visit with each child of the node, first to last.
template <typename Visit>
void forEachChild(const XMLNode& parent, Visit&& visit)
{
    XMLNode* const first = parent.getChild();
    if (!first)
        return;
    XMLNode* node = first;
    do {
        XMLNode* const next = node->getNext();
        visit(node);
        node = next;
    } while (node != first);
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

void printLine(const QString& line)
{
    const QByteArray text = (line + QLatin1Char('\n')).toLocal8Bit();
    std::fwrite(text.constData(), 1, size_t(text.size()), stderr);
    std::fflush(stderr);
}

void printTrace(const std::exception& failure)
{
    printLine(Debugger::describe(failure));
}

// The document's text with the password digests of its root and of the
// root's children masked: a digest is all the login proof needs.
QString maskedText(const XMLNode& document)
{
    const XMLTree copy(document);
    XMLNode* const root = copy.getRoot().get();
    const auto mask = [](XMLNode* node) {
        if (node->getAttribute(PASSWORD))
            node->setAttribute(PASSWORD, Database::PASSWORD_MASK);
    };
    mask(root);
    forEachChild(*root, mask);
    return copy.toString();
}

std::system_error fileFailure(int error, const QString& path)
{
    return std::system_error(error, std::generic_category(), path.toStdString());
}

// The local date and time as year.month.day hour:minute:second.
QString timeStamp(qint64 millis)
{
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(millis);
    const QDate date = local.date();
    const QTime time = local.time();
    QString stamp;
    stamp.reserve(19);
    stamp += Identifier::formatValue(date.year(), 4);
    stamp += u'.';
    stamp += Identifier::formatValue(date.month(), 2);
    stamp += u'.';
    stamp += Identifier::formatValue(date.day(), 2);
    stamp += u' ';
    stamp += Identifier::formatValue(time.hour(), 2);
    stamp += u':';
    stamp += Identifier::formatValue(time.minute(), 2);
    stamp += u':';
    stamp += Identifier::formatValue(time.second(), 2);
    return stamp;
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

    userList_ = createUserList();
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

    if (isLogged(Debugger::DEBUG)) {
        appendLog(QStringLiteral("Database opened"), Debugger::DEBUG);
        appendLog(maskedText(*userList_.getRoot()), Debugger::DEBUG);
        appendLog(heroList_.toString(), Debugger::DEBUG);
    }

    initKingOrQueen();
}

Database::~Database()
{
    if (log_)
        std::fclose(log_);
}

// ---------------------------------------------------------------------------
// Server log

bool Database::isLogged(int32_t level)
{
    const int threshold = Debugger::getDebugLevel();
    return threshold > Debugger::SILENT && threshold <= level;
}

bool Database::openLog(std::optional<QString>& failure)
{
    logPath_ = Debugger::getFullPath(QStringLiteral("logs/") + Identifier::createUniqueID()
                                     + QStringLiteral(".xml"));
    log_ = std::fopen(logPath_.toLocal8Bit().constData(), "a");
    if (!log_) {
        failure = Debugger::describe(fileFailure(errno, logPath_));
        return false;
    }
    logInitTime_ = Clock::currentTimeMillis();
    return true;
}

void Database::appendLog(const std::optional<QString>& message, int32_t level)
{
    appendEntry(message, level);
}

bool Database::appendEntry(const std::optional<QString>& message, int32_t level)
{
    Debugger::println(message, Debugger::FLOOD);
    if (!log_ || !message || !isLogged(level))
        return true;

    const qint64 now = Clock::currentTimeMillis();
    if (now - logInitTime_ > LOG_PERIOD) {
        const bool closed = std::fclose(log_) == 0;
        const int closeError = errno;
        log_ = nullptr;
        if (!closed) {
            printTrace(fileFailure(closeError, logPath_));
            return false;
        }
        std::optional<QString> failure;
        if (!openLog(failure)) {
            printLine(*failure);
            return false;
        }
    }

    QString entry = timeStamp(now);
    entry.reserve(entry.size() + 2 + message->size() + 1);
    entry += QStringLiteral(": ");
    entry += *message;
    if (!message->endsWith(u'\n'))
        entry += u'\n';
    const QByteArray bytes = entry.toUtf8();
    if (std::fwrite(bytes.constData(), 1, size_t(bytes.size()), log_) != size_t(bytes.size())
        || std::fflush(log_) != 0) {
        printTrace(fileFailure(errno, logPath_));
        std::clearerr(log_);
        return false;
    }
    return true;
}

void Database::appendLog(const std::optional<QString>& message)
{
    appendLog(message, Debugger::DEBUG);
}

void Database::appendLog(const std::exception& failure)
{
    if (!appendEntry(Debugger::describe(failure), Debugger::ERROR))
        printTrace(failure);
}

void Database::close()
{
    if (!log_)
        return;
    appendLog(QStringLiteral("Database closed"), Debugger::DEBUG);
    if (log_ && std::fclose(log_) != 0)
        printTrace(fileFailure(errno, logPath_));
    log_ = nullptr;
}

// ---------------------------------------------------------------------------
// Files

std::optional<QString> Database::getUserDirectory(const std::optional<QString>& userID)
{
    // Only the identifier form (20140112T153000M000) names a directory.
    if (!userID || userID->size() != 19)
        return std::nullopt;
    const QString& id = *userID;
    for (qsizetype i = 0; i < 19; ++i) {
        const bool ok = i == 8 ? id[i] == Identifier::TIME_OF_DAY_SEPARATOR
            : i == 15          ? id[i] == Identifier::MILLISECOND_SEPARATOR
                               : isDigit(id[i]);
        if (!ok)
            return std::nullopt;
    }
    return id.left(4) + u'/' + id.mid(4, 2) + u'/' + id.mid(6, 2) + u'/' + id.mid(8);
}

std::optional<QString> Database::getFilePath(const std::optional<QString>& userID,
                                             const std::optional<QString>& fileName)
{
    if (!fileName)
        return std::nullopt;
    std::optional<QString> directory = getUserDirectory(userID);
    if (directory)
        *directory += u'/' + *fileName;
    return directory;
}

bool Database::saveData(const std::optional<QString>& userID, const std::optional<QString>& fileName,
                        const XMLNode* document)
{
    const std::optional<QString> path = getFilePath(userID, fileName);
    if (!path || !document)
        return false;
    // A copy, so a node that stands in a list is written without its siblings.
    if (!FileManager::writeFile(*path, XMLTree(*document).toString()))
        return false;
    if (Debugger::getDebugLevel() == Debugger::ERROR)
        appendLog(maskedText(*document), Debugger::ERROR);
    return true;
}

std::optional<QString> Database::loadData(const std::optional<QString>& userID,
                                          const std::optional<QString>& fileName)
{
    const std::optional<QString> path = getFilePath(userID, fileName);
    return path ? FileManager::readFile(*path) : std::nullopt;
}

bool Database::deleteData(const std::optional<QString>& userID, const std::optional<QString>& fileName)
{
    const std::optional<QString> path = getFilePath(userID, fileName);
    return path && FileManager::deleteFile(*path);
}

bool Database::createUserDirectory(const std::optional<QString>& userID)
{
    const std::optional<QString> directory = getUserDirectory(userID);
    if (!directory)
        return false;
    bool result = true;
    // year, year/month, year/month/day, then the account's own directory
    for (const qsizetype length : {qsizetype(4), qsizetype(7), qsizetype(10), directory->size()}) {
        const QString path = directory->left(length);
        if (!FileManager::fileExists(path))
            result = FileManager::createDirectory(path);
    }
    return result;
}

bool Database::deleteUserDirectory(const std::optional<QString>& userID)
{
    const std::optional<QString> directory = getUserDirectory(userID);
    if (!directory)
        return false;
    return !FileManager::fileExists(*directory) || FileManager::deleteDirectory(*directory);
}

bool Database::isAllowedDataType(const std::optional<QString>& text)
{
    if (!text || text->isEmpty())
        return false;
    for (const QChar c : *text) {
        const bool allowed = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || isDigit(c) || c == u'_'
            || c == u'-';
        if (!allowed)
            return false;
    }
    return true;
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

std::optional<QString> Database::createUserID()
{
    for (int attempt = 0; attempt < USER_ID_ATTEMPTS; ++attempt) {
        QString id = Identifier::createUniqueID();
        const std::optional<QString> directory = getUserDirectory(id);
        if (directory && !FileManager::fileExists(*directory))
            return id;
    }
    return std::nullopt;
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

    const std::optional<QString> userID = createUserID();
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
        return getErrorNode(QStringLiteral("User verification failed due to an invalid user id."));
    if (!SecureHash::isSecureHash(password))
        return getErrorNode(QStringLiteral("User verification failed due to an invalid password."));

    const std::optional<QString> stored = record->getAttribute(PASSWORD);
    const std::optional<QString> expected =
        stored && sessionID ? SecureHash::createHash(stored, sessionID) : std::nullopt;
    if (!expected)
        return getErrorNode(QStringLiteral("User verification failed due to an invalid session id."));
    if (*expected != *password)
        return getErrorNode(QStringLiteral("User verification failed due to a wrong password."));

    record->setOrAddAttribute(QStringLiteral("lastlogin"), QString::number(Clock::currentTimeMillis()));
    if (!saveUser(record))
        return getErrorNode(QStringLiteral("User verification failed due to invalid user data."));
    return record->shared_from_this();
}

std::optional<QString> Database::UserChangePass(XMLNode* record, const std::optional<QString>& password)
{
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
    XMLNode* const record = usersByName_.first(username);
    if (!record)
        return QStringLiteral("User muting failed due to an invalid user id.");
    record->setOrAddAttribute(QStringLiteral("muted"), QStringLiteral("true"));
    if (!saveUser(record))
        return QStringLiteral("User muting failed due to invalid user data.");
    return std::nullopt;
}

std::optional<QString> Database::UserUnmute(const std::optional<QString>& username)
{
    XMLNode* const record = usersByName_.first(username);
    if (!record)
        return QStringLiteral("User unmuting failed due to an invalid user id.");
    record->removeAttribute(QStringLiteral("muted"));
    if (!saveUser(record))
        return QStringLiteral("User unmuting failed due to invalid user data.");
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
        if (record->getAttribute(QStringLiteral("king")))
            kingNode_ = record->shared_from_this();
        else if (record->getAttribute(QStringLiteral("queen")))
            queenNode_ = record->shared_from_this();
    });
}

std::optional<QString> Database::getKing() const
{
    if (kingNode_) {
        if (std::optional<QString> name = kingNode_->getAttribute(QStringLiteral("king")))
            return name;
    }
    if (!queenNode_)
        return NO_KING;
    return std::nullopt;
}

std::optional<QString> Database::getQueen() const
{
    return queenNode_ ? queenNode_->getAttribute(QStringLiteral("queen")) : std::nullopt;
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

std::vector<Highscore> Database::createScoreList()
{
    std::vector<Highscore> scores;
    const std::optional<QString> text = FileManager::readFile(QStringLiteral("scores.xml"));
    if (!text)
        return scores;
    const XMLTree table(*text);
    if (!table.getRoot())
        return scores;
    forEachChild(*table.getRoot(), [&](const XMLNode* entry) {
        const std::optional<QString> userID = entry->getAttribute(USERID);
        const std::optional<QString> name = entry->getAttribute(NAME);
        // An entry without its account or its name could be neither shown
        // nor removed with its account.
        if (userID && name) {
            scores.emplace_back(*userID, *name, entry->getIntAttribute(QStringLiteral("value")),
                                entry->getBooleanAttribute(QStringLiteral("female")),
                                entry->getBooleanAttribute(QStringLiteral("level20")));
        }
    });
    return scores;
}

} // namespace tarvik::server
