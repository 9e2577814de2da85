/*
 * Formats a cursor-change event, naming its id from a two-entry table and each cursor through
 * MouseCursor::textOf.
 */
#include "kelvo/gfx/MouseCursorEvent.h"

#include "kelvo/gfx/MouseCursor.h"

namespace libs::kelvo::gfx {

std::optional<QString> MouseCursorEvent::toString() const
{
    static const char* const names[] = {"UNKNOWN_EVENT", "CURSOR_CHANGED"};
    // The range check keeps names[id_] inside the table.
    if (id_ < UNKNOWN_EVENT || id_ > CURSOR_CHANGED)
        return std::nullopt;
    return QStringLiteral("MouseCursorEvent (id=") + QLatin1String(names[id_]) + QStringLiteral(", oldCursor=")
        + MouseCursor::textOf(oldCursor_.get()) + QStringLiteral(", newCursor=") + MouseCursor::textOf(newCursor_.get())
        + QLatin1Char(')');
}

} // namespace libs::kelvo::gfx
