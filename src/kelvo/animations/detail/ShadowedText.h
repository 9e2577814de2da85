#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QPainter;

namespace libs::kelvo::gfx::animations::detail {

// The widgets' text look: an optional hard shadow one pixel down-right and a
// soft halo around it, under the text itself. Also the widgets' logical
// default font. Thread of the context.
class ShadowedText {
public:
    ShadowedText() = delete;

    static const QColor HARD_SHADOW;
    static const QColor SOFT_SHADOW;

    // "SansSerif" in bold, `size` pixels high (as points on a 72-dpi image).
    static QFont defaultFont(int size);

    // The text with its baseline at (x, y) in the context's font: with
    // `shadow`, first HARD_SHADOW at (x + 1, y + 1), then SOFT_SHADOW at
    // (x - 1, y - 1), (x + 1, y - 1), (x - 1, y + 1) and (x + 1, y + 2); then
    // the text in `color`.
    static void draw(QPainter* context, const QString& text, int x, int y, const QColor& color, bool shadow);
    // Only the shadow passes.
    static void drawShadow(QPainter* context, const QString& text, int x, int y);
};

} // namespace libs::kelvo::gfx::animations::detail
