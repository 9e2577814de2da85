#pragma once

#include "server/Highscore.h"
#include "server/RecordIndex.h"

#include "kelvo/xml/XMLTree.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace libs::kelvo::util {
class EventDispatcher;
}
namespace libs::kelvo::xml {
class XMLNode;
}

namespace tarvik::server {

// The game's store: accounts, heroes, maps, per-account documents and the
// highscore table as text files in the data directory, in-memory lists of
// them with hash indexes for the lookups, and the server log.
//
// Opened on the start-up thread, used on the dispatcher thread only
// afterwards; it holds no locks. Every change is written to disk when it is
// made. Account records are the nodes of the account list, shared with the
// sessions that hold them.
class Database {
public:
    using XMLNode = libs::kelvo::xml::XMLNode;
    using NodePtr = std::shared_ptr<XMLNode>;

    static inline const QString VERSION = QStringLiteral("Version 1.06 (140112)");
    static constexpr int32_t HIGHSCORES = 99;
    static constexpr int32_t MAX_KINGS = 9;
    static constexpr int32_t KING_SCORE = 1000000000;
    // The king's name while nobody reigns.
    static inline const QString NO_KING = QStringLiteral("Dudazo");
    // Opens the store in the data directory (the base path of the file
    // utilities). When the log cannot be opened or the administrator account
    // cannot be created, opening stops there and getOpeningFailure() holds
    // the line for standard error: the caller must then end the process with
    // status 1. start-up thread
    Database(libs::kelvo::util::EventDispatcher* dispatcher, const QStringList& words);
    // Closes the log file, if still open, without a closing entry.
    ~Database();

    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    const std::optional<QString>& getOpeningFailure() const { return openingFailure_; }
    // The line for standard error while the administrator account still has
    // its initial password (the store has logged it too); else none.
    const std::optional<QString>& getOpeningWarning() const { return openingWarning_; }

    // dispatcher thread only, as is everything below.

    // Writes the closing entry and closes the log.
    void close();

    void appendLog(const std::optional<QString>& message, int32_t level);
    void appendLog(const std::optional<QString>& message);
    // The failure's trace at ERROR; on standard error when that fails.
    void appendLog(const std::exception& failure);
    // Buffered, entries wait until flushLog() (the server calls it once per
    // dispatcher pass, so that a busy pass writes its entries at once);
    // otherwise, the default, each goes to the file as it is made.
    void setLogBuffered(bool buffered);
    // Writes out the waiting entries; false when that failed (reported on
    // standard error).
    bool flushLog();
    // any thread: true when an entry of that level would reach the log or
    // the diagnostics output, so costly messages are built only then.
    static bool isLogged(int32_t level);

    static QString getVersion() { return VERSION; }
    // any thread: whether the text has the form of an account id: 19
    // characters, the first a digit.
    static bool isAccountIDForm(const std::optional<QString>& text);
    const QString& getAdminName() const { return ADMIN_NAME; }

    // Accounts. Creation and login give the account record or an "error"
    // element whose "desc" is the failure sentence; the others give none or
    // the failure sentence.
    NodePtr UserCreate(const std::optional<QString>& username, const std::optional<QString>& password,
                       const std::optional<QString>& version);
    NodePtr UserVerify(const std::optional<QString>& username, const std::optional<QString>& password,
                       const std::optional<QString>& sessionID, const std::optional<QString>& version);
    // The failure sentence of a login with a wrong proof.
    static inline const QString WRONG_PASSWORD = QStringLiteral("User verification failed due to a wrong password.");
    // any thread: whether UserVerify's error is one a password guesser
    // makes (an unknown user name, a password that is not a digest, a wrong
    // proof), rather than an outdated client or a store failure.
    static bool isGuessingFailure(const NodePtr& error);
    std::optional<QString> UserChangePass(XMLNode* record, const std::optional<QString>& password);
    std::optional<QString> UserResetPass(XMLNode* record);
    std::optional<QString> UserMute(const std::optional<QString>& username);
    std::optional<QString> UserUnmute(const std::optional<QString>& username);
    static bool isMuted(const XMLNode* record);
    // Hero names of the muted accounts that have a hero, in account order.
    QStringList getMuteList() const;
    bool isAdmin(const std::optional<QString>& username) const;

    // Lookups: the first match in list order, or none. Texts are copies.
    NodePtr findUserNodeByUsername(const std::optional<QString>& username) const;
    NodePtr findUserNodeByUserID(const std::optional<QString>& userID) const;
    NodePtr findUserNodeByHeroname(const std::optional<QString>& heroName) const;
    std::optional<QString> findUsernameByHeroname(const std::optional<QString>& heroName) const;
    std::optional<QString> findUserIDByHeroname(const std::optional<QString>& heroName) const;
    std::optional<QString> findUsernameByUserID(const std::optional<QString>& userID) const;
    NodePtr findHeroNodeByHeroname(const std::optional<QString>& heroName) const;
    NodePtr findHeroNodeByUsername(const std::optional<QString>& username) const;
    std::optional<QString> findHeronameByUserID(const std::optional<QString>& userID) const;

    // Heroes. `record` is an account record and `entry` its hero index
    // entry; a record or entry that has been removed from the store counts
    // as none. Documents are the client's and stored as the document writer
    // writes them.
    // The new index entry, or an "error" element.
    NodePtr HeroCreate(XMLNode* record, const libs::kelvo::xml::XMLTree* document);
    // The account's index entry, or none.
    NodePtr HeroLoad(XMLNode* record) const;
    // The hero document's text with the monarch and the temporary document's
    // checksum added; "<hero/>\n" without a stored hero; none without a record.
    std::optional<QString> HeroLoad(XMLNode* record, XMLNode* entry) const;
    std::optional<QString> HeroSave(XMLNode* record, XMLNode* entry, const libs::kelvo::xml::XMLTree* document);
    std::optional<QString> HeroDelete(XMLNode* record, XMLNode* entry, bool cheater);
    std::optional<QString> HeroDelete(const std::optional<QString>& username, bool cheater);
    // Makes the hero the single monarch, king or queen.
    std::optional<QString> HeroCrown(XMLNode* record, XMLNode* entry, bool female);

    // The monarch: the king's hero name, NO_KING while nobody reigns, none
    // while a queen reigns; the queen's hero name or none.
    std::optional<QString> getKing() const;
    std::optional<QString> getQueen() const;

    // Per-account documents: none or the failure sentence; the loader gives
    // the stored document's text or none.
    std::optional<QString> ConfDataSave(XMLNode* record, const libs::kelvo::xml::XMLTree* document);
    std::optional<QString> ConfDataLoad(XMLNode* record) const;
    std::optional<QString> ConfDataDelete(XMLNode* record);
    std::optional<QString> TempDataSave(XMLNode* record, const libs::kelvo::xml::XMLTree* document);
    std::optional<QString> TempDataDelete(XMLNode* record);

    // Maps. Saving adds the author's "userid" to the map's root (the
    // caller's document changes) and stores it under a new map id.
    std::optional<QString> MapDataSave(XMLNode* record, libs::kelvo::xml::XMLTree* map);
    // The stored map of that id; otherwise, by a throw of two dice
    // (Random::uniform), a random stored map or none.
    std::optional<QString> MapDataLoad(const std::optional<QString>& mapID) const;

    // The highscore table, best first; written to "scores.xml" at each change.
    std::optional<QString> HighscoreAdd(XMLNode* record, const std::optional<QString>& name, int32_t value, bool female,
                                        bool level20);
    QString HighscoreList() const;
    // Ranks the scores of every account's configuration into "top500.xml".
    void createTop500() const;

    // Account removal. The administrator account is never removed.
    // None, or the failure sentence.
    std::optional<QString> UserDelete(XMLNode* record, bool cheater);
    // Removes the accounts whose last login is more than `days` (at least 30)
    // days ago: "removed " + count + " accounts.".
    QString UserDecay(int32_t days);

    // Called with each account record that UserDelete or UserDecay has just
    // removed, once the store is consistent again, so that the server can
    // disconnect the sessions still holding it. A session that keeps the
    // record gets every later operation on it refused. The listener may
    // use the store, removals included. none clears it.
    using UserRemovedListener = std::function<void(const NodePtr& record)>;
    void setUserRemovedListener(UserRemovedListener listener) { userRemoved_ = std::move(listener); }

    // The in-memory lists.
    const libs::kelvo::xml::XMLTree& getUserList() const { return userList_; }
    const libs::kelvo::xml::XMLTree& getHeroList() const { return heroList_; }
    const QStringList& getMapList() const { return mapList_; }
    const std::vector<Highscore>& getScores() const { return scores_; }

private:
    friend class DatabaseTestPeer;

    static inline const QString USER_DATA = QStringLiteral("userdata.xml");
    static inline const QString HERO_DATA = QStringLiteral("herodata.xml");
    static inline const QString CONF_DATA = QStringLiteral("confdata.xml");
    static inline const QString TEMP_DATA = QStringLiteral("tempdata.xml");
    static constexpr int32_t TOP_RANKS = 500;                // entries of "top500.xml"
    static constexpr qint64 LOG_PERIOD = 3600000;            // ms of logging per file
    static constexpr qsizetype MAX_LOG_PENDING = 256 * 1024; // bytes of buffered entries written at once

    // Paths of account files; none for a user id that is not an identifier,
    // so no text from outside ever becomes a path.
    static std::optional<QString> getFilePath(const std::optional<QString>& userID,
                                              const std::optional<QString>& fileName);
    static std::optional<QString> getUserDirectory(const std::optional<QString>& userID);
    bool saveData(const std::optional<QString>& userID, const std::optional<QString>& fileName,
                  const XMLNode* document);
    static std::optional<QString> loadData(const std::optional<QString>& userID,
                                           const std::optional<QString>& fileName);
    static bool deleteData(const std::optional<QString>& userID, const std::optional<QString>& fileName);
    static bool createUserDirectory(const std::optional<QString>& userID);
    static bool deleteUserDirectory(const std::optional<QString>& userID);
    static bool isAllowedDataType(const std::optional<QString>& text);
    static bool isAllowedUsername(const std::optional<QString>& text);
    static bool isAllowedVersion(const std::optional<QString>& version);
    static NodePtr getErrorNode(const QString& sentence);
    // Sets or clears the account's "muted" flag, with the failure sentences
    // of the operation named.
    std::optional<QString> setMuted(const std::optional<QString>& username, bool muted, const QString& operation);
    // Writes the record to its "userdata.xml"; first, the records whose
    // file was left behind their memory are tried again.
    bool saveUser(XMLNode* record);
    // Changes the record and writes it; when the write fails, the record is
    // put back as it was, so that a failure changes nothing.
    bool changeUser(XMLNode* record, const std::function<void(XMLNode&)>& change);
    // Writes again the records whose file differs from memory (a crowning
    // whose undoing could not be written), but for `except`, and the table
    // of a removal whose write failed.
    void saveUnsaved(const XMLNode* except = nullptr);
    // A fresh identifier for which `taken` is false; none when no free one
    // turned up (only a clock set back makes identifiers taken).
    static std::optional<QString> createFreeID(const std::function<bool(const QString&)>& taken);
    // The record as it stands in the account list, or none when it is not
    // there (never was, or removed); likewise for a hero index entry.
    XMLNode* listedUser(XMLNode* record) const;
    XMLNode* listedHero(XMLNode* entry) const;
    // The map's file read and prepared for handing out: its first "userid"
    // removed, "file" added.
    static std::optional<QString> loadMap(const QString& fileName);
    // The configuration and temporary documents: save and delete, with the
    // failure sentences of the operation named.
    std::optional<QString> saveDocument(XMLNode* record, const libs::kelvo::xml::XMLTree* document,
                                        const QString& fileName, const QString& operation);
    std::optional<QString> deleteDocument(XMLNode* record, const QString& fileName, const QString& operation);
    // True when the table held entries of the account.
    bool removeHighscores(const std::optional<QString>& userID);
    // Writes the table to its file; false when that failed.
    bool writeScores();
    // UserDelete without writing the table, which `scoresChanged` says is due.
    std::optional<QString> removeUser(XMLNode* record, bool cheater, bool& scoresChanged);
    // Where a new value goes: the front for a monarch's value, else behind
    // every entry of equal or higher value.
    static size_t scorePosition(const std::vector<Highscore>& scores, int32_t value);
    // Each entry as a line of the table text.
    static void appendScores(QString& text, const std::vector<Highscore>& scores);

    // A new log file; false (and the log closed) when it cannot be opened,
    // with the failure in `failure`.
    bool openLog(std::optional<QString>& failure);
    // appendLog; false when an entry due for the file could not be written.
    bool appendEntry(const std::optional<QString>& message, int32_t level);

    libs::kelvo::xml::XMLTree createUserList();
    // Deletes the temporary files an interrupted write left in the directory,
    // counting them in temporariesRemoved_.
    void removeTemporaries(const QString& directory);
    libs::kelvo::xml::XMLTree createHeroList() const;
    static QStringList createMapList();
    static std::vector<Highscore> createScoreList();
    void initKingOrQueen();

    // An entry of the hero index.
    static NodePtr newHeroEntry(const QString& heroName, const QString& username);

    libs::kelvo::util::EventDispatcher* dispatcher_;
    QString ADMIN_NAME;
    QString ADMIN_PASS;

    libs::kelvo::xml::XMLTree userList_;
    libs::kelvo::xml::XMLTree heroList_;
    RecordIndex usersByName_{QStringLiteral("username")};
    RecordIndex usersByID_{QStringLiteral("userid")};
    RecordIndex heroesByName_{QStringLiteral("name")};
    RecordIndex heroesByUsername_{QStringLiteral("username")};
    NodePtr kingNode_;
    NodePtr queenNode_;
    QStringList mapList_;
    QSet<QString> mapNames_; // mapList_ as a set, for the look-up of a requested map
    std::vector<Highscore> scores_;
    // Records whose "userdata.xml" is behind memory, and whether
    // "scores.xml" is, each until a write of it succeeds.
    std::vector<NodePtr> unsavedUsers_;
    bool scoresUnsaved_ = false;

    std::FILE* log_ = nullptr;
    bool logBuffered_ = false;
    QByteArray logPending_; // entries not yet written, as UTF-8
    QString logPath_;
    qint64 logInitTime_ = 0;

    std::optional<QString> openingFailure_;
    std::optional<QString> openingWarning_;
    int temporariesRemoved_ = 0;
    UserRemovedListener userRemoved_;
};

} // namespace tarvik::server
