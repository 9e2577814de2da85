// The particle effect with a clock that moves only when told to and a random
// source of known values: reading effect documents (and refusing what is out
// of range), a particle's path, the spread, which move is current, runs and
// their events, an effect deleted by its own listeners, the delayed sound,
// the drop shadow and images that explode.
#include "kelvo/animations/ParticleAnimation.h"

#include "kelvo/gfx/AnimationEvent.h"
#include "kelvo/gfx/AnimationListener.h"
#include "kelvo/gfx/Sequencer.h"
#include "kelvo/sfx/BufferedSound.h"
#include "kelvo/sfx/SoundEvent.h"
#include "kelvo/sfx/SoundListener.h"
#include "kelvo/sfx/SoundManager.h"
#include "kelvo/util/Debugger.h"
#include "kelvo/xml/XMLNode.h"
#include "kelvo/xml/XMLTree.h"
#include "support/BaseDirectoryTest.h"
#include "support/CapturedOutput.h"
#include "support/ManualClock.h"
#include "support/ScriptedRandom.h"
#include "support/SeededRandom.h"

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <set>
#include <vector>

using namespace libs::kelvo::gfx;
using kelvo_test::ManualClock;
using kelvo_test::ScriptedRandom;
using kelvo_test::SeededRandom;
using libs::kelvo::gfx::animations::ParticleAnimation;
using libs::kelvo::sfx::SoundEvent;
using libs::kelvo::sfx::SoundListener;
using libs::kelvo::sfx::SoundManager;
using libs::kelvo::util::Debugger;
using libs::kelvo::xml::XMLNode;
using libs::kelvo::xml::XMLTree;

namespace {

// Opaque black is the background that frame() paints and that lit() skips.
constexpr QRgb BLACK = 0xff000000;
// Opaque red, what the emitter colour FF0000FF gives: colour text is read as red, green, blue,
// then alpha.
constexpr QRgb RED = 0xffff0000;

class EventNotes : public AnimationListener {
public:
    void handleAnimationEvent(const AnimationEvent& event) override
    {
        // Indexes the name table by the event's ID, so it relies on the IDs it hears running 0 to
        // 4 in this order.
        static const char* const names[] = {"UNKNOWN", "STARTED", "STOPPED", "LOOPED", "ENDED"};
        notes.append(QLatin1String(names[event.getID()]));
    }
    QStringList notes;
};

class ParticleAnimationTest : public kelvo_test::BaseDirectoryTest {
protected:
    // SoundManager is used through static calls, so its state is reset here. Without the reset,
    // sounds loaded in one test would still be there in the next.
    void TearDown() override
    {
        SoundManager::reset();
        BaseDirectoryTest::TearDown();
    }
    // One frame into a fresh black width x height image.
    static QImage frame(ParticleAnimation& effect, int width = 120, int height = 60,
                        QImage::Format format = QImage::Format_ARGB32)
    {
        // The image is filled black so lit() finds only what the effect drew. The null sequencer
        // makes update() draw the effect directly at the painter's origin.
        QImage image(width, height, format);
        image.fill(Qt::black);
        QPainter painter(&image);
        effect.update(&painter, nullptr);
        return image;
    }
    // Where the image is not black.
    static std::vector<QPoint> lit(const QImage& image)
    {
        // Points are collected row by row, so tests compare them in order of y, then x.
        std::vector<QPoint> points;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixel(x, y) != BLACK)
                    points.emplace_back(x, y);
        return points;
    }

    // installed must come after clock. Members are built in declaration order and destroyed in
    // reverse, so the clock exists before it is put in place and is taken out before it dies.
    // While installed, time moves only through clock.advance().
    ManualClock clock;
    ManualClock::Installed installed{clock};
};

// One particle at (10, 10) with the given moves, in opaque red.
XMLTree oneParticle(const QString& mutations, const QString& extra = QString())
{
    // %1 takes extra, which must start with a space to sit inside the anim tag, and %2 takes the
    // moves. The particle starts at (10, 10) in a 120 x 60 effect.
    return XMLTree(QStringLiteral("<anim width=\"120\" height=\"60\"%1>"
                                  "<emitter particles=\"1\" x=\"10\" y=\"10\" color=\"FF0000FF\">%2</emitter></anim>")
                       .arg(extra, mutations));
}

// A short 16-bit mono WAV file at `path`.
void writeWav(const QString& path)
{
    // A PCM WAV file: a RIFF chunk, a 16-byte fmt chunk and a data chunk of 4000 samples, which at
    // 8000 Hz last half a second.
    QByteArray wav;
    const int samples = 4000;
    // Assigning the converted value back to v gives an object whose bytes are appended, so the
    // file is little-endian whatever the host.
    auto add32 = [&](quint32 v) { wav.append(reinterpret_cast<const char*>(&(v = qToLittleEndian(v))), 4); };
    auto add16 = [&](quint16 v) { wav.append(reinterpret_cast<const char*>(&(v = qToLittleEndian(v))), 2); };
    wav.append("RIFF");
    // The RIFF size counts everything after its own field: 36 header bytes plus 8000 data bytes.
    add32(36 + samples * 2);
    wav.append("WAVEfmt ");
    add32(16);
    // Format 1 is PCM. It is followed by one channel, 8000 samples a second, 16000 bytes a second,
    // 2 bytes a frame and 16 bits a sample.
    add16(1);
    add16(1);
    add32(8000);
    add32(16000);
    add16(2);
    add16(16);
    wav.append("data");
    add32(samples * 2);
    for (int i = 0; i < samples; ++i)
        add16(static_cast<quint16>(i % 64 * 100));
    QFile file(path);
    // A failed open is recorded as a test failure without stopping the test.
    if (!file.open(QIODevice::WriteOnly))
        ADD_FAILURE() << "cannot write " << path.toStdString();
    file.write(wav);
    file.close();
}

// ---- Reading

TEST_F(ParticleAnimationTest, ReadsEmittersAndMovesInDocumentOrderWhateverTheirNames)
{
    // Element names are ignored: the root, the emitter a, its moves b and c, and the empty emitter
    // z are taken by position. Only the first eight hex digits of bgcolor count, so the trailing
    // text is dropped.
    const XMLTree document(
        QStringLiteral("<fx width=\"64\" height=\"48\" bgcolor=\"10203040trailing\">"
                       "<a particles=\"3\" x=\"5\" y=\"6\" sx=\"2\" sy=\"1\" time=\"50\" color=\"11223344\">"
                       "<b distance=\"20\" direction=\"90\" duration=\"300\" spread=\"40\"/><c duration=\"100\"/></a>"
                       "<z/></fx>"));
    ParticleAnimation effect(&document, 7, 8, QStringLiteral("sparks"));
    // The place comes from the constructor and the size from the document.
    EXPECT_EQ(effect.getBounds(), (Rectangle{7, 8, 64, 48}));
    EXPECT_EQ(effect.getName(), QStringLiteral("sparks"));
    EXPECT_EQ(effect.getBackground(), QColor(0x10, 0x20, 0x30, 0x40));
    ASSERT_EQ(effect.getEmitters().size(), 2u);
    const auto& first = effect.getEmitters()[0];
    EXPECT_EQ(first.getParticles().size(), 3u);
    EXPECT_EQ(first.getX(), 5);
    EXPECT_EQ(first.getY(), 6);
    EXPECT_EQ(first.getSpreadX(), 2);
    EXPECT_EQ(first.getSpreadY(), 1);
    EXPECT_EQ(first.getStartTime(), 50);
    EXPECT_EQ(first.getColor(), QColor(0x11, 0x22, 0x33, 0x44));
    ASSERT_EQ(first.getMutations().size(), 2u);
    EXPECT_EQ(first.getMutations()[0].distance, 20);
    EXPECT_EQ(first.getMutations()[0].direction, 90);
    EXPECT_EQ(first.getMutations()[0].spread, 40);
    EXPECT_EQ(first.getMutations()[1].distance, 0);
    EXPECT_EQ(first.getMutations()[1].duration, 100);
    // An emitter's duration is the sum of its moves: 300 + 100 = 400.
    EXPECT_EQ(first.getDuration(), 400);
    // The empty emitter: no particles, no moves, defaults.
    const auto& second = effect.getEmitters()[1];
    EXPECT_TRUE(second.getParticles().empty());
    EXPECT_TRUE(second.getMutations().empty());
    EXPECT_FALSE(second.getColor());
    EXPECT_EQ(second.getStartTime(), 0);
    // The length is the latest end of any emitter: start time 50 plus duration 400. The empty
    // emitter ends at 0.
    EXPECT_EQ(effect.getLength(), 450);
    EXPECT_FALSE(effect.isRunning());
    EXPECT_FALSE(effect.isDropShadow());
    // The drop shadow is black at alpha 159.
    EXPECT_EQ(effect.SHADOW, QColor(0, 0, 0, 159));
}

TEST_F(ParticleAnimationTest, ColoursMustBeginWithEightHexDigits)
{
    struct Case {
        const char* text;
        std::optional<QColor> color;
    };
    // Only text that begins with exactly eight hex digits, read as red, green, blue, alpha, gives
    // a colour. A sign, a leading space, a 0x prefix, a short run or a bad digit gives none, while
    // text after the eighth digit is ignored.
    const Case cases[] = {
        {"FF8000C0", QColor(255, 128, 0, 192)},
        {"ff8000c0 and more", QColor(255, 128, 0, 192)},
        {"FF8000C", std::nullopt},
        {"", std::nullopt},
        {"FF8000G0", std::nullopt},
        {"+F8000C0", std::nullopt},
        {" FF8000C0", std::nullopt},
        {"0x8000C0FF", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParticleAnimation::parseColor(QString::fromLatin1(c.text)), c.color) << c.text;
    EXPECT_EQ(ParticleAnimation::parseColor(std::nullopt), std::nullopt);
    // Digits outside ASCII are not hex digits here.
    EXPECT_EQ(ParticleAnimation::parseColor(QStringLiteral("FF00\u0661\u06620000")), std::nullopt);

    // An absent background keeps the one before; an absent particle colour draws white.
    ParticleAnimation effect;
    // The second document's bgcolor has only four digits, so the blue from the first is kept.
    const XMLTree first(QStringLiteral("<a width=\"4\" height=\"4\" bgcolor=\"0000FFFF\"/>"));
    effect.setData(&first);
    const XMLTree second(QStringLiteral("<a width=\"4\" height=\"4\" bgcolor=\"00FF\"/>"));
    effect.setData(&second);
    EXPECT_EQ(effect.getBackground(), QColor(0, 0, 255));

    const XMLTree plain = oneParticle(QStringLiteral("<m distance=\"0\" duration=\"100\"/>"));
    // "red" is not eight hex digits, so the particle has no colour and is drawn white.
    plain.getRoot()->getChild()->setAttribute(QStringLiteral("color"), QStringLiteral("red"));
    ParticleAnimation white(&plain);
    white.start();
    EXPECT_EQ(frame(white).pixel(10, 10), qRgb(255, 255, 255));
}

TEST_F(ParticleAnimationTest, ParticleCountsAreClampedForEachEmitterAndTheWholeEffect)
{
    // MAX_PARTICLES is a budget for the whole effect, spent by the emitters in document order.
    const qint64 cap = ParticleAnimation::MAX_PARTICLES;
    const XMLTree document(QStringLiteral("<a width=\"4\" height=\"4\">"
                                          "<e particles=\"-5\"/><e particles=\"2147483647\"/><e particles=\"9\"/>"
                                          "<e particles=\"abc\"/></a>"));
    ParticleAnimation effect(&document);
    ASSERT_EQ(effect.getEmitters().size(), 4u);
    // A negative count gives no particles. 2147483647 is cut to the cap and uses all of it, so the
    // later emitters get none; a count that is not a number would give none anyway.
    EXPECT_EQ(effect.getEmitters()[0].getParticles().size(), 0u);
    EXPECT_EQ(qint64(effect.getEmitters()[1].getParticles().size()), cap);
    // The effect's budget is spent.
    EXPECT_EQ(effect.getEmitters()[2].getParticles().size(), 0u);
    EXPECT_EQ(effect.getEmitters()[3].getParticles().size(), 0u);

    // A new document starts a fresh budget: the first emitter gets all 600000, and the second gets
    // only what remains of the cap.
    const XMLTree shared(QStringLiteral("<a><e particles=\"600000\"/><e particles=\"600000\"/></a>"));
    effect.setData(&shared);
    EXPECT_EQ(qint64(effect.getEmitters()[0].getParticles().size()), 600000);
    EXPECT_EQ(qint64(effect.getEmitters()[1].getParticles().size()), cap - 600000);
}

TEST_F(ParticleAnimationTest, TimesAreAddedInSixtyFourBits)
{
    // Every number is at an end of the 32-bit range.
    const XMLTree document(QStringLiteral(
        "<a width=\"4\" height=\"4\"><e particles=\"1\" time=\"2147483647\" x=\"2147483647\" sx=\"2147483647\" "
        "y=\"-2147483648\" sy=\"2147483647\"><m duration=\"2147483647\" distance=\"2147483647\" "
        "direction=\"2147483647\" spread=\"2147483647\"/><m duration=\"2147483647\"/></e></a>"));
    ParticleAnimation effect(&document);
    const int64_t max = std::numeric_limits<int32_t>::max();
    // Two moves of 2147483647 ms sum to 4294967294, past 32 bits. Adding the start time of
    // 2147483647 makes the length three times that value.
    EXPECT_EQ(effect.getEmitters()[0].getDuration(), 2 * max);
    EXPECT_EQ(effect.getLength(), 3 * max);

    // A start that waits for ever and a run far out do not overflow.
    effect.start(1, std::numeric_limits<int64_t>::max());
    EXPECT_TRUE(effect.isRunning());
    frame(effect);
    // A negative delay puts the start in the past. After a further max ms, 2 x max have passed,
    // which is still inside the first run of length 3 x max.
    effect.start(2, -max);
    clock.advance(max);
    frame(effect);
    EXPECT_TRUE(effect.isRunning());
    // Begun at the start of time: every run is over, one a frame.
    effect.start(0, std::numeric_limits<int64_t>::min());
    frame(effect);
    frame(effect);
    EXPECT_TRUE(effect.isRunning());
    EXPECT_EQ(effect.getLoops(), -1);

    // Particles at the edges of the 32-bit range moving further out: held
    // at the edge, nothing drawn.
    const XMLTree edges(QStringLiteral(
        "<a width=\"4\" height=\"4\"><e particles=\"1\" x=\"2147483647\" color=\"FF0000FF\">"
        "<m direction=\"90\" distance=\"2147483647\" duration=\"100\"/></e>"
        "<e particles=\"1\" y=\"-2147483648\"><m direction=\"0\" distance=\"2147483647\" duration=\"100\"/></e>"
        "<e particles=\"1\" x=\"2147483647\" y=\"2147483646\" color=\"FF000080\"><m duration=\"100\"/></e>"
        "<e particles=\"1\" x=\"-2147483648\" y=\"-2147483648\" color=\"FF000080\"><m duration=\"100\"/></e>"
        "</a>"));
    // Emitter 0 starts at the largest x and moves right; emitter 1 starts at the smallest y and
    // moves up. Both are held at the edge of the 32-bit range. The other two sit at far corners in
    // half-transparent red. None of the four is drawn into the 120 x 60 image, with or without the
    // shadow.
    ParticleAnimation far(&edges);
    far.setDropShadow(true);
    far.start();
    // Halfway through the 100 ms moves.
    clock.advance(50);
    EXPECT_TRUE(lit(frame(far)).empty());
    EXPECT_EQ(far.getEmitters()[0].getLastDrawn(0), (Point{std::numeric_limits<int32_t>::max(), 0}));
    EXPECT_EQ(far.getEmitters()[1].getLastDrawn(0), (Point{0, std::numeric_limits<int32_t>::min()}));
    far.setDropShadow(false);
    // The premultiplied format must draw nothing either.
    EXPECT_TRUE(lit(frame(far, 120, 60, QImage::Format_ARGB32_Premultiplied)).empty());
}

TEST_F(ParticleAnimationTest, ReloadKeepsBackgroundAndEmittersAsToldButTakesTheLengthOfWhatItHas)
{
    ParticleAnimation effect;
    const XMLTree longer =
        oneParticle(QStringLiteral("<m duration=\"1000\"/>"), QStringLiteral(" bgcolor=\"00FF00FF\""));
    // The first document sets a green background and a 1000 ms length.
    effect.setData(&longer);
    EXPECT_EQ(effect.getLength(), 1000);

    const XMLTree shorter(
        QStringLiteral("<a width=\"8\" height=\"9\"><e particles=\"1\"><m duration=\"300\"/></e></a>"));
    effect.setData(&shorter);
    // The second has no bgcolor, so green stays, but the length, width and height are all taken
    // from it.
    EXPECT_EQ(effect.getLength(), 300);
    EXPECT_EQ(effect.getBackground(), QColor(0, 255, 0));
    EXPECT_EQ(effect.getWidth(), 8);
    EXPECT_EQ(effect.getHeight(), 9);

    EventNotes events;
    effect.addAnimationListener(&events);
    effect.start();
    // The run ends after 300 ms, the new length, not the earlier 1000.
    clock.advance(300);
    frame(effect);
    EXPECT_EQ(events.notes, (QStringList{"STARTED", "ENDED"}));

    // A root without children keeps the emitters (and their length).
    const XMLTree bare(QStringLiteral("<a width=\"2\" height=\"3\"/>"));
    // With no emitter children, the old emitter and its 300 ms length stay.
    effect.setData(&bare);
    EXPECT_EQ(effect.getEmitters().size(), 1u);
    EXPECT_EQ(effect.getLength(), 300);

    // No root: nothing at all.
    const XMLTree empty;
    // A tree with no root clears everything, and so does a null tree.
    effect.setData(&empty);
    EXPECT_EQ(effect.getBounds(), (Rectangle{0, 0, 0, 0}));
    EXPECT_FALSE(effect.getBackground());
    EXPECT_TRUE(effect.getEmitters().empty());
    EXPECT_EQ(effect.getLength(), 0);
    effect.setData(nullptr);
    EXPECT_EQ(effect.getLength(), 0);
}

TEST_F(ParticleAnimationTest, MissingFileGivesAnEffectThatNeverStarts)
{
    // The file cannot be read, so the effect has its place (4, 5) but no size.
    ParticleAnimation effect(QStringLiteral("no-such.xml"), 4, 5);
    EXPECT_EQ(effect.getBounds(), (Rectangle{4, 5, 0, 0}));
    EventNotes events;
    effect.addAnimationListener(&events);
    // start() on an effect from an unreadable file neither runs, shows nor reports.
    effect.start();
    EXPECT_FALSE(effect.isRunning());
    EXPECT_FALSE(effect.isVisible());
    EXPECT_TRUE(events.notes.isEmpty());

    // dir_ is the base directory. The relative name fx.xml is then found there, giving the
    // document's 120 x 60 size.
    QFile file(dir_.filePath(QStringLiteral("fx.xml")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(oneParticle(QStringLiteral("<m duration=\"100\"/>")).toString().toUtf8());
    file.close();
    ParticleAnimation loaded(QStringLiteral("fx.xml"), 1, 2);
    EXPECT_EQ(loaded.getBounds(), (Rectangle{1, 2, 120, 60}));
    EXPECT_EQ(loaded.getLength(), 100);
    // Without a name, the effect is called ParticleAnimation.
    EXPECT_EQ(loaded.getName(), QStringLiteral("ParticleAnimation"));
}

// ---- Particles

TEST_F(ParticleAnimationTest, ParticleMovesAlongItsDirection)
{
    // Direction 90 points right: 100 pixels over 1000 ms.
    const XMLTree document = oneParticle(QStringLiteral("<m direction=\"90\" distance=\"100\" duration=\"1000\"/>"));
    ParticleAnimation effect(&document);
    effect.start();
    EXPECT_EQ(lit(frame(effect)), (std::vector<QPoint>{{10, 10}}));
    // Halfway, 500 ms gives 50 pixels, so x = 10 + 50 = 60 with y unchanged.
    clock.advance(500);
    const QImage image = frame(effect);
    EXPECT_EQ(lit(image), (std::vector<QPoint>{{60, 10}}));
    EXPECT_EQ(image.pixel(60, 10), RED);

    // Up, down and left from the same start, halfway.
    struct Case {
        int direction;
        QPoint at;
    };
    // Direction 0 points up and 180 down; -90 is the same as 270, left. Each moves 20 in 100 ms,
    // so halfway a particle is 10 pixels from (10, 10).
    for (const Case c : {Case{0, {10, 0}}, Case{180, {10, 20}}, Case{270, {0, 10}}, Case{-90, {0, 10}}}) {
        const XMLTree other =
            oneParticle(QStringLiteral("<m direction=\"%1\" distance=\"20\" duration=\"100\"/>").arg(c.direction));
        ParticleAnimation moved(&other);
        moved.start();
        clock.advance(50);
        EXPECT_EQ(lit(frame(moved)), (std::vector<QPoint>{c.at})) << c.direction;
    }
}

TEST_F(ParticleAnimationTest, StartPositionsAndSpreadCoverTheirRanges)
{
    // Scripted: the start draws give the area's two ends, the spread draws its two ends.
    ScriptedRandom random{0.0, 0.0, 0.9999999, 0.9999999, 0.0, 0.9999999};
    ScriptedRandom::Installed guard(random);
    const XMLTree document(QStringLiteral(
        "<a width=\"60\" height=\"60\"><e particles=\"2\" x=\"30\" y=\"30\" sx=\"3\" sy=\"2\" color=\"FF0000FF\">"
        "<m direction=\"90\" distance=\"10\" duration=\"100\" spread=\"10\"/></e></a>"));
    ParticleAnimation effect(&document);
    effect.start();
    const auto& particles = effect.getEmitters()[0].getParticles();
    // x ranges over x ± sx and y over y ± sy, ends included. A draw of 0 gives 30 - 3 = 27 and 30
    // - 2 = 28; a draw just under 1 gives 33 and 32.
    EXPECT_EQ(QPoint(particles[0].x0, particles[0].y0), QPoint(27, 28));
    EXPECT_EQ(QPoint(particles[1].x0, particles[1].y0), QPoint(33, 32));
    frame(effect, 60, 60);
    // Directions are read after a frame, once the move is under way. A spread of 10 adds an offset
    // from -5 to 4: 0 gives 90 - 5 = 85, and 0.9999999 gives 90 + 4 = 94.
    EXPECT_EQ(effect.getEmitters()[0].getDirections(), (std::vector<int32_t>{85, 94}));
}

TEST_F(ParticleAnimationTest, SpreadOfTenGivesMinusFiveToFour)
{
    // A fixed seed and 2000 particles are enough to hit every value of both ranges.
    SeededRandom random(24);
    SeededRandom::Installed guard(random);
    const XMLTree document(
        QStringLiteral("<a width=\"60\" height=\"60\"><e particles=\"2000\" x=\"30\" y=\"30\" sx=\"4\">"
                       "<m direction=\"0\" distance=\"10\" duration=\"100\" spread=\"10\"/></e></a>"));
    ParticleAnimation effect(&document);
    effect.start();
    frame(effect, 60, 60);
    std::set<int32_t> directions;
    std::set<int32_t> starts;
    for (const auto& particle : effect.getEmitters()[0].getParticles())
        starts.insert(particle.x0);
    for (const int32_t direction : effect.getEmitters()[0].getDirections())
        directions.insert(direction);
    // Spread 10 gives ten offsets, -5 to 4; sx = 4 gives nine x starts, 26 to 34.
    EXPECT_EQ(directions, (std::set<int32_t>{-5, -4, -3, -2, -1, 0, 1, 2, 3, 4}));
    EXPECT_EQ(starts, (std::set<int32_t>{26, 27, 28, 29, 30, 31, 32, 33, 34}));
}

TEST_F(ParticleAnimationTest, CurrentMoveAndWhereEachMoveStarts)
{
    // 100 ms right by 20, then 200 ms down by 40.
    const XMLTree document = oneParticle(QStringLiteral("<m direction=\"90\" distance=\"20\" duration=\"100\"/>"
                                                        "<m direction=\"180\" distance=\"40\" duration=\"200\"/>"));
    ParticleAnimation effect(&document);
    // Length 300 = 100 + 200.
    EXPECT_EQ(effect.getLength(), 300);
    // Loops 0 makes the runs endless, so after 300 ms the run begins again.
    effect.start(0);
    clock.advance(50);
    // At 50 ms, halfway through the first move: x = 10 + 20 x 50 / 100 = 20.
    EXPECT_EQ(lit(frame(effect)), (std::vector<QPoint>{{20, 10}}));
    // At 250 the second move is current with f = 150 / 200; it starts where
    // the particle was last drawn.
    clock.advance(200);
    // The move starts from the last drawn (20, 10), not from (30, 10) where the first move would
    // end: y = 10 + 40 x 150 / 200 = 40.
    EXPECT_EQ(lit(frame(effect)), (std::vector<QPoint>{{20, 40}}));
    // Only the current move's direction is listed, with no spread added.
    EXPECT_EQ(effect.getEmitters()[0].getDirections(), std::vector<int32_t>{180});
    // At 299 still the second; a later run starts afresh.
    clock.advance(49);
    // Still in the second move: y has grown from the 40 drawn at 250 ms to 49.
    EXPECT_EQ(lit(frame(effect)), (std::vector<QPoint>{{20, 49}}));
    clock.advance(1);
    // At 300 ms the first run is over, and the next one starts the particle again at (10, 10).
    EXPECT_EQ(lit(frame(effect)), (std::vector<QPoint>{{10, 10}}));
}

TEST_F(ParticleAnimationTest, EmittersWaitForTheirTimeAndVanishAfterTheirMoves)
{
    // Red runs from 0 to 100 ms, and green waits 50 ms and runs to 150. Blue has no moves, and the
    // fourth emitter's moves last 0 and -10 ms; neither of those two is ever drawn.
    const XMLTree document(QStringLiteral(
        "<a width=\"40\" height=\"20\"><e particles=\"1\" x=\"1\" y=\"1\" color=\"FF0000FF\"><m duration=\"100\"/></e>"
        "<e particles=\"1\" x=\"3\" y=\"1\" time=\"50\" color=\"00FF00FF\"><m duration=\"100\"/></e>"
        "<e particles=\"1\" x=\"5\" y=\"1\" color=\"0000FFFF\"/><e particles=\"1\" x=\"7\" y=\"1\">"
        "<m duration=\"0\"/><m duration=\"-10\"/></e></a>"));
    ParticleAnimation effect(&document);
    // The length is the green emitter's 50 + 100 = 150.
    EXPECT_EQ(effect.getLength(), 150);
    effect.start(0);
    clock.advance(49);
    // At 49 ms only red shows; at 50 green appears; at 100 red's move is over and it vanishes.
    EXPECT_EQ(lit(frame(effect, 40, 20)), (std::vector<QPoint>{{1, 1}}));
    clock.advance(1);
    EXPECT_EQ(lit(frame(effect, 40, 20)), (std::vector<QPoint>{{1, 1}, {3, 1}}));
    clock.advance(50);
    EXPECT_EQ(lit(frame(effect, 40, 20)), (std::vector<QPoint>{{3, 1}}));
}

TEST_F(ParticleAnimationTest, DropShadowFillsThePixelBelow)
{
    const XMLTree document = oneParticle(QStringLiteral("<m duration=\"100\"/>"));
    ParticleAnimation effect(&document);
    effect.setDropShadow(true);
    EXPECT_TRUE(effect.isDropShadow());
    effect.start();
    // Plain and premultiplied ARGB images must come out the same.
    for (const QImage::Format format : {QImage::Format_ARGB32, QImage::Format_ARGB32_Premultiplied}) {
        QImage image(20, 20, format);
        image.fill(Qt::white);
        QPainter painter(&image);
        effect.update(&painter, nullptr);
        painter.end();
        EXPECT_EQ(image.pixel(10, 10), RED);
        // Black at alpha 159 over white.
        EXPECT_NEAR(qRed(image.pixel(10, 11)), 96, 1);
        EXPECT_EQ(qAlpha(image.pixel(10, 11)), 255);
        // Two pixels below stays white: the shadow is one pixel deep.
        EXPECT_EQ(image.pixel(10, 12), qRgb(255, 255, 255));
    }
}

TEST_F(ParticleAnimationTest, DrawsInASequencerFrameAtItsPlaceAndOpacity)
{
    Sequencer sequencer(100, 100);
    const XMLTree document = oneParticle(QStringLiteral("<m direction=\"90\" distance=\"100\" duration=\"1000\"/>"));
    ParticleAnimation effect(&document, 5, 7);
    // The effect is the sequencer's root, so a pass draws it.
    sequencer.setRoot(&effect);
    effect.start();
    clock.advance(200);
    QImage image(100, 100, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    {
        QPainter painter(&image);
        sequencer.runPass(&painter);
    }
    // At 200 ms the particle has moved 100 x 200 / 1000 = 20 right, to (30, 10). The effect's
    // place (5, 7) shifts it to (35, 17).
    EXPECT_EQ(lit(image), (std::vector<QPoint>{{35, 17}}));
    EXPECT_EQ(image.pixel(35, 17), RED);

    // Faded: drawn through the painter, at half strength.
    effect.setOpacity(0.5);
    image.fill(Qt::black);
    {
        QPainter painter(&image);
        sequencer.runPass(&painter);
    }
    EXPECT_EQ(lit(image), (std::vector<QPoint>{{35, 17}}));
    // Half opacity over black gives about half of 255.
    EXPECT_NEAR(qRed(image.pixel(35, 17)), 128, 1);
}

// ---- Runs

TEST_F(ParticleAnimationTest, ThreeRunsSendStartedTwoLoopsAndEnded)
{
    const XMLTree document = oneParticle(QStringLiteral("<m duration=\"100\"/>"));
    ParticleAnimation effect(&document);
    EventNotes events;
    effect.addAnimationListener(&events);
    // Three runs; the effect is visible and running from the call.
    effect.start(3);
    EXPECT_TRUE(effect.isRunning());
    EXPECT_TRUE(effect.isVisible());
    EXPECT_EQ(effect.getLoops(), 3);
    // Each 100 ms frame ends a run: the first two loop, leaving getLoops() at 1.
    for (int i = 0; i < 2; ++i) {
        clock.advance(100);
        EXPECT_EQ(lit(frame(effect)).size(), 1u);
    }
    EXPECT_EQ(effect.getLoops(), 1);
    clock.advance(100);
    // The third run ends the effect: nothing is drawn, ENDED is sent, and the effect is hidden and
    // stopped.
    EXPECT_TRUE(lit(frame(effect)).empty());
    EXPECT_EQ(events.notes, (QStringList{"STARTED", "LOOPED", "LOOPED", "ENDED"}));
    EXPECT_FALSE(effect.isRunning());
    EXPECT_FALSE(effect.isVisible());
    // stop() on an effect that has already ended sends nothing more.
    effect.stop();
    EXPECT_EQ(events.notes.size(), 4);
}

TEST_F(ParticleAnimationTest, EndlessRunsLoopOncePerFrameUntilStopped)
{
    const XMLTree document = oneParticle(QStringLiteral("<m duration=\"100\"/>"));
    // 0 and any negative count both mean endless, shown as -1.
    for (const int32_t loops : {0, -7}) {
        ParticleAnimation effect(&document);
        EventNotes events;
        effect.addAnimationListener(&events);
        effect.start(loops);
        // 350 ms late: one run is advanced per frame.
        clock.advance(350);
        frame(effect);
        EXPECT_EQ(effect.getLoops(), -1);
        frame(effect);
        frame(effect);
        frame(effect);
        // 350 ms is three and a half runs. The first three frames each catch up one run and send
        // LOOPED; the fourth is inside the current run and sends nothing.
        EXPECT_EQ(events.notes, (QStringList{"STARTED", "LOOPED", "LOOPED", "LOOPED"}));
        effect.stop();
        // Stopping an endless effect sends STOPPED and hides it, so the next frame draws nothing.
        EXPECT_EQ(events.notes.back(), QStringLiteral("STOPPED"));
        EXPECT_FALSE(effect.isVisible());
        EXPECT_FALSE(effect.isRunning());
        EXPECT_TRUE(lit(frame(effect)).empty());
    }
}

TEST_F(ParticleAnimationTest, StopAfterTheLastRunEndsAndRestartBeginsAgain)
{
    const XMLTree document = oneParticle(QStringLiteral("<m direction=\"90\" distance=\"100\" duration=\"100\"/>"));
    ParticleAnimation effect(&document);
    EventNotes events;
    effect.addAnimationListener(&events);
    effect.start();
    clock.advance(60);
    frame(effect);
    // Restarting a running effect starts it from the beginning.
    effect.start();
    clock.advance(10);
    // 10 ms into the new run: x = 10 + 100 x 10 / 100 = 20.
    EXPECT_EQ(lit(frame(effect)), (std::vector<QPoint>{{20, 10}}));
    // The stop looks at the time of the last frame, not of the call.
    clock.advance(500);
    // At the call 510 ms have passed, well past the 100 ms run. The last frame was only 10 ms in,
    // so STOPPED is sent, not ENDED.
    effect.stop();
    EXPECT_EQ(events.notes, (QStringList{"STARTED", "STARTED", "STOPPED"}));
}

// An explosion taken away when it reports, the everyday case: the effect's
// listener deletes it on one report, and nothing of the effect is read after
// (the sanitizer build sees any read). The reports come from the program's
// calls, from a frame drawn by hand and from a sequencer's pass.
TEST_F(ParticleAnimationTest, AnEffectDeletedByItsListenerIsNotTouchedAfter)
{
    constexpr int32_t STARTED = AnimationEvent::ANIMATION_STARTED;
    constexpr int32_t STOPPED = AnimationEvent::ANIMATION_STOPPED;
    constexpr int32_t LOOPED = AnimationEvent::ANIMATION_LOOPED;
    constexpr int32_t ENDED = AnimationEvent::ANIMATION_ENDED;
    constexpr int32_t SOUND = -1; // deleted by a listener of its sound as the sound starts
    // Deletes the effect when it hears the chosen event, or when a sound starts and on is SOUND.
    // effect is then set to null, so the test can see that the deletion happened.
    class Deleting
        : public AnimationListener
        , public SoundListener {
    public:
        void handleAnimationEvent(const AnimationEvent& event) override
        {
            // Events are recorded before the deletion, so heard ends with the event that deleted
            // the effect.
            heard.push_back(event.getID());
            if (event.getID() == on)
                remove();
        }
        void handleSoundEvent(const SoundEvent& event) override
        {
            if (event.getID() == SoundEvent::SOUND_STARTED && on == SOUND)
                remove();
        }
        void remove()
        {
            delete effect;
            effect = nullptr;
        }
        ParticleAnimation* effect = nullptr;
        int32_t on = 0;
        std::vector<int32_t> heard;
    };
    // The scene's root in the sequencer's rows.
    class Stage : public Animation {
    public:
        // A visible 100 x 100 root that draws nothing and ignores input; effects added to it are
        // drawn in each pass.
        Stage()
        {
            setBounds(0, 0, 100, 100);
            setVisible(true);
        }
        void update(QPainter*, Sequencer*) override {}
        void handleKeyEvent(KeyEvent&) override {}
        void handleMouseEvent(MouseEvent&) override {}
        void handleFocusEvent(FocusEvent&) override {}
    };
    Stage stage;
    Sequencer sequencer(100, 100);
    sequencer.setRoot(&stage);
    // One sequencer pass over a fresh premultiplied image; what it draws is not checked.
    const auto pass = [&] {
        QImage image(100, 100, QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&image);
        sequencer.runPass(&painter);
    };
    const QString sound = QStringLiteral("boom.wav");
    // Each case gives the event that deletes the effect, how the effect is driven to it, and the
    // events heard before. With no delay, the sound starts before STARTED is sent, so an effect
    // deleted by its sound hears nothing.
    const struct {
        const char* name;
        int32_t on;
        std::function<void(ParticleAnimation*)> drive;
        std::vector<int32_t> heard;
    } cases[] = {
        {"started", STARTED, [](ParticleAnimation* effect) { effect->start(); }, {STARTED}},
        {"started with a sound", STARTED, [&](ParticleAnimation* effect) { effect->start(1, 0, sound); }, {STARTED}},
        {"started, its sound deleting it", SOUND, [&](ParticleAnimation* effect) { effect->start(1, 0, sound); }, {}},
        {"its delayed sound deleting it in a frame",
         SOUND,
         [&](ParticleAnimation* effect) {
             // Delay 50, so the sound plays in the frame at 60 ms, after STARTED, and its listener
             // deletes the effect there.
             effect->start(1, 50, sound);
             clock.advance(60);
             frame(*effect);
         },
         {STARTED}},
        {"stopped",
         STOPPED,
         [](ParticleAnimation* effect) {
             effect->start();
             effect->stop();
         },
         {STARTED, STOPPED}},
        {"ended in a frame",
         ENDED,
         [this](ParticleAnimation* effect) {
             effect->start();
             clock.advance(100);
             frame(*effect);
         },
         {STARTED, ENDED}},
        {"looped in a frame, its sound due",
         LOOPED,
         [&](ParticleAnimation* effect) {
             // Two runs after a 50 ms delay. At 150 ms the first run ends and LOOPED deletes the
             // effect in the same frame in which the delayed sound falls due.
             effect->start(2, 50, sound);
             clock.advance(150);
             frame(*effect);
         },
         {STARTED, LOOPED}},
        {"ended in a pass",
         ENDED,
         [&](ParticleAnimation* effect) {
             // Added to the stage so the sequencer's pass draws it. Deleting it must also take it
             // out of the stage, which has no child afterwards.
             stage.addChild(effect);
             effect->start();
             clock.advance(100);
             pass();
         },
         {STARTED, ENDED}},
        {"looped in a pass",
         LOOPED,
         [&](ParticleAnimation* effect) {
             stage.addChild(effect);
             // -1 runs endlessly, so the pass at 100 ms sends LOOPED.
             effect->start(-1);
             clock.advance(100);
             pass();
         },
         {STARTED, LOOPED}},
    };
    // SDL's dummy audio driver lets the sound load and play without a sound device, unless a
    // driver is already set.
    if (qEnvironmentVariableIsEmpty("SDL_AUDIODRIVER"))
        qputenv("SDL_AUDIODRIVER", "dummy");
    writeWav(dir_.filePath(sound));
    // The managed sound is loaded once and shared by all cases; the listener is attached to it
    // anew for each case.
    const auto managed = SoundManager::loadManagedSound(sound);
    ASSERT_NE(managed, nullptr);
    const XMLTree document = oneParticle(QStringLiteral("<m direction=\"90\" distance=\"10\" duration=\"100\"/>"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Deleting listener;
        listener.effect = new ParticleAnimation(&document, 5, 5);
        listener.on = c.on;
        listener.effect->addAnimationListener(&listener);
        managed->addSoundListener(&listener);
        c.drive(listener.effect);
        // The listener is removed and the sound stopped before the listener goes out of scope, so
        // the next case starts without either.
        managed->removeSoundListener(&listener);
        managed->stop();
        EXPECT_EQ(listener.effect, nullptr);
        EXPECT_EQ(listener.heard, c.heard);
        EXPECT_EQ(stage.getChild(), nullptr);
        // The scene goes on without it.
        pass();
    }
}

TEST_F(ParticleAnimationTest, DelayedStartFillsTheBackgroundAndPlaysTheSoundOnce)
{
    if (qEnvironmentVariableIsEmpty("SDL_AUDIODRIVER"))
        qputenv("SDL_AUDIODRIVER", "dummy");
    writeWav(dir_.filePath(QStringLiteral("boom.wav")));

    // Debug output is captured and the level raised, so each playManagedSound call leaves a line
    // to count.
    kelvo_test::CapturedOutput output;
    Debugger::setDebugLevel(Debugger::DEBUG);
    const auto plays = [&] { return output.lines().filter(QStringLiteral("playManagedSound")); };
    const XMLTree document = oneParticle(QStringLiteral("<m direction=\"90\" distance=\"100\" duration=\"1000\"/>"),
                                         QStringLiteral(" bgcolor=\"0000FFFF\""));
    ParticleAnimation effect(&document);
    // Two runs, a 500 ms delay and a sound: nothing plays yet, but the effect is already visible.
    effect.start(2, 500, QStringLiteral("boom.wav"));
    EXPECT_TRUE(plays().isEmpty());
    EXPECT_TRUE(effect.isVisible());

    clock.advance(499);
    QImage image = frame(effect);
    EXPECT_TRUE(plays().isEmpty());
    // Waiting: the background only.
    EXPECT_EQ(image.pixel(10, 10), qRgb(0, 0, 255));
    // The whole 120 x 60 frame, out to its far corner, is blue.
    EXPECT_EQ(image.pixel(119, 59), qRgb(0, 0, 255));

    clock.advance(1);
    image = frame(effect);
    // At 500 ms the sound plays once, and the particle is drawn at its start.
    EXPECT_EQ(plays(), QStringList{QStringLiteral("SoundManager.playManagedSound plays boom.wav")});
    EXPECT_EQ(image.pixel(10, 10), RED);
    // The second run begins at 1500 ms and is halfway at 2000; neither frame plays the sound
    // again.
    clock.advance(1000);
    frame(effect);
    clock.advance(500);
    frame(effect);
    EXPECT_EQ(plays().size(), 1);

    // Without a delay the sound plays at the call.
    SoundManager::stopManagedSound(QStringLiteral("boom.wav"));
    effect.start(1, 0, QStringLiteral("boom.wav"));
    EXPECT_EQ(plays().size(), 2);
}

// ---- Image explosions

TEST_F(ParticleAnimationTest, ExplosionOfTwoPixelsGivesOneEmitterWithDefaults)
{
    // The first pixel has alpha 64 and the second 63. Only alpha above 63 makes an emitter, so one
    // emitter is made.
    auto image = std::make_shared<QImage>(2, 1, QImage::Format_ARGB32);
    image->setPixel(0, 0, qRgba(0x12, 0x34, 0x56, 64));
    image->setPixel(1, 0, qRgba(0xff, 0xff, 0xff, 63));
    // No image gives no document.
    EXPECT_FALSE(ParticleAnimation::createImageExplosion(nullptr));
    // Duration 0 with no distance or particle count gives 475 + 25 = 500 ms of moves, distance 0
    // and one particle. The colour is the pixel's RGB with its alpha 0x40 last. The flying move
    // spreads over all 360 degrees, and the last 25 ms hold the particle still.
    const std::optional<XMLTree> none = ParticleAnimation::createImageExplosion(image, 0);
    ASSERT_TRUE(none && none->getRoot());
    EXPECT_EQ(
        none->toString(),
        QStringLiteral("<anim width=\"2\" height=\"1\">\n"
                       "  <emitter x=\"0\" y=\"0\" sx=\"0\" sy=\"0\" particles=\"1\" time=\"0\" color=\"12345640\">\n"
                       "    <mutation distance=\"0\" duration=\"475\" spread=\"360\"/>\n"
                       "    <mutation distance=\"0\" duration=\"25\" spread=\"0\"/>\n"
                       "  </emitter>\n"
                       "</anim>\n"));
    // Duration 300 leaves 300 - 25 = 275 for the flying move, with distance 7; a particle count of
    // 0 becomes 1.
    const auto given = ParticleAnimation::createImageExplosion(image, 300, 7, 0);
    const XMLNode* emitter = given->getRoot()->getChild();
    EXPECT_EQ(emitter->getAttribute(QStringLiteral("particles")), QStringLiteral("1"));
    EXPECT_EQ(emitter->getChild()->getAttribute(QStringLiteral("distance")), QStringLiteral("7"));
    EXPECT_EQ(emitter->getChild()->getAttribute(QStringLiteral("duration")), QStringLiteral("275"));
    // A count of 5 is kept as given.
    const auto many = ParticleAnimation::createImageExplosion(image, 300, -1, 5);
    EXPECT_EQ(many->getRoot()->getChild()->getAttribute(QStringLiteral("particles")), QStringLiteral("5"));
}

TEST_F(ParticleAnimationTest, ImageFliesApartAndRestsWhereItWasLastDrawn)
{
    SeededRandom random(7);
    SeededRandom::Installed guard(random);
    // A 6 x 4 picture: a ring of opaque colours around a transparent middle.
    auto picture = std::make_shared<QImage>(6, 4, QImage::Format_ARGB32);
    picture->fill(Qt::transparent);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x)
            if (x == 0 || y == 0 || x == 5 || y == 3)
                picture->setPixel(x, y, qRgb(20 + 30 * x, 40 + 50 * y, 200));
    // 200 ms in all, with distance 10.
    const auto document = ParticleAnimation::createImageExplosion(picture, 200, 10);
    ParticleAnimation effect(&*document, 0, 0);
    // The 24 pixels minus the 8 transparent ones in the middle leave 16 opaque ones, one emitter
    // each. The length is 175 + 25 = 200.
    EXPECT_EQ(effect.getEmitters().size(), 16u);
    EXPECT_EQ(effect.getLength(), 200);
    EventNotes events;
    effect.addAnimationListener(&events);
    effect.start();

    // At the start every pixel is in its place: the picture itself.
    const auto atStart = [&](const QImage& image) {
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 6; ++x) {
                // Only pixels with alpha above 63 make particles; the rest leave the black
                // background.
                const QRgb expected = qAlpha(picture->pixel(x, y)) > 63 ? picture->pixel(x, y) : BLACK;
                if (image.pixel(x + 20, y + 20) != expected)
                    return false;
            }
        return true;
    };
    QImage image(40, 40, QImage::Format_ARGB32);
    image.fill(Qt::black);
    {
        QPainter painter(&image);
        // Translated by (20, 20) so the picture lands inside the image, where the check reads it.
        painter.translate(20, 20);
        effect.update(&painter, nullptr);
    }
    EXPECT_TRUE(atStart(image));

    // Midway each pixel has flown about 10 x 100 / 175 pixels from its place.
    clock.advance(100);
    // 100 ms into the 175 ms flying move, a particle has travelled about 5.7 pixels. Each must lie
    // 3 to 6.2 from its own emitter, and every one has moved.
    const QImage flying = frame(effect, 40, 40);
    const auto& emitters = effect.getEmitters();
    int moved = 0;
    for (const auto& emitter : emitters) {
        const Point particle = emitter.getLastDrawn(0);
        const double reach = std::hypot(particle.x - emitter.getX(), particle.y - emitter.getY());
        EXPECT_LE(reach, 6.2);
        EXPECT_GE(reach, 3.0);
        moved += reach > 0;
        // Particles that flew off the top or left are not checked against the image.
        if (particle.x >= 0 && particle.y >= 0) {
            EXPECT_EQ(flying.pixel(particle.x, particle.y), emitter.getColor()->rgba());
        }
    }
    EXPECT_EQ(moved, 16);

    // In the last 25 ms the particles rest where they were last drawn.
    clock.advance(80);
    const QImage resting = frame(effect, 40, 40);
    // No frame was drawn between 100 and 180 ms, so resting where last drawn gives the same image.
    EXPECT_EQ(resting, flying);
    clock.advance(20);
    // At 200 ms the run is over: nothing is drawn, and ENDED is sent.
    EXPECT_TRUE(lit(frame(effect, 40, 40)).empty());
    EXPECT_EQ(events.notes, (QStringList{"STARTED", "ENDED"}));
}

TEST_F(ParticleAnimationTest, ExplosionShorterThanItsRestKeepsThePixelsInPlace)
{
    auto picture = std::make_shared<QImage>(3, 1, QImage::Format_ARGB32);
    picture->fill(qRgb(9, 99, 199));
    // A 10 ms explosion with a 25 ms rest gets a flying move of 10 - 25 = -15.
    const auto document = ParticleAnimation::createImageExplosion(picture, 10, 50);
    EXPECT_EQ(document->getRoot()->getChild()->getChild()->getAttribute(QStringLiteral("duration")),
              QStringLiteral("-15"));
    ParticleAnimation effect(&*document);
    // The length is the sum -15 + 25 = 10.
    EXPECT_EQ(effect.getLength(), 10);
    effect.start();
    // At 0, 3, 6 and 9 ms the negative move is never current, so the three pixels stay in their
    // places.
    for (int t = 0; t < 10; t += 3) {
        EXPECT_EQ(lit(frame(effect, 10, 10)), (std::vector<QPoint>{{0, 0}, {1, 0}, {2, 0}})) << t;
        clock.advance(3);
    }
}

} // namespace
