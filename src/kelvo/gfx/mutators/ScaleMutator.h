#pragma once

#include "kelvo/gfx/Mutator.h"

namespace libs::kelvo::gfx::mutators {

// Scales its node through ScaleKeyFrames.
class ScaleMutator : public Mutator {
public:
    using Mutator::Mutator;

protected:
    void mutate(int64_t t) override;
    QString className() const override { return QStringLiteral("ScaleMutator"); }
};

} // namespace libs::kelvo::gfx::mutators
