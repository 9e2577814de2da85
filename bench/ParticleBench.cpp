// One frame of a particle effect with 100,000 live particles against a bare
// loop that fills the same pixels in the same colours straight into the
// image's memory: what computing each particle's position and going through
// the node costs beyond writing the pixels. The target is the sequencer's
// back image (1280 x 720, premultiplied ARGB). The particles are in the
// middle of a move, as on most frames; figures are frames per second, so the
// ratio is the share of the bare loop's rate the effect keeps.
#include "kelvo/animations/ParticleAnimation.h"
#include "kelvo/util/Clock.h"
#include "kelvo/util/Random.h"
#include "kelvo/xml/XMLTree.h"

#include "support/Figures.h"
#include "support/ManualClock.h"
#include "support/SeededRandom.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

using libs::kelvo::gfx::animations::ParticleAnimation;
using libs::kelvo::xml::XMLTree;
using SteadyClock = std::chrono::steady_clock;

namespace {

constexpr int WIDTH = 1280;
constexpr int HEIGHT = 720;
constexpr int EMITTERS = 100;
constexpr int PER_EMITTER = 1000;

// 100 emitters on a 10 x 10 grid, each bursting its particles in every
// direction over 400 pixels in 10 s, in colours of their own.
QString effectText()
{
    QString text = QStringLiteral("<anim width=\"%1\" height=\"%2\">\n").arg(WIDTH).arg(HEIGHT);
    for (int i = 0; i < EMITTERS; ++i) {
        const int x = 64 + (i % 10) * 128;
        const int y = 36 + (i / 10) * 72;
        const QString color = QStringLiteral("%1%2%3FF")
                                  .arg(40 + i * 2, 2, 16, QLatin1Char('0'))
                                  .arg(255 - i, 2, 16, QLatin1Char('0'))
                                  .arg(100 + i, 2, 16, QLatin1Char('0'));
        text += QStringLiteral("<emitter particles=\"%1\" x=\"%2\" y=\"%3\" sx=\"20\" sy=\"20\" color=\"%4\">"
                               "<mutation distance=\"400\" direction=\"0\" duration=\"10000\" spread=\"360\"/>"
                               "</emitter>\n")
                    .arg(PER_EMITTER)
                    .arg(x)
                    .arg(y)
                    .arg(color);
    }
    return text + QStringLiteral("</anim>\n");
}

double seconds(SteadyClock::time_point start)
{
    return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    // Time stands still, so every frame draws the same particles; and the
    // same particles on every run.
    kelvo_test::ManualClock clock;
    const kelvo_test::ManualClock::Installed fixedTime(clock);
    kelvo_test::SeededRandom random(2024);
    const kelvo_test::SeededRandom::Installed seeded(random);

    const XMLTree document(effectText());
    ParticleAnimation effect(&document);
    effect.start(0);
    clock.advance(3000); // 120 pixels out

    QImage frame(WIDTH, HEIGHT, QImage::Format_ARGB32_Premultiplied);
    frame.fill(Qt::black);
    QPainter painter(&frame);
    // The first frame begins the move (directions drawn once per move).
    effect.update(&painter, nullptr);

    // The same pixels and colours, gathered once.
    struct Pixel {
        int x;
        int y;
        QRgb color;
    };
    std::vector<Pixel> pixels;
    size_t live = 0;
    for (const auto& emitter : effect.getEmitters()) {
        const QRgb color = qPremultiply(emitter.getColor()->rgba());
        for (size_t i = 0; i < emitter.getParticles().size(); ++i) {
            ++live;
            const auto at = emitter.getLastDrawn(i);
            if (at.x >= 0 && at.x < WIDTH && at.y >= 0 && at.y < HEIGHT)
                pixels.push_back({at.x, at.y, color});
        }
    }
    auto* bits = reinterpret_cast<QRgb*>(frame.bits());
    const qsizetype stride = frame.bytesPerLine() / qsizetype(sizeof(QRgb));

    // Rounds alternate the two ways, so both see the same machine.
    std::vector<double> viaEffect;
    std::vector<double> viaLoop;
    for (int round = 0; round < 1500; ++round) {
        auto start = SteadyClock::now();
        effect.update(&painter, nullptr);
        viaEffect.push_back(seconds(start));
        start = SteadyClock::now();
        for (const Pixel& pixel : pixels)
            bits[pixel.y * stride + pixel.x] = pixel.color;
        viaLoop.push_back(seconds(start));
    }
    painter.end();
    std::printf("particles: %zu live, %zu on the frame\n", live, pixels.size());
    // The median, and the best round (the least disturbed by other work on
    // the machine).
    const double loopRate = 1 / kelvo_bench::quantile(viaLoop, 0.5);
    const double effectRate = 1 / kelvo_bench::quantile(viaEffect, 0.5);
    kelvo_bench::figure("bare_pixel_loop_100k", loopRate, "frames/s");
    kelvo_bench::figure("particle_frame_100k", effectRate, "frames/s", "bare_pixel_loop_100k", loopRate);
    const double bestLoopRate = 1 / kelvo_bench::quantile(viaLoop, 0);
    const double bestEffectRate = 1 / kelvo_bench::quantile(viaEffect, 0);
    kelvo_bench::figure("bare_pixel_loop_100k_best", bestLoopRate, "frames/s");
    kelvo_bench::figure("particle_frame_100k_best", bestEffectRate, "frames/s", "bare_pixel_loop_100k_best",
                        bestLoopRate);
    return 0;
}
