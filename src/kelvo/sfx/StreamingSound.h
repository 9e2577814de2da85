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
// request of the caller is never undone by the worker.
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
    // stopped sound; does nothing while it plays. Any thread.
    void loop(std::int32_t n);
    // Stops a playing sound (queued audio is discarded; SOUND_STOPPED follows).
    // Any thread.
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

    // For tests: the state, and the idle close deadline (steady clock ms, 0 = none).
    std::int32_t getSoundState() const;
    std::int64_t getCloseTime() const;

private:
    class Sink;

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
    // Moves the state from `from` to `to` unless something else was asked meanwhile.
    bool advance(std::int32_t from, std::int32_t to);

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

    std::mutex threadMutex_;
    std::thread thread_;
    std::shared_ptr<util::Latch> workerEnded_; // set once the worker's run() has returned
};

} // namespace libs::kelvo::sfx
