/*
 * Decides once, at construction, whether single-pixel fills may go straight into a QImage's
 * memory. If so, it records the pixel pointer, stride, size and whole-pixel offset that the inline
 * fill uses, and setColor then narrows that choice for each colour. Otherwise fillThroughPainter
 * skips pixels that cannot reach the device and calls fillRect. The painter's transform, clip,
 * opacity and mode are read only here, so changes made to the painter later are not seen.
 */
#include "PixelWriter.h"

#include <QImage>
#include <QPaintDevice>
#include <QPainter>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <limits>

namespace libs::kelvo::gfx::animations::detail {

PixelWriter::PixelWriter(QPainter* context) : context_(context)
{
    // With no active painter, direct_ stays false, and fillThroughPainter also returns early, so
    // nothing is drawn.
    if (context == nullptr || !context->isActive() || context->device() == nullptr)
        return;
    toDevice_ = context->deviceTransform();
    // Sizes are in device pixels: a device 100 wide at ratio 2 gives 200.
    deviceWidth_ = context->device()->width() * context->device()->devicePixelRatio();
    deviceHeight_ = context->device()->height() * context->device()->devicePixelRatio();
    if (context->device()->devType() != QInternal::Image)
        return;
    auto* image = static_cast<QImage*>(context->device());
    const QImage::Format format = image->format();
    if (format != QImage::Format_ARGB32_Premultiplied && format != QImage::Format_RGB32
        && format != QImage::Format_ARGB32)
        return;
    const QTransform transform = context->deviceTransform();
    // Any rotation or scale, clip, partial opacity, other composition mode or high-dpi image
    // leaves the work to the painter.
    if (transform.type() > QTransform::TxTranslate || context->hasClipping() || context->opacity() != 1.0
        || context->compositionMode() != QPainter::CompositionMode_SourceOver || image->devicePixelRatio() != 1.0)
        return;
    const double dx = transform.dx();
    const double dy = transform.dy();
    // A fractional offset would straddle pixels; the range check keeps the offset within 32-bit
    // values.
    if (dx != std::trunc(dx) || dy != std::trunc(dy) || std::abs(dx) > std::numeric_limits<int32_t>::max()
        || std::abs(dy) > std::numeric_limits<int32_t>::max())
        return;
    bits_ = reinterpret_cast<QRgb*>(image->bits());
    if (bits_ == nullptr)
        return;
    // The stride is in pixels, not bytes: 400 bytes per line gives 100.
    stride_ = static_cast<uint64_t>(image->bytesPerLine()) / sizeof(QRgb);
    width_ = static_cast<uint64_t>(image->width());
    height_ = static_cast<uint64_t>(image->height());
    dx_ = static_cast<int64_t>(dx);
    dy_ = static_cast<int64_t>(dy);
    // Straight-alpha images take direct writes only for fully opaque or fully transparent colours
    // (see setColor).
    straightAlpha_ = format == QImage::Format_ARGB32;
    direct_ = true;
    // colorDirect_ records that the image allows direct writes, so a later opaque colour can turn
    // direct_ back on after a translucent one.
    colorDirect_ = true;
}

void PixelWriter::setColor(const QColor& color)
{
    color_ = color;
    // With a premultiplied source, fill's source + dest * (255 - alpha) / 255 is source-over
    // blending.
    source_ = qPremultiply(color.rgba());
    opaque_ = qAlpha(source_) == 255;
    transparent_ = qAlpha(source_) == 0;
    // Blending a translucent colour into straight alpha is the painter's job.
    if (colorDirect_)
        direct_ = opaque_ || transparent_ || !straightAlpha_;
}

void PixelWriter::fillThroughPainter(int64_t x, int64_t y)
{
    constexpr int64_t low = std::numeric_limits<int32_t>::min() + int64_t{1};
    // Staying one short of each 32-bit end keeps x + 1 and y + 1 representable for the one-pixel
    // rectangle.
    constexpr int64_t high = std::numeric_limits<int32_t>::max() - int64_t{1};
    if (context_ == nullptr || !context_->isActive() || x < low || x > high || y < low || y > high)
        return;
    // The pixel's centre on the device; a turned or scaled pixel reaches at
    // most its size around it. Far-off pixels never reach the painter, whose
    // integer rectangles would overflow near the ends of the 32-bit range.
    const QPointF centre = toDevice_.map(QPointF(static_cast<double>(x) + 0.5, static_cast<double>(y) + 0.5));
    // Example: a uniform scale of 3 gives reach 4, so pixels whose centres fall up to 4 device
    // pixels outside the device still get drawn.
    const double reach = 1
        + std::max({std::abs(toDevice_.m11()) + std::abs(toDevice_.m21()),
                    std::abs(toDevice_.m12()) + std::abs(toDevice_.m22())});
    // Perspective transforms skip this test and always reach the painter.
    if (toDevice_.type() != QTransform::TxProject
        && !(centre.x() > -reach && centre.x() < deviceWidth_ + reach && centre.y() > -reach
             && centre.y() < deviceHeight_ + reach))
        return;
    context_->fillRect(static_cast<int>(x), static_cast<int>(y), 1, 1, color_);
}

} // namespace libs::kelvo::gfx::animations::detail
