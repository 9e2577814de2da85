/*
 * Turns a redraw event into text: the id's name comes from a two-entry table by its value,
 * followed by the sequencer's scene listing or null.
 */
#include "kelvo/gfx/RedrawEvent.h"

#include "kelvo/gfx/Sequencer.h"

namespace libs::kelvo::gfx {

std::optional<QString> RedrawEvent::toString() const
{
    static const char* const names[] = {"UNKNOWN_EVENT", "SCREEN_DRAWN"};
    if (id_ < UNKNOWN_EVENT || id_ > SCREEN_DRAWN)
        return std::nullopt;
    // The sequencer's text walks its scene under the scene lock.
    const QString source = source_ != nullptr ? source_->toString() : QStringLiteral("null");
    return QStringLiteral("RedrawEvent (id=") + QLatin1String(names[id_]) + QStringLiteral(", source=") + source
        + QStringLiteral(")\n");
}

} // namespace libs::kelvo::gfx
