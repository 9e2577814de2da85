#pragma once

#include "kelvo/sfx/AudioFormat.h"
#include "kelvo/util/ListenerList.h"
#include "kelvo/util/WaitCondition.h"
#include "Converter.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace libs::kelvo::sfx {

class Line;
class LineListener;

namespace detail {

class Engine;

// The state one clip or streaming line shares between its handle, the mixer
// (the device callback) and the notification thread. Everything the callback
// reads is atomic or fixed after opening.
struct Voice {
    enum class Kind { CLIP, STREAM };

    Voice(Kind kind, const AudioFormat& format, int outputChannels);
    Voice(const Voice&) = delete;
    Voice& operator=(const Voice&) = delete;

    const Kind kind;
    const AudioFormat format;
    const int channels; // of the output

    std::atomic<bool> open{true};
    std::atomic<bool> running{false};
    std::atomic<float> gain{1.0f}; // linear, what the mixer multiplies by
    std::atomic<float> gainDecibels{0.0f};
    // Stops raised by the callback and not yet handed to the notification thread.
    std::atomic<int> pendingStops{0};
    // Bumped when the mixer consumes stream data and on stop, flush and close,
    // so a waiting writer or drainer looks again.
    std::atomic<std::uint32_t> progress{0};
    std::atomic<std::uint32_t> interrupts{0};
    std::atomic<std::uint32_t> flushes{0};

    // Clip: every frame, converted to the output (float, output channels and rate).
    std::vector<float> samples;
    std::int64_t frames = 0;               // output frames
    std::int64_t sourceFrames = 0;         // frames in the clip's own format
    std::atomic<std::int64_t> position{0}; // output frames

    // Stream: a single-producer, single-consumer ring of output frames.
    std::unique_ptr<float[]> ring;
    std::int64_t ringFrames = 0;
    int bufferBytes = 0;
    std::atomic<std::int64_t> readFrame{0};
    std::atomic<std::int64_t> writeFrame{0};
    std::atomic<std::int64_t> playedFrames{0};
    // Writer side only (under writeMutex).
    std::mutex writeMutex;
    std::unique_ptr<Converter> converter;
    std::vector<float> staged;
    std::uint32_t seenFlushes = 0;

    // The line's listeners, and the line itself (none once destroyed), under
    // deliveryMutex. The notification thread tells the listeners only while
    // the line is there, and marks the time it does; a line's destruction
    // waits until no delivery is under way before it clears `line`, so no
    // listener hears of a line that is gone.
    util::ListenerList<LineListener> listeners;
    std::mutex deliveryMutex;
    util::WaitCondition deliveryEnded; // released by the notification thread
    bool delivering = false;
    Line* line = nullptr;

    // Waits until no delivery of this voice is under way, by the library's
    // wait rule (known as a wait for the notification thread, serving queued
    // calls on the GUI thread); at once on the notification thread, which may
    // be in that very delivery. With `detach` no delivery begins after it.
    // The caller holds nothing that a listener may wait for.
    void awaitDelivery(const Engine& engine, bool detach);

    // Output frames for a position in the clip's own frames, and back.
    std::int64_t toOutputFrames(std::int64_t ownFrames, int outputRate) const;
    std::int64_t toOwnFrames(std::int64_t outputFrames, int outputRate) const;
};

} // namespace detail
} // namespace libs::kelvo::sfx
