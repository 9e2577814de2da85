#include "kelvo/gfx/FontManager.h"

#include "kelvo/util/Debugger.h"
#include "kelvo/util/FileManager.h"

#include <QCryptographicHash>
#include <QFontDatabase>
#include <QImage>
#include <QLocale>
#include <QRawFont>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>

namespace libs::kelvo::gfx {

using util::Debugger;
using util::FileManager;

namespace {

// No double has more decimals than this, so more digits change nothing.
constexpr int MAX_DECIMALS = 1074;

// The family under which each font's data was added to the font database,
// by the data's digest, so loading one file again adds nothing.
std::mutex familiesLock;
std::map<QByteArray, QString> families;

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
    const auto failed = [](const QString& reason) -> std::optional<QFont> {
        Debugger::printStackTrace(std::runtime_error(reason.toStdString()), Debugger::DEBUG);
        return std::nullopt;
    };
    if (!(size > 0) || size > std::numeric_limits<int>::max())
        return failed(QStringLiteral("Font size out of range: ") + QString::number(size));

    // From disk, or from the packaged resources when packed and missing on disk.
    const std::optional<QByteArray> data = FileManager::readBinaryFile(file);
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
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(size))));
    font.setWeight((style & BOLD) ? std::max(QFont::Bold, static_cast<QFont::Weight>(face.weight()))
                                  : static_cast<QFont::Weight>(face.weight()));
    font.setItalic((style & ITALIC) || face.style() != QFont::StyleNormal);
    return font;
}

QFontMetrics FontManager::metrics(const QFont& font)
{
    // One surface per thread, made at the thread's first measure: the frame
    // loop and the event thread measure at the same time.
    thread_local const QImage fontMetricsImage(1, 1, QImage::Format_ARGB32);
    return QFontMetrics(font, &fontMetricsImage);
}

int FontManager::getAscent(const std::optional<QFont>& font)
{
    return font ? metrics(*font).ascent() : 0;
}

int FontManager::getDescent(const std::optional<QFont>& font)
{
    return font ? metrics(*font).descent() : 0;
}

int FontManager::getBaseHeight(const std::optional<QFont>& font)
{
    if (!font)
        return 0;
    const QFontMetrics measures = metrics(*font);
    return measures.lineSpacing() - measures.descent();
}

int FontManager::getMaxHeight(const std::optional<QFont>& font)
{
    return font ? metrics(*font).lineSpacing() : 0;
}

int FontManager::getCharWidth(const std::optional<QFont>& font, QChar character)
{
    return font ? metrics(*font).horizontalAdvance(character) : 0;
}

int FontManager::getStringWidth(const std::optional<QFont>& font, const std::optional<QString>& text)
{
    if (!font || !text)
        return 0;
    return metrics(*font).horizontalAdvance(*text);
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
    const auto written = std::to_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed,
                                       decimals);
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
