/*
 * Builds sprites from shared managed images and draws one cell per frame. The constructor loads
 * the image and sizes the node to one cell. setImageIndex picks the cell, and update cuts it from
 * the image at the node's current size. Frame counts and cell offsets are computed in 64 bits so
 * that large grids cannot overflow.
 */
#include "kelvo/animations/ImageAnimation.h"

#include "kelvo/gfx/Sequencer.h"
#include "kelvo/util/Debugger.h"

#include <QPainter>

#include <limits>

namespace libs::kelvo::gfx::animations {

using util::Debugger;

ImageAnimation::ImageAnimation(const QString& file, int32_t x, int32_t y, const std::optional<QString>& name)
    : ImageAnimation(file, x, y, 1, 1, name)
{}

ImageAnimation::ImageAnimation(const QString& file, int32_t x, int32_t y, int32_t nx, int32_t ny,
                               const std::optional<QString>& name)
    : Animation(name)
    , file_(file)
    , image_(ImageManager::loadManagedImage(file, true))
{
    const int32_t width = image_ ? image_->width() : 0;
    const int32_t height = image_ ? image_->height() : 0;
    // The grid is kept only when both counts are positive; otherwise it stays 1 x 1. A 64 x 32
    // image with nx 4 and ny 2 gives 16 x 16 cells, and integer division drops any remainder, so
    // 65 / 4 is also 16.
    if (nx > 0 && ny > 0) {
        setSize(width / nx, height / ny);
        nx_ = nx;
        ny_ = ny;
    } else {
        setSize(width, height);
    }
    setLocation(x, y);
}

int32_t ImageAnimation::getImageCount() const
{
    // The product is taken in 64 bits, because nx x ny can pass the 32-bit range.
    const int64_t count = int64_t{nx_} * ny_;
    return count > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max()
                                                       : static_cast<int32_t>(count);
}

void ImageAnimation::setImageIndex(int32_t index)
{
    if (index >= 0 && int64_t{index} < int64_t{nx_} * ny_)
        imageIndex_ = index;
}

void ImageAnimation::update(QPainter* context, Sequencer* observer)
{
    // A reload is tried only while the sequencer has the focus. If it fails, the old image is
    // kept.
    if (image_ && observer != nullptr && observer->isFocused() && ImageManager::contentsLost(image_)) {
        ImageManager::unloadManagedImage(file_);
        Debugger::println(QStringLiteral("ImageAnimation.update: image contents lost"), Debugger::FLOOD);
        if (Image reloaded = ImageManager::loadManagedImage(file_, true))
            image_ = std::move(reloaded);
        Debugger::println(QStringLiteral("ImageAnimation.update: image contents reloaded"), Debugger::FLOOD);
    }
    if (!image_ || context == nullptr)
        return;
    const int64_t width = getWidth();
    const int64_t height = getHeight();
    // Frames go row by row. With nx 4 and 16 x 16 cells, index 5 is column 1, row 1, so the source
    // cell starts at (16, 16).
    const int64_t column = imageIndex_ % nx_;
    const int64_t row = imageIndex_ / nx_;
    const int64_t left = column * width;
    const int64_t top = row * height;
    // A cell that starts past the 32-bit range lies outside any image.
    constexpr int64_t limit = std::numeric_limits<int32_t>::max();
    // Guarantees that left + width and top + height fit in an int before they are narrowed for
    // QRect.
    if (width <= 0 || height <= 0 || left > limit - width || top > limit - height)
        return;
    context->drawImage(
        QRect(0, 0, static_cast<int>(width), static_cast<int>(height)), *image_,
        QRect(static_cast<int>(left), static_cast<int>(top), static_cast<int>(width), static_cast<int>(height)));
}

// The sprite ignores keys, mouse and focus.
void ImageAnimation::handleKeyEvent(KeyEvent&) {}
void ImageAnimation::handleMouseEvent(MouseEvent&) {}
void ImageAnimation::handleFocusEvent(FocusEvent&) {}

} // namespace libs::kelvo::gfx::animations
