/*
 * Plays a MidiSequence into the synthesizer, frame by frame. The events of all tracks are merged
 * into one tick-ordered list, and render walks a cursor over it. render sends each event once its
 * frame is reached, converting ticks to frames through framesPerTick_ from an anchor that every
 * tempo event moves. With an output, a pump thread pulls blocks through render and writes them;
 * without one, the caller drives render. When the cursor passes the last event, render queues one
 * report stamped with the current generation, and the report thread hands it to the meta listener
 * outside the lock unless a halt has since bumped the generation. All state sits under mutex_, and
 * halts, waitForReports and close wait on reported_ while serving queued calls.
 */
#include "kelvo/sfx/MidiSequencer.h"

#include "kelvo/util/CallFrame.h"
#include "kelvo/util/WaitRule.h"
#include "detail/MidiOutput.h"
#include "detail/Synthesizer.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

namespace libs::kelvo::sfx {

namespace {

// Microseconds per quarter note of a tempo event; none for other events.
std::optional<int64_t> tempoOf(const MidiMessage& message)
{
    if (!message.isMeta() || message.getType() != MidiMessage::TEMPO || message.getMetaData().size() != 3)
        return std::nullopt;
    const QByteArray& data = message.getMetaData();
    // Three big-endian bytes, the layout the player writes for its tempo events.
    return (int64_t{uint8_t(data[0])} << 16) | (int64_t{uint8_t(data[1])} << 8) | uint8_t(data[2]);
}

} // namespace

MidiSequencer::MidiSequencer(detail::Synthesizer& synthesizer, std::unique_ptr<detail::MidiOutput> output)
    : synthesizer_(synthesizer)
    , output_(std::move(output))
{
    // Set before the threads start so framesPerTick_ is positive from the outset.
    setTempo(DEFAULT_MICROS_PER_QUARTER);
    reporter_ = std::thread([this] { reportLoop(); });
    // The ids are kept so waits can name these threads as holders even after the thread objects
    // are moved out by close.
    reporterId_ = reporter_.get_id();
    if (!output_)
        return;
    // close waits for pumpEnded_, and it is cleared only here, where a pump thread is started.
    pumpEnded_ = false;
    pump_ = std::thread([this] {
        // unframed: the sequencer's end waits for this thread
        pumpLoop();
        // The end is marked under the lock and reported_ released so that a close waiting for it
        // can go on to join.
        const std::lock_guard lock(mutex_);
        pumpEnded_ = true;
        reported_.released();
    });
    pumpId_ = pump_.get_id();
}

MidiSequencer::~MidiSequencer()
{
    // Marks this sequencer gone for frames up the stack, so an await whose served call destroyed
    // it sees GONE.
    util::CallFrame<MidiSequencer>::ownerGone(this);
    // unframed: a queued call cannot destroy a sequencer whose destruction has begun
    close();
}

// The one replaced goes with the argument, outside the lock: what it holds
// may use the sequencer as it goes.
void MidiSequencer::setMetaListener(MetaListener listener)
{
    const std::lock_guard lock(mutex_);
    listener_.swap(listener);
}

void MidiSequencer::setEventObserver(EventObserver observer)
{
    const std::lock_guard lock(mutex_);
    observer_.swap(observer);
}

void MidiSequencer::setSequence(std::shared_ptr<const MidiSequence> sequence)
{
    // Events are merged and sorted before the lock is taken, so the halt below holds it only for
    // the swap.
    std::vector<MidiEvent> events;
    if (sequence) {
        for (const auto& track : sequence->getTracks())
            events.insert(events.end(), track.begin(), track.end());
        // Equal ticks keep track order, then the order within the track.
        std::stable_sort(events.begin(), events.end(),
                         [](const MidiEvent& a, const MidiEvent& b) { return a.tick < b.tick; });
    }
    // The halt, the generation bump and the swap share one hold of the lock, so no report of the
    // old sequence reaches the listener afterwards and the pump never sees a half-replaced list.
    static_cast<void>(haltWith([&] {
        sequence_ = std::move(sequence);
        events_ = std::move(events);
        seek(0);
    }));
}

std::shared_ptr<const MidiSequence> MidiSequencer::getSequence() const
{
    const std::lock_guard lock(mutex_);
    return sequence_;
}

void MidiSequencer::start()
{
    {
        const std::lock_guard lock(mutex_);
        // When closed or without a sequence, start does nothing and running_ stays false.
        if (!open_ || !sequence_)
            return;
        running_ = true;
    }
    // Wakes the pump, which waits for running_ when idle.
    wake_.notify_all();
}

void MidiSequencer::stop()
{
    const std::lock_guard lock(mutex_);
    // Unlike halt, stop neither waits for a report being handed on nor bumps the generation, so an
    // already queued end report can still be delivered.
    if (running_)
        synthesizer_.releaseAll();
    running_ = false;
}

void MidiSequencer::halt()
{
    static_cast<void>(haltWith([] {}));
}

template <typename Done, typename Holders>
bool MidiSequencer::await(std::unique_lock<std::mutex>& lock, Done&& done, Holders&& holders)
{
    // Waits on reported_ until done holds; holders names the threads the condition depends on.
    // While waiting it serves queued calls, and the CallFrame tells whether one of them destroyed
    // this sequencer.
    return reported_.wait(lock, done, holders, util::WaitCondition::OnCycle::WAIT, util::WaitCondition::Never(),
                          [this] {
                              const util::CallFrame<MidiSequencer> frame(this);
                              util::WaitRule::serveQueuedCalls();
                              return !frame.gone();
                          })
        != util::WaitCondition::Outcome::GONE;
}

template <typename Then>
bool MidiSequencer::haltWith(Then&& then)
{
    // A report being handled on another thread, which may start the
    // sequencer again, is through before the stop, in the same hold of the
    // lock; one handled on this thread is the caller.
    const auto self = std::this_thread::get_id();
    std::unique_lock lock(mutex_);
    if (!await(
            lock, [&] { return handingOn_ == std::thread::id() || handingOn_ == self; },
            [this] { return std::vector<std::thread::id>{handingOn_}; }))
        return false;
    if (running_)
        synthesizer_.releaseAll();
    running_ = false;
    // Bumping the generation makes reportLoop drop every report queued before this halt.
    ++generation_;
    // Runs under the same lock, after running_ is cleared.
    then();
    return true;
}

bool MidiSequencer::isRunning() const
{
    const std::lock_guard lock(mutex_);
    return running_;
}

int64_t MidiSequencer::getTickPosition() const
{
    const std::lock_guard lock(mutex_);
    // Ticks counted from the latest anchor: with division 4 and 500000 µs per quarter,
    // framesPerTick_ is SAMPLE_RATE / 8, so SAMPLE_RATE frames past the anchor give anchorTick_ +
    // 8.
    return anchorTick_ + static_cast<int64_t>(std::floor(static_cast<double>(frame_ - anchorFrame_) / framesPerTick_));
}

void MidiSequencer::setTickPosition(int64_t tick)
{
    const std::lock_guard lock(mutex_);
    // Voices are released while running so notes at the old position do not hang; running_ itself
    // is kept.
    if (running_)
        synthesizer_.releaseAll();
    seek(std::max<int64_t>(tick, 0));
}

int64_t MidiSequencer::getFramePosition() const
{
    const std::lock_guard lock(mutex_);
    return outputFrames_;
}

bool MidiSequencer::isOpen() const
{
    const std::lock_guard lock(mutex_);
    return open_;
}

void MidiSequencer::close()
{
    bool closing = false;
    {
        const std::lock_guard lock(mutex_);
        // Only the first close tears down; later calls go straight to waiting for the threads.
        closing = open_;
        if (closing) {
            open_ = false;
            if (running_)
                synthesizer_.releaseAll();
            running_ = false;
            // Dropping queued reports and counting them as handled lets a waitForReports caller
            // return.
            reports_.clear();
            reportsHandled_ = reportsRaised_;
            reported_.wake();
        }
    }
    if (closing) {
        wake_.notify_all();
        if (output_)
            output_->close();
    }
    // Every close waits for the threads' ends, the destructor's too when a
    // queued call served by a close's wait deletes the sequencer: the pump
    // may be rendering, the reporter handing a report to the listener, which
    // may wait for this thread. Whoever takes a thread out joins it.
    std::unique_lock lock(mutex_);
    if (!await(
            lock, [this] { return pumpEnded_ && reporterEnded_; },
            [this] {
                std::vector<std::thread::id> threads;
                if (!pumpEnded_)
                    threads.push_back(pumpId_);
                if (!reporterEnded_)
                    threads.push_back(reporterId_);
                return threads;
            }))
        return;
    // The threads are moved out under the lock, so only the first caller past the wait gets
    // joinable ones; a later close finds empty thread objects.
    std::thread pump = std::move(pump_);
    std::thread reporter = std::move(reporter_);
    lock.unlock();
    // They have told their ends: nothing is left to them but returning.
    if (pump.joinable())
        pump.join();
    if (reporter.joinable())
        reporter.join();
}

int64_t MidiSequencer::frameOf(int64_t tick) const
{
    // Linear from the anchor: 8 ticks past anchorTick_ at SAMPLE_RATE / 8 frames per tick land
    // SAMPLE_RATE frames past anchorFrame_, with llround picking the nearest frame.
    return anchorFrame_ + std::llround(static_cast<double>(tick - anchorTick_) * framesPerTick_);
}

void MidiSequencer::setTempo(int64_t microsPerQuarter)
{
    // Without a sequence or with a non-positive division, one tick per quarter is assumed so the
    // division never divides by zero.
    const int division = sequence_ && sequence_->getDivision() > 0 ? sequence_->getDivision() : 1;
    framesPerTick_ = static_cast<double>(detail::Synthesizer::SAMPLE_RATE) * static_cast<double>(microsPerQuarter) / 1e6
        / division;
}

void MidiSequencer::seek(int64_t tick)
{
    setTempo(DEFAULT_MICROS_PER_QUARTER);
    cursor_ = 0;
    // Tempo events before the target tick are replayed so framesPerTick_ matches that point; the
    // cursor stops at the first event at or after it.
    for (; cursor_ < events_.size() && events_[cursor_].tick < tick; ++cursor_) {
        if (const auto tempo = tempoOf(events_[cursor_].message))
            setTempo(*tempo);
    }
    // The frame count restarts at 0, anchored at the target tick, so events at that tick map to
    // frame 0 and fire on the next running render.
    frame_ = 0;
    anchorFrame_ = 0;
    anchorTick_ = tick;
}

void MidiSequencer::render(int16_t* out, int frames)
{
    bool raised = false;
    {
        const std::lock_guard lock(mutex_);
        int done = 0;
        while (done < frames) {
            int64_t chunk = frames - done;
            if (running_) {
                // Sends every event whose frame has arrived; frameOf grows with tick, so cursor
                // order is play order.
                for (; cursor_ < events_.size() && frameOf(events_[cursor_].tick) <= frame_; ++cursor_) {
                    const MidiEvent& event = events_[cursor_];
                    const MidiMessage& message = event.message;
                    if (!message.isMeta()) {
                        synthesizer_.send(message);
                        if (observer_)
                            observer_(event, outputFrames_);
                    } else if (const auto tempo = tempoOf(message)) {
                        // Re-anchors at the frame the old tempo gave this tick, so later ticks are
                        // measured at the new rate from there.
                        const int64_t start = frameOf(event.tick);
                        setTempo(*tempo);
                        anchorFrame_ = start;
                        anchorTick_ = event.tick;
                    }
                }
                if (cursor_ >= events_.size()) {
                    // The whole sequence has played: one report, however many tracks ended.
                    running_ = false;
                    // Stamped with the generation so that a later halt drops it.
                    reports_.push_back(Report{generation_, MidiMessage::meta(MidiMessage::END_OF_TRACK)});
                    ++reportsRaised_;
                    raised = true;
                } else {
                    // The chunk ends at the next event's frame, which lies ahead of frame_, so it
                    // is at least 1: with 256 frames asked and an event 100 frames ahead, 100 are
                    // rendered, the event fires, then 156 more.
                    chunk = std::min(chunk, frameOf(events_[cursor_].tick) - frame_);
                }
            }
            // out is interleaved stereo, two samples per frame. The synthesizer renders even when
            // stopped, so release tails sound, but frame_ only advances while running.
            synthesizer_.render(out + 2 * done, static_cast<int>(chunk));
            done += static_cast<int>(chunk);
            outputFrames_ += chunk;
            if (running_)
                frame_ += chunk;
        }
        // Tells the pump whether to keep rendering after playback stops.
        voicesSounding_ = synthesizer_.activeVoices() > 0;
    }
    // Notified after the lock is released, to wake the reporter.
    if (raised)
        wake_.notify_all();
}

void MidiSequencer::waitForReports()
{
    std::unique_lock lock(mutex_);
    // Returns once every raised report is handled or dropped by close.
    static_cast<void>(await(
        lock, [this] { return reportsHandled_ == reportsRaised_; },
        [this] { return std::vector<std::thread::id>{reporterId_}; }));
}

void MidiSequencer::reportLoop()
{
    for (;;) {
        MetaListener listener;
        MidiMessage message = MidiMessage::meta(MidiMessage::END_OF_TRACK);
        {
            std::unique_lock lock(mutex_);
            // Closing ends the loop even with reports still queued.
            wake_.wait(lock, [this] { return !open_ || !reports_.empty(); });
            if (!open_) {
                reporterEnded_ = true;
                reported_.released();
                break;
            }
            const Report report = reports_.front();
            reports_.pop_front();
            // Checked and handed over in one hold of the lock: a halt that
            // comes after waits for the call.
            if (report.generation == generation_ && listener_) {
                // Copied so that setMetaListener may replace the listener while the call runs.
                listener = listener_;
                message = report.message;
                handingOn_ = std::this_thread::get_id();
            }
        }
        // Called outside the lock because the listener may call back into the sequencer, as the
        // player's meta does with setTickPosition and start.
        if (listener)
            listener(message);
        {
            const std::lock_guard lock(mutex_);
            handingOn_ = std::thread::id();
            // Guarded because close may already have set reportsHandled_ to reportsRaised_;
            // counting again would pass it.
            if (reportsHandled_ < reportsRaised_)
                ++reportsHandled_;
            reported_.released();
        }
    }
}

void MidiSequencer::pumpLoop()
{
    // Interleaved stereo: two samples per frame.
    std::vector<int16_t> block(2 * BLOCK_FRAMES);
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            // Sleeps only when stopped and silent, so released notes finish fading after a stop.
            if (!running_ && !voicesSounding_) {
                output_->idle();
                wake_.wait(lock, [this] { return !open_ || running_; });
            }
            if (!open_)
                return;
        }
        // render takes the lock itself, so it is called after this block; the write then happens
        // without holding the lock.
        render(block.data(), BLOCK_FRAMES);
        output_->write(block.data(), BLOCK_FRAMES);
    }
}

} // namespace libs::kelvo::sfx
