/*
 * Sets the node's angle for time t by linear interpolation between the active key frame's start
 * and stop, truncated to whole degrees; a step marked last sets the stop angle exactly.
 */
#include "kelvo/gfx/mutators/AngleMutator.h"

#include "kelvo/gfx/Animation.h"
#include "kelvo/gfx/mutators/AngleKeyFrame.h"

namespace libs::kelvo::gfx::mutators {

void AngleMutator::mutate(int64_t t)
{
    const Step step = activeKeyFrame(t);
    if (!step.frame)
        return;
    const auto& frame = frameAs<AngleKeyFrame>(*step.frame);
    const double start = frame.getStartAngle();
    const double stop = frame.getStopAngle();
    target().setAngle(step.last ? frame.getStopAngle() : truncate(start + (stop - start) * step.f));
}

} // namespace libs::kelvo::gfx::mutators
