// The files of an account: where they lie in the data directory, and reading,
// writing and removing them.
#include "server/Database.h"

#include "detail/DatabaseNodes.h"

#include "kelvo/util/Debugger.h"
#include "kelvo/util/FileManager.h"
#include "kelvo/util/Identifier.h"

namespace tarvik::server {

using namespace detail;
using libs::kelvo::util::Debugger;
using libs::kelvo::util::FileManager;
using libs::kelvo::util::Identifier;

// ---------------------------------------------------------------------------
// Files

std::optional<QString> Database::getUserDirectory(const std::optional<QString>& userID)
{
    // Only the identifier form (20140112T153000M000) names a directory.
    if (!userID || userID->size() != 19)
        return std::nullopt;
    const QString& id = *userID;
    for (qsizetype i = 0; i < 19; ++i) {
        // Position 8 must be the time-of-day separator and 15 the millisecond separator; every
        // other position must be a digit.
        const bool ok = i == 8 ? id[i] == Identifier::TIME_OF_DAY_SEPARATOR
            : i == 15          ? id[i] == Identifier::MILLISECOND_SEPARATOR
                               : isDigit(id[i]);
        if (!ok)
            return std::nullopt;
    }
    // Eight digits, a separator, six digits, a separator and three digits become year/month/day
    // directories of 4, 2 and 2 digits, then one directory named by the last 11 characters.
    return id.left(4) + u'/' + id.mid(4, 2) + u'/' + id.mid(6, 2) + u'/' + id.mid(8);
}

std::optional<QString> Database::getFilePath(const std::optional<QString>& userID,
                                             const std::optional<QString>& fileName)
{
    if (!fileName)
        return std::nullopt;
    // An invalid id gives nullopt; otherwise the path is that directory, '/', and the file name.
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
    // As root, so a node that stands in a list is written without its siblings.
    const QString text = XMLTree::toString(*document);
    if (!FileManager::writeFile(*path, text))
        return false;
    // Logged only at debug level exactly ERROR, and a document that carries a password is logged
    // through maskedText instead of the written text.
    if (Debugger::getDebugLevel() == Debugger::ERROR)
        appendLog(carriesPassword(*document) ? maskedText(*document) : text, Debugger::ERROR);
    return true;
}

std::optional<QString> Database::loadData(const std::optional<QString>& userID, const std::optional<QString>& fileName)
{
    const std::optional<QString> path = getFilePath(userID, fileName);
    // An invalid id or name gives nullopt; otherwise the result is whatever readFile returns.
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
    // A directory that is not there counts as deleted, so a repeated call returns true.
    return !FileManager::fileExists(*directory) || FileManager::deleteDirectory(*directory);
}

// Like isAllowedUsername but '_' and '-' are also accepted: "temp_data-2" passes, "a.b" fails, and
// an empty or missing text fails.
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

} // namespace tarvik::server
