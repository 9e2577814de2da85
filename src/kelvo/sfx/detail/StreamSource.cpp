/*
 * Resolves a sound file's path. Disk existence is checked only when Debugger reports packed
 * reading, and otherwise Debugger's base path decides.
 */
#include "StreamSource.h"

#include "kelvo/util/Debugger.h"
#include "kelvo/util/FileManager.h"

namespace libs::kelvo::sfx::detail {

QString StreamSource::locate(const QString& file)
{
    using util::Debugger;
    if (Debugger::isPacked() && !util::FileManager::fileExists(file)) {
        return QStringLiteral(":/") + file;
    }
    return Debugger::getFullPath(file);
}

} // namespace libs::kelvo::sfx::detail
