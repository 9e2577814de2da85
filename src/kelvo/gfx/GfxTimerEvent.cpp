/*
 * Wraps frame-loop timer reports as events whose source is the GfxTimer, which getTimer recovers
 * by a cast, and names each id from a four-entry table.
 */
#include "kelvo/gfx/GfxTimerEvent.h"

namespace libs::kelvo::gfx {

GfxTimerEvent::GfxTimerEvent(int32_t id, GfxTimer* source) : Event(id, source, nullptr, 0) {}

GfxTimer* GfxTimerEvent::getTimer() const
{
    return static_cast<GfxTimer*>(getSource());
}

std::optional<QString> GfxTimerEvent::toString() const
{
    static const char* const names[] = {"UNKNOWN_EVENT", "TIMER_STARTED", "TIMER_STOPPED", "TIMER_TICKED"};
    // Checked first because ids 0 to 3 are the table's indices, and any other id would read
    // outside it.
    if (getID() < UNKNOWN_EVENT || getID() > TIMER_TICKED)
        return std::nullopt;
    return QStringLiteral("GfxTimerEvent (id=") + QLatin1String(names[getID()]) + QLatin1Char(')');
}

} // namespace libs::kelvo::gfx
