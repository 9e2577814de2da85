#pragma once

#include "kelvo/gfx/ImageManager.h"

#include <QString>

#include <algorithm>
#include <cstdint>

class QPainter;

namespace libs::kelvo::gfx::animations::detail {

// A widget's skin image cut into a grid of equal cells by integer division:
// rows are states, columns are pieces. A skin that cannot be loaded is a 0 x 0
// skin: every cell is empty and nothing is drawn. Drawing copies pixels at
// their own size (never scaled). Loaded on any thread; drawn on the thread of
// the context.
class Skin {
public:
    Skin() = default;
    // The managed image of the file (shared by every widget naming it); a
    // file that cannot be loaded logs one line naming the widget's class.
    Skin(const QString& file, int columns, int rows, const QString& owner);
    // An image the widget already holds (none gives the 0 x 0 skin).
    Skin(const Image& image, int columns, int rows);

    const Image& image() const { return image_; }
    int width() const { return width_; }
    int height() const { return height_; }
    int cellWidth() const { return cellWidth_; }
    int cellHeight() const { return cellHeight_; }
    // A node drawn from one state row: at least the skin's width, one cell high.
    void limitToRow(int32_t& width, int32_t& height) const
    {
        width = std::max(width, width_);
        height = cellHeight_;
    }

    // The top-left `width` x `height` pixels of the cell (column, row) at (x, y).
    void drawCell(QPainter* context, int column, int row, int x, int y, int width, int height) const;
    // The first `width` pixel columns of the cell (column, row) at (x, y).
    void drawCell(QPainter* context, int column, int row, int x, int y, int width) const
    {
        drawCell(context, column, row, x, y, width, cellHeight_);
    }
    void drawCell(QPainter* context, int column, int row, int x, int y) const
    {
        drawCell(context, column, row, x, y, cellWidth_);
    }
    // The rectangle (0, row x h)-(w, (row + 1) x h) of the skin at (0, 0): a
    // whole state row when the node is as wide as the skin.
    void drawRow(QPainter* context, int row, int width, int height) const;
    // A node `width` wide painted from a left piece (column 0), middle tiles
    // (column 1, whole tiles from x = cell width, then the leftover pixel
    // columns) and a right piece (column 2), each from its own state row.
    void paintThreeSlice(QPainter* context, int width, int leftRow, int middleRow, int rightRow) const;
    void paintThreeSlice(QPainter* context, int width, int row) const
    {
        paintThreeSlice(context, width, row, row, row);
    }
    // Only the middle tiles of paintThreeSlice.
    void paintMiddle(QPainter* context, int width, int row) const;
    // `length` pixels from (x, y) rightwards covered by the cell (column,
    // row): whole cells, then the first length mod cell width columns; each
    // piece cut to `height` rows. Nothing for a length of 0 or less.
    void tileAcross(QPainter* context, int column, int row, int x, int y, int length, int height) const;
    // The same downwards: whole cells from y, then the first length mod cell
    // height rows; each piece cut to `width` columns.
    void tileDown(QPainter* context, int column, int row, int x, int y, int length, int width) const;

private:
    Image image_;
    int width_ = 0;
    int height_ = 0;
    int cellWidth_ = 0;
    int cellHeight_ = 0;
};

} // namespace libs::kelvo::gfx::animations::detail
