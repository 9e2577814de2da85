/*
 * Holds one move's start and stop points, whether the path is a quarter ellipse and which way it
 * turns; the five-argument constructor gives a straight line.
 */
#pragma once

#include "kelvo/gfx/KeyFrame.h"

namespace libs::kelvo::gfx::mutators {

// A move from start to stop, in a straight line or along a quarter ellipse.
class LocationKeyFrame : public KeyFrame {
public:
    // Straight move: elliptical and clockwise are both false.
    LocationKeyFrame(int64_t time, int32_t startX, int32_t startY, int32_t stopX, int32_t stopY)
        : LocationKeyFrame(time, startX, startY, stopX, stopY, false, false)
    {}
    LocationKeyFrame(int64_t time, int32_t startX, int32_t startY, int32_t stopX, int32_t stopY, bool elliptical,
                     bool clockwise)
        : KeyFrame(time)
        , startX_(startX)
        , startY_(startY)
        , stopX_(stopX)
        , stopY_(stopY)
        , elliptical_(elliptical)
        , clockwise_(clockwise)
    {}

    int32_t getStartX() const { return startX_; }
    int32_t getStartY() const { return startY_; }
    int32_t getStopX() const { return stopX_; }
    int32_t getStopY() const { return stopY_; }
    bool isElliptical() const { return elliptical_; }
    bool isClockwise() const { return clockwise_; }

private:
    int32_t startX_;
    int32_t startY_;
    int32_t stopX_;
    int32_t stopY_;
    bool elliptical_;
    // Read by LocationMutator only when elliptical_ is set.
    bool clockwise_;
};

} // namespace libs::kelvo::gfx::mutators
