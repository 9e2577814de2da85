#pragma once

#include "kelvo/util/Latch.h"
#include "kelvo/util/WaitCondition.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace libs::kelvo::sfx::detail {

struct Voice;

// The mixer and the notification thread of one audio system.
// render() is the device callback's work: it locks `mutex`, which other threads
// hold only for a few steps (adding or removing a voice, a flush, collecting
// stops), allocates nothing and logs nothing; stops it raises are counted on
// the voice and handed to the notification thread through an atomic wake-up.
class Engine {
public:
    static constexpr int MAX_VOICES = 1024;

    Engine(int sampleRate, int channels, int bufferFrames);
    ~Engine();
    // Starts the notification thread, which holds `self` until it ends.
    void start(const std::shared_ptr<Engine>& self);
    // Ends the notification thread after its current delivery (detached when
    // that is the calling thread).
    void shutdown();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    int sampleRate() const { return rate_; }
    int channelCount() const { return channels_; }
    int bufferFrames() const { return blockFrames_; }

    // Throws AudioException when MAX_VOICES are in use.
    void add(const std::shared_ptr<Voice>& voice);
    void remove(const std::shared_ptr<Voice>& voice);

    // Mixes `frames` frames into `out` (interleaved 16-bit). Real-time safe.
    void render(std::int16_t* out, int frames);
    // Frames asked for so far, counted as each render begins.
    std::uint64_t framesRendered() const { return rendered_.load(std::memory_order_acquire); }

    // One STOP for the voice, raised outside the callback.
    void postStop(const std::shared_ptr<Voice>& voice);
    // Discards a stream voice's queued frames.
    void flush(Voice& voice);
    // Waits until the stops raised so far have been delivered, by the
    // library's wait rule (on the GUI thread serving queued calls, so that a
    // listener may make a blocking queued call to it); at once on the
    // notification thread. The caller holds nothing a listener may wait for.
    void waitForNotifications();
    // The same, but given up as soon as `giveUp` holds; whoever sets it calls
    // releaseWaiters() after.
    void waitForNotifications(const std::atomic<bool>& giveUp);
    // The same, but given up once the notification thread waits, directly or
    // through other threads, for this one (util::WaitRule): a sound deleted
    // in a listener's call on a worker that the notification thread is
    // joining. False when it gave up.
    bool waitForNotificationsUnlessCycle();
    // Wakes the waits above to look at their giveUp again.
    void releaseWaiters();
    bool onNotificationThread() const;
    // None before the notification thread runs.
    std::thread::id notifierId() const { return notifierId_.load(); }

private:
    // The waits for notifications above; false when given up for a cycle.
    bool awaitDeliveries(const std::atomic<bool>& giveUp, bool unlessCycle);
    // Notification thread: a delivery is over (or all are, at its end).
    void deliveredOne();
    void wake();
    void notificationLoop();
    void deliver(const std::shared_ptr<Voice>& voice, int count);
    void mixBlock(std::int16_t* out, int frames);

    const int rate_;
    const int channels_;
    const int blockFrames_;
    std::vector<float> accumulator_; // blockFrames x channels

    std::mutex mutex_; // voices; briefly by non-callback threads
    std::vector<std::shared_ptr<Voice>> voices_;

    std::mutex postedMutex_;
    std::deque<std::pair<std::shared_ptr<Voice>, int>> posted_;
    std::vector<std::pair<std::shared_ptr<Voice>, int>> collected_; // notification thread only

    std::atomic<std::uint32_t> wakeups_{0};
    std::atomic<std::uint64_t> rendered_{0};
    std::atomic<std::uint64_t> raised_{0};
    std::atomic<std::uint64_t> delivered_{0};
    // What the waiters for deliveries sleep on; released at each delivery and
    // woken by releaseWaiters().
    std::mutex waitersMutex_;
    util::WaitCondition waiterWakes_;
    std::atomic<bool> running_{true};
    std::thread notifier_;
    util::Latch notifierEnded_;
    std::atomic<std::thread::id> notifierId_{};
};

} // namespace libs::kelvo::sfx::detail
