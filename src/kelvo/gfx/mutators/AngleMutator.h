#pragma once

#include "kelvo/gfx/Mutator.h"

namespace libs::kelvo::gfx::mutators {

// Turns its node through AngleKeyFrames; the node keeps the angle in 0..360.
class AngleMutator : public Mutator {
public:
    using Mutator::Mutator;

protected:
    void mutate(int64_t t) override;
    QString className() const override { return QStringLiteral("AngleMutator"); }
};

} // namespace libs::kelvo::gfx::mutators
