/*
 * Sets the sprite's frame index for time t by walking the key frames in order and adding up their
 * times until t falls inside one. It then shows that key frame's fixed index, or a point between
 * its start and stop. The sprite pointer is kept here as well as in the base, so the index can be
 * set on it directly.
 */
#include "kelvo/animations/ImageIndexMutator.h"

#include "kelvo/animations/ImageAnimation.h"
#include "kelvo/animations/ImageIndexKeyFrame.h"

namespace libs::kelvo::gfx::mutators {

ImageIndexMutator::ImageIndexMutator(animations::ImageAnimation* sprite, MutatorListener* listener)
    : Mutator(sprite, listener)
    , sprite_(sprite)
{}

void ImageIndexMutator::mutate(int64_t t)
{
    const int32_t count = getKeyFrames();
    if (count == 0)
        return;
    // target() fails once the sprite is gone.
    target();
    // At exactly the full length the walk below finds no key frame, so the last key frame's fixed
    // index is shown, or its stop index if it has none.
    if (t == getLength()) {
        const auto& last = frameAs<ImageIndexKeyFrame>(*getKeyFrame(count - 1));
        sprite_->setImageIndex(last.getImageIndex() >= 0 ? last.getImageIndex() : last.getStopIndex());
        return;
    }
    int64_t acc = 0;
    for (int32_t i = 0; i < count; ++i) {
        const std::shared_ptr<KeyFrame> entry = getKeyFrame(i);
        const auto& frame = frameAs<ImageIndexKeyFrame>(*entry);
        if (frame.getFrames() && !frame.getFrames()->empty())
            continue;
        const int64_t time = frame.getTime();
        if (acc + time > t) {
            if (frame.getImageIndex() >= 0) {
                sprite_->setImageIndex(frame.getImageIndex());
            } else {
                const double start = frame.getStartIndex();
                const double stop = frame.getStopIndex();
                // From start 0 towards stop 10, a fraction of 0.25 gives truncate(2.5).
                sprite_->setImageIndex(truncate(start + (stop - start) * fraction(t - acc, time)));
            }
            return;
        }
        acc += time;
    }
}

} // namespace libs::kelvo::gfx::mutators
