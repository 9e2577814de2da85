#pragma once

#include <QFont>
#include <QFontMetrics>
#include <QString>

#include <optional>

namespace libs::kelvo::gfx {

// The static font utility: text measures in whole pixels, as text drawn on an
// ARGB image with the default rendering state measures.
class FontManager {
public:
    FontManager() = delete;

    // any thread. The advance width of the whole text; 0 for a none font or
    // a none text.
    static int getStringWidth(const std::optional<QFont>& font, const std::optional<QString>& text);

private:
    // The metrics of the font on the one shared 1 x 1 measuring surface.
    static QFontMetrics metrics(const QFont& font);
};

} // namespace libs::kelvo::gfx
