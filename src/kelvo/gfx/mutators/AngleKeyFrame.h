#pragma once

#include "kelvo/gfx/KeyFrame.h"

namespace libs::kelvo::gfx::mutators {

// A turn from one angle to another, in degrees (not reduced: 350 to 370
// turns 20 degrees).
class AngleKeyFrame : public KeyFrame {
public:
    AngleKeyFrame(int64_t time, int32_t startAngle, int32_t stopAngle)
        : KeyFrame(time)
        , startAngle_(startAngle)
        , stopAngle_(stopAngle)
    {}

    int32_t getStartAngle() const { return startAngle_; }
    int32_t getStopAngle() const { return stopAngle_; }

private:
    int32_t startAngle_;
    int32_t stopAngle_;
};

} // namespace libs::kelvo::gfx::mutators
