// The per-account documents (configuration and temporary) and the
// player-made maps.
#include "server/Database.h"

#include "detail/DatabaseNodes.h"

#include "kelvo/util/FileManager.h"
#include "kelvo/util/Random.h"
#include "kelvo/xml/XMLNode.h"

#include <algorithm>

namespace tarvik::server {

using namespace detail;
using libs::kelvo::util::FileManager;
using libs::kelvo::util::Random;

namespace {

// Map files lie in this directory as <id>.rtm; mapList_ and mapNames_ hold the file names without
// the directory.
const QString MAPS = QStringLiteral("maps/");
const QString MAP_SUFFIX = QStringLiteral(".rtm");

} // namespace

// ---------------------------------------------------------------------------
// Per-account documents

std::optional<QString> Database::saveDocument(XMLNode* record, const XMLTree* document, const QString& fileName,
                                              const QString& operation)
{
    // The record must still be listed and the document must have a root; the root is written under
    // the account's id with fileName, and the operation text opens each error message.
    record = listedUser(record);
    if (!record)
        return operation + QStringLiteral(" failed due to an invalid user id.");
    const XMLNode* const root = document ? document->getRoot().get() : nullptr;
    if (!root)
        return operation + QStringLiteral(" failed due to invalid user data.");
    // saveData also fails when the id forms no directory path, which gives the same file handle
    // message.
    if (!saveData(record->getAttribute(USERID), fileName, root))
        return operation + QStringLiteral(" failed due to an invalid file handle.");
    return std::nullopt;
}

std::optional<QString> Database::deleteDocument(XMLNode* record, const QString& fileName, const QString& operation)
{
    // deleteData fails on a file that is not there, so deleting a document never saved reports
    // missing user data.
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
    // An unlisted record, an unreadable file or a text without a root all give nullopt; the text
    // is parsed and written again, so only a parsed document is handed out.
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
    // The uploader's id is added to the caller's own map root, so the passed tree is changed by
    // this call; loadMap takes it out again when the map is handed out.
    root->addAttribute(USERID, userID);

    // A map file is never replaced: another map may stand under an id that
    // a clock set back makes again.
    const std::optional<QString> mapID = createFreeID([this](const QString& id) {
        const QString fileName = id + MAP_SUFFIX;
        return mapNames_.contains(fileName) || FileManager::fileExists(MAPS + fileName);
    });
    // The file is written from a new tree made from the root; only after a successful write is the
    // name registered, so a failed write leaves mapList_ and mapNames_ unchanged.
    if (!mapID || !FileManager::writeFile(MAPS + *mapID + MAP_SUFFIX, XMLTree(*root).toString()))
        return QStringLiteral("Map data saving failed due to an invalid file handle.");
    // mapList_ keeps an order for picking by index, and mapNames_ serves the lookups in
    // MapDataLoad and in the free-id predicate.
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
    // The author stays in the file but is never handed out, nor is any
    // "userid" the uploader put before it; the file name handed out is the
    // store's own, whatever the uploader put there. Attributes are taken out
    // by name, whatever their value (or lack of one).
    const QString file = QStringLiteral("file");
    // The attribute table is filtered and set back; a root with no table loses nothing and only
    // gains the file attribute.
    std::optional<XMLNode::AttributeTable> attributes = root->getAttributes();
    if (attributes) {
        std::erase_if(*attributes, [&](const libs::kelvo::xml::XMLAttribute& attribute) {
            return attribute.getName() == USERID || attribute.getName() == file;
        });
        root->setAttributes(attributes);
    }
    root->addAttribute(file, fileName);
    return map.toString();
}

std::optional<QString> Database::MapDataLoad(const std::optional<QString>& mapID) const
{
    // Only names of the store's own map files are ever read.
    if (mapID) {
        // A requested id is looked up only as <id>.rtm in mapNames_, so an id that is not a stored
        // map name reads no file; a missing or unreadable map falls through to the random choice.
        const QString fileName = *mapID + MAP_SUFFIX;
        if (mapNames_.contains(fileName)) {
            if (std::optional<QString> map = loadMap(fileName))
                return map;
        }
    }

    const qsizetype count = mapList_.size();
    if (count == 0)
        return std::nullopt;
    // die yields 1 to 6 when Random::uniform returns values in [0,1).
    const auto die = [] { return int(6 * Random::uniform() + 1); };
    const int first = die();
    const int throwOfDice = first + die();
    // More stored maps lower the bar for the two dice: over 24 maps a sum of 9 or more hands one
    // out (10 of 36 throws), over 12 needs 10 (6/36), over 6 needs 11 (3/36), otherwise only 12
    // (1/36).
    const int threshold = count > 24 ? 9 : count > 12 ? 10 : count > 6 ? 11 : 12;
    if (throwOfDice < threshold)
        return std::nullopt;
    // min keeps the index in range should uniform return exactly 1.0; e.g. with 5 maps, 0.63 × 5 =
    // 3.15 picks index 3.
    const qsizetype pick = std::min(qsizetype(Random::uniform() * double(count)), count - 1);
    // If the picked file fails to load, nullopt is returned and no other map is tried.
    return loadMap(mapList_[pick]);
}

} // namespace tarvik::server
