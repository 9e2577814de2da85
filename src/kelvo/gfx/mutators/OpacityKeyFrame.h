/*
 * Holds a fade's start and stop opacities for OpacityMutator, which interpolates linearly between
 * them; no range is enforced here.
 */
#pragma once

#include "kelvo/gfx/KeyFrame.h"

namespace libs::kelvo::gfx::mutators {

// A fade from one opacity to another.
class OpacityKeyFrame : public KeyFrame {
public:
    OpacityKeyFrame(int64_t time, double start, double stop) : KeyFrame(time), startOpacity_(start), stopOpacity_(stop)
    {}

    double getStartOpacity() const { return startOpacity_; }
    double getStopOpacity() const { return stopOpacity_; }

private:
    double startOpacity_;
    double stopOpacity_;
};

} // namespace libs::kelvo::gfx::mutators
