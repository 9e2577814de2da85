// The highscore table, its file "scores.xml", and the ranking "top500.xml".
#include "server/Database.h"

#include "detail/DatabaseNodes.h"

#include "kelvo/util/FileManager.h"

#include <algorithm>

namespace tarvik::server {

using namespace detail;
using libs::kelvo::util::FileManager;

namespace {

// Read at startup by createScoreList and rewritten in full by writeScores after each accepted
// entry.
const QString SCORES_FILE = QStringLiteral("scores.xml");

} // namespace

// ---------------------------------------------------------------------------
// Highscores

size_t Database::scorePosition(const std::vector<Highscore>& scores, int32_t value)
{
    // A value of KING_SCORE or more always goes first; otherwise the position lies behind every
    // entry of equal or higher value. With values 90, 70, 70, 50 and a new 70, the walk moves from
    // 4 to 3 and stops, so the new entry follows the older 70s. A new 40 gets 4, the table's size.
    if (value >= KING_SCORE)
        return 0;
    size_t position = scores.size();
    while (position > 0 && scores[position - 1].getValue() < value)
        --position;
    return position;
}

void Database::appendScores(QString& text, const std::vector<Highscore>& scores)
{
    // Each entry goes on its own line, indented by two blanks.
    for (const Highscore& score : scores) {
        text += u"  ";
        text += score.toString();
        text += u'\n';
    }
}

std::optional<QString> Database::HighscoreAdd(XMLNode* record, const std::optional<QString>& name, int32_t value,
                                              bool female, bool level20)
{
    record = listedUser(record);
    const std::optional<QString> userID = record ? record->getAttribute(USERID) : std::nullopt;
    if (!userID)
        return QStringLiteral("Highscore adding failed due to invalid user id.");
    if (!name)
        return QStringLiteral("Highscore adding failed due to invalid hero name.");

    // What the table was, should its file not take the change.
    std::vector<Highscore> before = scores_;
    const bool wasUnsaved = scoresUnsaved_;
    const size_t position = scorePosition(scores_, value);
    // A position inside the table inserts there; a position at the end appends only while the
    // table is not full.
    if (position < scores_.size()) {
        scores_.insert(scores_.begin() + qsizetype(position), Highscore(*userID, *name, value, female, level20));
        // A new king is inserted at index 0; once there are more than MAX_KINGS kings and they
        // fill the front of the table, erasing index MAX_KINGS drops the oldest one beyond the
        // limit.
        if (value == KING_SCORE) {
            const auto kings = std::count_if(scores_.cbegin(), scores_.cend(),
                                             [](const Highscore& score) { return score.getValue() == KING_SCORE; });
            if (kings > MAX_KINGS)
                scores_.erase(scores_.begin() + MAX_KINGS);
        }
        // The table never grows beyond HIGHSCORES entries: the lowest entry falls out.
        if (scores_.size() > size_t(HIGHSCORES))
            scores_.pop_back();
    } else if (scores_.size() < size_t(HIGHSCORES)) {
        scores_.emplace_back(*userID, *name, value, female, level20);
    } else {
        return std::nullopt; // not better than the last of a full table
    }

    // writeScores has set scoresUnsaved_ to true on failure, so the earlier flag is restored with
    // the table.
    if (!writeScores()) {
        scores_ = std::move(before);
        scoresUnsaved_ = wasUnsaved;
        return QStringLiteral("Highscore adding failed due to an invalid file handle.");
    }
    return std::nullopt;
}

QString Database::HighscoreList() const
{
    QString text = QStringLiteral("<list name=\"Highscore list\">\n");
    appendScores(text, scores_);
    text += QStringLiteral("</list>\n");
    return text;
}

bool Database::writeScores()
{
    // The flag records whether the last write of the table failed.
    scoresUnsaved_ = !FileManager::writeFile(SCORES_FILE, HighscoreList());
    return !scoresUnsaved_;
}

bool Database::removeHighscores(const std::optional<QString>& userID)
{
    if (!userID)
        return false;
    // Only the table in memory changes; the caller must write it. The result is true when at least
    // one entry of the account was removed.
    return std::erase_if(scores_, [&](const Highscore& score) { return score.getUserID() == *userID; }) > 0;
}

// Every account's CONF_DATA is read, and its "score" children with a name and a value are ranked;
// kings are left out, and at most TOP_RANKS entries remain.
void Database::createTop500() const
{
    std::vector<Highscore> ranking;
    forEachChild(*userList_.getRoot(), [&](const XMLNode* record) {
        const std::optional<QString> userID = record->getAttribute(USERID);
        const std::optional<QString> text = loadData(userID, CONF_DATA);
        if (!text)
            return;
        const XMLTree configuration(*text);
        if (!configuration.getRoot())
            return;
        forEachChild(*configuration.getRoot(), [&](const XMLNode* score) {
            const std::optional<QString> name = score->getAttribute(NAME);
            if (!score->equals(QStringLiteral("score")) || !name || !score->getAttribute(QStringLiteral("value")))
                return;
            const int32_t value = score->getIntAttribute(QStringLiteral("value"));
            if (value >= KING_SCORE)
                return;
            const size_t position = scorePosition(ranking, value);
            // Ranked entries always carry level20 as false.
            const bool female = score->getBooleanAttribute(QStringLiteral("female"));
            if (position < ranking.size()) {
                ranking.insert(ranking.begin() + qsizetype(position), Highscore(*userID, *name, value, female, false));
                if (ranking.size() > size_t(TOP_RANKS))
                    ranking.pop_back();
            } else if (ranking.size() < size_t(TOP_RANKS)) {
                ranking.emplace_back(*userID, *name, value, female, false);
            }
        });
    });
    // The ranking is written as bare lines without an enclosing list element, and a failed write
    // is ignored.
    QString text;
    appendScores(text, ranking);
    FileManager::writeFile(QStringLiteral("top500.xml"), text);
}

// A missing or unparsable file gives an empty table; entries keep the file's order and are not
// sorted again.
std::vector<Highscore> Database::createScoreList()
{
    std::vector<Highscore> scores;
    const std::optional<QString> text = FileManager::readFile(SCORES_FILE);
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
