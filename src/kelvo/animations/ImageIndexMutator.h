#pragma once

#include "kelvo/gfx/Mutator.h"

namespace libs::kelvo::gfx::animations {
class ImageAnimation;
}

namespace libs::kelvo::gfx::mutators {

// Steps a sprite's frame through ImageIndexKeyFrames. It lives beside the
// sprite, since it sets the sprite's index. A key frame with a non-empty
// frame list never becomes active and takes no time in the walk (its time
// still counts in the length), so the key frames after it start earlier.
class ImageIndexMutator : public Mutator {
public:
    // Throws std::invalid_argument for a none sprite.
    ImageIndexMutator(animations::ImageAnimation* sprite, MutatorListener* listener);

protected:
    void mutate(int64_t t) override;
    QString className() const override { return QStringLiteral("ImageIndexMutator"); }

private:
    animations::ImageAnimation* sprite_;
};

} // namespace libs::kelvo::gfx::mutators
