#include "kelvo/gfx/FontManager.h"

#include <QImage>

namespace libs::kelvo::gfx {

QFontMetrics FontManager::metrics(const QFont& font)
{
    // Made once and only read afterwards, so measures from several threads do
    // not disturb each other.
    static const QImage fontMetricsImage(1, 1, QImage::Format_ARGB32);
    return QFontMetrics(font, &fontMetricsImage);
}

int FontManager::getStringWidth(const std::optional<QFont>& font, const std::optional<QString>& text)
{
    if (!font || !text)
        return 0;
    return metrics(*font).horizontalAdvance(*text);
}

} // namespace libs::kelvo::gfx
