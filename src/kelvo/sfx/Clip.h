#pragma once

#include "kelvo/sfx/Line.h"

#include <cstdint>

namespace libs::kelvo::sfx {

// A line holding all of its samples in memory. Positions and lengths count the
// clip's own frames (at its format's rate) or microseconds. A clip that plays
// to its end stops by itself, reports STOP and is back at position 0; a clip
// stopped by hand keeps its position.
// Made by AudioSystem::openClip; any thread.
class Clip : public Line {
public:
    ~Clip() override;

    std::int64_t getFrameLength() const;
    std::int64_t getMicrosecondLength() const;

    std::int64_t getFramePosition() const;
    std::int64_t getMicrosecondPosition() const;
    // Clamped to 0..the length.
    void setFramePosition(std::int64_t frame);
    void setMicrosecondPosition(std::int64_t microseconds);

private:
    friend class AudioSystem;
    Clip(std::shared_ptr<AudioSystem> system, std::shared_ptr<detail::Voice> voice);
};

} // namespace libs::kelvo::sfx
