// Feeds arbitrary text, read as an effect document, to the particle effect:
// the reader, a start, frames at the start, midway, at the end of a run and
// past it, with the drop shadow on and off, into a small image. The clock and
// the random source are fixed, so every input runs the same way each time.
// Bytes are taken as Latin-1 characters.
#include "kelvo/animations/ParticleAnimation.h"
#include "kelvo/xml/XMLTree.h"

#include "support/ManualClock.h"
#include "support/ScriptedRandom.h"

#include <QImage>
#include <QPainter>
#include <QString>

#include <cstdint>
#include <cstdlib>

using libs::kelvo::gfx::animations::ParticleAnimation;
using libs::kelvo::xml::XMLTree;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    kelvo_test::ManualClock clock;
    const kelvo_test::ManualClock::Installed fixedTime(clock);
    // A fixed sequence that still reaches 0 and values just below 1.
    kelvo_test::ScriptedRandom random{0.0, 0.999999999, 0.5, 0.25, 0.75, 0.1};
    const kelvo_test::ScriptedRandom::Installed scripted(random);

    const QString text = QString::fromLatin1(reinterpret_cast<const char*>(data), qsizetype(size));
    const XMLTree document(text);
    ParticleAnimation effect(&document, 3, 4);

    int64_t particles = 0;
    for (const auto& emitter : effect.getEmitters())
        particles += static_cast<int64_t>(emitter.getParticles().size());
    if (particles > ParticleAnimation::MAX_PARTICLES)
        std::abort();
    int64_t longest = 0;
    for (const auto& emitter : effect.getEmitters())
        longest = std::max(longest, emitter.getStartTime() + emitter.getDuration());
    if (effect.getLength() != longest)
        std::abort();

    QImage frame(32, 32, QImage::Format_ARGB32_Premultiplied);
    frame.fill(Qt::black);
    QImage straight(8, 8, QImage::Format_ARGB32);
    straight.fill(Qt::transparent);
    effect.setDropShadow(size % 2 == 1);
    effect.start(2, static_cast<int64_t>(size % 3) - 1);
    const int64_t length = effect.getLength();
    const int64_t steps[] = {0, length / 2, length / 2, length - 1, 1, length};
    for (const int64_t step : steps) {
        clock.advance(step);
        {
            QPainter painter(&frame);
            effect.update(&painter, nullptr);
        }
        {
            // Through the painter, translated by a fraction of a pixel.
            QPainter painter(&straight);
            painter.translate(0.5, 0.25);
            effect.update(&painter, nullptr);
        }
    }
    effect.stop();
    if (effect.isRunning())
        std::abort();
    return 0;
}
