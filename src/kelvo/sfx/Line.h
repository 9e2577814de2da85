#pragma once

#include "kelvo/sfx/AudioFormat.h"

#include <memory>

namespace libs::kelvo::sfx {

class AudioSystem;
class LineListener;
namespace detail {
class LineAccess;
struct Voice;
} // namespace detail

// What clips and streaming lines share: start, stop, close, the master gain and
// the listeners. Each stop or close of a started line sends exactly one
// LineEvent STOP to the listeners on the audio system's notification thread.
// Operations throw AudioException where they say so; every one may be called
// from any thread, including from a listener.
class Line {
public:
    // Master gain range in decibels.
    static constexpr float MIN_GAIN = -80.0f;
    static constexpr float MAX_GAIN = 6.0206f;

    // Waits for a delivery of the line's notifications under way on another
    // thread (by the library's wait rule: on the GUI thread serving queued
    // calls, so that a listener may make a blocking queued call to it), then
    // removes the listeners and closes the line; the listeners hear nothing
    // of this close, nor of any later notification. From a listener, on the
    // notification thread, it does not wait. Never destroy a line while
    // holding what one of its listeners may wait for.
    virtual ~Line();
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;

    const AudioFormat& getFormat() const;

    // Listeners are called in the order they were added; none and duplicates are ignored.
    void addLineListener(LineListener* listener);
    // On return the listener is not being called and will not be, unless this
    // is called from the notification thread itself, or the wait gave up to
    // break a cycle of waits (see util::ListenerList).
    void removeLineListener(LineListener* listener);

    // Throws AudioException once the line is closed. Starting a running line does nothing.
    void start();
    // A running line stops and reports STOP; otherwise nothing happens.
    void stop();
    // Releases the line; a running one reports STOP. Closing twice does nothing.
    void close();

    bool isOpen() const;
    // Started and not yet stopped, closed or (for a clip) played to its end.
    bool isRunning() const;
    bool isActive() const;

    // Throws AudioException for a value outside MIN_GAIN..MAX_GAIN or not
    // finite, and keeps the current gain. 0 dB at first.
    void setGain(float decibels);
    float getGain() const;

    // The system that plays the line.
    const std::shared_ptr<AudioSystem>& getSystem() const;

protected:
    Line(std::shared_ptr<AudioSystem> system, std::shared_ptr<detail::Voice> voice);

    std::shared_ptr<AudioSystem> system_;
    std::shared_ptr<detail::Voice> voice_;

private:
    // Lets a sound wait for the deliveries of the line it plays through.
    friend class detail::LineAccess;
};

} // namespace libs::kelvo::sfx
