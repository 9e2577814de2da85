#pragma once

#include "kelvo/util/EventListener.h"

#include <memory>

namespace libs::kelvo::util {

class TimerEvent;

// Receives the reports of a Timer, always on the dispatcher thread.
class TimerListener : public EventListener {
public:
    // dispatcher thread only. The listener may keep the event.
    virtual void handleTimerEvent(const std::shared_ptr<TimerEvent>& event) = 0;
};

} // namespace libs::kelvo::util
