/*
 * Builds a sprite-sheet cursor, splits its image into equal frames, and draws the selected frame
 * at the pointer position less the hot spot.
 */
#include "kelvo/gfx/MouseCursor.h"

#include <QPainter>

#include <stdexcept>

namespace libs::kelvo::gfx {

namespace {

// Turns a failed load into an exception that names the file, before the delegating constructor
// runs.
Image loaded(const QString& file)
{
    Image image = ImageManager::loadManagedImage(file);
    if (!image)
        throw std::invalid_argument("cursor image cannot be loaded: " + file.toStdString());
    return image;
}

} // namespace

MouseCursor::MouseCursor(Image image, int32_t hotSpotX, int32_t hotSpotY, int32_t nx, int32_t ny)
    : image_(std::move(image))
    , hx_(hotSpotX)
    , hy_(hotSpotY)
{
    if (!image_)
        throw std::invalid_argument("a cursor needs an image");
    // Both counts must be positive to be taken: nx 4 with ny 0 keeps the default 1 x 1.
    if (nx > 0 && ny > 0) {
        nx_ = nx;
        ny_ = ny;
    }
    // Integer division drops leftover pixels: an image 100 wide with nx 3 gives frames 33 wide.
    w_ = image_->width() / nx_;
    h_ = image_->height() / ny_;
}

MouseCursor::MouseCursor(const QString& file, int32_t hotSpotX, int32_t hotSpotY, int32_t nx, int32_t ny)
    : MouseCursor(loaded(file), hotSpotX, hotSpotY, nx, ny)
{}

void MouseCursor::setImageIndex(int32_t index)
{
    if (index >= 0 && index < getImageCount())
        imageIndex_ = index;
}

void MouseCursor::update(QPainter* context, Sequencer*) const
{
    if (context == nullptr)
        return;
    // Frames count row by row: index 5 with nx 4 is column 1, row 1.
    const int32_t column = imageIndex_ % nx_;
    const int32_t row = imageIndex_ / nx_;
    context->drawImage(QPoint(x_ - hx_, y_ - hy_), *image_, QRect(column * w_, row * h_, w_, h_));
}

QString MouseCursor::textOf(const MouseCursor* cursor)
{
    if (cursor == nullptr)
        return QStringLiteral("null");
    return QStringLiteral("MouseCursor [%1,%2,%3x%4,%5/%6]")
        .arg(cursor->x_)
        .arg(cursor->y_)
        .arg(cursor->w_)
        .arg(cursor->h_)
        .arg(cursor->imageIndex_)
        .arg(cursor->getImageCount());
}

} // namespace libs::kelvo::gfx
