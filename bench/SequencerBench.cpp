// One frame pass of the sequencer over 10,000 sprite nodes (images, each
// with its own position, rotation about its centre, scale and opacity)
// against a bare QPainter loop that draws the same images with the same
// transforms, opacity and quality hints into the same image: what the scene
// walk, the mutator check and the per-node context cost beyond the drawing.
// Figures are frames per second, so a ratio of 1 means no overhead.
#include "kelvo/gfx/Animation.h"
#include "kelvo/gfx/ImageManager.h"
#include "kelvo/gfx/Sequencer.h"

#include "support/Figures.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QTransform>

#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

using namespace libs::kelvo::gfx;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int WIDTH = 1024;
constexpr int HEIGHT = 768;
constexpr int SPRITES = 10'000;

class Sprite : public Animation {
public:
    explicit Sprite(Image image) : image_(std::move(image)) {}
    void update(QPainter* context, Sequencer*) override { context->drawImage(0, 0, *image_); }
    void handleKeyEvent(KeyEvent&) override {}
    void handleMouseEvent(MouseEvent&) override {}
    void handleFocusEvent(FocusEvent&) override {}
    const Image& image() const { return image_; }

private:
    Image image_;
};

// A few translucent sprite images in the kind the raster engine draws fastest.
std::vector<Image> spriteImages()
{
    std::vector<Image> images;
    for (int i = 0; i < 4; ++i) {
        auto image = std::make_shared<QImage>(24, 24, QImage::Format_ARGB32_Premultiplied);
        image->fill(Qt::transparent);
        QPainter painter(image.get());
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(QColor::fromHsv(i * 80, 200, 255, 220));
        painter.drawEllipse(2, 2, 20, 20);
        images.push_back(image);
    }
    return images;
}

// The same drawing without the toolkit: each sprite's transform built the way
// the frame loop builds it, straight from plain arrays.
struct Plain {
    std::vector<const QImage*> image;
    std::vector<QTransform> transform;
    std::vector<double> opacity;
};

void drawPlain(QPainter& painter, const Plain& plain)
{
    ImageManager::setMaxGraphicsQuality(&painter);
    for (size_t i = 0; i < plain.image.size(); ++i) {
        painter.setTransform(plain.transform[i]);
        painter.setOpacity(plain.opacity[i]);
        painter.drawImage(0, 0, *plain.image[i]);
    }
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);

    const std::vector<Image> images = spriteImages();
    std::mt19937 random(11);
    std::uniform_int_distribution<int> x(0, WIDTH - 24), y(0, HEIGHT - 24), angle(0, 359), pick(0, 3);
    std::uniform_real_distribution<double> scale(0.5, 1.5), opacity(0.3, 1.0);

    Sequencer sequencer(WIDTH, HEIGHT);
    class Root : public Sprite {
    public:
        using Sprite::Sprite;
        void update(QPainter*, Sequencer*) override {}
    } root(nullptr);
    root.setVisible(true);
    std::vector<std::unique_ptr<Sprite>> sprites;
    Plain plain;
    for (int i = 0; i < SPRITES; ++i) {
        auto sprite = std::make_unique<Sprite>(images[static_cast<size_t>(pick(random))]);
        sprite->setBounds(x(random), y(random), 24, 24);
        sprite->setAngle(angle(random));
        sprite->setScale(scale(random));
        sprite->setPivot(0.5);
        sprite->setOpacity(opacity(random));
        sprite->setVisible(true);
        root.addChild(sprite.get());

        const double px = 12, py = 12;
        QTransform t;
        t.translate(px + sprite->getX(), py + sprite->getY());
        t.rotate(sprite->getAngle());
        t.scale(sprite->getScaleX(), sprite->getScaleY());
        t.translate(-px, -py);
        plain.image.push_back(sprite->image().get());
        plain.transform.push_back(t);
        plain.opacity.push_back(sprite->getOpacity());
        sprites.push_back(std::move(sprite));
    }
    sequencer.setRoot(&root);
    sequencer.setFillColor(QColor(Qt::black));

    QImage target(WIDTH, HEIGHT, QImage::Format_ARGB32_Premultiplied);
    const auto seconds = [](Clock::time_point start) {
        return std::chrono::duration<double>(Clock::now() - start).count();
    };
    std::vector<double> viaSequencer;
    std::vector<double> viaPainter;
    for (int round = 0; round < 13; ++round) {
        auto start = Clock::now();
        {
            QPainter painter(&target);
            sequencer.runPass(&painter);
        }
        const double pass = seconds(start);
        start = Clock::now();
        {
            QPainter painter(&target);
            painter.fillRect(0, 0, WIDTH, HEIGHT, Qt::black);
            drawPlain(painter, plain);
        }
        const double bare = seconds(start);
        if (round >= 3) { // the first rounds warm the caches
            viaSequencer.push_back(pass);
            viaPainter.push_back(bare);
        }
    }
    const double painterRate = 1 / kelvo_bench::quantile(viaPainter, 0.5);
    const double sequencerRate = 1 / kelvo_bench::quantile(viaSequencer, 0.5);
    kelvo_bench::figure("bare_qpainter_10000_sprites", painterRate, "frames/s");
    kelvo_bench::figure("sequencer_pass_10000_sprites", sequencerRate, "frames/s", "bare_qpainter_10000_sprites",
                        painterRate);
    return 0;
}
