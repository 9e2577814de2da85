#pragma once

#include "kelvo/sfx/MidiEvent.h"
#include "kelvo/sfx/MidiSequence.h"
#include "kelvo/util/WaitCondition.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace libs::kelvo::sfx {

namespace detail {
class MidiOutput;
class Synthesizer;
} // namespace detail

// Plays a sequence into a synthesizer with the sequence's tempo, on the
// clock of the audio it renders: each event reaches the synthesizer at the
// very frame its tick falls on, so timing does not depend on how the frames
// are pulled.
//
// Frames are pulled with render(): by the audio output's own thread, or by a
// thread of the sequencer that writes them to a MidiOutput, or by a test.
// Once the whole sequence has played the sequencer stops and reports one
// end-of-track meta event to its listener, on a thread of its own; a report
// of a sequence that has since been replaced is dropped.
class MidiSequencer {
public:
    // The listener runs on the report thread, which the sequencer's end
    // waits for: it never ends its own sequencer.
    // unframed: a listener never ends the sequencer that calls it
    using MetaListener = std::function<void(const MidiMessage&)>;
    // Sees each event as it reaches the synthesizer, with the frame it lands
    // on (frames counted over all render() calls). Called on the rendering
    // thread with the sequencer's lock held: it must not call back.
    // unframed: an observer must not call back, so it cannot end the sequencer
    using EventObserver = std::function<void(const MidiEvent&, int64_t frame)>;

    // Tempo until the sequence sets one: 120 quarter notes a minute.
    static constexpr int64_t DEFAULT_MICROS_PER_QUARTER = 500'000;
    // Frames a real-time output is given at a time.
    static constexpr int BLOCK_FRAMES = 256;
    // Frames per second of what render() writes.
    static constexpr int SAMPLE_RATE = 44100;

    // Without an output, frames are pulled only through render(). The
    // synthesizer outlives the sequencer.
    MidiSequencer(detail::Synthesizer& synthesizer, std::unique_ptr<detail::MidiOutput> output);
    MidiSequencer(const MidiSequencer&) = delete;
    MidiSequencer& operator=(const MidiSequencer&) = delete;
    ~MidiSequencer();

    // Before playing; any thread.
    void setMetaListener(MetaListener listener);
    void setEventObserver(EventObserver observer);

    // any thread: stops, silences the synthesizer and sets the position to 0.
    void setSequence(std::shared_ptr<const MidiSequence> sequence);
    std::shared_ptr<const MidiSequence> getSequence() const;
    // any thread: plays from the position; nothing without a sequence.
    void start();
    // any thread: stops where it is and releases the sounding notes.
    void stop();
    // any thread: stop(), and the end reports raised before it are dropped:
    // once it returns, none of them reaches the listener any more (it waits
    // for one being handled on another thread, by the library's wait rule:
    // on the GUI thread serving queued calls, so the listener may make a
    // blocking queued call to it; setSequence(), close() and waitForReports()
    // wait so too). Never call them holding what the listener may wait for.
    // A queued call served meanwhile may delete the sequencer (its player's
    // owner deleting the player, say): the call then returns at once,
    // touching nothing of it, and its caller must not either.
    void halt();
    bool isRunning() const;
    int64_t getTickPosition() const;
    // any thread: a negative tick is 0.
    void setTickPosition(int64_t tick);
    // Frames that render() has written.
    int64_t getFramePosition() const;

    bool isOpen() const;
    // any thread but the listener's: stops, closes the output and ends the
    // sequencer's threads; a close made while another is under way waits for
    // those ends too.
    void close();

    // any thread, one at a time: renders interleaved stereo frames, playing
    // the events that fall on them.
    void render(int16_t* out, int frames);
    // Returns once every end report raised so far has been handled. Not on
    // the listener's thread.
    void waitForReports();

private:
    struct Report {
        uint64_t generation;
        MidiMessage message;
    };

    // The frame of a tick at the current tempo (lock held).
    int64_t frameOf(int64_t tick) const;
    void setTempo(int64_t microsPerQuarter);
    // Moves to the tick, applying the tempo events before it (lock held).
    void seek(int64_t tick);
    // With the lock held: waits until `done`, as a wait for the threads
    // `holders` names (the library's wait rule), serving queued calls on the
    // GUI thread in a call of this sequencer's. False when one of them
    // deleted the sequencer: the lock is then let go of, and nothing of the
    // sequencer may be touched any more.
    template <typename Done, typename Holders>
    [[nodiscard]] bool await(std::unique_lock<std::mutex>& lock, Done&& done, Holders&& holders);
    // halt(), then `then()` in the same hold of the lock; false as await().
    template <typename Then>
    [[nodiscard]] bool haltWith(Then&& then);
    void reportLoop();
    void pumpLoop();

    detail::Synthesizer& synthesizer_;
    std::unique_ptr<detail::MidiOutput> output_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    // Released by the reporter as it ends a report's handing on, and by the
    // reporter and the pump at their ends.
    util::WaitCondition reported_;
    std::shared_ptr<const MidiSequence> sequence_;
    // The sequence's events of all tracks in tick order.
    std::vector<MidiEvent> events_;
    size_t cursor_ = 0;
    bool running_ = false;
    bool open_ = true;
    bool voicesSounding_ = false;
    uint64_t generation_ = 0;
    // The position: `frame_` frames played; `anchorTick_` falls on `anchorFrame_`.
    int64_t frame_ = 0;
    int64_t anchorFrame_ = 0;
    int64_t anchorTick_ = 0;
    double framesPerTick_ = 0;
    int64_t outputFrames_ = 0;
    MetaListener listener_;
    EventObserver observer_;
    std::deque<Report> reports_;
    uint64_t reportsRaised_ = 0;
    uint64_t reportsHandled_ = 0;

    // The reporter's thread while it hands a report to the listener (checked
    // and marked in one hold of the lock, so that a sequence replaced
    // meanwhile never gets an older sequence's report); none otherwise.
    std::thread::id handingOn_;
    bool reporterEnded_ = false;
    bool pumpEnded_ = true; // until a pump starts
    // Taken out, and joined, by the first close to see their ends.
    std::thread reporter_;
    std::thread::id reporterId_;
    std::thread pump_;
    std::thread::id pumpId_;
};

} // namespace libs::kelvo::sfx
