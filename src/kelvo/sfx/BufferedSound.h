#pragma once

#include "kelvo/sfx/Sound.h"
#include "detail/LineRelay.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>

namespace libs::kelvo::sfx {

class Clip;

// A sound effect held whole in memory and played through a clip of the default
// audio system. Passes are counted in `loops`: the clip's stop notifications
// restart it until the count runs out, then report SOUND_ENDED (the clip played
// to its end) or SOUND_STOPPED.
// The clip's notifications reach the sound through a relay member, not through
// its virtual functions, and stop before anything of the sound is destroyed.
class BufferedSound : public Sound {
public:
    // Reads the file (base path and packaged fallback apply) into a clip.
    // Throws AudioException when it cannot be read, is not a sound file that the
    // audio layer reads, or has a format no clip plays. Any thread.
    explicit BufferedSound(const QString& file);
    // Any thread, also from its own listener. Off the notification thread it
    // first waits for a notification of its clip under way, by the library's
    // wait rule (on the GUI thread serving queued calls, so that a listener
    // may make a blocking queued call to it); never destroy a sound while
    // holding what its listeners may wait for.
    ~BufferedSound() override;

    // While the clip plays. Any thread.
    bool isPlaying() const;
    // In ms (microseconds / 1000, truncated). Any thread.
    std::int64_t getLength() const;
    std::int64_t getPosition() const;
    void setPosition(std::int64_t ms);

    // loop(1). Any thread.
    void play();
    // Plays n passes from the start (n <= 0: one pass) and reports
    // SOUND_STARTED; restarts a sound that plays. A failure (a closed sound, a
    // gain the clip refuses, as while muted) is logged at DEBUG, reports
    // nothing and leaves a running playback as it was. Any thread.
    void loop(std::int32_t n);
    // Stops with no report. Any thread.
    void stop();
    // Releases the clip; later plays fail quietly. Any thread.
    void close();

    // Passes still to play; 0 when idle or stopped by hand. Any thread.
    std::int32_t getLoops() const;

private:
    // The clip's stop notifications (notification thread, through the relay).
    void update(const LineEvent& event);
    // Sets the gain from the effects volume, rewinds and starts the clip.
    void startClip();

    detail::LineRelay<BufferedSound, &BufferedSound::update> relay_{*this};
    std::unique_ptr<Clip> clip_;
    std::atomic<std::int32_t> loops_{0};
};

} // namespace libs::kelvo::sfx
