/*
 * Shapes a text once into glyph runs with a one-line QTextLayout in the context's font, and draws
 * those runs with their baseline at a given point. When FontManager reports a fractional size, the
 * layout is done at the reference pixel size. Each run's raw font and glyph positions, and the
 * ascent, are then scaled to the exact size.
 */
#include "kelvo/gfx/ShapedString.h"

#include "kelvo/gfx/FontManager.h"

#include <QPainter>
#include <QRawFont>
#include <QTextLayout>

#include <optional>

namespace libs::kelvo::gfx {

ShapedString::ShapedString(QPainter* context, const QString& text)
{
    const std::optional<double> size = FontManager::fractionalSize(context->font());
    // A fractional size is laid out at the reference size, as it is measured,
    // and then placed and drawn at the exact size.
    QFont font = context->font();
    if (size)
        font.setPixelSize(FontManager::REFERENCE_PIXELS);
    QTextLayout layout(text, font, context->device());
    layout.beginLayout();
    const QTextLine line = layout.createLine();
    layout.endLayout();
    // An invalid line leaves runs_ empty and ascent_ zero, so draw then paints nothing.
    if (!line.isValid())
        return;
    runs_ = layout.glyphRuns();
    if (!size) {
        ascent_ = line.ascent();
        return;
    }
    // The glyph positions and the ascent are multiplied by this ratio, while the raw font is set
    // to the fractional size itself.
    const double scale = *size / FontManager::REFERENCE_PIXELS;
    ascent_ = line.ascent() * scale;
    for (QGlyphRun& run : runs_) {
        QRawFont glyphs = run.rawFont();
        glyphs.setPixelSize(*size);
        QList<QPointF> positions = run.positions();
        for (QPointF& position : positions)
            position *= scale;
        run.setRawFont(glyphs);
        run.setPositions(positions);
    }
}

void ShapedString::draw(QPainter* context, int x, int y) const
{
    // Run positions are measured from the line's top, so the origin is raised by the ascent to put
    // the baseline at y.
    for (const QGlyphRun& run : runs_)
        context->drawGlyphRun(QPointF(x, y - ascent_), run);
}

} // namespace libs::kelvo::gfx
