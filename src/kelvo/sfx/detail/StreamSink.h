#pragma once

#include <cstdint>

namespace libs::kelvo::sfx::detail {

// Where a stream source puts the samples of one pass: a streamed sound's
// output line while it plays, or a plain consumer (decoding benches, fuzzing).
class StreamSink {
public:
    virtual ~StreamSink() = default;
    // Takes sample bytes in the source's format; returns how many it took
    // (fewer once playing has been stopped or closed). Blocks while the line is full.
    virtual std::int64_t write(const char* data, std::int64_t bytes) = 0;
    // Whether the sound is still asked to play; a source stops decoding early when not.
    virtual bool playing() const = 0;
};

} // namespace libs::kelvo::sfx::detail
