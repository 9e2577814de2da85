/*
 * Implements the image utility on QImage: loaders, clips, flips, turns, scalings and the hex
 * reader all end by filling a fresh image from createImage, so each result has the kind its caller
 * asked for. createImage picks that kind from gfx and the incompatible check, counting failed
 * volatile attempts in the shared retries counter. place does the raw row copies, converting the
 * source first so pixels can move as bytes. Transforms that resample go through drawCopy, which
 * paints with QPainter onto a transparent copy. The managed cache is a vector searched under
 * imagesLock, and the hex format is read and written by the pixel helpers at the end.
 */
#include "kelvo/gfx/ImageManager.h"

#include "kelvo/gfx/ImageFormatError.h"
#include "kelvo/util/BitDefines.h"
#include "kelvo/util/Debugger.h"
#include "kelvo/util/FileManager.h"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>

#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace libs::kelvo::gfx {

using util::BitDefines;
using util::Debugger;
using util::FileManager;

namespace {

// Straight alpha keeps exact pixel values; premultiplied is what the raster
// engine draws fastest.
constexpr QImage::Format BUFFERED_FORMAT = QImage::Format_ARGB32;
// Both formats hold one 32-bit QRgb per pixel, which is what lets place copy whole rows with
// memcpy once the source shares the target's format.
constexpr QImage::Format VOLATILE_FORMAT = QImage::Format_ARGB32_Premultiplied;

// Three volatile attempts are made before a buffered image is given instead.
constexpr int MAX_RETRIES = 3;

// factor x side truncated toward zero, or 0 when that is no usable side
// (not a number, or beyond the int range).
int scaledSide(int side, double factor)
{
    // Example: side 10 at factor 0.25 gives trunc(2.5) = 2; at factor 0.05 it gives 0, which
    // scaleImage and transformImage then refuse as a size.
    const double scaled = std::trunc(factor * side);
    // The negated comparison also catches NaN, for which every comparison is false.
    if (!(scaled > 0) || scaled > std::numeric_limits<int>::max())
        return 0;
    return static_cast<int>(scaled);
}

// Copies the picture's pixels into the target with the picture's top left at
// `at`, replacing what was there; what falls outside the target is cut off.
// Both are 32-bit images, the picture converted to the target's kind first.
void place(QImage& target, const QImage& picture, QPoint at)
{
    // Converting first matters: a straight-alpha and a premultiplied pixel of the same colour
    // differ in bytes, and the loop below copies bytes.
    const QImage source = picture.format() == target.format() ? picture : picture.convertToFormat(target.format());
    // Example: a 3 x 3 picture at (2, -1) in a 4 x 4 target covers x 2 to 3, y 0 to 1; target row
    // 0 takes picture row 1 from its column 0, two pixels or 8 bytes.
    const QRect area = target.rect().intersected(source.rect().translated(at));
    if (area.isEmpty())
        return;
    const size_t bytes = static_cast<size_t>(area.width()) * sizeof(QRgb);
    for (int y = area.top(); y <= area.bottom(); ++y) {
        const auto* from = reinterpret_cast<const QRgb*>(source.constScanLine(y - at.y())) + (area.left() - at.x());
        auto* to = reinterpret_cast<QRgb*>(target.scanLine(y)) + area.left();
        std::memcpy(to, from, bytes);
    }
}

// A new image of the kind asked for holding exactly the picture's pixels.
Image copyOf(const QImage& picture, bool isVolatile)
{
    // A picture createImage cannot match (a null one of size 0, or one too large) gives none
    // rather than a copy.
    Image copy = ImageManager::createImage(picture.width(), picture.height(), isVolatile);
    if (copy)
        place(*copy, picture, QPoint(0, 0));
    return copy;
}

// The pixel's eight upper-case hex digits RRGGBBAA, appended.
void appendHexPixel(QString& text, QRgb pixel)
{
    // Each sample is 0 to 255, so sample / 16 and sample % 16 are both table indices 0 to 15: a
    // red of 200 gives indices 12 and 8.
    for (const int sample : {qRed(pixel), qGreen(pixel), qBlue(pixel), qAlpha(pixel)}) {
        text += BitDefines::HEX[static_cast<size_t>(sample / 16)];
        text += BitDefines::HEX[static_cast<size_t>(sample % 16)];
    }
}

// The value of one hexadecimal digit, or -1.
int hexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

// Blanks and control characters, which a colour token may carry around it.
bool isBlank(QChar c)
{
    return c.unicode() <= u' ';
}

} // namespace

// Callers hold imagesLock; a linear search that returns the first entry of the name, or none.
Image ImageManager::getManagedImage(const QString& file)
{
    for (const ImageMap& entry : images) {
        if (entry.file == file)
            return entry.image;
    }
    return nullptr;
}

Image ImageManager::loadManagedImage(const QString& file, bool isVolatile)
{
    {
        std::lock_guard lock(imagesLock);
        if (Image cached = getManagedImage(file))
            return cached;
    }
    // Decoded outside the lock so a slow file holds up no other lookup.
    Image image = loadImage(file, isVolatile);
    if (!image)
        return nullptr;
    std::lock_guard lock(imagesLock);
    // Another thread may have loaded the same name meanwhile; its entry wins.
    if (Image cached = getManagedImage(file))
        return cached;
    images.push_back(ImageMap{image, file});
    return image;
}

bool ImageManager::unloadManagedImage(const QString& file)
{
    std::lock_guard lock(imagesLock);
    for (auto entry = images.begin(); entry != images.end(); ++entry) {
        if (entry->file == file) {
            // Returning at once after erase is what keeps the invalidated iterator from being
            // advanced.
            images.erase(entry);
            return true;
        }
    }
    return false;
}

Image ImageManager::loadImage(const QString& file, bool isVolatile)
{
    // Logs the file at DEBUG and the reason as a stack trace at FLOOD; its nullptr becomes the
    // none Image returned.
    const auto failed = [&file](const QString& reason) {
        Debugger::println(QStringLiteral("ImageManager.loadImage: Can't read input file ") + file, Debugger::DEBUG);
        Debugger::printStackTrace(std::runtime_error(reason.toStdString()), Debugger::FLOOD);
        return nullptr;
    };

    // From disk, or from the packaged resources when packed and missing on disk.
    std::optional<QByteArray> bytes = FileManager::readBinaryFile(file);
    if (!bytes)
        return failed(QStringLiteral("No such file or resource: ") + file);
    // The buffer reads the optional's own array, which lives to the end of this function, past the
    // reader's last use.
    QBuffer buffer(&*bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QImage picture = reader.read();
    if (picture.isNull()) {
        // Bytes that no decoder recognises are not a failure worth reporting.
        if (reader.error() == QImageReader::UnsupportedFormatError)
            return nullptr;
        return failed(reader.errorString());
    }
    // The caller gets a copy of its own, never the decoder's image.
    return copyOf(picture, isVolatile);
}

void ImageManager::saveImage(const Image& image, const QString& file)
{
    const auto failed = [&file](const QString& reason) {
        Debugger::println(QStringLiteral("ImageManager.saveImage: Can't write output file ") + file, Debugger::DEBUG);
        Debugger::printStackTrace(std::runtime_error(reason.toStdString()), Debugger::FLOOD);
    };
    // A null QImage has no pixels for the PNG writer, so it is refused like a none image.
    if (!image || image->isNull())
        return failed(QStringLiteral("No image to write"));
    // Encoded into memory first, so a failed encoding touches no file at all.
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image->save(&buffer, "PNG"))
        return failed(QStringLiteral("PNG encoding failed"));
    // Whole or not at all: a crash mid-write leaves the old file.
    if (!FileManager::writeBinaryFile(file, png))
        return failed(QStringLiteral("Cannot create ") + Debugger::getFullPath(file));
}

Image ImageManager::createImage(int width, int height, bool isVolatile)
{
    const auto made = [width, height](QImage::Format format) -> Image {
        auto image = std::make_shared<QImage>(width, height, format);
        // Sizes of 0 or less, or beyond what memory holds, give a null image.
        if (image->isNull())
            return nullptr;
        return image;
    };
    const auto buffered = [&made] {
        Image image = made(BUFFERED_FORMAT);
        // QImage's constructor leaves pixels unset; 0 is transparent black in both formats.
        if (image)
            image->fill(0);
        return image;
    };

    // Buffered whenever the caller did not ask for volatile or no sequencer is registered; only
    // the pointer's value is tested.
    if (!isVolatile || !gfx.load())
        return buffered();
    for (int attempt = 1;; ++attempt) {
        Image image = made(VOLATILE_FORMAT);
        // A volatile image that cannot be allocated gives none, not a buffered fallback.
        if (!image)
            return nullptr;
        // Read anew on each attempt, so setVolatileImageChecks takes effect from the next one.
        const ImageCheck incompatible = incompatibleCheck.load();
        if (incompatible && incompatible(*image)) {
            // count is the shared total after this rejection. Example with a check that always
            // rejects and retries at 0: attempts 1 and 2 give counts 1 and 2 and retry; attempt 3
            // gives count 3 and a buffered image. If other threads have already raised retries to
            // 2, the first rejection here gives 3 and falls back at once.
            const int count = retries.fetch_add(1) + 1;
            if (count < MAX_RETRIES && attempt < MAX_RETRIES) {
                Debugger::println(QStringLiteral("Failed to create volatile image, retrying ") + QString::number(count),
                                  Debugger::FLOOD);
                continue;
            }
            // Reset so the next caller starts a fresh run of three.
            retries.store(0);
            return buffered();
        }
        image->fill(0);
        // A success also ends the run of consecutive rejections for every thread.
        retries.store(0);
        return image;
    }
}

Image ImageManager::createImage(const Image& image, bool isVolatile)
{
    // Copying through copyOf keeps pixel values when both sides share a format; a premultiplied
    // source asked for as buffered is converted.
    return image ? copyOf(*image, isVolatile) : nullptr;
}

bool ImageManager::contentsLost(const Image& image)
{
    if (!image)
        return true;
    const ImageCheck lost = lostCheck.load();
    return lost && lost(*image);
}

void ImageManager::setVolatileImageChecks(ImageCheck incompatible, ImageCheck lost)
{
    incompatibleCheck.store(incompatible);
    lostCheck.store(lost);
}

void ImageManager::clearGraphicsSurface(QPainter* context, int x, int y, int width, int height)
{
    if (!context)
        return;
    // Clear mode writes transparent whatever the brush, which a transparent fill under SourceOver
    // would not; the previous mode is put back so the caller's later drawing is unchanged.
    const QPainter::CompositionMode rule = context->compositionMode();
    context->setCompositionMode(QPainter::CompositionMode_Clear);
    context->fillRect(QRectF(x, y, width, height), Qt::transparent);
    context->setCompositionMode(rule);
}

void ImageManager::clearGraphicsSurface(QPainter* context, int width, int height)
{
    clearGraphicsSurface(context, 0, 0, width, height);
}

void ImageManager::setMaxGraphicsQuality(QPainter* context)
{
    if (!context)
        return;
    // The raster engine always blends alpha at full quality; the other two
    // are hints of its own.
    context->setRenderHint(QPainter::Antialiasing, true);
    context->setRenderHint(QPainter::SmoothPixmapTransform, true);
}

Image ImageManager::clipImage(const Image& image, int x, int y, int width, int height, bool isVolatile)
{
    if (!image || width <= 0 || height <= 0)
        return nullptr;
    // A rectangle whose far corner lies beyond the int range has no pixels
    // of any image in its reach that QRect could describe.
    if (int64_t{x} + width > std::numeric_limits<int>::max() || int64_t{y} + height > std::numeric_limits<int>::max())
        return nullptr;
    // The copy starts transparent, so whatever part of the rectangle lies outside the source stays
    // clear.
    Image copy = createImage(width, height, isVolatile);
    if (!copy)
        return nullptr;
    // Example: a 10 x 10 source clipped at (-2, -2) to 4 x 4 shares only the 2 x 2 square at (0,
    // 0), placed at (2, 2) in the copy; its other 12 pixels stay transparent.
    const QRect inside = image->rect().intersected(QRect(x, y, width, height));
    if (!inside.isEmpty())
        place(*copy, image->copy(inside), inside.topLeft() - QPoint(x, y));
    return copy;
}

std::optional<std::vector<Image>> ImageManager::clipImage(const Image& image, int x, int y, int width, int height,
                                                          int columns, int rows)
{
    if (!image || columns <= 0 || rows <= 0)
        return std::nullopt;
    std::vector<Image> cells;
    try {
        // columns x rows is computed in size_t, so it cannot overflow; a count too large makes
        // reserve throw length_error or bad_alloc.
        cells.reserve(static_cast<size_t>(columns) * static_cast<size_t>(rows));
    } catch (const std::exception&) {
        // More cells than memory can list.
        return std::nullopt;
    }
    // 64-bit counters keep x + i * width exact for every cell of an int-sized sheet.
    for (int64_t j = 0; j < rows; ++j) {
        for (int64_t i = 0; i < columns; ++i) {
            const int64_t left = x + i * width;
            const int64_t top = y + j * height;
            const bool fits = left >= std::numeric_limits<int>::min() && left <= std::numeric_limits<int>::max()
                && top >= std::numeric_limits<int>::min() && top <= std::numeric_limits<int>::max();
            // A cell whose corner leaves the int range is none, keeping index j * columns + i
            // aligned; cells are always buffered, and a width or height of 0 or less gives a full
            // list of none cells rather than none.
            cells.push_back(fits ? clipImage(image, static_cast<int>(left), static_cast<int>(top), width, height)
                                 : nullptr);
        }
    }
    return cells;
}

Image ImageManager::flipImage(const Image& image, bool isVolatile)
{
    // mirrored(false, true) swaps rows and mirrored(true, false) swaps columns; both only move
    // pixels, so the copy is exact when kinds agree.
    return image ? copyOf(image->mirrored(false, true), isVolatile) : nullptr;
}

Image ImageManager::mirrorImage(const Image& image, bool isVolatile)
{
    return image ? copyOf(image->mirrored(true, false), isVolatile) : nullptr;
}

Image ImageManager::rotateImage(const Image& image, bool isVolatile)
{
    // A right angle moves pixels without resampling them.
    return image ? copyOf(image->transformed(QTransform().rotate(90)), isVolatile) : nullptr;
}

Image ImageManager::alphaImage(const Image& image, double alpha, bool isVolatile)
{
    // The negated test rejects NaN as well as values outside 0 to 1.
    if (!image || !(alpha >= 0 && alpha <= 1))
        return nullptr;
    // No smoothing here: without SmoothPixmapTransform the raster engine samples the nearest
    // pixel, so a same-size fade keeps each pixel in its place.
    return drawCopy(image, image->width(), image->height(), alpha, 0, false, isVolatile);
}

Image ImageManager::scaleImage(const Image& image, double factor, bool isVolatile)
{
    if (!image)
        return nullptr;
    // A factor giving 0 on either side reaches the other overload and is refused there.
    return scaleImage(image, scaledSide(image->width(), factor), scaledSide(image->height(), factor), isVolatile);
}

Image ImageManager::scaleImage(const Image& image, int width, int height, bool isVolatile)
{
    if (!image || width <= 0 || height <= 0)
        return nullptr;
    return drawCopy(image, width, height, 1, 0, false, isVolatile);
}

Image ImageManager::rotateImage(const Image& image, double angle, bool isVolatile)
{
    if (!image || !std::isfinite(angle))
        return nullptr;
    // fmod keeps the sign, so 720 and -360 both give 0 and take the exact copy path instead of a
    // resampled draw.
    if (std::fmod(angle, 360.0) == 0)
        return createImage(image, isVolatile);
    // smooth is true: a turn off the pixel grid interpolates.
    return drawCopy(image, image->width(), image->height(), 1, angle, true, isVolatile);
}

Image ImageManager::transformImage(const Image& image, double factor, double alpha, double angle, bool isVolatile)
{
    if (!image)
        return nullptr;
    return transformImage(image, scaledSide(image->width(), factor), scaledSide(image->height(), factor), alpha, angle,
                          isVolatile);
}

Image ImageManager::transformImage(const Image& image, int width, int height, double alpha, double angle,
                                   bool isVolatile)
{
    if (!image || width <= 0 || height <= 0 || !(alpha >= 0 && alpha <= 1) || !std::isfinite(angle))
        return nullptr;
    return drawCopy(image, width, height, alpha, angle, true, isVolatile);
}

Image ImageManager::drawCopy(const Image& image, int width, int height, double alpha, double angle, bool smooth,
                             bool isVolatile)
{
    Image copy = createImage(width, height, isVolatile);
    if (!copy)
        return nullptr;
    // Paints with the default SourceOver onto the transparent copy, so the source's alpha survives
    // and uncovered areas stay clear.
    QPainter painter(copy.get());
    if (smooth)
        setMaxGraphicsQuality(&painter);
    // Opacity scales every source pixel's alpha: at 0.5 an opaque pixel lands about half
    // transparent.
    if (alpha != 1)
        painter.setOpacity(alpha);
    if (angle != 0) {
        // Translating to the centre, rotating and translating back makes the turn pivot on the
        // copy's centre rather than its top-left corner; the stretch into the target rectangle
        // happens inside that turned frame.
        const QPointF centre(0.5 * width, 0.5 * height);
        painter.translate(centre);
        painter.rotate(angle);
        painter.translate(-centre);
    }
    // The target rectangle stretches the whole source to width x height.
    painter.drawImage(QRect(0, 0, width, height), *image);
    return copy;
}

QString ImageManager::pixelToHexString(QRgb pixel)
{
    QString text;
    appendHexPixel(text, pixel);
    return text;
}

std::optional<QRgb> ImageManager::hexStringToPixel(QStringView digits)
{
    if (digits.size() != 8)
        return std::nullopt;
    uint32_t value = 0;
    for (const QChar c : digits) {
        const int digit = hexDigit(c);
        if (digit < 0)
            return std::nullopt;
        // Example: "FF008040" accumulates 0xFF008040, giving red 255, green 0, blue 128 and alpha
        // 64.
        value = value << 4 | static_cast<uint32_t>(digit);
    }
    return qRgba(static_cast<int>(value >> 24), static_cast<int>(value >> 16 & 0xff),
                 static_cast<int>(value >> 8 & 0xff), static_cast<int>(value & 0xff));
}

QString ImageManager::integerToHexString(int value)
{
    if (value < 0 || value > 255)
        return QStringLiteral("00");
    const QChar digits[] = {BitDefines::HEX[static_cast<size_t>(value / 16)],
                            BitDefines::HEX[static_cast<size_t>(value % 16)]};
    return QString(digits, 2);
}

std::optional<QString> ImageManager::imageToHexString(const Image& image)
{
    if (!image)
        return std::nullopt;
    // Straight alpha, whatever kind the image is.
    const QImage pixels = image->convertToFormat(BUFFERED_FORMAT);
    QString text;
    // Nine characters per pixel, eight digits and a comma, one more than the text needs: a 2 x 1
    // image gives 17 characters.
    text.reserve(static_cast<qsizetype>(pixels.width()) * pixels.height() * 9);
    // An image with no pixels yields an empty text, not none.
    for (int y = 0; y < pixels.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(pixels.constScanLine(y));
        for (int x = 0; x < pixels.width(); ++x) {
            // The comma goes before every pixel but the very first, so rows join with no separator
            // of their own and no comma trails.
            if (x > 0 || y > 0)
                text += u',';
            appendHexPixel(text, row[x]);
        }
    }
    return text;
}

Image ImageManager::hexStringToImage(const std::optional<QString>& text, int width, int height)
{
    if (!text || width <= 0 || height <= 0)
        return nullptr;
    // Counted before anything is made, so the image can be no larger than
    // the text that describes it.
    const qsizetype length = text->size();
    qsizetype trailing = 0;
    while (trailing < length && text->at(length - 1 - trailing) == u',')
        ++trailing;
    // Example: "A,B,," has trailing 2 and three commas, so 3 + 1 - 2 = 2 tokens; an empty text or
    // one of commas only has 0 tokens and never matches a size of at least 1 x 1.
    const qsizetype tokens = trailing == length ? 0 : text->count(u',') + 1 - trailing;
    // Widened to 64 bits so the product of two int sides cannot overflow.
    if (int64_t{width} * int64_t{height} != int64_t{tokens})
        return nullptr;

    // Buffered and filled with 0, so a token skipped below leaves its pixel transparent.
    Image image = createImage(width, height);
    if (!image)
        return nullptr;
    qsizetype start = 0;
    // Only the counted tokens are walked, so the dropped trailing commas are never reached.
    for (qsizetype k = 0; k < tokens; ++k) {
        qsizetype end = text->indexOf(u',', start);
        // The last token has no comma after it and runs to the end of the text.
        if (end < 0)
            end = length;
        qsizetype first = start;
        qsizetype last = end;
        // Example: a token of spaces around eight digits trims to those digits; a blank or empty
        // token trims to length 0 and is skipped.
        while (first < last && isBlank(text->at(first)))
            ++first;
        while (last > first && isBlank(text->at(last - 1)))
            --last;
        if (last - first == 8) {
            const std::optional<QRgb> pixel = hexStringToPixel(QStringView(*text).mid(first, 8));
            if (!pixel) {
                // The image made above is released with its last shared owner when this throws.
                throw ImageFormatError("Not a colour token: \"" + text->mid(first, 8).toStdString() + "\" at token "
                                       + std::to_string(k));
            }
            // Row-major placement: with width 3, token 4 lands at (1, 1).
            const auto x = static_cast<int>(k % width);
            const auto y = static_cast<int>(k / width);
            // Written straight into the buffered image, whose ARGB32 layout is one QRgb per pixel,
            // so the straight-alpha value is stored unchanged.
            reinterpret_cast<QRgb*>(image->scanLine(y))[x] = *pixel;
        }
        start = end + 1;
    }
    return image;
}

} // namespace libs::kelvo::gfx
