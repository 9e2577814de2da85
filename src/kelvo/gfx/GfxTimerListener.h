#pragma once

#include "kelvo/util/EventListener.h"

namespace libs::kelvo::gfx {

class GfxTimerEvent;

// The receiver of a frame-loop timer's reports: started and stopped on the
// thread that adds or removes the timer, ticks and one-shot expiries on the
// frame-loop thread.
class GfxTimerListener : public util::EventListener {
public:
    virtual void handleGfxTimerEvent(const GfxTimerEvent& event) = 0;
};

} // namespace libs::kelvo::gfx
