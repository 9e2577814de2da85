#include "ShadowedText.h"

#include "kelvo/gfx/FontManager.h"

#include <QGlyphRun>
#include <QList>
#include <QPainter>
#include <QTextLayout>

namespace libs::kelvo::gfx::animations::detail {

namespace {

// One text shaped once in the context's font and drawn as often as asked.
// Shaping is most of drawText's cost, and the shadow draws the same text five
// or six times; the glyph runs land on exactly the pixels drawText gives.
class ShapedText {
public:
    ShapedText(QPainter* context, const QString& text) : layout_(text, context->font(), context->device())
    {
        layout_.beginLayout();
        const QTextLine line = layout_.createLine();
        layout_.endLayout();
        ascent_ = line.isValid() ? line.ascent() : 0;
        runs_ = layout_.glyphRuns();
    }

    // The text with its baseline at (x, y), in the context's pen.
    void draw(QPainter* context, int x, int y) const
    {
        for (const QGlyphRun& run : runs_)
            context->drawGlyphRun(QPointF(x, y - ascent_), run);
    }

private:
    QTextLayout layout_;
    qreal ascent_ = 0;
    QList<QGlyphRun> runs_;
};

// A text that FontManager draws afresh for each pass.
struct UnshapedText {
    const QString& text;

    void draw(QPainter* context, int x, int y) const { FontManager::drawString(context, x, y, text); }
};

// Fonts given in pixels are drawn by QPainter as they are, so one shaping
// serves every pass; a font in points may be one FontManager draws itself.
bool shapesOnce(const QPainter* context)
{
    return context->font().pixelSize() > 0;
}

template <typename Shaped>
void drawShadowPasses(QPainter* context, const Shaped& shaped, int x, int y)
{
    context->setPen(ShadowedText::HARD_SHADOW);
    shaped.draw(context, x + 1, y + 1);
    context->setPen(ShadowedText::SOFT_SHADOW);
    shaped.draw(context, x - 1, y - 1);
    shaped.draw(context, x + 1, y - 1);
    shaped.draw(context, x - 1, y + 1);
    shaped.draw(context, x + 1, y + 2);
}

} // namespace

const QColor ShadowedText::HARD_SHADOW(0, 0, 0);
const QColor ShadowedText::SOFT_SHADOW(0, 0, 0, 127);

QFont ShadowedText::defaultFont(int size)
{
    QFont font(QStringLiteral("SansSerif"));
    font.setStyleHint(QFont::SansSerif);
    font.setBold(true);
    font.setPixelSize(size);
    return font;
}

void ShadowedText::drawShadow(QPainter* context, const QString& text, int x, int y)
{
    if (shapesOnce(context))
        drawShadowPasses(context, ShapedText(context, text), x, y);
    else
        drawShadowPasses(context, UnshapedText{text}, x, y);
}

void ShadowedText::draw(QPainter* context, const QString& text, int x, int y, const QColor& color, bool shadow)
{
    if (!shadow) {
        // One pass: shaping it apart would only add the layout's cost.
        context->setPen(color);
        FontManager::drawString(context, x, y, text);
        return;
    }
    const auto passes = [&](const auto& shaped) {
        drawShadowPasses(context, shaped, x, y);
        context->setPen(color);
        shaped.draw(context, x, y);
    };
    if (shapesOnce(context))
        passes(ShapedText(context, text));
    else
        passes(UnshapedText{text});
}

} // namespace libs::kelvo::gfx::animations::detail
