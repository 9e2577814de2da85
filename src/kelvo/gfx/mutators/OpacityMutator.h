#pragma once

#include "kelvo/gfx/Mutator.h"

namespace libs::kelvo::gfx::mutators {

// Fades its node through OpacityKeyFrames.
class OpacityMutator : public Mutator {
public:
    using Mutator::Mutator;

protected:
    void mutate(int64_t t) override;
    QString className() const override { return QStringLiteral("OpacityMutator"); }
};

} // namespace libs::kelvo::gfx::mutators
