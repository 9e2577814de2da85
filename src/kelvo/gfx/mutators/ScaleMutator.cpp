/*
 * Sets both scale factors at time t, each interpolated with the same fraction: from (1, 2) to (3,
 * 2) at f = 0.5 gives (2, 2). A step marked last sets the stop factors exactly.
 */
#include "kelvo/gfx/mutators/ScaleMutator.h"

#include "kelvo/gfx/Animation.h"
#include "kelvo/gfx/mutators/ScaleKeyFrame.h"

namespace libs::kelvo::gfx::mutators {

void ScaleMutator::mutate(int64_t t)
{
    const Step step = activeKeyFrame(t);
    if (!step.frame)
        return;
    const auto& frame = frameAs<ScaleKeyFrame>(*step.frame);
    if (step.last) {
        target().setScale(frame.getStopScaleX(), frame.getStopScaleY());
        return;
    }
    const double sx = frame.getStartScaleX();
    const double sy = frame.getStartScaleY();
    target().setScale(sx + (frame.getStopScaleX() - sx) * step.f, sy + (frame.getStopScaleY() - sy) * step.f);
}

} // namespace libs::kelvo::gfx::mutators
