#pragma once

#include "kelvo/util/Event.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace libs::kelvo::gfx {

class GfxTimer;

// A frame-loop timer's report, handed straight to the timer's listener (never
// queued): due at once, no target, the timer as source.
class GfxTimerEvent : public util::Event {
public:
    static constexpr int32_t UNKNOWN_EVENT = 0;
    static constexpr int32_t TIMER_STARTED = 1;
    static constexpr int32_t TIMER_STOPPED = 2;
    static constexpr int32_t TIMER_TICKED = 3;

    GfxTimerEvent(int32_t id, GfxTimer* source);

    GfxTimer* getTimer() const;

    // "GfxTimerEvent (id=TIMER_TICKED)"; none for an id outside the table.
    std::optional<QString> toString() const;
};

} // namespace libs::kelvo::gfx
