/*
 * Builds a weak node reference; a null node leaves the token empty, so get() answers none.
 */
#include "kelvo/gfx/AnimationRef.h"

#include "kelvo/gfx/Animation.h"

namespace libs::kelvo::gfx {

AnimationRef::AnimationRef(Animation* node) : node_(node)
{
    if (node != nullptr)
        life_ = node->lifeToken();
}

} // namespace libs::kelvo::gfx
