/*
 * Cuts a skin image into a grid of equal cells and draws single cells, rows, three-part strips and
 * tiled runs from it. A missing or null image leaves image_ null and every size at zero. Each draw
 * method then returns without drawing. Cell sizes round down, so leftover pixels at the image's
 * right and bottom are never drawn.
 */
#include "Skin.h"

#include "kelvo/util/Debugger.h"

#include <QPainter>

#include <algorithm>

namespace libs::kelvo::gfx::animations::detail {

using util::Debugger;

Skin::Skin(const QString& file, int columns, int rows, const QString& owner)
    : Skin(ImageManager::loadManagedImage(file), columns, rows)
{
    // Only this file-loading constructor reports a failure; the image constructor silently yields
    // an empty skin.
    if (image_ == nullptr)
        Debugger::println(owner + QStringLiteral(": skin ") + file + QStringLiteral(" not loaded, drawn as 0 x 0"),
                          Debugger::ERROR);
}

Skin::Skin(const Image& image, int columns, int rows) : image_(image)
{
    // A null QImage is treated as no image, so later checks only need to test image_.
    if (image_ == nullptr || image_->isNull()) {
        image_ = nullptr;
        return;
    }
    width_ = image_->width();
    height_ = image_->height();
    // Example: a 100 x 60 image in 3 x 3 cells gives 33 x 20 cells, leaving one pixel column
    // unused.
    cellWidth_ = columns > 0 ? width_ / columns : 0;
    cellHeight_ = rows > 0 ? height_ / rows : 0;
}

void Skin::drawCell(QPainter* context, int column, int row, int x, int y, int width, int height) const
{
    // A zero or negative size draws nothing, which the partial tile after the loops relies on when
    // the length is a whole number of cells.
    if (image_ == nullptr || width <= 0 || height <= 0)
        return;
    context->drawImage(QPoint(x, y), *image_, QRect(column * cellWidth_, row * cellHeight_, width, height));
}

void Skin::drawRow(QPainter* context, int row, int width, int height) const
{
    if (image_ == nullptr || width <= 0 || height <= 0)
        return;
    // Rows are found at row * height, using the given height rather than cellHeight_, so callers
    // pass one cell's height.
    context->drawImage(QPoint(0, 0), *image_, QRect(0, row * height, width, height));
}

void Skin::paintThreeSlice(QPainter* context, int width, int leftRow, int middleRow, int rightRow) const
{
    if (cellWidth_ <= 0 || cellHeight_ <= 0)
        return;
    // The right cap starts one cell from the right edge; if width is under two cells the caps
    // overlap and the middle length is negative, so no middle is drawn.
    drawCell(context, 0, leftRow, 0, 0);
    drawCell(context, 2, rightRow, width - cellWidth_, 0);
    paintMiddle(context, width, middleRow);
}

void Skin::paintMiddle(QPainter* context, int width, int row) const
{
    // A zero cell width would divide by zero: such a skin draws nothing.
    if (cellWidth_ <= 0 || cellHeight_ <= 0)
        return;
    // Example: width 100 and cell width 16 tile from x 16 with length 68, ending where the right
    // cap begins.
    tileAcross(context, 1, row, cellWidth_, 0, width - 2 * cellWidth_, cellHeight_);
}

void Skin::tileAcross(QPainter* context, int column, int row, int x, int y, int length, int height) const
{
    // A zero cell size would divide by zero: such a skin draws nothing.
    if (cellWidth_ <= 0 || cellHeight_ <= 0 || length <= 0)
        return;
    height = std::min(height, cellHeight_);
    // Example: length 68 and cell width 16 give four full tiles at x + 0 through x + 48, then a
    // 4-pixel piece at x + 64.
    const int tiles = length / cellWidth_;
    for (int i = 0; i < tiles; ++i)
        drawCell(context, column, row, x + i * cellWidth_, y, cellWidth_, height);
    drawCell(context, column, row, x + tiles * cellWidth_, y, length % cellWidth_, height);
}

void Skin::tileDown(QPainter* context, int column, int row, int x, int y, int length, int width) const
{
    if (cellWidth_ <= 0 || cellHeight_ <= 0 || length <= 0)
        return;
    // Clamping to one cell keeps a wider request from drawing pixels of the neighbouring column.
    width = std::min(width, cellWidth_);
    const int tiles = length / cellHeight_;
    for (int i = 0; i < tiles; ++i)
        drawCell(context, column, row, x, y + i * cellHeight_, width, cellHeight_);
    drawCell(context, column, row, x, y + tiles * cellHeight_, width, length % cellHeight_);
}

} // namespace libs::kelvo::gfx::animations::detail
