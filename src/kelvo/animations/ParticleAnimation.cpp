/*
 * Plays a particle effect read from an XML tree. setData builds one Emitter per child of the root,
 * shares a budget of MAX_PARTICLES among them, and takes the effect's length from the latest
 * emitter end. start scatters each emitter's particles and sets the clock window. update advances
 * the time, loops or stops, plays a delayed sound, and has each started emitter draw its particles
 * for the time since that emitter's own start. Each emitter steps through its moves, and each move
 * sends every particle in a straight line from where the previous move left it.
 * createImageExplosion writes such a tree from an image.
 */
#include "kelvo/animations/ParticleAnimation.h"

#include "kelvo/gfx/AnimationEvent.h"
#include "kelvo/sfx/SoundManager.h"
#include "kelvo/util/CallFrame.h"
#include "kelvo/util/Clock.h"
#include "kelvo/util/FileManager.h"
#include "kelvo/util/Random.h"
#include "kelvo/xml/XMLNode.h"
#include "kelvo/xml/XMLTree.h"
#include "detail/PixelWriter.h"

#include <QPainter>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <utility>

namespace libs::kelvo::gfx::animations {

using util::Clock;
using util::Random;
using xml::XMLNode;
using xml::XMLTree;

namespace {

constexpr int64_t INT32_LOW = std::numeric_limits<int32_t>::min();
constexpr int64_t INT32_HIGH = std::numeric_limits<int32_t>::max();

int32_t clampToInt32(int64_t value)
{
    return static_cast<int32_t>(std::clamp(value, INT32_LOW, INT32_HIGH));
}

// a + b, held at the ends of the 64-bit range.
int64_t saturatingAdd(int64_t a, int64_t b)
{
    int64_t sum = 0;
    // Overflow needs both operands to have the same sign, so the sign of b tells which end to
    // hold: max + 1 gives max, and min + -1 gives min.
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    return sum;
}

// -a, with the 64-bit minimum held at the maximum.
int64_t saturatingNegate(int64_t a)
{
    return a == std::numeric_limits<int64_t>::min() ? std::numeric_limits<int64_t>::max() : -a;
}

// floor(random x range) for a range of any sign, in 64 bits.
int64_t randomBelow(int64_t range)
{
    return static_cast<int64_t>(std::floor(Random::uniform() * static_cast<double>(range)));
}

// Colour for emitters that have no readable color attribute.
const QColor DEFAULT_COLOR{255, 255, 255, 255};

// How far ahead (bytes) a frame asks for the particles it will draw.
constexpr uintptr_t PREFETCH_AHEAD = 32 * sizeof(ParticleAnimation::Particle);

struct Offset {
    int32_t x;
    int32_t y;
};

// (trunc(dx x f), trunc(dy x f)). Both products lie within the 32-bit range
// (|dx|, |dy| <= distance < 2^31 and f < 1), so both convert exactly; SSE2
// does the pair in one multiply and one conversion.
inline Offset offsetAt(const ParticleAnimation::Particle& particle, double f)
{
#if defined(__SSE2__)
    // _mm_loadu_pd reads dx and the double stored right after it as one pair, so this path needs
    // dy to follow dx directly in Particle. The second result is taken from the upper half of t.
    const __m128i t = _mm_cvttpd_epi32(_mm_mul_pd(_mm_loadu_pd(&particle.dx), _mm_set1_pd(f)));
    return {_mm_cvtsi128_si32(t), _mm_cvtsi128_si32(_mm_srli_si128(t, 4))};
#else
    return {static_cast<int32_t>(particle.dx * f), static_cast<int32_t>(particle.dy * f)};
#endif
}

// Its listeners hear SOUND_STARTED before this returns.
void playUnlessPlaying(const QString& sound)
{
    if (!sfx::SoundManager::isManagedSoundPlaying(sound))
        sfx::SoundManager::playManagedSound(sound);
}

} // namespace

// ---- Emitter

ParticleAnimation::Emitter::Emitter(const XMLNode& element, int64_t& budget)
{
    // The requested count is held at zero or above, then cut to both MAX_PARTICLES and what is
    // left of the shared budget. With 100 left, asking for 150 gives 100 and leaves 0, so later
    // emitters get no particles.
    if (element.getAttribute(QStringLiteral("particles"))) {
        const int64_t wanted = std::max<int64_t>(0, element.getIntAttribute(QStringLiteral("particles")));
        const int64_t count = std::min({wanted, MAX_PARTICLES, budget});
        budget -= count;
        particles_.resize(static_cast<size_t>(count));
        directions_.resize(static_cast<size_t>(count));
    }
    const int count = element.countChildren();
    mutations_.reserve(static_cast<size_t>(count));
    // One move is made per child, at most countChildren of them. Missing attributes read as 0, and
    // duration_ is the sum of all the moves' durations.
    for (XMLNode* child = element.getChild(); child != nullptr && mutations_.size() < static_cast<size_t>(count);
         child = child->getNext()) {
        Mutation mutation;
        mutation.distance = child->getIntAttribute(QStringLiteral("distance"), 0);
        mutation.direction = child->getIntAttribute(QStringLiteral("direction"), 0);
        mutation.duration = child->getIntAttribute(QStringLiteral("duration"), 0);
        mutation.spread = child->getIntAttribute(QStringLiteral("spread"), 0);
        duration_ += mutation.duration;
        mutations_.push_back(mutation);
    }
    color_ = parseColor(element.getAttribute(QStringLiteral("color")));
    x_ = element.getIntAttribute(QStringLiteral("x"), 0);
    y_ = element.getIntAttribute(QStringLiteral("y"), 0);
    sx_ = element.getIntAttribute(QStringLiteral("sx"), 0);
    sy_ = element.getIntAttribute(QStringLiteral("sy"), 0);
    startTime_ = element.getIntAttribute(QStringLiteral("time"), 0);
}

void ParticleAnimation::Emitter::start()
{
    current_ = -1;
    // With sx 3 the range is 7, the random value runs from 0 to 6, and 3 is subtracted, so each
    // particle starts up to 3 pixels either side of x, clamped to 32 bits.
    const int64_t rangeX = 2 * int64_t{sx_} + 1;
    const int64_t rangeY = 2 * int64_t{sy_} + 1;
    for (Particle& particle : particles_) {
        particle.x0 = clampToInt32(x_ + randomBelow(rangeX) - sx_);
        particle.y0 = clampToInt32(y_ + randomBelow(rangeY) - sy_);
        // Zero offsets and drawn_ set to 0 make getLastDrawn return the start spot, so the first
        // move begins there.
        particle.dx = particle.dy = 0;
    }
    drawn_ = 0;
    std::fill(directions_.begin(), directions_.end(), 0);
}

void ParticleAnimation::Emitter::update(detail::PixelWriter& writer, int64_t t, const QColor* shadow)
{
    const QColor& color = color_ ? *color_ : DEFAULT_COLOR;
    writer.setColor(color);
    // The current move: the first that has not ended by t.
    int64_t offset = 0;
    int64_t index = -1;
    // Before each check offset is at or below t, so the move chosen has a duration above t -
    // offset and f lies in [0, 1). With moves of 100 and 50 ms, t = 120 picks the second move at f
    // = 0.4.
    for (size_t i = 0; i < mutations_.size(); ++i) {
        if (offset + mutations_[i].duration > t) {
            index = static_cast<int64_t>(i);
            break;
        }
        offset += mutations_[i].duration;
    }
    if (index < 0)
        return; // every move is over: the particles have vanished
    const Mutation& mutation = mutations_[static_cast<size_t>(index)];
    const int64_t d = mutation.duration; // above t - offset >= 0
    const double f = static_cast<double>((t - offset) % d) / static_cast<double>(d);
    // A move is set up once, on the first frame drawn inside it, starting from the spot drawn in
    // the last frame rather than from the previous move's end point.
    if (index != current_) {
        // A new move begins where each particle was last drawn.
        const int64_t spread = mutation.spread;
        const double distance = mutation.distance;
        for (size_t i = 0; i < particles_.size(); ++i) {
            Particle& particle = particles_[i];
            const Point last = getLastDrawn(i);
            particle.x0 = last.x;
            particle.y0 = last.y;
            int64_t direction = mutation.direction;
            if (spread > 0)
                direction += randomBelow(spread) - spread / 2;
            // Whole turns change nothing and keep the angle in range.
            directions_[i] = static_cast<int32_t>(direction % 360);
            // Because of the 90-degree turn and the subtraction when drawing, direction 0 moves
            // straight up: a is 90 degrees, dx is about 0, dy is the distance, and y falls as f
            // grows.
            const double a = (directions_[i] + 90) * std::numbers::pi / 180.0;
            particle.dx = mutation.distance > 0 ? std::cos(a) * distance : 0;
            particle.dy = mutation.distance > 0 ? std::sin(a) * distance : 0;
        }
        current_ = index;
    }
    drawn_ = f;
    // x0 - trunc(cos a x distance x f), in 64 bits.
    detail::PixelWriter::OpaqueTarget target{};
    // The fast path needs no shadow and a target that opaqueTarget can hand out as raw pixels.
    // Otherwise every particle goes through writer.fill.
    if (shadow == nullptr && writer.opaqueTarget(target)) {
        // The common case as plain stores: this loop is the frame's cost.
        QRgb offFrame = 0;
        const Particle* const end = particles_.data() + particles_.size();
        for (const Particle* next = particles_.data(); next != end; ++next) {
            const Particle& particle = *next;
            // The emitters' arrays lie apart on the heap; asking for the
            // particles ahead keeps the loop from waiting on each new one.
            __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(next) + PREFETCH_AHEAD));
            const Offset moved = offsetAt(particle, f);
            const int64_t px = int64_t{particle.x0} - moved.x;
            const int64_t py = int64_t{particle.y0} - moved.y;
            // A negative coordinate becomes a huge unsigned value, so one compare per axis rejects
            // both sides of the frame.
            const uint64_t column = static_cast<uint64_t>(px + target.dx);
            const uint64_t row = static_cast<uint64_t>(py + target.dy);
            // Without a branch: particles leave the frame at random, and
            // mispredicted jumps would cost more than the pixel.
            const bool inside = (column < target.width) & (row < target.height);
            // Pixels off the frame are written to the local offFrame, which nothing reads.
            QRgb* pixel = inside ? target.bits + (row * target.stride + column) : &offFrame;
            *pixel = target.color;
        }
        return;
    }
    for (const Particle& particle : particles_) {
        const Offset moved = offsetAt(particle, f);
        const int64_t px = int64_t{particle.x0} - moved.x;
        const int64_t py = int64_t{particle.y0} - moved.y;
        // The shadow is drawn first and one pixel below, so the particle covers it where they
        // overlap. The colour is switched back after each shadow.
        if (shadow != nullptr) {
            writer.setColor(*shadow);
            writer.fill(px, py + 1);
            writer.setColor(color);
        }
        writer.fill(px, py);
    }
}

Point ParticleAnimation::Emitter::getLastDrawn(size_t i) const
{
    const Particle& particle = particles_.at(i);
    const Offset moved = offsetAt(particle, drawn_);
    // The point lies drawn_ of the way along the current move, clamped to 32 bits because x0 and
    // y0 are int32.
    return {clampToInt32(int64_t{particle.x0} - moved.x), clampToInt32(int64_t{particle.y0} - moved.y)};
}

// ---- ParticleAnimation

ParticleAnimation::ParticleAnimation() : Animation(QStringLiteral("ParticleAnimation")) {}

ParticleAnimation::ParticleAnimation(const QString& file, int32_t x, int32_t y, const std::optional<QString>& name)
    : Animation(name)
{
    const std::optional<QString> text = util::FileManager::readFile(file);
    // A file that cannot be read is parsed as empty text, and setData gets the resulting tree.
    const XMLTree document(text ? *text : QString());
    setData(&document);
    setLocation(x, y);
}

ParticleAnimation::ParticleAnimation(const XMLTree* document, int32_t x, int32_t y, const std::optional<QString>& name)
    : Animation(name)
{
    setData(document);
    setLocation(x, y);
}

std::optional<QColor> ParticleAnimation::parseColor(const std::optional<QString>& text)
{
    // Only the first 8 characters go to ImageManager::hexStringToPixel. Shorter text, or text that
    // call rejects, gives no colour.
    if (!text || text->size() < 8)
        return std::nullopt;
    const std::optional<QRgb> pixel = ImageManager::hexStringToPixel(QStringView(*text).first(8));
    return pixel ? std::optional(QColor::fromRgba(*pixel)) : std::nullopt;
}

void ParticleAnimation::setData(const XMLTree* document)
{
    const XMLNode* root = document != nullptr ? document->getRoot().get() : nullptr;
    // A missing tree or root clears everything and leaves the effect stopped with zero length.
    if (root == nullptr) {
        setSize(0, 0);
        bgColor_.reset();
        emitters_.clear();
        duration_ = startTime_ = currentTime_ = stopTime_ = 0;
        loops_ = 0;
        running_ = false;
        return;
    }
    setSize(root->getIntAttribute(QStringLiteral("width")), root->getIntAttribute(QStringLiteral("height")));
    // A missing or unreadable bgcolor leaves the previous background in place.
    if (std::optional<QColor> background = parseColor(root->getAttribute(QStringLiteral("bgcolor"))))
        bgColor_ = background;
    // A root with no children keeps the emitters already held. Each new set starts with a full
    // budget, so emitters late in the file may get no particles.
    if (root->getChild() != nullptr) {
        std::vector<Emitter> emitters;
        const int count = root->countChildren();
        emitters.reserve(static_cast<size_t>(count));
        int64_t budget = MAX_PARTICLES;
        const XMLNode* child = root->getChild();
        for (int i = 0; i < count; ++i, child = child->getNext())
            emitters.emplace_back(*child, budget);
        emitters_ = std::move(emitters);
    }
    // From the emitters the node has now: a shorter effect must not keep the
    // old length.
    duration_ = 0;
    for (const Emitter& emitter : emitters_)
        duration_ = std::max(duration_, emitter.getStartTime() + emitter.getDuration());
}

void ParticleAnimation::startEmitters()
{
    for (Emitter& emitter : emitters_)
        emitter.start();
}

void ParticleAnimation::start(int32_t loops, int64_t delay, const std::optional<QString>& sound)
{
    // An effect of zero length is not started, and no event is sent.
    if (duration_ <= 0)
        return;
    // running_ is cleared while the times are rewritten and set again only at the end.
    running_ = false;
    startTime_ = 0;
    startEmitters();
    const int64_t now = Clock::currentTimeMillis();
    currentTime_ = now;
    // With now at 1000, duration 500 and delay 200, drawing starts at 1200 and the effect ends at
    // 1700. Saturation keeps a huge delay from wrapping around.
    stopTime_ = saturatingAdd(saturatingAdd(now, duration_), delay);
    startTime_ = saturatingAdd(now, delay);
    loops_ = loops;
    running_ = true;
    // The sound's listeners and the effect's own may destroy the effect (an
    // explosion taken away): then nothing more of it is touched.
    if (sound && delay == 0) {
        // With no delay the sound plays at once and none is kept. With a delay, update plays it on
        // the first frame at or past startTime_.
        sound_.reset();
        if (!util::callOut(this, [&] { playUnlessPlaying(*sound); }))
            return;
    } else {
        sound_ = sound;
    }
    if (util::callOut(this, [&] { sendEvent(AnimationEvent::ANIMATION_STARTED); }))
        setVisible(true); // unframed: the last thing it does
}

void ParticleAnimation::stop()
{
    if (!running_)
        return;
    // Stopping at or after the planned end counts as ending, and stopping earlier counts as
    // stopping. The listeners hear which one happened.
    const bool over = currentTime_ >= stopTime_;
    startTime_ = currentTime_ = stopTime_ = 0;
    running_ = false;
    if (util::callOut(this,
                      [&] { sendEvent(over ? AnimationEvent::ANIMATION_ENDED : AnimationEvent::ANIMATION_STOPPED); }))
        setVisible(false); // unframed: the last thing it does
}

void ParticleAnimation::update(QPainter* context, Sequencer*)
{
    if (!running_)
        return;
    // The time advances even when context is null, so looping, stopping and the delayed sound
    // carry on without drawing.
    currentTime_ = Clock::currentTimeMillis();
    if (currentTime_ >= stopTime_) {
        // loops 3 counts down through 3, 2 and 1, and the effect stops at the end of the third
        // run. loops 1 stops after one run.
        if (loops_ == 1) {
            loops_ = 0;
            stop(); // unframed: the last thing it does
            return;
        }
        // 0 or less counts down to -1 and stays there: endless.
        loops_ = loops_ > 1 ? loops_ - 1 : -1;
        // The window moves by exactly one length rather than to now, so a late frame does not
        // shift later loops. The emitters then restart their particles from new random spots.
        startTime_ = saturatingAdd(startTime_, duration_);
        stopTime_ = saturatingAdd(stopTime_, duration_);
        startEmitters();
        if (!util::callOut(this, [&] { sendEvent(AnimationEvent::ANIMATION_LOOPED); }))
            return;
    }
    if (sound_ && currentTime_ >= startTime_) {
        // The sound is taken out before it plays, so it plays at most once per start.
        const QString sound = *std::exchange(sound_, std::nullopt);
        if (!util::callOut(this, [&] { playUnlessPlaying(sound); }))
            return;
    }
    if (context == nullptr)
        return;
    if (bgColor_ && getWidth() > 0 && getHeight() > 0)
        context->fillRect(0, 0, getWidth(), getHeight(), *bgColor_);
    if (emitters_.empty())
        return;
    detail::PixelWriter writer(context);
    // Held far beyond any real run (2^61 ms), so that the emitters' sums of
    // 32-bit times cannot overflow whatever delay the start was given.
    constexpr int64_t reach = int64_t{1} << 61;
    // A start later than now gives a negative elapsed time, which skips every emitter whose own
    // start is later. Each emitter that does run gets the time since its own start, which is never
    // negative.
    const int64_t elapsed = std::clamp(saturatingAdd(currentTime_, saturatingNegate(startTime_)), -reach, reach);
    for (Emitter& emitter : emitters_) {
        if (emitter.getStartTime() <= elapsed)
            emitter.update(writer, elapsed - emitter.getStartTime(), dropShadow_ ? &SHADOW : nullptr);
    }
}

void ParticleAnimation::sendEvent(int32_t id)
{
    processAnimationEvent(AnimationEvent(id, this));
}

void ParticleAnimation::handleKeyEvent(KeyEvent&) {}
void ParticleAnimation::handleMouseEvent(MouseEvent&) {}
void ParticleAnimation::handleFocusEvent(FocusEvent&) {}

std::optional<XMLTree> ParticleAnimation::createImageExplosion(const Image& image, int32_t duration, int32_t distance,
                                                               int32_t particles)
{
    if (!image)
        return std::nullopt;
    const int64_t width = image->width();
    const int64_t height = image->height();
    // Defaults are 500 ms when duration is 0 or less, (width + height) / 4 when distance is
    // negative (16 for a 32 x 32 image), and at least one particle per pixel.
    const int64_t time = duration <= 0 ? 500 : duration;
    const int64_t reach = distance < 0 ? (width + height) / 4 : distance;
    const int64_t count = particles < 1 ? 1 : particles;
    const QImage pixels = image->convertToFormat(QImage::Format_ARGB32);
    QString text;
    text += QStringLiteral("<anim width=\"%1\" height=\"%2\">\n").arg(width).arg(height);
    // Every emitter gets the same two moves: a spread of 360 degrees out to reach over time - 25
    // ms, then 25 ms at distance 0. The second move holds the particles where the first move last
    // drew them.
    const QString mutations = QStringLiteral("    <mutation distance=\"%1\" duration=\"%2\" spread=\"360\"/>\n"
                                             "    <mutation distance=\"0\" duration=\"25\" spread=\"0\"/>\n")
                                  .arg(reach)
                                  .arg(time - 25);
    for (int64_t y = 0; y < height; ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(pixels.constScanLine(static_cast<int>(y)));
        for (int64_t x = 0; x < width; ++x) {
            const QRgb pixel = row[x];
            // Pixels with an alpha of 63 or less make no emitter. Every other pixel becomes one
            // emitter at its own spot, in its own colour.
            if (qAlpha(pixel) <= 63)
                continue;
            text += QStringLiteral("  <emitter x=\"%1\" y=\"%2\" sx=\"0\" sy=\"0\" particles=\"%3\" time=\"0\" "
                                   "color=\"%4\">\n")
                        .arg(x)
                        .arg(y)
                        .arg(count)
                        .arg(ImageManager::pixelToHexString(pixel));
            text += mutations;
            text += QStringLiteral("  </emitter>\n");
        }
    }
    text += QStringLiteral("</anim>\n");
    // When this tree goes through setData, particles per pixel times emitters beyond MAX_PARTICLES
    // leave the later emitters with no particles.
    return XMLTree(text);
}

} // namespace libs::kelvo::gfx::animations
