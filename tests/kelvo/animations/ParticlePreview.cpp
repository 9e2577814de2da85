// Renders a particle effect to a PNG, for the documentation:
//   particle-preview docs/particles.png
// Left, fireworks: three bursts that rise, open and fall, each frame drawn
// over the last so that the particles leave trails; right, a word exploding
// into its pixels, at 0, 50 and 300 ms. The clock is held still and the
// random source seeded, so the picture is the same on every run.
#include "kelvo/animations/ParticleAnimation.h"
#include "kelvo/gfx/ImageManager.h"
#include "kelvo/xml/XMLTree.h"
#include "support/ManualClock.h"
#include "support/SeededRandom.h"

#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cstdio>

using libs::kelvo::gfx::animations::ParticleAnimation;
using libs::kelvo::xml::XMLTree;

namespace {

using kelvo_test::ManualClock;
using kelvo_test::SeededRandom;

// Each burst: a spark rises from the ground, then its particles fly apart
// and sink.
const char* const FIREWORKS = R"(<anim width="320" height="220">
<emitter particles="1" x="80" y="210" color="FFFFFFFF">
<mutation distance="120" direction="5" duration="600"/>
</emitter>
<emitter particles="260" x="90" y="90" sx="2" sy="2" time="600" color="FFB040FF">
<mutation distance="70" direction="0" duration="700" spread="360"/>
<mutation distance="30" direction="180" duration="500" spread="20"/>
</emitter>
<emitter particles="1" x="230" y="210" color="FFFFFFFF">
<mutation distance="150" direction="-8" duration="500"/>
</emitter>
<emitter particles="300" x="210" y="62" sx="3" sy="3" time="500" color="60D0FFFF">
<mutation distance="90" direction="0" duration="800" spread="360"/>
<mutation distance="40" direction="180" duration="600" spread="30"/>
</emitter>
<emitter particles="180" x="160" y="130" sx="1" sy="1" time="900" color="FF5080FF">
<mutation distance="50" direction="0" duration="500" spread="360"/>
<mutation distance="20" direction="180" duration="700" spread="10"/>
</emitter>
</anim>
)";

// One frame of the effect at `elapsed` ms into the given painter, at (x, y).
void drawAt(ParticleAnimation& effect, ManualClock& clock, qint64 start, qint64 elapsed, QPainter& painter, int x,
            int y)
{
    clock.setWall(start + elapsed);
    painter.save();
    painter.translate(x, y);
    effect.update(&painter, nullptr);
    painter.restore();
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: particle-preview OUTPUT.png\n");
        return 2;
    }
    ManualClock clock;
    ManualClock::Installed clockInstalled(clock);
    SeededRandom random(11);
    SeededRandom::Installed randomInstalled(random);

    QImage picture(660, 220, QImage::Format_ARGB32_Premultiplied);
    picture.fill(QColor(11, 16, 48));
    QPainter painter(&picture);

    // Fireworks: earlier frames leave their trails under the last one.
    const XMLTree fireworks{QString::fromLatin1(FIREWORKS)};
    ParticleAnimation sky(&fireworks);
    sky.setDropShadow(true);
    const qint64 start = clock.wallMillis();
    sky.start(0);
    drawAt(sky, clock, start, 0, painter, 0, 0);
    for (qint64 t = 20; t <= 1500; t += 20)
        drawAt(sky, clock, start, t, painter, 0, 0);

    // The word, whole on the left half of its panel, then exploding on the right.
    auto word = libs::kelvo::gfx::ImageManager::createImage(120, 40);
    {
        QPainter text(word.get());
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(30);
        font.setBold(true);
        text.setFont(font);
        text.setPen(QColor(250, 220, 90));
        text.drawText(QRect(0, 0, 120, 40), Qt::AlignCenter, QStringLiteral("kelvo"));
    }
    const auto explosion = ParticleAnimation::createImageExplosion(word, 1200, 60, 2);
    ParticleAnimation burst(&*explosion);
    burst.start();
    const qint64 wordStart = clock.wallMillis();
    drawAt(burst, clock, wordStart, 0, painter, 340, 20);
    drawAt(burst, clock, wordStart, 50, painter, 500, 20);
    drawAt(burst, clock, wordStart, 300, painter, 420, 120);
    painter.end();

    if (!picture.convertToFormat(QImage::Format_ARGB32).save(QString::fromLocal8Bit(argv[1]))) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
