/*
 * Formats an animation event as text, naming its id from a table in the order of the id constants
 * and its source through Animation::textOf, which writes null for no source.
 */
#include "kelvo/gfx/AnimationEvent.h"

#include "kelvo/gfx/Animation.h"

namespace libs::kelvo::gfx {

std::optional<QString> AnimationEvent::toString() const
{
    static const char* const names[] = {"UNKNOWN_EVENT", "ANIMATION_STARTED", "ANIMATION_STOPPED", "ANIMATION_LOOPED",
                                        "ANIMATION_ENDED"};
    // Keeps the table index in range: an id outside 0..4 gives none.
    if (id_ < UNKNOWN_EVENT || id_ > ANIMATION_ENDED)
        return std::nullopt;
    return QStringLiteral("AnimationEvent (id=") + QLatin1String(names[id_]) + QStringLiteral(", source=")
        + Animation::textOf(source_) + QStringLiteral(")");
}

} // namespace libs::kelvo::gfx
