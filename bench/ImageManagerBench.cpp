// ImageManager's scaled and rotated copies against the same QPainter calls
// made directly on a new image of the same format: what the utility costs
// beyond the drawing itself. Figures are copies per second, so a ratio of 1
// means no overhead.
#include "kelvo/gfx/ImageManager.h"

#include "support/Figures.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

using libs::kelvo::gfx::Image;
using libs::kelvo::gfx::ImageManager;
using Clock = std::chrono::steady_clock;

namespace {

// Buffered copies are straight-alpha ARGB.
constexpr QImage::Format FORMAT = QImage::Format_ARGB32;

// Translucent noise, so no fill or blend can take a shortcut.
Image noise(int width, int height)
{
    auto image = std::make_shared<QImage>(width, height, FORMAT);
    std::mt19937 random(7);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image->scanLine(y));
        for (int x = 0; x < width; ++x)
            row[x] = random();
    }
    return image;
}

QImage directScale(const QImage& source, int width, int height)
{
    QImage copy(width, height, FORMAT);
    copy.fill(0);
    QPainter painter(&copy);
    painter.drawImage(QRect(0, 0, width, height), source);
    return copy;
}

QImage directRotate(const QImage& source, double angle)
{
    QImage copy(source.width(), source.height(), FORMAT);
    copy.fill(0);
    QPainter painter(&copy);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QPointF centre(0.5 * source.width(), 0.5 * source.height());
    painter.translate(centre);
    painter.rotate(angle);
    painter.translate(-centre);
    painter.drawImage(QRect(0, 0, source.width(), source.height()), source);
    return copy;
}

// Alternates the two ways round by round, so both see the same machine, and
// reports their median rates.
template <typename Utility, typename Direct>
void compare(const std::string& name, int rounds, Utility utility, Direct direct)
{
    std::vector<double> viaUtility;
    std::vector<double> viaPainter;
    int sink = 0;
    const auto seconds = [](Clock::time_point start) {
        return std::chrono::duration<double>(Clock::now() - start).count();
    };
    for (int i = 0; i < rounds; ++i) {
        auto start = Clock::now();
        const Image copy = utility();
        viaUtility.push_back(seconds(start));
        start = Clock::now();
        const QImage plain = direct();
        viaPainter.push_back(seconds(start));
        sink += copy->width() + plain.width();
    }
    if (sink == 0)
        std::printf("empty copies\n");
    const double painterRate = 1 / kelvo_bench::quantile(viaPainter, 0.5);
    const double utilityRate = 1 / kelvo_bench::quantile(viaUtility, 0.5);
    kelvo_bench::figure("direct_qpainter_" + name, painterRate, "copies/s");
    kelvo_bench::figure("imagemanager_" + name, utilityRate, "copies/s", "direct_qpainter_" + name, painterRate);
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);

    const Image source = noise(256, 256);
    // Warm the raster engine's caches for both ways.
    for (int i = 0; i < 20; ++i) {
        ImageManager::rotateImage(source, 30.0);
        directRotate(*source, 30.0);
    }

    compare(
        "scale_256_to_512", 300, [&] { return ImageManager::scaleImage(source, 2.0); },
        [&] { return directScale(*source, 512, 512); });
    compare(
        "scale_256_to_128", 1000, [&] { return ImageManager::scaleImage(source, 128, 128); },
        [&] { return directScale(*source, 128, 128); });
    compare(
        "rotate_256_by_30", 300, [&] { return ImageManager::rotateImage(source, 30.0); },
        [&] { return directRotate(*source, 30.0); });
    return 0;
}
