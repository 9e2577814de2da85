#pragma once

#include "kelvo/gfx/KeyFrame.h"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace libs::kelvo::gfx::mutators {

// A stretch of a sprite's frame sequence: a fixed frame, a range of frames
// stepped through, or a list of frames (which the mutator skips).
class ImageIndexKeyFrame : public KeyFrame {
public:
    // A fixed frame.
    ImageIndexKeyFrame(int64_t time, int32_t imageIndex) : KeyFrame(time), imageIndex_(imageIndex) {}
    // From startIndex towards stopIndex.
    ImageIndexKeyFrame(int64_t time, int32_t startIndex, int32_t stopIndex)
        : KeyFrame(time)
        , startIndex_(startIndex)
        , stopIndex_(stopIndex)
    {}
    // A list of frames.
    ImageIndexKeyFrame(int64_t time, std::optional<std::vector<int32_t>> frames)
        : KeyFrame(time)
        , frames_(std::move(frames))
    {}

    // -1 for none.
    int32_t getImageIndex() const { return imageIndex_; }
    int32_t getStartIndex() const { return startIndex_; }
    int32_t getStopIndex() const { return stopIndex_; }
    const std::optional<std::vector<int32_t>>& getFrames() const { return frames_; }

private:
    int32_t imageIndex_ = -1;
    int32_t startIndex_ = 0;
    int32_t stopIndex_ = 0;
    std::optional<std::vector<int32_t>> frames_;
};

} // namespace libs::kelvo::gfx::mutators
