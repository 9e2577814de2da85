#pragma once

#include "kelvo/sfx/LineListener.h"
#include "kelvo/sfx/Sound.h"
#include "kelvo/util/Latch.h"
#include "detail/LineRelay.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace libs::kelvo::sfx {

class SourceDataLine;
namespace detail {
class StreamSource;
}

// A sound played while it is read: a worker thread of its own reads the source
// and writes it to a streaming line of the default audio system, at the music
// volume. The worker lives from a play on a closed sound until close() or
// until the sound has been stopped for 2000 ms; a play while it lives starts
// again from the beginning on the same line.
// Reports: SOUND_STARTED and SOUND_LOOPED on the worker thread, SOUND_ENDED and
// SOUND_STOPPED on the audio system's notification thread.
// Requests are state changes the worker takes up within a millisecond; a
// request of the caller is never undone by the worker, and the last of a play
// and a stop wins: one made while the other is under way waits for it (a
// stop right after a play stops the music once it has started, with its
// SOUND_STOPPED; a play right after a stop starts it again, from the
// beginning, once the stop has been told).
// The gain is set from the music volume once, as the music starts: a muted
// or too low volume leaves it unstarted (the line refuses the gain; the
// worker closes), and a change of the volume or of the mute switch reaches
// only a later start. See StreamedSound for a game's mute switch.
// The line's notifications reach the sound through a relay member, not
// through its virtual functions, so a sound may be destroyed while one is
// under way.
class StreamingSound
    : public Sound
    , public LineListener {
public:
    // Closes the sound (its music stops at once) and ends its worker. Any
    // thread, also from a listener of this sound or of another one, on the
    // notification thread as on the worker thread. Off the notification
    // thread it waits, as the worker's end does, until the SOUND_STOPPED of
    // a running line has been reported; on it, it cannot wait for that
    // delivery, and the sound reports nothing more. Nor does it where the
    // notification thread waits for the deleting thread (a listener's call
    // on a worker that the notification thread is joining, deleting this
    // sound): that wait would never end. Its waits for the worker and the
    // notification thread follow the library's wait rule (util::WaitRule: on
    // the GUI thread serving queued calls, so a listener may make a blocking
    // queued call to it); never destroy a sound while holding what its
    // listeners may wait for.
    ~StreamingSound() override;

    // From the first play until the worker has ended. Any thread.
    bool isPlaying() const;
    // loop(1). Any thread.
    void play();
    // Plays n passes (n <= 0: without end) from the beginning, on a closed or
    // stopped sound, and on one that is stopping, or whose stop or end is
    // being told, once that is done (its SOUND_STOPPED or SOUND_ENDED told);
    // does nothing while it plays or ends. A play made while one is starting
    // sets the passes of that start and withdraws a stop that waits for it.
    // Waits for nothing. Any thread.
    void loop(std::int32_t n);
    // Stops a playing sound (queued audio is discarded; SOUND_STOPPED follows),
    // and one that is starting once it has started; withdraws a play that
    // waits for a stop. Does nothing to a sound that is stopped, ending (it
    // plays out) or closed. Any thread.
    void stop();
    // Ends the worker; a running line reports SOUND_STOPPED. Any thread.
    void close();

    // The line's stop notifications (notification thread, through the relay,
    // which calls this very function, never an override).
    void update(const LineEvent& event) override;

protected:
    static constexpr std::int32_t CLOSED = 0;
    static constexpr std::int32_t STOPPED = 1;
    static constexpr std::int32_t PLAY = 2;
    static constexpr std::int32_t PLAYING = 3;
    static constexpr std::int32_t ENDING = 4;
    static constexpr std::int32_t STOP = 5;
    static constexpr std::int32_t STOPPING = 6;
    static constexpr std::int32_t CLOSE = 7;

    // How long a stopped worker waits for a play before it closes.
    static constexpr std::int64_t IDLE_CLOSE_MS = 2000;

    // Called by the worker as it begins: it makes a source and touches no
    // sound.
    // unframed: the factory only makes a source
    using SourceFactory = std::function<std::unique_ptr<detail::StreamSource>(const QString& file)>;

    // `className` names the sound in the worker's log lines; with
    // `deadlineOutlivesWorker` the idle close deadline is kept from one
    // worker to the next and cleared only when a stopped sound plays again.
    StreamingSound(const QString& file, const QString& className, SourceFactory factory, bool deadlineOutlivesWorker);

    // For tests: the state (one of the eight above), and the idle close
    // deadline (steady clock ms, 0 = none).
    std::int32_t getSoundState() const;
    std::int64_t getCloseTime() const;

private:
    class Sink;

    // The state word holds one of the eight states and, beside it, what a
    // request waits for, so that one atomic step reads and changes both:
    // with STOPPED, the worker's first start is under way (SETTING_UP); with
    // PLAY or SETTING_UP, a stop waits for the start (THEN_STOP); with
    // STOPPED, its stop or end is being told (TELLING), set in the step that
    // makes it STOPPED and cleared once the report has returned; with STOP,
    // STOPPING, or STOPPED while TELLING, a play waits for the stop
    // (THEN_PLAY).
    static constexpr std::int32_t STATE_BITS = 0xff;
    static constexpr std::int32_t SETTING_UP = 0x100;
    static constexpr std::int32_t THEN_STOP = 0x200;
    static constexpr std::int32_t THEN_PLAY = 0x400;
    static constexpr std::int32_t TELLING = 0x800;
    static constexpr std::int32_t stateOf(std::int32_t word) { return word & STATE_BITS; }

    // Starts a worker on a sound that was closed; the last one, which has
    // written CLOSED, is joined by the new one.
    void startWorker();
    // The worker. The steps answer false when a listener of the sound
    // destroyed it from the worker thread: the worker then ends at once,
    // touching nothing of the sound, whose destructor has done its clean-up.
    void run();
    bool setUp(detail::StreamSource& source);
    bool pass(detail::StreamSource& source, Sink& sink);
    bool endOfStream(detail::StreamSource& source);
    bool startPlaying();
    void cleanUp(detail::StreamSource* source);
    // update() by a call that is not virtual.
    void relayed(const LineEvent& event);
    // Reports the end of a stop or of the last pass moved on from the word
    // `from`, then starts a play that waited for it. False when a listener
    // destroyed the sound.
    bool tellStopped(std::int32_t from);
    // Ends the telling of a stop: a play that waited for it starts.
    void toldStopped();
    // Moves the state from `from` to `to`, with a play that waits for it,
    // unless something else was asked meanwhile; the word it found (so its
    // state is `from` when it moved).
    std::int32_t advance(std::int32_t from, std::int32_t to);

    const QString className_;
    const SourceFactory factory_;
    const bool deadlineOutlivesWorker_;

    std::atomic<std::int32_t> soundState_{CLOSED};
    std::atomic<std::int32_t> loops_{0};
    std::atomic<std::int32_t> requestedLoops_{0};
    std::atomic<std::int64_t> closeTime_{0};

    // Outlives every line (they go first), so no delivery finds it gone.
    detail::LineRelay<StreamingSound, &StreamingSound::relayed> relay_{*this};

    // The line is made and dropped by the worker; callers reach it under the
    // mutex to cut a blocking write short. Once the destructor has begun, the
    // worker gives up waiting for the line's notifications and leaves the
    // line to the destructor.
    mutable std::mutex lineMutex_;
    std::unique_ptr<SourceDataLine> line_;
    std::atomic<const Line*> currentLine_{nullptr};
    std::atomic<bool> destroying_{false};
    // False from the destructor's start; held by a report's caller, so that
    // it knows, when a listener throws, whether it may still touch the sound.
    const std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);

    std::mutex threadMutex_;
    std::thread thread_;
    std::shared_ptr<util::Latch> workerEnded_; // set once the worker's run() has returned
};

} // namespace libs::kelvo::sfx
