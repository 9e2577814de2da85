// Sprites cut from a sheet: cell sizes, which cell each index shows (pixel
// checks), refused indexes, sheets built with 0 frames across or down, a
// resized sprite and a file that cannot be loaded.
#include "kelvo/animations/ImageAnimation.h"

#include "support/BaseDirectoryTest.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

using namespace libs::kelvo::gfx;
using libs::kelvo::gfx::animations::ImageAnimation;

namespace {

// Column band k of the sheets below is this colour.
QRgb band(int k)
{
    // Each k from 0 to 5 gives a colour of its own, so one pixel tells which cell was drawn.
    return qRgb(40 * (k + 1), 255 - 30 * k, 7 * k);
}

class ImageAnimationTest : public kelvo_test::BaseDirectoryTest {
protected:
    // A width x height picture whose pixel (x, y) is band(x / cellWidth + columns * (y / cellHeight)).
    QString writeSheet(const QString& name, int width, int height, int cellWidth, int cellHeight)
    {
        QImage sheet(width, height, QImage::Format_ARGB32);
        // Cells are numbered row by row: in a 30 x 20 sheet of 10 px cells, columns is 3 and pixel
        // (0, 15) gets band(0 + 3 * 1) = band(3).
        const int columns = width / cellWidth;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                sheet.setPixel(x, y, band(x / cellWidth + columns * (y / cellHeight)));
        // A name per test: the image cache is keyed by file name.
        const QString file = name + QStringLiteral(".png");
        // Returns the bare name, which the sprites below are built from.
        EXPECT_TRUE(sheet.save(dir_.filePath(file)));
        return file;
    }
    void TearDown() override
    {
        // Unloads the three names the tests write, so no test reads a picture another one cached.
        for (const char* file : {"sheet.png", "grid.png", "whole.png"})
            ImageManager::unloadManagedImage(QString::fromLatin1(file));
        BaseDirectoryTest::TearDown();
    }
    static QImage draw(ImageAnimation& sprite)
    {
        // Sprite-sized and transparent at first, so any pixel that is not transparent came from
        // the cell drawn; no sequencer is passed.
        QImage frame(sprite.getWidth(), sprite.getHeight(), QImage::Format_ARGB32);
        frame.fill(Qt::transparent);
        QPainter painter(&frame);
        sprite.update(&painter, nullptr);
        return frame;
    }
};

TEST_F(ImageAnimationTest, SheetOfFourAcrossShowsOneCellPerIndex)
{
    const QString file = writeSheet(QStringLiteral("sheet"), 256, 64, 64, 64);
    // Over the 256 x 64 sheet each cell is 256 / 4 = 64 wide and 64 / 1 = 64 high, which is the
    // bounds' size at (5, 6).
    ImageAnimation sprite(file, 5, 6, 4, 1);
    EXPECT_EQ(sprite.getBounds(), (Rectangle{5, 6, 64, 64}));
    EXPECT_EQ(sprite.getName(), QStringLiteral("ImageAnimation"));
    EXPECT_EQ(sprite.getImageCount(), 4);
    EXPECT_EQ(sprite.getHrzImageCount(), 4);
    EXPECT_EQ(sprite.getVrtImageCount(), 1);
    ASSERT_TRUE(sprite.getImage());
    EXPECT_EQ(sprite.getImage()->size(), QSize(256, 64));

    EXPECT_EQ(draw(sprite).pixel(0, 0), band(0));
    sprite.setImageIndex(3);
    EXPECT_EQ(sprite.getImageIndex(), 3);
    const QImage frame = draw(sprite);
    // The cell of x 192 to 255, whole.
    for (int y = 0; y < 64; y += 9)
        for (int x = 0; x < 64; ++x)
            ASSERT_EQ(frame.pixel(x, y), band(3)) << x << "," << y;

    // 4 equals the count, -1 is negative and 100 is far past it: each is refused and 3 stays.
    for (const int refused : {4, -1, 100})
        sprite.setImageIndex(refused);
    EXPECT_EQ(sprite.getImageIndex(), 3);
    EXPECT_EQ(draw(sprite).pixel(63, 63), band(3));
}

TEST_F(ImageAnimationTest, FramesAreNumberedRowByRow)
{
    const QString file = writeSheet(QStringLiteral("grid"), 30, 20, 10, 10);
    // Frame k is column k % 3 of row k / 3 of 10 x 10 cells, which writeSheet painted band(k).
    ImageAnimation sprite(file, 0, 0, 3, 2, QStringLiteral("walker"));
    EXPECT_EQ(sprite.getName(), QStringLiteral("walker"));
    EXPECT_EQ(sprite.getBounds(), (Rectangle{0, 0, 10, 10}));
    EXPECT_EQ(sprite.getImageCount(), 6);
    for (int k = 0; k < 6; ++k) {
        sprite.setImageIndex(k);
        const QImage frame = draw(sprite);
        EXPECT_EQ(frame.pixel(0, 0), band(k)) << k;
        EXPECT_EQ(frame.pixel(9, 9), band(k)) << k;
    }

    // Resized after construction: cells of the new size (frame 4 now starts at (5, 5)).
    sprite.setSize(5, 5);
    // Still 3 columns: frame 4 is column 1, row 1 of 5 px cells, and sheet pixel (5, 5) is band(5
    // / 10 + 3 * (5 / 10)) = band(0).
    sprite.setImageIndex(4);
    EXPECT_EQ(draw(sprite).pixel(0, 0), band(0));
    sprite.setImageIndex(5);
    EXPECT_EQ(draw(sprite).pixel(0, 0), band(1));
}

TEST_F(ImageAnimationTest, NoFramesAcrossOrDownGiveOneFrameOfTheWholeImage)
{
    const QString file = writeSheet(QStringLiteral("whole"), 256, 64, 64, 64);
    struct Case {
        int nx;
        int ny;
    };
    // A zero or negative count on either axis makes the whole sheet one frame.
    for (const Case c : {Case{0, 1}, Case{4, 0}, Case{0, 0}, Case{-2, 3}}) {
        ImageAnimation sprite(file, 1, 2, c.nx, c.ny);
        EXPECT_EQ(sprite.getBounds(), (Rectangle{1, 2, 256, 64})) << c.nx << "x" << c.ny;
        EXPECT_EQ(sprite.getImageCount(), 1);
        EXPECT_EQ(sprite.getHrzImageCount(), 1);
        EXPECT_EQ(sprite.getVrtImageCount(), 1);
        // Index 1 is past that single frame: refused, 0 stays.
        sprite.setImageIndex(1);
        EXPECT_EQ(sprite.getImageIndex(), 0);
        const QImage frame = draw(sprite);
        EXPECT_EQ(frame.pixel(0, 0), band(0));
        // Pixel 255 is in the sheet's last band: the whole sheet is drawn.
        EXPECT_EQ(frame.pixel(255, 0), band(3));
    }
    ImageAnimation single(file, 3, 4);
    EXPECT_EQ(single.getBounds(), (Rectangle{3, 4, 256, 64}));
}

TEST_F(ImageAnimationTest, MissingFileGivesAnEmptySpriteThatDrawsNothing)
{
    ImageAnimation sprite(QStringLiteral("no-such.png"), 7, 8, 4, 1);
    EXPECT_FALSE(sprite.getImage());
    EXPECT_EQ(sprite.getBounds(), (Rectangle{7, 8, 0, 0}));
    // draw() would make a 0 x 0 picture from these bounds, so a 4 x 4 one is drawn into.
    QImage frame(4, 4, QImage::Format_ARGB32);
    frame.fill(Qt::transparent);
    QPainter painter(&frame);
    sprite.update(&painter, nullptr);
    painter.end();
    // 0 is a fully transparent pixel: nothing was drawn.
    EXPECT_EQ(frame.pixel(0, 0), 0u);
}

} // namespace
