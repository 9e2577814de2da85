#pragma once

#include <QGlyphRun>
#include <QList>
#include <QString>

class QPainter;

namespace libs::kelvo::gfx {

// A text shaped once in a context's font and drawn as often as asked, at the
// size FontManager measures: a font loaded at a fractional size exactly at
// that size, any other font on exactly the pixels QPainter::drawText gives.
// Shaping is most of what drawing a text costs, so a text drawn several
// times (a shadow's passes) is shaped here once. Thread of the context.
class ShapedString {
public:
    ShapedString(QPainter* context, const QString& text);

    // The text with its baseline starting at (x, y), in the context's pen.
    void draw(QPainter* context, int x, int y) const;

private:
    qreal ascent_ = 0;
    QList<QGlyphRun> runs_;
};

} // namespace libs::kelvo::gfx
