/*
 * Mixes the open voices into 16-bit device buffers and delivers STOP events on a separate
 * notification thread. render() splits each request into blocks and sums every running voice under
 * mutex_: clips from their sample vector, streams from a ring. A clip that reaches its end is
 * rewound, stopped and counted in pendingStops. Stops from the mixer, from postStop() and from
 * remove() reach notificationLoop() through pendingStops and posted_, and wake() bumps wakeups_ so
 * the loop scans again. raised_ and delivered_ count stops so that waiters can tell when
 * everything raised so far has been delivered.
 */
#include "Engine.h"

#include "kelvo/sfx/AudioException.h"
#include "kelvo/sfx/LineEvent.h"
#include "kelvo/sfx/LineListener.h"
#include "kelvo/util/WaitCondition.h"
#include "Voice.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace libs::kelvo::sfx::detail {

Engine::Engine(int sampleRate, int channelCount, int frames)
    : rate_(sampleRate)
    , channels_(channelCount)
    , blockFrames_(frames)
    , accumulator_(static_cast<std::size_t>(frames) * static_cast<std::size_t>(channelCount))
{
    // add() refuses more than MAX_VOICES, so push_back under mutex_ never reallocates while the
    // callback may be waiting for that lock.
    voices_.reserve(MAX_VOICES);
    collected_.reserve(MAX_VOICES);
}

Engine::~Engine()
{
    shutdown();
}

void Engine::start(const std::shared_ptr<Engine>& self)
{
    // The thread keeps its engine alive, so a system released by a listener
    // on this very thread is torn down after the delivery has returned.
    notifier_ = std::thread([self] { self->notificationLoop(); });
    // Known before the thread runs: a wait for its deliveries names it.
    notifierId_.store(notifier_.get_id());
}

void Engine::shutdown()
{
    // The exchange lets only the first call proceed; the destructor's call after an explicit
    // shutdown returns here.
    if (!running_.exchange(false)) {
        return;
    }
    // The loop may be asleep on wakeups_; the wake makes it see running_ false and leave.
    wake();
    if (!notifier_.joinable()) {
        return;
    }
    // A thread cannot join itself, which happens when the last reference drops inside a delivery;
    // detached, it finishes the loop on its own while holding self.
    if (notifier_.get_id() == std::this_thread::get_id()) {
        notifier_.detach();
    } else {
        // Its delivery under way may wait for this thread (a listener's
        // blocking queued call to the GUI thread, say).
        notifierEnded_.wait(notifier_.get_id());
        notifier_.join();
    }
}

bool Engine::onNotificationThread() const
{
    return notifierId_.load() == std::this_thread::get_id();
}

void Engine::add(const std::shared_ptr<Voice>& voice)
{
    std::lock_guard lock(mutex_);
    if (voices_.size() >= MAX_VOICES) {
        throw AudioException("No line available: " + std::to_string(MAX_VOICES) + " lines are open.");
    }
    voices_.push_back(voice);
}

void Engine::remove(const std::shared_ptr<Voice>& voice)
{
    int pending = 0;
    {
        std::lock_guard lock(mutex_);
        auto found = std::find(voices_.begin(), voices_.end(), voice);
        if (found == voices_.end()) {
            return;
        }
        // Kept in order: the mix sums voices in the order they were opened.
        voices_.erase(found);
        // Stops the mixer counted but the loop has not collected would be lost once the voice
        // leaves voices_; taking them under mutex_ means the loop cannot collect them too.
        pending = voice->pendingStops.exchange(0);
    }
    if (pending > 0) {
        {
            std::lock_guard lock(postedMutex_);
            posted_.emplace_back(voice, pending);
        }
        wake();
    }
}

void Engine::postStop(const std::shared_ptr<Voice>& voice)
{
    // Counted before posting, so a wait that begins now already includes this stop in its target.
    raised_.fetch_add(1);
    {
        std::lock_guard lock(postedMutex_);
        posted_.emplace_back(voice, 1);
    }
    wake();
}

void Engine::flush(Voice& voice)
{
    std::lock_guard lock(mutex_);
    // Under mutex_ so the callback is never between its load of readFrame and its store of read +
    // n, which would overwrite the flush.
    voice.readFrame.store(voice.writeFrame.load(std::memory_order_acquire), std::memory_order_release);
}

void Engine::wake()
{
    // A counter rather than a flag: a wake between the loop's load of wakeups_ and its wait
    // changes the value, so wait(seen) returns at once.
    wakeups_.fetch_add(1, std::memory_order_release);
    wakeups_.notify_one();
}

void Engine::waitForNotifications()
{
    const std::atomic<bool> never{false};
    waitForNotifications(never);
}

void Engine::waitForNotifications(const std::atomic<bool>& giveUp)
{
    awaitDeliveries(giveUp, false);
}

bool Engine::waitForNotificationsUnlessCycle()
{
    const std::atomic<bool> never{false};
    return awaitDeliveries(never, true);
}

bool Engine::awaitDeliveries(const std::atomic<bool>& giveUp, bool unlessCycle)
{
    // On the notification thread the wait would be for its own deliveries and never end; after
    // shutdown nothing more is delivered.
    if (onNotificationThread() || !running_.load()) {
        return true;
    }
    // Stops raised by the listeners of those deliveries are waited for too.
    std::uint64_t target = raised_.load();
    // Example: raised_ is 5 when the wait begins; delivered_ reaches 5, but listeners raised 2
    // more, so raised_ is 7 and the target moves to 7. The wait is done only once raised_ has
    // stopped moving.
    const auto done = [&] {
        while (delivered_.load() >= target) {
            const std::uint64_t now = raised_.load();
            if (now == target || !running_.load()) {
                return true;
            }
            target = now;
        }
        return false;
    };
    std::unique_lock lock(waitersMutex_);
    // The notification thread's id is given for the cycle check; only a CYCLE outcome returns
    // false, so a wait ended through giveUp still returns true.
    return waiterWakes_.wait(
               lock, done, [this] { return std::vector<std::thread::id>{notifierId()}; },
               unlessCycle ? util::WaitCondition::OnCycle::GIVE_UP : util::WaitCondition::OnCycle::WAIT,
               [&] { return giveUp.load(); })
        != util::WaitCondition::Outcome::CYCLE;
}

void Engine::releaseWaiters()
{
    const std::lock_guard lock(waitersMutex_);
    waiterWakes_.wake();
}

void Engine::deliveredOne()
{
    // The notification thread lets go of what the waits wait for.
    const std::lock_guard lock(waitersMutex_);
    waiterWakes_.released();
}

void Engine::render(std::int16_t* out, int frames)
{
    // Counted before mixing, so framesRendered includes a render still under way; a negative count
    // adds nothing.
    rendered_.fetch_add(static_cast<std::uint64_t>(std::max(frames, 0)), std::memory_order_acq_rel);
    while (frames > 0) {
        // accumulator_ holds only blockFrames_ frames; for example, 1000 frames with 256-frame
        // blocks mix as 256, 256, 256 and 232.
        const int n = std::min(frames, blockFrames_);
        mixBlock(out, n);
        out += static_cast<std::ptrdiff_t>(n) * channels_;
        frames -= n;
    }
}

void Engine::mixBlock(std::int16_t* out, int frames)
{
    const std::size_t count = static_cast<std::size_t>(frames) * static_cast<std::size_t>(channels_);
    float* acc = accumulator_.data();
    std::fill(acc, acc + count, 0.0f);
    bool stopped = false;
    {
        std::lock_guard lock(mutex_);
        for (const auto& holder : voices_) {
            Voice& v = *holder;
            if (!v.running.load(std::memory_order_acquire)) {
                continue;
            }
            const float gain = v.gain.load(std::memory_order_relaxed);
            if (v.kind == Voice::Kind::CLIP) {
                // The position is read once and updated only by compare-exchange, so a seek by
                // another thread during the mix is not overwritten.
                std::int64_t position = v.position.load(std::memory_order_acquire);
                // Frames left in the clip, at most one block: a 100-frame clip at position 90 with
                // a 64-frame block gives 10.
                const std::int64_t n = std::clamp<std::int64_t>(v.frames - position, 0, frames);
                const float* source = v.samples.data() + position * channels_;
                for (std::int64_t i = 0; i < n * channels_; ++i) {
                    acc[i] += source[i] * gain;
                }
                if (position + n >= v.frames) {
                    // Played to its end: back to the start, stopped, one STOP
                    // (unless another thread moved or stopped it meanwhile).
                    if (v.position.compare_exchange_strong(position, 0) && v.running.exchange(false)) {
                        v.pendingStops.fetch_add(1, std::memory_order_relaxed);
                        raised_.fetch_add(1, std::memory_order_relaxed);
                        stopped = true;
                    }
                } else {
                    v.position.compare_exchange_strong(position, position + n);
                }
            } else {
                const std::int64_t read = v.readFrame.load(std::memory_order_relaxed);
                const std::int64_t written = v.writeFrame.load(std::memory_order_acquire);
                // Positions are counts that only grow; written minus read is what is queued, for
                // example 300 queued with a 256-frame block gives 256.
                const std::int64_t n = std::min<std::int64_t>(written - read, frames);
                for (std::int64_t f = 0; f < n; ++f) {
                    // Slot within the ring: with 4096 ring frames, frame 5000 sits in slot 904.
                    const float* frame = v.ring.get() + ((read + f) % v.ringFrames) * channels_;
                    for (int c = 0; c < channels_; ++c) {
                        acc[f * channels_ + c] += frame[c] * gain;
                    }
                }
                if (n > 0) {
                    v.readFrame.store(read + n, std::memory_order_release);
                    v.playedFrames.fetch_add(n, std::memory_order_relaxed);
                    // Threads waiting on progress are told that queued frames were consumed.
                    v.progress.fetch_add(1, std::memory_order_release);
                    v.progress.notify_all();
                }
            }
        }
    }
    if (stopped) {
        // Woken after mutex_ is released so the loop can take it at once to collect the stops.
        wake();
    }
    for (std::size_t i = 0; i < count; ++i) {
        // Scaled to 16-bit and clipped: 1.2 gives 39321.6, which is held at 32767; -1.0 gives
        // -32768.
        const float scaled = std::clamp(acc[i] * 32768.0f, -32768.0f, 32767.0f);
        out[i] = static_cast<std::int16_t>(std::lrintf(scaled));
    }
}

void Engine::notificationLoop()
{
    notifierId_.store(std::this_thread::get_id());
    for (;;) {
        // Read before collecting, so a wake during the scan changes wakeups_ and the wait below
        // returns at once.
        const std::uint32_t seen = wakeups_.load(std::memory_order_acquire);
        collected_.clear();
        {
            std::lock_guard lock(mutex_);
            for (const auto& voice : voices_) {
                // Exchanged under mutex_, like remove(), so each counted stop goes either to this
                // scan or to posted_, never to both.
                const int count = voice->pendingStops.exchange(0, std::memory_order_relaxed);
                if (count > 0) {
                    collected_.emplace_back(voice, count);
                }
            }
        }
        {
            std::lock_guard lock(postedMutex_);
            while (!posted_.empty()) {
                collected_.push_back(std::move(posted_.front()));
                posted_.pop_front();
            }
        }
        for (auto& [voice, count] : collected_) {
            // unframed: the thread holds its engine (see start()); a line's
            // listener ends at most its line, which deliver() knows
            deliver(voice, count);
        }
        const bool any = !collected_.empty();
        collected_.clear();
        // Checked after delivering, so stops collected in the last round are still delivered
        // before the loop ends.
        if (!running_.load()) {
            break;
        }
        // The loop sleeps only after an empty round; after deliveries it scans again, since
        // listeners may have raised more stops.
        if (!any) {
            wakeups_.wait(seen, std::memory_order_acquire);
        }
    }
    // Whoever waits for deliveries is not left hanging.
    delivered_.store(raised_.load() + (1ULL << 62));
    deliveredOne();
    notifierEnded_.set();
}

void Engine::deliver(const std::shared_ptr<Voice>& voice, int count)
{
    for (int k = 0; k < count; ++k) {
        Line* line = nullptr;
        {
            // The line is read under deliveryMutex, and delivering is set so that a line being
            // destroyed can wait for this delivery to end.
            const std::lock_guard lock(voice->deliveryMutex);
            line = voice->line;
            // A line destroyed meanwhile has no listeners to tell.
            voice->delivering = line != nullptr;
        }
        if (line != nullptr) {
            const LineEvent event(LineEvent::Type::STOP, line);
            voice->listeners.forEach([&](LineListener* listener) {
                try {
                    listener->update(event);
                } catch (...) {
                    // A listener's failure is its own; the other listeners still hear.
                }
            });
            {
                const std::lock_guard lock(voice->deliveryMutex);
                voice->delivering = false;
                voice->deliveryEnded.released();
            }
        }
        // Counted even when the line is gone, because raised_ already counted this stop.
        delivered_.fetch_add(1);
        deliveredOne();
    }
}

} // namespace libs::kelvo::sfx::detail
