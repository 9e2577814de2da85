#include "kelvo/gfx/FontManager.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using libs::kelvo::gfx::FontManager;

namespace {

QFont sans(int points)
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPointSize(points);
    return font;
}

// The columns that drawing the text at x 0 inks on an ARGB image.
std::pair<int, int> inkedColumns(const QFont& font, const QString& text)
{
    QImage image(600, 100, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(QPoint(0, 70), text);
    painter.end();
    int first = image.width();
    int last = -1;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(image.pixel(x, y)) > 0) {
                first = std::min(first, x);
                last = std::max(last, x);
            }
        }
    }
    return {first, last};
}

TEST(FontManagerTest, NothingToMeasureIsZeroWide)
{
    EXPECT_EQ(FontManager::getStringWidth(std::nullopt, QStringLiteral("text")), 0);
    EXPECT_EQ(FontManager::getStringWidth(sans(12), std::nullopt), 0);
    EXPECT_EQ(FontManager::getStringWidth(sans(12), QString()), 0);
}

TEST(FontManagerTest, WidthIsTheAdvanceOfTheDrawnText)
{
    const QString text = QStringLiteral("Server is shutting down in 42");
    for (int points : {8, 12, 24}) {
        const QFont font = sans(points);
        const int width = FontManager::getStringWidth(font, text);
        const auto [first, last] = inkedColumns(font, text);
        // The ink lies within the advance, and nearly fills it.
        EXPECT_GE(first, 0) << points;
        EXPECT_LE(last, width) << points;
        EXPECT_GE(last, width - points / 2 - 2) << points;
    }
    EXPECT_LT(FontManager::getStringWidth(sans(12), QStringLiteral("ii")),
              FontManager::getStringWidth(sans(12), QStringLiteral("WW")));
}

TEST(FontManagerTest, MeasuresFromSeveralThreadsDoNotMix)
{
    const QString text = QStringLiteral("Clients: 128 / 256");
    std::vector<int> expected;
    for (int points = 6; points < 14; ++points)
        expected.push_back(FontManager::getStringWidth(sans(points), text));

    std::vector<int> mismatches(expected.size(), 0);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < expected.size(); ++i) {
        threads.emplace_back([&, i] {
            const QFont font = sans(static_cast<int>(i) + 6);
            for (int round = 0; round < 200; ++round)
                if (FontManager::getStringWidth(font, text) != expected[i])
                    ++mismatches[i];
        });
    }
    for (auto& thread : threads)
        thread.join();
    for (int count : mismatches)
        EXPECT_EQ(count, 0);
}

} // namespace
