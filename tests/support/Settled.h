#pragma once

// Waits for an event dispatcher to catch up with its clock rather than for a
// time: a marker event, due at once, joins the queue, and once the
// dispatcher hands it on it has delivered every event queued before it that
// was due, and finished handling them (what they queued meanwhile waits in
// the queue).

#include "kelvo/util/Event.h"
#include "kelvo/util/EventDispatcher.h"
#include "kelvo/util/EventListener.h"

#include <chrono>
#include <future>
#include <memory>

namespace kelvo_test {

class SettledMarker : public libs::kelvo::util::Event {
public:
    SettledMarker() : Event(0, nullptr, &nobody(), 0) {}
    std::future<void> delivered() { return delivered_.get_future(); }

protected:
    void deliver(const std::shared_ptr<Event>&) override { delivered_.set_value(); }

private:
    // The dispatcher drops events without a target.
    static libs::kelvo::util::EventListener& nobody()
    {
        static struct : libs::kelvo::util::EventListener {
        } listener;
        return listener;
    }

    std::promise<void> delivered_;
};

// True once the dispatcher has delivered what was queued and due before the
// call; false when `limit` passed first, which only a stuck dispatcher makes
// happen.
inline bool settled(libs::kelvo::util::EventDispatcher& dispatcher,
                    std::chrono::milliseconds limit = std::chrono::seconds(30))
{
    auto marker = std::make_shared<SettledMarker>();
    std::future<void> delivered = marker->delivered();
    dispatcher.addEvent(marker);
    return delivered.wait_for(limit) == std::future_status::ready;
}

} // namespace kelvo_test
