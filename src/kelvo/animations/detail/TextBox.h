#pragma once

#include "kelvo/gfx/Rectangle.h"

class QFont;
class QPainter;

namespace libs::kelvo::gfx::animations::detail {

// The painter state for a widget's text inside a rectangle of the node: for
// as long as it lives the context is moved to the rectangle's corner,
// clipped to it, at the best quality and in the font; then restored. Thread
// of the context.
class TextBox {
public:
    TextBox(QPainter* context, const Rectangle& box, const QFont& font);
    ~TextBox();
    TextBox(const TextBox&) = delete;
    TextBox& operator=(const TextBox&) = delete;

private:
    QPainter* context_;
};

} // namespace libs::kelvo::gfx::animations::detail
