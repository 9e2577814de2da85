// Heroes and the monarch: the hero index, the heroes' documents and the
// crown on an account record.
#include "server/Database.h"

#include "detail/DatabaseNodes.h"

#include "kelvo/util/Debugger.h"
#include "kelvo/util/LogText.h"
#include "kelvo/xml/XMLNode.h"

namespace tarvik::server {

using namespace detail;
using libs::kelvo::util::Debugger;
using libs::kelvo::util::LogText;

namespace {

const QString KING = QStringLiteral("king");
const QString QUEEN = QStringLiteral("queen");

} // namespace

// ---------------------------------------------------------------------------
// Monarch

void Database::initKingOrQueen()
{
    // Both pointers are cleared first, so a scan that finds no crowned record leaves neither set.
    kingNode_.reset();
    queenNode_.reset();
    // The callback cannot stop the walk early, so the guard below makes it skip every record after
    // the first one found; each match is held through shared_from_this, so account records must be
    // owned by shared pointers.
    forEachChild(*userList_.getRoot(), [&](XMLNode* record) {
        if (kingNode_ || queenNode_)
            return; // the first record that carries either reigns
        // The king attribute is checked first, so a record carrying both titles counts as king.
        if (record->getAttribute(KING))
            kingNode_ = record->shared_from_this();
        else if (record->getAttribute(QUEEN))
            queenNode_ = record->shared_from_this();
    });
}

// The king's name is returned while the king's record still carries the attribute; with no queen
// either, NO_KING is returned; while a queen reigns the result is empty.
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
    // Empty when no queen is tracked or her record has lost the attribute.
    return queenNode_ ? queenNode_->getAttribute(QUEEN) : std::nullopt;
}

// ---------------------------------------------------------------------------
// Heroes

Database::NodePtr Database::HeroCreate(XMLNode* record, const XMLTree* document)
{
    // A null result from listedUser ends creation here, so every later step can use the record.
    record = listedUser(record);
    if (!record)
        return getErrorNode(QStringLiteral("Hero creation failed due to an invalid user name."));
    // An account without a user name is looked up under the empty string.
    const QString username = record->getAttribute(USERNAME).value_or(QString());
    // One hero per account: any hero already indexed under the user name refuses creation.
    if (heroesByUsername_.first(username))
        return getErrorNode(QStringLiteral("Hero creation failed due to an existing hero."));
    // A missing document or root leaves the hero name empty, which the next check refuses as
    // invalid hero data.
    const XMLNode* const root = document ? document->getRoot().get() : nullptr;
    const std::optional<QString> heroName = root ? root->getAttribute(NAME) : std::nullopt;
    // A hero named like an account id would make the administrator's
    // commands act on that account instead of on the hero.
    if (!heroName || isAccountIDForm(heroName))
        return getErrorNode(QStringLiteral("Hero creation failed due to invalid hero data."));
    // Clients and their tests know the doubled article.
    if (heroesByName_.first(heroName))
        return getErrorNode(QStringLiteral("Hero creation failed due to an an existing hero."));
    // The hero's file is written before any index changes, so a failed write leaves the hero list
    // and both lookups as they were.
    if (!saveData(record->getAttribute(USERID), HERO_DATA, root))
        return getErrorNode(QStringLiteral("Hero creation failed due to an invalid file handle."));

    // The new entry goes into the hero list and both lookups; HeroDelete removes it from all three
    // again.
    NodePtr entry = newHeroEntry(*heroName, username);
    heroList_.getRoot()->addChild(entry);
    heroesByName_.add(entry.get());
    heroesByUsername_.add(entry.get());
    return entry;
}

Database::NodePtr Database::HeroLoad(XMLNode* record) const
{
    record = listedUser(record);
    // The hero entry of the account as a shared pointer, or null for an unusable account or an
    // account without a hero.
    return record ? shared(heroesByUsername_.first(record->getAttribute(USERNAME))) : nullptr;
}

std::optional<QString> Database::HeroLoad(XMLNode* record, XMLNode* entry) const
{
    record = listedUser(record);
    if (!record)
        return std::nullopt;
    const std::optional<QString> userID = record->getAttribute(USERID);
    // An unlisted entry or an unreadable hero file leaves only an empty text to parse; if that
    // parse yields no root, the bare element below goes out.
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
    // Of the temporary data only its checksum goes out, as the attribute "tempdata"; a missing
    // file, a parse without root or a missing checksum adds nothing.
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
    // The temporary data is deleted only after the hero's file was written, so a failed save keeps
    // it.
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
    // The cheater's hero name is logged only when the debug level is exactly ERROR.
    if (cheater && Debugger::getDebugLevel() == Debugger::ERROR)
        appendLog(QStringLiteral("HeroDelete (cheater): ")
                      + LogText::excerpt(entry->getAttribute(NAME).value_or(QStringLiteral("null"))),
                  Debugger::ERROR);
    // The file is deleted before the lookups and the list change, so a failed deletion leaves the
    // hero fully listed.
    if (!deleteData(record->getAttribute(USERID), HERO_DATA))
        return QStringLiteral("Hero deletion failed due to an invalid file handle.");
    heroesByName_.remove(entry);
    heroesByUsername_.remove(entry);
    heroList_.getRoot()->removeChild(entry);
    return std::nullopt;
}

std::optional<QString> Database::HeroDelete(const std::optional<QString>& username, bool cheater)
{
    // Both pointers are looked up by the same user name; a missing account or hero gives null,
    // which the checks of the other overload turn into error messages.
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
    // Clients and their tests know this wording.
    const QString failure = QStringLiteral("Hero saving crowning due to an invalid file handle.");
    // Removes only a title this database tracks on that very record, comparing addresses with the
    // king and queen pointers.
    const auto uncrown = [this](XMLNode& monarch) {
        if (&monarch == kingNode_.get())
            monarch.removeAttribute(KING);
        if (&monarch == queenNode_.get())
            monarch.removeAttribute(QUEEN);
    };
    const QString& title = female ? QUEEN : KING;
    const std::optional<QString> heroName = entry->getAttribute(NAME);

    // Two files change: the former monarch's loses the title first, so that
    // a failure of the second write is undone by writing the first back.
    XMLNode* const reigning = kingNode_ ? kingNode_.get() : queenNode_.get();
    // Crowning the account that already reigns changes one file only, for example a king becoming
    // queen.
    XMLNode* const former = reigning != record ? reigning : nullptr;
    // A copy of every attribute of the former monarch, restored if the new monarch's record cannot
    // be written.
    const std::optional<XMLNode::AttributeTable> formerBefore = former ? former->getAttributes() : std::nullopt;
    if (former && !changeUser(former, uncrown))
        return failure;
    // Any title the record holds now is removed before the new one is added, so a king crowned
    // queen ends with the queen attribute alone.
    const bool crowned = changeUser(record, [&](XMLNode& monarch) {
        uncrown(monarch);
        // Removed first, so that a crown never stands twice on one record.
        monarch.removeAttribute(title);
        monarch.addAttribute(title, heroName);
    });
    if (!crowned) {
        if (former) {
            // The former monarch's attributes are restored in memory and written again; if that
            // write fails, the record is kept in unsavedUsers_.
            former->setAttributes(formerBefore);
            if (!saveUser(former)) {
                appendLog(QStringLiteral("Crowning undone, but the former monarch's record could not be written "
                                         "back yet: ")
                              + LogText::excerpt(former->getAttribute(USERNAME).value_or(QStringLiteral("null"))),
                          Debugger::ERROR);
                unsavedUsers_.push_back(former->shared_from_this());
            }
        }
        return failure;
    }
    // Both pointers are cleared before one is set, so exactly one monarch is tracked afterwards:
    // crowning with female false while a queen reigns leaves only the king pointer set.
    kingNode_.reset();
    queenNode_.reset();
    (female ? queenNode_ : kingNode_) = record->shared_from_this();
    return std::nullopt;
}

Database::NodePtr Database::newHeroEntry(const QString& heroName, const QString& username)
{
    // The entry holds only the hero's name and its owner's user name; the hero's data lives in the
    // account's HERO_DATA file.
    auto entry = std::make_shared<XMLNode>(QStringLiteral("hero"));
    entry->addAttribute(NAME, heroName);
    entry->addAttribute(USERNAME, username);
    return entry;
}

} // namespace tarvik::server
