/*
 * Turns a mutator event into one text line: the id's name is looked up by its value in a table,
 * and the source is described by the mutator itself or as null.
 */
#include "kelvo/gfx/MutatorEvent.h"

#include "kelvo/gfx/Mutator.h"

namespace libs::kelvo::gfx {

std::optional<QString> MutatorEvent::toString() const
{
    static const char* const names[] = {"UNKNOWN_EVENT", "MUTATOR_STARTED", "MUTATOR_STOPPED", "MUTATOR_LOOPED",
                                        "MUTATOR_ENDED"};
    // Guards the table index, so an id such as 5 or -1 gives none.
    if (id_ < UNKNOWN_EVENT || id_ > MUTATOR_ENDED)
        return std::nullopt;
    return QStringLiteral("MutatorEvent (id=") + QLatin1String(names[id_]) + QStringLiteral(", source=")
        + (source_ != nullptr ? source_->toString() : QStringLiteral("null")) + QStringLiteral(")\n");
}

} // namespace libs::kelvo::gfx
