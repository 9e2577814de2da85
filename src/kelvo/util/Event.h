#pragma once

#include <cstdint>
#include <memory>

namespace libs::kelvo::util {

class EventListener;

// Base of queued events. The fields never change after construction. Events
// are shared: the queue holds one until it removes it, and a listener may
// keep it after its call.
class Event {
public:
    // Due `delay` milliseconds from now; a delay of 0 makes it due at once.
    Event(int32_t id, void* source, EventListener* target, int32_t delay);
    virtual ~Event() = default;

    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    int32_t getID() const { return id_; }
    void* getSource() const { return source_; }
    EventListener* getTarget() const { return target_; }

    // True when `now`, wall-clock milliseconds (Clock::currentTimeMillis),
    // is at or after the wall-clock time the event was made due for.
    bool getWhen(int64_t now) const { return now >= when_; }
    // The same on the steady clock (Clock::steadyTimeMillis), which is what
    // the dispatcher goes by, so that no wall-clock jump moves an event.
    bool isDue(int64_t steadyNow) const { return steadyNow >= due_; }
    int64_t getDueTime() const { return due_; }

protected:
    friend class EventDispatcher;
    // The dispatcher calls this as it queues the event, under its queue's
    // lock; false drops the event instead. An event that must keep what it
    // reports on alive takes hold of it here rather than when it is made:
    // then the thread that made it never holds that thing alone. It runs
    // under that lock, so an override only takes hold and answers.
    // unframed: an override only takes hold of what it reports on
    virtual bool admit() { return true; }
    // Hands the event to its target. The kinds that travel through the
    // dispatcher override this; every other kind is dropped when due.
    virtual void deliver(const std::shared_ptr<Event>& self);

    const int32_t id_;
    const int64_t when_; // wall-clock milliseconds
    const int64_t due_;  // the same moment in steady-clock milliseconds
    void* const source_;
    EventListener* const target_;
};

} // namespace libs::kelvo::util
