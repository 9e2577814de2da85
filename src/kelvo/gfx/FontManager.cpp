#include "kelvo/gfx/FontManager.h"

#include "kelvo/gfx/ShapedString.h"
#include "kelvo/util/Debugger.h"
#include "kelvo/util/FileManager.h"

#include <QCryptographicHash>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QImage>
#include <QLocale>
#include <QPainter>
#include <QRawFont>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <tuple>

namespace libs::kelvo::gfx {

using util::Debugger;
using util::FileManager;

namespace {

// No double has more decimals than this, so more digits change nothing.
constexpr int MAX_DECIMALS = 1074;

thread_local int64_t measuredLength = 0;

// The family under which each font's data was added to the font database,
// by the data's digest, so loading one file again adds nothing.
std::mutex familiesLock;
std::map<QByteArray, QString> families;
// What names a font loaded at a fractional size: what the loader sets on it.
// QPainter::setFont fills the attributes a font leaves unset from the
// application font (a desktop's style name, a style strategy), so the font a
// painter holds differs from the one loaded in everything but these; its
// key() would find nothing.
struct LoadedFont {
    QString family;
    double pointSize;
    int weight;
    int style;

    explicit LoadedFont(const QFont& font)
        : family(font.family())
        , pointSize(font.pointSizeF())
        , weight(font.weight())
        , style(font.style())
    {}
    bool operator<(const LoadedFont& other) const
    {
        return std::tie(family, pointSize, weight, style)
            < std::tie(other.family, other.pointSize, other.weight, other.style);
    }
};

// The exact size of each font loaded at a fractional size.
std::mutex sizesLock;
std::map<LoadedFont, double> fractionalSizes;

// The resolution of a new image: points are converted to pixels with it.
int measuringDpi()
{
    static const int dpi = QImage(1, 1, QImage::Format_ARGB32).logicalDpiY();
    return dpi;
}

std::optional<QString> familyOf(const QByteArray& data)
{
    const QByteArray digest = QCryptographicHash::hash(data, QCryptographicHash::Sha1);
    std::lock_guard lock(familiesLock);
    if (const auto known = families.find(digest); known != families.end())
        return known->second;
    const int id = QFontDatabase::addApplicationFontFromData(data);
    const QStringList names = id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(id);
    if (names.isEmpty())
        return std::nullopt;
    families.emplace(digest, names.first());
    return names.first();
}

} // namespace

std::optional<QFont> FontManager::loadFont(const QString& file, int style, double size)
{
    // From disk, or from the packaged resources when packed and missing on disk.
    return fontFromData(file, style, size, FileManager::readBinaryFile(file));
}

std::optional<QFont> FontManager::loadFont(const QString& file, int style, double size, const QString& owner)
{
    return fontFromData(file, style, size, FileManager::readBinaryFileFrom(owner, file));
}

std::optional<QFont> FontManager::fontFromData(const QString& file, int style, double size,
                                               const std::optional<QByteArray>& data)
{
    const auto failed = [](const QString& reason) -> std::optional<QFont> {
        Debugger::printStackTrace(std::runtime_error(reason.toStdString()), Debugger::DEBUG);
        return std::nullopt;
    };
    if (!(size > 0) || size > std::numeric_limits<int>::max())
        return failed(QStringLiteral("Font size out of range: ") + QString::number(size));
    if (!data)
        return failed(QStringLiteral("No such file or resource: ") + file);
    // The face's own weight and slant, which the font database would not
    // tell apart from other faces of its family.
    const QRawFont face(*data, 12);
    if (!face.isValid())
        return failed(QStringLiteral("Not a TrueType font: ") + file);
    const std::optional<QString> family = familyOf(*data);
    if (!family)
        return failed(QStringLiteral("Not a TrueType font: ") + file);

    QFont font(*family);
    font.setWeight((style & BOLD) ? std::max(QFont::Bold, static_cast<QFont::Weight>(face.weight()))
                                  : static_cast<QFont::Weight>(face.weight()));
    font.setItalic((style & ITALIC) || face.style() != QFont::StyleNormal);
    if (size == std::floor(size)) {
        font.setPixelSize(static_cast<int>(size));
        return font;
    }
    // Qt sizes fonts in whole pixels; the point size that is this many pixels
    // on an image keeps the sizes apart and makes QPainter's own drawing the
    // nearest whole size, while the exact size is remembered for measuring
    // and drawString.
    font.setPointSizeF(size * 72.0 / measuringDpi());
    std::lock_guard lock(sizesLock);
    fractionalSizes.insert_or_assign(LoadedFont(font), size);
    return font;
}

QFontMetrics FontManager::metrics(const QFont& font)
{
    // One surface per thread, made at the thread's first measure: the frame
    // loop and the event thread measure at the same time.
    thread_local const QImage fontMetricsImage(1, 1, QImage::Format_ARGB32);
    return QFontMetrics(font, &fontMetricsImage);
}

std::optional<double> FontManager::fractionalSize(const QFont& font)
{
    // Fonts given in pixels are whole; only a point size may hide a fraction.
    if (font.pixelSize() > 0)
        return std::nullopt;
    const LoadedFont key(font);
    std::lock_guard lock(sizesLock);
    const auto found = fractionalSizes.find(key);
    if (found == fractionalSizes.end())
        return std::nullopt;
    return found->second;
}

template <typename Measure>
int FontManager::scaled(const QFont& font, double size, Measure&& measure)
{
    QFont reference = font;
    reference.setPixelSize(REFERENCE_PIXELS);
    thread_local const QImage surface(1, 1, QImage::Format_ARGB32);
    return static_cast<int>(std::lround(measure(QFontMetricsF(reference, &surface)) * size / REFERENCE_PIXELS));
}

int FontManager::getAscent(const std::optional<QFont>& font)
{
    if (!font)
        return 0;
    if (const auto size = fractionalSize(*font))
        return scaled(*font, *size, [](const QFontMetricsF& m) { return m.ascent(); });
    return metrics(*font).ascent();
}

int FontManager::getDescent(const std::optional<QFont>& font)
{
    if (!font)
        return 0;
    if (const auto size = fractionalSize(*font))
        return scaled(*font, *size, [](const QFontMetricsF& m) { return m.descent(); });
    return metrics(*font).descent();
}

int FontManager::getBaseHeight(const std::optional<QFont>& font)
{
    if (!font)
        return 0;
    if (fractionalSize(*font))
        return getMaxHeight(font) - getDescent(font);
    const QFontMetrics measures = metrics(*font);
    return measures.lineSpacing() - measures.descent();
}

int FontManager::getMaxHeight(const std::optional<QFont>& font)
{
    if (!font)
        return 0;
    if (const auto size = fractionalSize(*font))
        return scaled(*font, *size, [](const QFontMetricsF& m) { return m.lineSpacing(); });
    return metrics(*font).lineSpacing();
}

int FontManager::getCharWidth(const std::optional<QFont>& font, QChar character)
{
    if (!font)
        return 0;
    if (const auto size = fractionalSize(*font))
        return scaled(*font, *size, [character](const QFontMetricsF& m) { return m.horizontalAdvance(character); });
    return metrics(*font).horizontalAdvance(character);
}

int FontManager::getStringWidth(const std::optional<QFont>& font, const std::optional<QString>& text)
{
    if (!font || !text)
        return 0;
    measuredLength += text->size();
    if (const auto size = fractionalSize(*font))
        return scaled(*font, *size, [&text](const QFontMetricsF& m) { return m.horizontalAdvance(*text); });
    return metrics(*font).horizontalAdvance(*text);
}

int64_t FontManager::getMeasuredLength()
{
    return measuredLength;
}

void FontManager::drawString(QPainter* context, int x, int y, const QString& text)
{
    if (fractionalSize(context->font()))
        ShapedString(context, text).draw(context, x, y);
    else
        context->drawText(x, y, text);
}

QString FontManager::getDecimalString(double value, int digits)
{
    if (std::isnan(value))
        return QStringLiteral("NaN");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
    const int decimals = std::clamp(digits, 1, MAX_DECIMALS);
    // Fixed notation from the exact binary value, ties to even; the largest
    // double has 309 integer digits.
    std::string text(static_cast<size_t>(312 + decimals), '\0');
    const auto written =
        std::to_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed, decimals);
    text.resize(static_cast<size_t>(written.ptr - text.data()));
    while (text.back() == '0')
        text.pop_back();
    if (text.back() == '.')
        text.pop_back();
    QString result = QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
    const qsizetype point = result.indexOf(u'.');
    if (point >= 0)
        result.replace(point, 1, QLocale().decimalPoint());
    return result;
}

} // namespace libs::kelvo::gfx
