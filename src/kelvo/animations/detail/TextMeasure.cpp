/*
 * Caches the font's metrics and one text's width, measuring again only when the font or text
 * differs from the last call.
 */
#include "TextMeasure.h"

#include "kelvo/gfx/FontManager.h"

namespace libs::kelvo::gfx::animations::detail {

void TextMeasure::useFont(const QFont& font)
{
    if (font_ && *font_ == font)
        return;
    font_ = font;
    maxHeight_ = FontManager::getMaxHeight(font);
    ascent_ = FontManager::getAscent(font);
    // A new font clears the cached text, so the same string is measured again in that font.
    text_.reset();
}

int TextMeasure::width(const QFont& font, const QString& text)
{
    useFont(font);
    if (!text_ || *text_ != text) {
        text_ = text;
        width_ = FontManager::getStringWidth(font, text);
    }
    return width_;
}

int TextMeasure::maxHeight(const QFont& font)
{
    useFont(font);
    return maxHeight_;
}

int TextMeasure::ascent(const QFont& font)
{
    useFont(font);
    return ascent_;
}

} // namespace libs::kelvo::gfx::animations::detail
