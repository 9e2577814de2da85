#pragma once

#include <QString>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>

namespace libs::kelvo::gfx {

class GfxTimerListener;

// A timer run by a Sequencer's frame loop (Sequencer::addGfxTimer). Each pass
// the loop compares its clock with start time + interval: a due one-shot timer
// is removed (its listener hears TIMER_STOPPED only), a due repeating timer
// ticks once for every whole interval that passed and keeps to the grid of
// its first start. A timer without a listener is never fired nor removed.
//
// The sequencer's list shares the timer, so a one-shot timer may be made,
// added and forgotten. Every operation: any thread.
class GfxTimer {
public:
    static constexpr int32_t DEFAULT_INTERVAL = 1000;

    explicit GfxTimer(GfxTimerListener* listener, int32_t interval = DEFAULT_INTERVAL, bool removeOnTick = false)
        : listener_(listener)
        , removeOnTick_(removeOnTick)
        , interval_(interval)
    {}
    GfxTimer(const GfxTimer&) = delete;
    GfxTimer& operator=(const GfxTimer&) = delete;

    GfxTimerListener* getListener() const { return listener_; }

    // What the listener is to do; none by default.
    std::optional<QString> getActionCommand() const;
    void setActionCommand(const std::optional<QString>& command);

    // The one-shot flag.
    bool removeOnTick() const { return removeOnTick_; }
    void setRemoveOnTick(bool flag) { removeOnTick_ = flag; }

    // Steady-clock ms (util::Clock::steadyTimeMillis); set when the timer is
    // added and each time it ticks.
    int64_t getStartTime() const { return startTime_; }
    void setStartTime(int64_t ms) { startTime_ = ms; }

    int32_t getInterval() const { return interval_; }
    void setInterval(int32_t ms) { interval_ = ms; }

private:
    GfxTimerListener* const listener_;
    mutable std::mutex commandLock_;
    std::optional<QString> actionCommand_;
    std::atomic<bool> removeOnTick_;
    std::atomic<int64_t> startTime_{0};
    std::atomic<int32_t> interval_;
};

} // namespace libs::kelvo::gfx
