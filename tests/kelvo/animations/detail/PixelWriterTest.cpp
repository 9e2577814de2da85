// Pixels written straight into an image must come out as the painter's own
// fillRect(x, y, 1, 1) would leave them, and the writer must hand every case
// it cannot do exactly to the painter.
#include "kelvo/animations/detail/PixelWriter.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

using libs::kelvo::gfx::animations::detail::PixelWriter;

namespace {

// A row of varied backgrounds, opaque, translucent and empty.
QImage backgrounds(QImage::Format format)
{
    // Eight columns in one row, one per color, so every fill below meets a different background.
    QImage image(8, 1, format);
    const QColor colors[] = {Qt::black,
                             Qt::white,
                             QColor(10, 200, 30),
                             QColor(255, 0, 0, 128),
                             QColor(0, 0, 0, 0),
                             QColor(90, 90, 250, 7),
                             QColor(1, 2, 3, 254),
                             QColor(200, 100, 50)};
    for (int x = 0; x < 8; ++x)
        image.setPixelColor(x, 0, colors[x]);
    return image;
}

TEST(PixelWriterTest, DirectPixelsMatchThePainterForEveryAlpha)
{
    // Premultiplied, opaque and straight-alpha targets are each compared against what the painter
    // itself leaves.
    for (const QImage::Format format :
         {QImage::Format_ARGB32_Premultiplied, QImage::Format_RGB32, QImage::Format_ARGB32}) {
        // Steps of 3 from 0 reach 255 exactly (85 × 3), so fully transparent and fully opaque
        // colors are both tested.
        for (int alpha = 0; alpha <= 255; alpha += 3) {
            for (const QColor base : {QColor(255, 128, 0), QColor(17, 250, 99), QColor(0, 0, 0)}) {
                QColor color = base;
                color.setAlpha(alpha);
                QImage direct = backgrounds(format);
                // The copy starts with the very same pixels; painting into either image detaches
                // it from the other.
                QImage painted = direct;
                {
                    QPainter painter(&direct);
                    PixelWriter writer(&painter);
                    writer.setColor(color);
                    // For straight ARGB32, only fully opaque or fully transparent colors must take
                    // the direct path. Other alphas may go through the painter, but the pixel
                    // comparison below must still hold.
                    if (format != QImage::Format_ARGB32 || alpha == 255 || alpha == 0) {
                        EXPECT_TRUE(writer.isDirect());
                    }
                    for (int x = 0; x < 8; ++x)
                        writer.fill(x, 0);
                    // Outside the image: skipped.
                    writer.fill(-1, 0);
                    writer.fill(8, 0);
                    writer.fill(0, 1);
                    writer.fill(std::numeric_limits<int64_t>::max() / 2, 0);
                }
                {
                    QPainter painter(&painted);
                    for (int x = 0; x < 8; ++x)
                        painter.fillRect(x, 0, 1, 1, color);
                }
                // Stops at the first mismatch and prints the format and the color as #AARRGGBB to
                // name the failing case.
                ASSERT_EQ(direct, painted) << format << " " << color.name(QColor::HexArgb).toStdString();
            }
        }
    }
}

// A whole-pixel translation keeps the writer on the direct path, with coordinates shifted by (3,
// 4).
TEST(PixelWriterTest, TranslationMovesThePixels)
{
    QImage image(10, 10, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    QPainter painter(&image);
    painter.translate(3, 4);
    PixelWriter writer(&painter);
    ASSERT_TRUE(writer.isDirect());
    writer.setColor(Qt::red);
    // (1, 1) moves to (4, 5), and (-3, -4) moves to (0, 0).
    writer.fill(1, 1);
    writer.fill(-3, -4);
    // This lands at (-1, 0), off the image. Pixel (9, 0) staying black shows it was not wrapped
    // round to the end of the row.
    writer.fill(-4, -4);
    // Ends painting before the pixels are read.
    painter.end();
    EXPECT_EQ(image.pixel(4, 5), qRgb(255, 0, 0));
    EXPECT_EQ(image.pixel(0, 0), qRgb(255, 0, 0));
    EXPECT_EQ(image.pixel(9, 0), qRgb(0, 0, 0));
}

TEST(PixelWriterTest, EverythingElseGoesThroughThePainter)
{
    // A label for failure messages, plus a function that puts the painter into one state.
    struct Case {
        const char* what;
        void (*set)(QPainter&);
    };
    // Each state is one a plain pixel write cannot reproduce, so the writer must leave it to the
    // painter.
    const Case cases[] = {
        {"rotated", [](QPainter& p) { p.rotate(30); }},
        {"scaled", [](QPainter& p) { p.scale(2, 2); }},
        {"half pixel", [](QPainter& p) { p.translate(0.5, 0); }},
        {"clipped", [](QPainter& p) { p.setClipRect(0, 0, 4, 4); }},
        {"faded", [](QPainter& p) { p.setOpacity(0.5); }},
        {"other blending", [](QPainter& p) { p.setCompositionMode(QPainter::CompositionMode_Plus); }},
    };
    for (const Case& c : cases) {
        QImage direct(10, 10, QImage::Format_ARGB32_Premultiplied);
        direct.fill(QColor(30, 60, 90));
        QImage painted = direct;
        {
            QPainter painter(&direct);
            // The state is applied before the writer is made, so isDirect is checked against it.
            c.set(painter);
            PixelWriter writer(&painter);
            EXPECT_FALSE(writer.isDirect()) << c.what;
            writer.setColor(QColor(200, 100, 0, 150));
            writer.fill(2, 3);
        }
        {
            QPainter painter(&painted);
            c.set(painter);
            painter.fillRect(2, 3, 1, 1, QColor(200, 100, 0, 150));
        }
        EXPECT_EQ(direct, painted) << c.what;
    }
    // Far off, through a painter: skipped before any rectangle is made.
    QImage far(10, 10, QImage::Format_RGB16);
    far.fill(Qt::black);
    {
        QPainter painter(&far);
        painter.scale(3, 3);
        PixelWriter writer(&painter);
        writer.setColor(Qt::red);
        // These values sit at and beyond the 32-bit ends. Scaled by 3, they would not fit an int.
        for (const int64_t edge : {int64_t{2147483647}, int64_t{-2147483648}, int64_t{1} << 40}) {
            writer.fill(edge, 1);
            writer.fill(1, edge);
        }
        // Scaled by 3, pixel (1, 2) covers x 3 to 5 and y 6 to 8: nine device pixels, (3, 6) among
        // them.
        writer.fill(1, 2);
    }
    // Only the near pixel is drawn, three times its size.
    int lit = 0;
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x)
            lit += far.pixel(x, y) != qRgb(0, 0, 0);
    EXPECT_EQ(lit, 9);
    EXPECT_NE(far.pixel(3, 6), qRgb(0, 0, 0));
    QImage small(4, 4, QImage::Format_RGB16);
    QPainter painter(&small);
    // Even without any transform, this format is not direct.
    EXPECT_FALSE(PixelWriter(&painter).isDirect());
    // With no painter, the writer is not direct, and a fill does nothing.
    EXPECT_FALSE(PixelWriter(nullptr).isDirect());
    PixelWriter(nullptr).fill(0, 0);
}

} // namespace
