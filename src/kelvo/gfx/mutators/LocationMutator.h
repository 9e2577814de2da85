#pragma once

#include "kelvo/gfx/Mutator.h"
#include "kelvo/gfx/mutators/LocationKeyFrame.h"

namespace libs::kelvo::gfx::mutators {

// Moves its node through LocationKeyFrames, straight or along quarter ellipses.
class LocationMutator : public Mutator {
public:
    using Mutator::Mutator;

    // The point at fraction f of the key frame's path: the straight line, or
    // the quarter of the axis-aligned ellipse through start and stop whose
    // centre is a corner of their bounding box, turning the key frame's way.
    static Point locationAt(const LocationKeyFrame& frame, double f);

protected:
    void mutate(int64_t t) override;
    QString className() const override { return QStringLiteral("LocationMutator"); }
};

} // namespace libs::kelvo::gfx::mutators
