/*
 * A node that only has bounds: the constructor sets its position and size, while drawing and all
 * three input handlers do nothing, so it serves only to group its children.
 */
#include "kelvo/animations/LayerAnimation.h"

namespace libs::kelvo::gfx::animations {

LayerAnimation::LayerAnimation(int32_t x, int32_t y, int32_t width, int32_t height, const std::optional<QString>& name)
    : Animation(name)
{
    setBounds(x, y, width, height);
}

void LayerAnimation::update(QPainter*, Sequencer*) {}
void LayerAnimation::handleKeyEvent(KeyEvent&) {}
void LayerAnimation::handleMouseEvent(MouseEvent&) {}
void LayerAnimation::handleFocusEvent(FocusEvent&) {}

} // namespace libs::kelvo::gfx::animations
