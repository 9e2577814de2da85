/*
 * Decides whether single-pixel fills through a painter can be written straight into the target
 * image's memory, and falls back to QPainter::fillRect when they cannot. The constructor caches
 * the image's bits, row stride, size and integer translation only when no painter state would
 * change what a raw write produces; otherwise it leaves the direct flags unset. setColor stores
 * the colour premultiplied and, on straight-alpha images, keeps the direct path only for opaque or
 * fully transparent colours.
 */
#include "kelvo/gfx/animations/detail/PixelWriter.h"

#include <QImage>
#include <QPaintDevice>
#include <QPainter>
#include <QTransform>

#include <cmath>
#include <limits>

namespace libs::kelvo::gfx::animations::detail {

PixelWriter::PixelWriter(QPainter* context) : context_(context)
{
    if (context == nullptr || !context->isActive() || context->device() == nullptr
        || context->device()->devType() != QInternal::Image)
        return;
    auto* image = static_cast<QImage*>(context->device());
    const QImage::Format format = image->format();
    if (format != QImage::Format_ARGB32_Premultiplied && format != QImage::Format_RGB32
        && format != QImage::Format_ARGB32)
        return;
    const QTransform transform = context->deviceTransform();
    // Any transform beyond a translation, a clip, partial opacity, another composition mode or a
    // pixel ratio other than 1 would make a raw write differ from what the painter draws.
    if (transform.type() > QTransform::TxTranslate || context->hasClipping() || context->opacity() != 1.0
        || context->compositionMode() != QPainter::CompositionMode_SourceOver || image->devicePixelRatio() != 1.0)
        return;
    const double dx = transform.dx();
    const double dy = transform.dy();
    // Only a whole-pixel offset maps each point to exactly one pixel, so an offset of 3.5 refuses
    // the direct path; the int32 bound keeps the casts below in range.
    if (dx != std::trunc(dx) || dy != std::trunc(dy) || std::abs(dx) > std::numeric_limits<int32_t>::max()
        || std::abs(dy) > std::numeric_limits<int32_t>::max())
        return;
    bits_ = reinterpret_cast<QRgb*>(image->bits());
    if (bits_ == nullptr)
        return;
    // bytesPerLine may include padding beyond the pixels, so the row stride in pixels is kept
    // apart from the width.
    stride_ = static_cast<uint64_t>(image->bytesPerLine()) / sizeof(QRgb);
    width_ = static_cast<uint64_t>(image->width());
    height_ = static_cast<uint64_t>(image->height());
    dx_ = static_cast<int64_t>(dx);
    dy_ = static_cast<int64_t>(dy);
    straightAlpha_ = format == QImage::Format_ARGB32;
    direct_ = true;
    colorDirect_ = true;
}

void PixelWriter::setColor(const QColor& color)
{
    color_ = color;
    // source_ is premultiplied whatever the image's format; a colour with alpha 128 has its
    // channels roughly halved.
    source_ = qPremultiply(color.rgba());
    opaque_ = qAlpha(source_) == 255;
    transparent_ = qAlpha(source_) == 0;
    // Blending a translucent colour into straight alpha is the painter's job.
    if (colorDirect_)
        direct_ = opaque_ || transparent_ || !straightAlpha_;
}

void PixelWriter::fillThroughPainter(int64_t x, int64_t y)
{
    constexpr int64_t low = std::numeric_limits<int32_t>::min();
    constexpr int64_t high = std::numeric_limits<int32_t>::max();
    // Coordinates outside int range cannot be passed to fillRect's int parameters, so they are
    // dropped rather than wrapped.
    if (context_ == nullptr || x < low || x > high || y < low || y > high)
        return;
    context_->fillRect(static_cast<int>(x), static_cast<int>(y), 1, 1, color_);
}

} // namespace libs::kelvo::gfx::animations::detail
