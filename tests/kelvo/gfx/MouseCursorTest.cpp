// The software cursor's sprite sheet: frame sizes, the index guard, the frame
// drawn at the hot spot, and a sheet that cannot be loaded.
#include "kelvo/gfx/MouseCursor.h"

#include <QPainter>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace libs::kelvo::gfx;

namespace {

// A 64 x 32 sheet of 4 x 2 frames, each 16 x 16 of its own grey level.
Image sheet()
{
    Image image = ImageManager::createImage(64, 32);
    QPainter painter(image.get());
    for (int i = 0; i < 8; ++i)
        painter.fillRect((i % 4) * 16, (i / 4) * 16, 16, 16, QColor(i * 30, i * 30, i * 30));
    return image;
}

TEST(MouseCursor, FramesOfASheet)
{
    MouseCursor cursor(sheet(), 3, 4, 4, 2);
    EXPECT_EQ(cursor.getWidth(), 16);
    EXPECT_EQ(cursor.getHeight(), 16);
    EXPECT_EQ(cursor.getImageCount(), 8);
    EXPECT_EQ(cursor.getHrzImageCount(), 4);
    EXPECT_EQ(cursor.getVrtImageCount(), 2);
    cursor.setImageIndex(8);
    EXPECT_EQ(cursor.getImageIndex(), 0);
    cursor.setImageIndex(-1);
    EXPECT_EQ(cursor.getImageIndex(), 0);
    cursor.setImageIndex(5);
    EXPECT_EQ(cursor.getImageIndex(), 5);

    // Frame 5 is column 1, row 1: from (16, 16); drawn with (3, 4) on the point.
    cursor.setLocation(20, 20);
    QImage canvas(64, 64, QImage::Format_ARGB32);
    canvas.fill(Qt::blue);
    {
        QPainter painter(&canvas);
        cursor.update(&painter, nullptr);
    }
    EXPECT_EQ(canvas.pixel(17, 16), qRgb(150, 150, 150));
    EXPECT_EQ(canvas.pixel(32, 31), qRgb(150, 150, 150));
    EXPECT_EQ(canvas.pixel(33, 31), qRgb(0, 0, 255));
    EXPECT_EQ(canvas.pixel(16, 16), qRgb(0, 0, 255));

    MouseCursor whole(sheet(), 0, 0, 0, 3); // a count of 0: one frame
    EXPECT_EQ(whole.getWidth(), 64);
    EXPECT_EQ(whole.getImageCount(), 1);
    EXPECT_EQ(MouseCursor::textOf(nullptr), "null");
}

TEST(MouseCursor, NeedsItsImage)
{
    EXPECT_THROW(MouseCursor{Image{}}, std::invalid_argument);
    EXPECT_THROW(MouseCursor(QStringLiteral("no/such/cursor.png")), std::invalid_argument);
}

} // namespace
