#include "kelvo/util/TimerEvent.h"

#include "kelvo/util/TimerListener.h"

#include <mutex>
#include <thread>

namespace libs::kelvo::util {

TimerEvent::TimerEvent(int32_t id, void* source, TimerListener* target, int32_t interval, int32_t ticks)
    : Event(id, source, target, interval)
    , interval_(interval)
    , ticks_(ticks)
    , listener_(target)
{}

QString TimerEvent::toString() const
{
    QString name;
    switch (getID()) {
    case TIMER_STARTED: name = QStringLiteral("TIMER_STARTED"); break;
    case TIMER_STOPPED: name = QStringLiteral("TIMER_STOPPED"); break;
    case TIMER_TICKED: name = QStringLiteral("TIMER_TICKED"); break;
    default: name = QStringLiteral("UNKNOWN_EVENT"); break;
    }
    return QStringLiteral("TimerEvent (id=") + name + QStringLiteral(", interval=") + QString::number(interval_)
        + QStringLiteral(", ticks=") + QString::number(ticks_) + QLatin1Char(')');
}

void TimerEvent::deliver(const std::shared_ptr<Event>& self)
{
    if (!listener_)
        return;
    const auto event = std::static_pointer_cast<TimerEvent>(self);
    if (!link_) {
        // unframed: an event delivering itself, the last thing it does
        listener_->handleTimerEvent(event);
        return;
    }
    {
        const std::lock_guard lock(link_->mutex);
        if (!link_->alive)
            return;
        link_->delivering = std::this_thread::get_id();
    }
    // Ends the delivery also when the listener throws. The link is the
    // event's, which outlives a timer that its listener destroys.
    struct Finish {
        Link& link;
        ~Finish()
        {
            const std::lock_guard lock(link.mutex);
            link.delivering = std::thread::id();
            link.finished.released();
        }
    } finish{*link_};
    // unframed: an event delivering itself; the dispatcher holds it, and
    // with it the timer's link that `finish` ends
    listener_->handleTimerEvent(event);
}

} // namespace libs::kelvo::util
