#pragma once

#include <QChar>
#include <QFont>
#include <QFontMetrics>
#include <QString>

#include <cstdint>
#include <optional>

class QPainter;

namespace libs::kelvo::gfx {

// The static font utility: loads TrueType fonts and measures text in whole
// pixels, as text drawn on an ARGB image with the default rendering state
// measures. Fonts it loads are sized in pixels (a size of 12 is 12 pixels, as
// 12 points are on a 72-dpi image), so their text measures the same on every
// screen. Failures are results: none, or a measure of 0.
//
// Sizes keep their fractions: a font loaded at 12.5 measures between the
// same font at 12 and at 13. QPainter draws text only at whole pixel sizes,
// so drawString draws such a font at its exact size; QPainter::drawText
// draws it at the nearest whole size. Whole sizes are given to Qt as pixel
// sizes and drawn by QPainter as they are. The exact size belongs to the font
// as loaded, known by its family, size, weight and slant: a copy changed in
// one of these (made bold, say) is a font of Qt's own, measured and drawn at
// the whole size Qt gives it; load it in that style. What the loader leaves
// unset does not count, so the size holds in a painter whose font took a
// style name or a style strategy from the application font.
//
// Packaged fonts: the toolkit's own packaged files sit under the resource
// root ":/"; a program or module that packages fonts of its own (with a
// resource prefix of its own, such as "/mygame") names that root, ":/mygame",
// as the owner.
class FontManager {
public:
    FontManager() = delete;

    // Style bits of loadFont.
    static constexpr int PLAIN = 0;
    static constexpr int BOLD = 1;
    static constexpr int ITALIC = 2;

    // any thread. The TrueType font in the file, in the style (PLAIN, BOLD,
    // ITALIC or both) and size; none when the file is missing or holds no
    // TrueType font, or the size is not above 0. With the packed switch on, a
    // file missing under the base path is read from the packaged resources.
    // A bold or italic face stays so in the PLAIN style.
    static std::optional<QFont> loadFont(const QString& file, int style, double size);
    // any thread. The same, with a file missing on disk read from the
    // owner's packaged resources: "owner/file", the owner being a resource
    // root such as ":/mygame". None for an owner that is not one.
    static std::optional<QFont> loadFont(const QString& file, int style, double size, const QString& owner);

    // The measures below are all: any thread; 0 for a none font.
    static int getAscent(const std::optional<QFont>& font);
    static int getDescent(const std::optional<QFont>& font);
    // Ascent plus leading: the line height less the descent.
    static int getBaseHeight(const std::optional<QFont>& font);
    // The line height: ascent, descent and leading.
    static int getMaxHeight(const std::optional<QFont>& font);
    static int getCharWidth(const std::optional<QFont>& font, QChar character);
    // The advance width of the whole text; 0 also for a none text.
    static int getStringWidth(const std::optional<QFont>& font, const std::optional<QString>& text);
    // any thread. The characters getStringWidth has measured on the calling
    // thread so far: the work of a text layout, which, unlike its time, the
    // machine's load does not change.
    static int64_t getMeasuredLength();

    // Thread of the context. Draws the text in the context's font and pen,
    // its baseline starting at (x, y), as the measures above measure it: a
    // font loaded at a fractional size at exactly that size, any other font
    // as QPainter::drawText draws it.
    static void drawString(QPainter* context, int x, int y, const QString& text);

    // any thread. The value with at most max(1, digits) decimals, rounded half
    // to even from its exact value, trailing zeros and a bare separator
    // dropped, at least one integer digit, no grouping, and the default
    // locale's decimal separator: 3.14159 with 2 gives "3.14", 2.0 gives "2".
    // Not a number gives "NaN", infinities "Infinity" and "-Infinity".
    static QString getDecimalString(double value, int digits);

private:
    friend class ShapedString;

    // Large enough that hinting plays no part: measures at a fractional size
    // are those of this size, scaled.
    static constexpr int REFERENCE_PIXELS = 1000;

    // The font in the file's data (none when it could not be read), in the
    // style and size.
    static std::optional<QFont> fontFromData(const QString& file, int style, double size,
                                             const std::optional<QByteArray>& data);
    // The metrics of the font on this thread's own 1 x 1 measuring surface.
    static QFontMetrics metrics(const QFont& font);
    // The size of a font loaded at a fractional size; none for other fonts.
    static std::optional<double> fractionalSize(const QFont& font);
    // A measure of a font at a fractional size: the measure at a large whole
    // size, scaled down and rounded.
    template <typename Measure>
    static int scaled(const QFont& font, double size, Measure&& measure);
};

} // namespace libs::kelvo::gfx
