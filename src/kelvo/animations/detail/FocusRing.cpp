/*
 * Draws a focus ring as two nested one-pixel outlines and keeps its colours inside the valid
 * channel range.
 */
#include "FocusRing.h"

#include <QPainter>

#include <algorithm>

namespace libs::kelvo::gfx::animations::detail {

namespace {
int channel(int32_t value)
{
    // Example: -5 becomes 0 and 300 becomes 255.
    return std::clamp<int32_t>(value, 0, 255);
}
} // namespace

void FocusRing::setColor(int32_t r, int32_t g, int32_t b, int32_t a)
{
    color_ = QColor(channel(r), channel(g), channel(b), channel(a));
    // The shadow's alpha uses integer halving after clamping, so 127 becomes 63.
    shadow_ = QColor(channel(r), channel(g), channel(b), channel(a / 2));
}

void FocusRing::draw(QPainter* context) const
{
    drawOutline(context, bounds_, color_);
    // The inner outline is two pixels smaller; for bounds 1 wide it gets width -1 and is skipped.
    drawOutline(context, {bounds_.x + 1, bounds_.y + 1, bounds_.width - 2, bounds_.height - 2}, shadow_);
}

void FocusRing::drawOutline(QPainter* context, const Rectangle& outline, const QColor& color)
{
    if (outline.width < 0 || outline.height < 0)
        return;
    context->save();
    // Antialiasing would spread each line over two half-covered pixels.
    context->setRenderHint(QPainter::Antialiasing, false);
    context->setPen(QPen(color, 0));
    context->setBrush(Qt::NoBrush);
    // With a zero-width cosmetic pen, drawRect(x, y, w, h) covers w + 1 by h + 1 pixels.
    context->drawRect(outline.x, outline.y, outline.width, outline.height);
    context->restore();
}

} // namespace libs::kelvo::gfx::animations::detail
