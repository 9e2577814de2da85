/*
 * Sets the node's opacity at time t by linear interpolation in the active key frame, unrounded. A
 * step marked last sets the stop value exactly, and with no active frame the opacity is left
 * unchanged.
 */
#include "kelvo/gfx/mutators/OpacityMutator.h"

#include "kelvo/gfx/Animation.h"
#include "kelvo/gfx/mutators/OpacityKeyFrame.h"

namespace libs::kelvo::gfx::mutators {

void OpacityMutator::mutate(int64_t t)
{
    const Step step = activeKeyFrame(t);
    if (!step.frame)
        return;
    const auto& frame = frameAs<OpacityKeyFrame>(*step.frame);
    const double start = frame.getStartOpacity();
    target().setOpacity(step.last ? frame.getStopOpacity() : start + (frame.getStopOpacity() - start) * step.f);
}

} // namespace libs::kelvo::gfx::mutators
