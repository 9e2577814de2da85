#pragma once

#include "kelvo/gfx/Rectangle.h"

#include <QColor>

#include <cstdint>

class QPainter;

namespace libs::kelvo::gfx::animations::detail {

// A focused widget's ring: the outline of `bounds` in the focus colour and,
// one pixel inside it, the outline in the focus shadow (the colour at half
// its alpha). An outline of width w and height h covers w + 1 by h + 1
// pixels. Drawn without antialiasing, so each line is one crisp pixel.
class FocusRing {
public:
    // The shadow gets alpha / 2. Plain fields: on the threads of the owner's
    // setters.
    void setColor(int32_t r, int32_t g, int32_t b, int32_t a);
    QColor getColor() const { return color_; }
    QColor getShadow() const { return shadow_; }
    void setBounds(const Rectangle& bounds) { bounds_ = bounds; }
    const Rectangle& getBounds() const { return bounds_; }

    // thread of the context
    void draw(QPainter* context) const;
    // One crisp one-pixel outline of (x, y, width, height) in the colour.
    static void drawOutline(QPainter* context, const Rectangle& outline, const QColor& color);

private:
    QColor color_;
    QColor shadow_;
    Rectangle bounds_;
};

} // namespace libs::kelvo::gfx::animations::detail
