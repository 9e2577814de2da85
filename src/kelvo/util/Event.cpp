/*
 * Stamps each event with wall-clock and steady-clock due times from one delay; the base deliver
 * does nothing.
 */
#include "kelvo/util/Event.h"

#include "kelvo/util/Clock.h"

namespace libs::kelvo::util {

Event::Event(int32_t id, void* source, EventListener* target, int32_t delay)
    : id_(id)
    , when_(Clock::currentTimeMillis() + delay)
    , due_(Clock::steadyTimeMillis() + delay)
    , source_(source)
    , target_(target)
{}

void Event::deliver(const std::shared_ptr<Event>&) {}

} // namespace libs::kelvo::util
