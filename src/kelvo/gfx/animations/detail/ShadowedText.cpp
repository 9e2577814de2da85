/*
 * Draws a text in a colour, optionally over a shadow made of offset copies: one opaque black copy
 * one pixel down-right, then four half-transparent black copies around it.
 */
#include "kelvo/gfx/animations/detail/ShadowedText.h"

#include <QPainter>

namespace libs::kelvo::gfx::animations::detail {

const QColor ShadowedText::HARD_SHADOW(0, 0, 0);
const QColor ShadowedText::SOFT_SHADOW(0, 0, 0, 127);

QFont ShadowedText::defaultFont(int size)
{
    // The SansSerif style hint lets Qt pick a substitute sans-serif family when the named one is
    // missing.
    QFont font(QStringLiteral("SansSerif"));
    font.setStyleHint(QFont::SansSerif);
    font.setBold(true);
    font.setPixelSize(size);
    return font;
}

void ShadowedText::drawShadow(QPainter* context, const QString& text, int x, int y)
{
    context->setPen(HARD_SHADOW);
    context->drawText(x + 1, y + 1, text);
    context->setPen(SOFT_SHADOW);
    context->drawText(x - 1, y - 1, text);
    context->drawText(x + 1, y - 1, text);
    context->drawText(x - 1, y + 1, text);
    context->drawText(x + 1, y + 2, text);
}

void ShadowedText::draw(QPainter* context, const QString& text, int x, int y, const QColor& color, bool shadow)
{
    if (shadow)
        drawShadow(context, text, x, y);
    // The pen is set again after the shadow, because drawShadow leaves it on the soft shadow
    // colour.
    context->setPen(color);
    context->drawText(x, y, text);
}

} // namespace libs::kelvo::gfx::animations::detail
