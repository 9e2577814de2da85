#pragma once

#include "kelvo/sfx/Line.h"

#include <cstdint>

namespace libs::kelvo::sfx {

// A streaming line: the writer hands it sample bytes in the line's format, the
// output plays them while the line runs. Its buffer holds getBufferSize() bytes;
// a write into a full buffer waits for room.
// Made by AudioSystem::openSourceDataLine. One writer thread at a time for
// write() and drain(); the rest from any thread.
class SourceDataLine : public Line {
public:
    ~SourceDataLine() override;

    // Takes whole frames of `bytes` (a trailing part frame is ignored) and
    // returns how many bytes it took: all of them, or fewer when the line is
    // stopped, flushed or closed while the write waits for room. Throws
    // AudioException on a closed line or a negative count.
    std::int64_t write(const char* data, std::int64_t bytes);
    // Waits until everything written has been played, or until the line is
    // stopped, flushed or closed.
    void drain();
    // Discards the data not played yet.
    void flush();

    int getBufferSize() const;
    // Bytes a write can take now without waiting.
    std::int64_t available() const;
    // Frames played since the line was opened.
    std::int64_t getFramePosition() const;

private:
    friend class AudioSystem;
    SourceDataLine(std::shared_ptr<AudioSystem> system, std::shared_ptr<detail::Voice> voice);
};

} // namespace libs::kelvo::sfx
