/*
 * Holds start and stop scale factors per axis for ScaleMutator; the three-argument constructor
 * copies each factor to both axes, so (t, 1, 2) grows both axes from 1 to 2.
 */
#pragma once

#include "kelvo/gfx/KeyFrame.h"

namespace libs::kelvo::gfx::mutators {

// A change of the scale factors.
class ScaleKeyFrame : public KeyFrame {
public:
    // The same factors on both axes.
    ScaleKeyFrame(int64_t time, double start, double stop) : ScaleKeyFrame(time, start, start, stop, stop) {}
    // Each axis is interpolated on its own, so the aspect ratio can change across the frame.
    ScaleKeyFrame(int64_t time, double startScaleX, double startScaleY, double stopScaleX, double stopScaleY)
        : KeyFrame(time)
        , startScaleX_(startScaleX)
        , startScaleY_(startScaleY)
        , stopScaleX_(stopScaleX)
        , stopScaleY_(stopScaleY)
    {}

    double getStartScaleX() const { return startScaleX_; }
    double getStartScaleY() const { return startScaleY_; }
    double getStopScaleX() const { return stopScaleX_; }
    double getStopScaleY() const { return stopScaleY_; }

private:
    double startScaleX_;
    double startScaleY_;
    double stopScaleX_;
    double stopScaleY_;
};

} // namespace libs::kelvo::gfx::mutators
