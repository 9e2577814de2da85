#pragma once

#include "MidiOutput.h"

#include <memory>

namespace libs::kelvo::sfx {
class SourceDataLine;
}

namespace libs::kelvo::sfx::detail {

// The synthesizer's frames played through a streaming line of the default
// audio system. The line's small buffer paces the sequencer: a write waits
// while the buffer is full, so notes sound about LEAD_MILLIS after they are
// rendered (more when the system's own buffer is long).
class LineOutput : public MidiOutput {
public:
    static constexpr int LEAD_MILLIS = 50;

    // Opens and starts the line; throws AudioException when the audio system
    // has no line for the synthesizer's format.
    explicit LineOutput(int sampleRate);
    // Stops and closes the line.
    ~LineOutput() override;

    void write(const int16_t* frames, int count) override;
    // Closes the line, which ends a write waiting for room.
    void close() override;

private:
    std::unique_ptr<SourceDataLine> line_;
};

} // namespace libs::kelvo::sfx::detail
