/*
 * Draws widget text, optionally under a black shadow made of five offset copies. When the text is
 * drawn six times it is shaped once; when it is drawn once it is not shaped separately.
 */
#include "ShadowedText.h"

#include "kelvo/gfx/FontManager.h"
#include "kelvo/gfx/ShapedString.h"

#include <QPainter>

namespace libs::kelvo::gfx::animations::detail {

using gfx::ShapedString;

namespace {

void drawShadowPasses(QPainter* context, const ShapedString& shaped, int x, int y)
{
    // The hard shadow goes first and the soft halo over it, so the caller's text drawn last lies
    // on top of both. The pen is left as SOFT_SHADOW.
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
    // The family name plus the style hint lets font matching fall back to some sans-serif face.
    QFont font(QStringLiteral("SansSerif"));
    font.setStyleHint(QFont::SansSerif);
    font.setBold(true);
    // Pixel size, unlike point size, keeps the height independent of the device's dpi.
    font.setPixelSize(size);
    return font;
}

void ShadowedText::drawShadow(QPainter* context, const QString& text, int x, int y)
{
    drawShadowPasses(context, ShapedString(context, text), x, y);
}

void ShadowedText::draw(QPainter* context, const QString& text, int x, int y, const QColor& color, bool shadow)
{
    if (!shadow) {
        // One pass: shaping it apart would only add the layout's cost.
        context->setPen(color);
        FontManager::drawString(context, x, y, text);
        return;
    }
    // The shadow draws the same text five times more: shaped once.
    const ShapedString shaped(context, text);
    drawShadowPasses(context, shaped, x, y);
    context->setPen(color);
    shaped.draw(context, x, y);
}

} // namespace libs::kelvo::gfx::animations::detail
