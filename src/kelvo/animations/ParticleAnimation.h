#pragma once

#include "kelvo/gfx/Animation.h"
#include "kelvo/gfx/ImageManager.h"

#include <QColor>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace libs::kelvo::xml {
class XMLNode;
class XMLTree;
} // namespace libs::kelvo::xml

namespace libs::kelvo::gfx::animations {

namespace detail {
class PixelWriter;
}

// A pixel-particle effect read from an effect document. The root's children
// are emitters, each emitter's children its moves (mutations); element names
// carry no meaning. Each emitter releases its particles at random around its
// position when a run starts and walks every particle through its moves, each
// a straight line of a given distance, direction (0 up, 90 right) and
// duration, its direction jittered at random by the move's spread. The node
// plays a number of runs or endlessly, may wait before it starts, may start a
// managed sound, and reports ANIMATION_STARTED, _LOOPED, _STOPPED and _ENDED.
// It draws one pixel per particle straight into the frame's context and
// ignores input. Times are read from the wall clock (util::Clock).
//
// The document is outside input: an emitter's particle count is clamped to
// 0..MAX_PARTICLES, and the counts of all emitters together to MAX_PARTICLES
// (later emitters get what is left); a colour must begin with eight hex
// digits RRGGBBAA, else it counts as absent. An emitter without a colour
// draws in opaque white. Random draws go through util::Random.
//
// Threads: the effect is changed (setData, start, stop) on any one thread at
// a time; while a sequencer draws it, hold the sequencer's scene lock. Its
// listeners, and those of the sound it plays, may destroy it (an explosion
// taken away when it ends): the call that told them then returns without
// touching it.
class ParticleAnimation : public Animation {
public:
    // The most particles one effect holds.
    static constexpr int64_t MAX_PARTICLES = 1'000'000;

    // One straight move.
    struct Mutation {
        int32_t distance = 0;  // pixels
        int32_t direction = 0; // degrees, 0 up, 90 right
        int32_t duration = 0;  // ms
        int32_t spread = 0;    // degrees of random jitter
    };

    // One pixel: where its current move began and the move's whole offset,
    // (cos, sin)(direction + 90) x distance, worked out once when the move
    // begins. A frame reads every particle and writes none: where a particle
    // was last drawn follows from these and the emitter's last fraction
    // (Emitter::getLastDrawn).
    struct Particle {
        int32_t x0 = 0;
        int32_t y0 = 0;
        double dx = 0; // dy follows dx: the two are loaded as a pair
        double dy = 0;
    };

    // One emitter of the effect. Made, started and drawn by its node (on the
    // node's threads, see the class); the getters: any thread while the node
    // is not being changed.
    class Emitter {
    public:
        // Reads the element; `budget` is the number of particles the effect
        // may still take and is lowered by what this emitter takes.
        Emitter(const xml::XMLNode& element, int64_t& budget);

        // Clears the current move and places every particle at random in the
        // start area.
        void start();
        // Draws the particles as they are t ms after the emitter began, each
        // over a pixel of `shadow` one row below when there is one.
        void update(detail::PixelWriter& writer, int64_t t, const QColor* shadow);

        int32_t getX() const { return x_; }
        int32_t getY() const { return y_; }
        int32_t getSpreadX() const { return sx_; }
        int32_t getSpreadY() const { return sy_; }
        // The "time" attribute: ms after the start of a run.
        int32_t getStartTime() const { return startTime_; }
        // The sum of the moves' durations.
        int64_t getDuration() const { return duration_; }
        const std::optional<QColor>& getColor() const { return color_; }
        const std::vector<Mutation>& getMutations() const { return mutations_; }
        const std::vector<Particle>& getParticles() const { return particles_; }
        // Where particle i was drawn at the last frame (its start point
        // before the first).
        Point getLastDrawn(size_t i) const;
        // The direction of each particle's move, degrees, jitter included
        // (kept apart: only the start of a move needs it).
        const std::vector<int32_t>& getDirections() const { return directions_; }

    private:
        std::vector<Particle> particles_;
        std::vector<int32_t> directions_;
        std::vector<Mutation> mutations_;
        std::optional<QColor> color_;
        int32_t x_ = 0;
        int32_t y_ = 0;
        int32_t sx_ = 0;
        int32_t sy_ = 0;
        int32_t startTime_ = 0;
        int64_t duration_ = 0;
        // Index of the move current at the last frame; -1 for none.
        int64_t current_ = -1;
        // The fraction of that move drawn at the last frame.
        double drawn_ = 0;
    };

    // Black at alpha 159, drawn one pixel below each particle.
    const QColor SHADOW{0, 0, 0, 159};

    // any thread. An effect-less node named "ParticleAnimation".
    ParticleAnimation();
    // any thread. The effect in the file (its text through util::FileManager);
    // a missing or empty file gives no effect.
    explicit ParticleAnimation(const QString& file, int32_t x = 0, int32_t y = 0,
                               const std::optional<QString>& name = QStringLiteral("ParticleAnimation"));
    // any thread. setData(document), then the location.
    explicit ParticleAnimation(const xml::XMLTree* document, int32_t x = 0, int32_t y = 0,
                               const std::optional<QString>& name = QStringLiteral("ParticleAnimation"));

    // any thread (see the class). No document or no root: size 0 x 0, no
    // background, no emitters, all times and loops 0. Otherwise the size is
    // the root's "width" and "height"; a valid "bgcolor" replaces the
    // background; children replace the emitters. The length of one run is
    // then worked out from the emitters the node has.
    virtual void setData(const xml::XMLTree* document);

    // any thread. Only when the effect has a length above 0: restarts it for
    // `loops` runs (0 or less: endless) after `delay` ms, with a managed sound
    // played when the first run begins; reports ANIMATION_STARTED and shows
    // the node. A sound with no delay is played at once (unless it plays).
    virtual void start() { start(1, 0, std::nullopt); }
    virtual void start(int32_t loops) { start(loops, 0, std::nullopt); }
    virtual void start(int32_t loops, int64_t delay) { start(loops, delay, std::nullopt); }
    virtual void start(int32_t loops, int64_t delay, const std::optional<QString>& sound);
    // any thread. Only while running: ANIMATION_ENDED when the last run was
    // over at the last frame, else ANIMATION_STOPPED; hides the node.
    virtual void stop();

    // The getters and setDropShadow: any thread, as setData (see the class).
    virtual bool isRunning() const { return running_; }
    // The length of one run, ms.
    virtual int64_t getLength() const { return duration_; }
    // Runs left; -1 endless.
    virtual int32_t getLoops() const { return loops_; }
    virtual bool isDropShadow() const { return dropShadow_; }
    virtual void setDropShadow(bool dropShadow) { dropShadow_ = dropShadow; }
    const std::optional<QColor>& getBackground() const { return bgColor_; }
    const std::vector<Emitter>& getEmitters() const { return emitters_; }

    // frame-loop thread only. One frame at the wall clock's time: ends or
    // loops a finished run, plays a waiting sound, fills the background and
    // draws the emitters that have begun.
    void update(QPainter* context, Sequencer* observer) override;
    void handleKeyEvent(KeyEvent& event) override;
    void handleMouseEvent(MouseEvent& event) override;
    void handleFocusEvent(FocusEvent& event) override;

    // any thread. An effect in which every pixel of the image with alpha above
    // 63 flies out in a random direction over duration - 25 ms (500 in all
    // for 0 or less) by `distance` pixels ((width + height) / 4 when
    // negative) and rests for the last 25 ms; `particles` per pixel (at least
    // 1). None for no image.
    static std::optional<xml::XMLTree> createImageExplosion(const Image& image, int32_t duration = -1,
                                                            int32_t distance = -1, int32_t particles = 1);

    // any thread. The colour of a text that begins with eight hex digits
    // RRGGBBAA (more characters are ignored); none otherwise.
    static std::optional<QColor> parseColor(const std::optional<QString>& text);

private:
    void sendEvent(int32_t id);
    void startEmitters();

    std::optional<QColor> bgColor_;
    std::vector<Emitter> emitters_;
    bool dropShadow_ = false;
    std::optional<QString> sound_;
    int64_t duration_ = 0;
    int64_t startTime_ = 0;
    int64_t currentTime_ = 0;
    int64_t stopTime_ = 0;
    int32_t loops_ = 0;
    bool running_ = false;
};

} // namespace libs::kelvo::gfx::animations
