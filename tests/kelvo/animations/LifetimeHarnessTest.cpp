// A seeded, randomized run of a whole program: a running sequencer with
// widgets, layers, sprites, particle effects, mutators, timers and cursors,
// and sounds with listeners. On the GUI thread, in routed handlers, in
// redraw, mutator, timer, cursor, animation, widget, input and sound
// listeners, in nodes' own getCursor() and toString() and widgets' own
// redraw(), in queued calls and on three worker threads it does at random
// what the documents allow from that place: add, remove and destroy nodes,
// mutators, timers, sounds and listeners (a listener removing itself or
// another, a notice deleting itself or its dialog as it is drawn), start and
// stop mutators and effects, route input as the canvas does, run a pass by
// hand, play, stop and delete sounds (also later, by the sequencer's
// timers), wait for the GUI thread (from listeners, under the scene lock
// too), stop, restart and destroy the sequencer (also from the program code
// of the GUI thread's own calls: a focus request, a cursor change, a timer
// removal, a move or a drag, the scene's text form, a pass by hand). Workers
// also make single calls through a pointer locked from the sequencer's weak
// handle, which the sequencer's destruction waits for. Staged scenes set up
// the timing that chance seldom finds: the GUI thread, holding nothing,
// removes a node's listener (or replaces a mutator's) in its call on the
// loop, while the queued call that the removal's wait serves takes the
// scene, deletes the mutator or removes another listener in its call, and
// the loop deletes the node or the mutator; a worker holding a locked
// pointer removes a redraw listener in its call, which removes a cursor
// listener in its call on the GUI thread, which destroys the sequencer.
// Every listener it removes it frees as soon as the documents allow: at once
// on a thread that is in no listener's call and holds neither a scene lock
// nor a locked pointer, else later on the GUI thread; a listener still in a
// call then fails the run. A run must end with no such failure, no sanitizer
// report and no hang; a watchdog fails a hung run with every thread's stack.
//
// KELVO_LIFETIME_SEED=N replays one seed; KELVO_LIFETIME_SEEDS runs a list
// ("1,5,9-12"; default 1); KELVO_LIFETIME_MS is a seed's length (1500);
// KELVO_LIFETIME_PATIENCE the seconds a seed may take before it counts as
// hung (120); KELVO_LIFETIME_WITHOUT leaves out the actions whose names hold
// one of its comma-separated words ("may destroy the sequencer,from a sound
// listener"). The seed is printed before each run, so that a sanitizer's report
// follows the seed that made it. scripts/lifetime-seeds.sh runs many seeds in
// parallel.
#include "kelvo/animations/ActionEvent.h"
#include "kelvo/animations/ActionListener.h"
#include "kelvo/animations/ButtonAnimation.h"
#include "kelvo/animations/CheckBoxAnimation.h"
#include "kelvo/animations/ImageAnimation.h"
#include "kelvo/animations/ImageIndexKeyFrame.h"
#include "kelvo/animations/ImageIndexMutator.h"
#include "kelvo/animations/LabelAnimation.h"
#include "kelvo/animations/LayerAnimation.h"
#include "kelvo/animations/ParticleAnimation.h"
#include "kelvo/animations/TextAreaAnimation.h"
#include "kelvo/gfx/AnimationEvent.h"
#include "kelvo/gfx/AnimationListener.h"
#include "kelvo/gfx/FocusEvent.h"
#include "kelvo/gfx/GfxTimer.h"
#include "kelvo/gfx/GfxTimerEvent.h"
#include "kelvo/gfx/GfxTimerListener.h"
#include "kelvo/gfx/InputListener.h"
#include "kelvo/gfx/KeyEvent.h"
#include "kelvo/gfx/MouseCursor.h"
#include "kelvo/gfx/MouseCursorEvent.h"
#include "kelvo/gfx/MouseCursorListener.h"
#include "kelvo/gfx/MouseEvent.h"
#include "kelvo/gfx/MutatorEvent.h"
#include "kelvo/gfx/MutatorListener.h"
#include "kelvo/gfx/RedrawEvent.h"
#include "kelvo/gfx/RedrawListener.h"
#include "kelvo/gfx/Sequencer.h"
#include "kelvo/gfx/SequencerHandle.h"
#include "kelvo/gfx/mutators/LocationKeyFrame.h"
#include "kelvo/gfx/mutators/LocationMutator.h"
#include "kelvo/gfx/mutators/OpacityKeyFrame.h"
#include "kelvo/gfx/mutators/OpacityMutator.h"
#include "kelvo/sfx/AudioSystem.h"
#include "kelvo/sfx/BufferedSound.h"
#include "kelvo/sfx/SoundEvent.h"
#include "kelvo/sfx/SoundListener.h"
#include "kelvo/sfx/SoundManager.h"
#include "kelvo/sfx/StreamedSound.h"
#include "kelvo/util/Debugger.h"
#include "kelvo/xml/XMLTree.h"
#include "detail/LifetimeProbes.h"
#include "detail/LifetimeRun.h"
#include "WidgetTesting.h"

#include <QCoreApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QObject>
#include <QPainter>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace libs::kelvo::gfx;
using namespace libs::kelvo::gfx::animations;
using namespace libs::kelvo::sfx;
using namespace kelvo_test::lifetime;
using libs::kelvo::gfx::mutators::ImageIndexKeyFrame;
using libs::kelvo::gfx::mutators::ImageIndexMutator;
using libs::kelvo::gfx::mutators::LocationKeyFrame;
using libs::kelvo::gfx::mutators::LocationMutator;
using libs::kelvo::gfx::mutators::OpacityKeyFrame;
using libs::kelvo::gfx::mutators::OpacityMutator;
using libs::kelvo::util::Debugger;

namespace {

class Harness;

// What a call knows about itself, for the actions that concern it.
struct Call {
    Place place;
    Animation* node = nullptr;  // the node whose handler or listener runs
    Mutator* mutator = nullptr; // the mutator that reports
    Sound* sound = nullptr;     // the sound that reports
    SoundListener* soundListener = nullptr;
    InputListener* inputListener = nullptr;
    GfxTimer* timer = nullptr; // the timer that reports
};

std::atomic<Harness*> harness{nullptr};
void act(const Call& call);

// The program code that is to destroy the sequencer, armed by the GUI
// thread around its own call that runs it (GUI thread only): a focus
// handler, a cursor listener, a timer's listener, a node's getCursor() or
// toString(), a pass's code by hand.
enum class EndOn { NOTHING, FOCUS, CURSOR, TIMER, NODE_CURSOR, TEXT, PASS };
thread_local EndOn endArmed = EndOn::NOTHING;
// Whether this code, armed for it, destroyed the sequencer.
bool endsSequencer(EndOn on);

// The overrides that act, each of which KELVO_LIFETIME_WITHOUT may leave
// out by the name of its pseudo-action (see Harness::actions).
enum class Acting { GET_CURSOR, REDRAW };
bool mayAct(Acting acting);

// Set while the run itself asks the sequencer for its text form on this
// thread: only then does a node's toString() act.
thread_local int writingText = 0;
// Set around the GUI thread's own change of the cursor in a staged scene.
thread_local bool ownCursorChange = false;

// A node whose input handlers act: the routed handlers of the run. Its
// getCursor() and toString() are program code too, which the sequencer
// calls under its scene lock. Not a Probe: a handler may destroy its own
// node.
class ProbeNode : public Animation {
public:
    ProbeNode() : Animation(QStringLiteral("probe")) {}
    void update(QPainter*, Sequencer*) override {}
    void handleKeyEvent(KeyEvent&) override { handled(); }
    void handleMouseEvent(MouseEvent&) override { handled(); }
    void handleFocusEvent(FocusEvent&) override
    {
        Level handling(inCalls);
        if (!endsSequencer(EndOn::FOCUS))
            handled();
    }
    // Asked by routing on the GUI thread as a move or a drag reaches it.
    std::shared_ptr<MouseCursor> getCursor() const override
    {
        Level asked(inCalls);
        if (endsSequencer(EndOn::NODE_CURSOR))
            return nullptr;
        if (onGui() && inQueued == 0 && chance(10) && mayAct(Acting::GET_CURSOR)) {
            // It may destroy this node: nothing of it is read after.
            act({ROUTED, const_cast<ProbeNode*>(this)});
            return nullptr;
        }
        return Animation::getCursor();
    }
    // Asked by Sequencer::toString(), on the thread that calls it.
    QString toString() const override
    {
        if (writingText == 0)
            return Animation::toString();
        Level asked(inCalls);
        if (endsSequencer(EndOn::TEXT))
            return QStringLiteral("ended");
        if (chance(10)) {
            act({onGui() && inQueued == 0 ? ROUTED : LOCKED, const_cast<ProbeNode*>(this)});
            return QStringLiteral("acted");
        }
        return Animation::toString();
    }

private:
    void handled()
    {
        Level handling(inCalls);
        if (chance(60))
            act({onGui() ? ROUTED : LOCKED, this});
    }
};

// A node that does nothing of its own: the staged scenes' nodes, on which
// only their own listeners act.
class QuietNode : public Animation {
public:
    QuietNode() : Animation(QStringLiteral("quiet")) {}
    void update(QPainter*, Sequencer*) override {}
    void handleKeyEvent(KeyEvent&) override {}
    void handleMouseEvent(MouseEvent&) override {}
    void handleFocusEvent(FocusEvent&) override {}
};

// A widget's own redraw(), program code of the pass that draws it, under the
// scene lock (see Harness::expire).
void redrawn(WidgetAnimation* widget, QPainter* context);

// A notice: a label whose redraw() may delete it, or the dialog (a layer of
// the pool) that holds it.
class NoticeLabel : public LabelAnimation {
public:
    NoticeLabel(int32_t x, int32_t y) : LabelAnimation(x, y, 60, 16, QStringLiteral("notice"))
    {
        setText(QStringLiteral("notice"));
    }

private:
    void redraw(QPainter* context) override { redrawn(this, context); }
};

// The same in a text area, whose redraw() paints the picture of its bars
// inside the picture of its text: a picture nested in another.
class NoticeArea : public TextAreaAnimation {
public:
    NoticeArea(int32_t x, int32_t y, ActionListener* listener)
        : TextAreaAnimation(std::nullopt, x, y, 80, 40, listener, QStringLiteral("notice area"))
    {
        setText(QStringLiteral("a notice\nin two lines"));
    }

protected:
    void redraw(QPainter* context) override
    {
        ViewportAnimation::redraw(context);
        redrawn(this, context);
    }
};

// A listener of a staged scene (Harness::linger, Harness::holdWhileEnding):
// what its call does is given when it is made.
class Staged : public Probe {
public:
    Staged(const char* kind, std::function<void()> body) : Probe(kind), body_(std::move(body)) {}

protected:
    void told()
    {
        InCall in(*this);
        body_();
    }

private:
    const std::function<void()> body_;
};

class StagedAnimation
    : public AnimationListener
    , public Staged {
public:
    explicit StagedAnimation(std::function<void()> body) : Staged("staged effect", std::move(body)) {}
    void handleAnimationEvent(const AnimationEvent&) override { told(); }
};

class StagedInput
    : public InputListener
    , public Staged {
public:
    explicit StagedInput(std::function<void()> body) : Staged("staged input", std::move(body)) {}
    void handleKeyEvent(KeyEvent&, Animation*) override { told(); }
    void handleMouseEvent(MouseEvent&, Animation*) override { told(); }
    void handleFocusEvent(FocusEvent&, Animation*) override { told(); }
};

class StagedMutator
    : public MutatorListener
    , public Staged {
public:
    explicit StagedMutator(std::function<void()> body) : Staged("staged mutator", std::move(body)) {}
    void handleMutatorEvent(const MutatorEvent&) override { told(); }
};

class StagedRedraw
    : public RedrawListener
    , public Staged {
public:
    explicit StagedRedraw(std::function<void()> body) : Staged("staged redraw", std::move(body)) {}
    void handleRedrawEvent(const RedrawEvent&) override { told(); }
};

class StagedCursor
    : public MouseCursorListener
    , public Staged {
public:
    explicit StagedCursor(std::function<void()> body) : Staged("staged cursor", std::move(body)) {}
    void handleMouseCursorEvent(const MouseCursorEvent&) override { told(); }
};

// Its body runs on a tick only.
class StagedTimer
    : public GfxTimerListener
    , public Staged {
public:
    explicit StagedTimer(std::function<void()> body) : Staged("staged timer", std::move(body)) {}
    void handleGfxTimerEvent(const GfxTimerEvent& event) override
    {
        if (event.getID() == GfxTimerEvent::TIMER_TICKED)
            told();
    }
};

template <typename Interface>
Interface* as(const std::unique_ptr<Staged>& staged)
{
    return dynamic_cast<Interface*>(staged.get());
}

class InputProbe
    : public InputListener
    , public Probe {
public:
    InputProbe() : Probe("input") {}
    void handleKeyEvent(KeyEvent&, Animation* node) override
    {
        InCall in(*this);
        heard(node);
    }
    void handleMouseEvent(MouseEvent&, Animation* node) override
    {
        InCall in(*this);
        heard(node);
    }
    void handleFocusEvent(FocusEvent&, Animation* node) override
    {
        InCall in(*this);
        if (!endsSequencer(EndOn::FOCUS))
            heard(node);
    }

private:
    void heard(Animation* node)
    {
        if (!chance(40))
            return;
        Call call{onGui() ? ROUTED : LOCKED, node};
        call.inputListener = this;
        act(call);
    }
};

class ActionProbe
    : public ActionListener
    , public Probe {
public:
    ActionProbe() : Probe("action") {}
    void actionPerformed(const ActionEvent& event) override
    {
        InCall in(*this);
        if (!chance(60))
            return;
        const bool fromRouting = depth == 0 && onGui();
        act({onGui() ? ROUTED : LOCKED, event.getSource()});
        // A listener that fails, called by routing, which catches it.
        if (fromRouting && chance(5))
            throw std::runtime_error("an action listener fails");
    }
};

class AnimationProbe
    : public AnimationListener
    , public Probe {
public:
    AnimationProbe() : Probe("effect") {}
    void handleAnimationEvent(const AnimationEvent& event) override
    {
        InCall in(*this);
        if (chance(50))
            act({onGui() && inQueued == 0 ? ROUTED : LOCKED, event.getSource()});
    }
};

// A worker's own mutator, on a node outside the tree: started and stopped by
// that worker without the scene lock, so its listener is told there, and
// its listener replaced by the GUI thread alone.
struct AnchoredMutator;

class MutatorProbe
    : public MutatorListener
    , public Probe {
public:
    explicit MutatorProbe(AnchoredMutator* anchored = nullptr) : Probe("mutator"), anchored_(anchored) {}
    void handleMutatorEvent(const MutatorEvent& event) override
    {
        InCall in(*this);
        if (anchored_ != nullptr) {
            toldOnWorker();
            return;
        }
        if (!chance(50))
            return;
        // Called by the mutator's update on the loop, which catches what a
        // listener throws (and ends the mutator), rather than by the run.
        const bool fromUpdate = depth == 0 && !onGui() && !onWorker;
        Call call{onGui() && inQueued == 0 ? ROUTED : LOCKED};
        call.mutator = event.getSource();
        act(call);
        if (fromUpdate && chance(5))
            throw std::runtime_error("a mutator listener fails");
    }

private:
    // Waits for the scene, which the GUI thread may be holding, then acts.
    void toldOnWorker();

    AnchoredMutator* const anchored_;
};

// The redraw listener in its call on this thread (the loop's).
thread_local RedrawListener* redrawing = nullptr;

class RedrawProbe
    : public RedrawListener
    , public Probe {
public:
    RedrawProbe() : Probe("redraw") {}
    void handleRedrawEvent(const RedrawEvent&) override
    {
        InCall in(*this);
        RedrawListener* const outer = std::exchange(redrawing, this);
        struct Restore {
            RedrawListener* outer;
            ~Restore() { redrawing = outer; }
        } restore{outer};
        if (chance(30))
            act({REDRAW});
    }
};

class CursorProbe
    : public MouseCursorListener
    , public Probe {
public:
    CursorProbe() : Probe("cursor") {}
    void handleMouseCursorEvent(const MouseCursorEvent&) override
    {
        InCall in(*this);
        if (endsSequencer(EndOn::CURSOR) || !chance(40))
            return;
        act({onGui() && inQueued == 0 ? ROUTED : LOCKED});
    }
};

class TimerProbe
    : public GfxTimerListener
    , public Probe {
public:
    TimerProbe() : Probe("timer") {}
    void handleGfxTimerEvent(const GfxTimerEvent& event) override
    {
        InCall in(*this);
        const int32_t id = event.getID();
        // Told on the adding thread, outside the scene lock: it only listens.
        if (id == GfxTimerEvent::TIMER_STARTED)
            return;
        if (id == GfxTimerEvent::TIMER_STOPPED && endsSequencer(EndOn::TIMER))
            return;
        // A tick of a pass run by hand on the GUI thread.
        if (id == GfxTimerEvent::TIMER_TICKED && endsSequencer(EndOn::PASS))
            return;
        if (!chance(40))
            return;
        Call call{placeOf(id)};
        call.timer = event.getTimer();
        act(call);
    }

private:
    // Ticks and stops come under the scene lock, but for a removal that a
    // redraw listener makes on the loop.
    static Place placeOf(int32_t id)
    {
        if (onGui())
            return inQueued == 0 ? ROUTED : LOCKED;
        if (id == GfxTimerEvent::TIMER_STOPPED && innermost == REDRAW)
            return REDRAW;
        return LOCKED;
    }
};

// The sounds whose listeners this thread is in, by the order they were made.
// A sound destroyed waits for its listeners' calls on other threads, so two
// threads that each destroy, in a listener's call, the sound the other one
// is telling wait for each other for ever (the documents leave that cycle to
// the program). The run breaks it as a program may: a thread in listeners'
// calls destroys, or holds the last copy of, only sounds made no later than
// every sound it is telling.
thread_local std::vector<uint64_t> soundsTold;
uint64_t soundSerial(const Sound* sound);
uint64_t destroyableUpTo()
{
    return soundsTold.empty() ? ~uint64_t(0) : *std::min_element(soundsTold.begin(), soundsTold.end());
}

// The workers of streamed sounds, by their kernel thread ids: one whose sound
// was deleted on it ends by itself, later, and the run waits for that before
// its listeners go.
std::mutex workersLock;
std::vector<pid_t> streamWorkers;

class SoundProbe
    : public SoundListener
    , public Probe {
public:
    SoundProbe() : Probe("sound") {}
    void handleSoundEvent(const SoundEvent& event) override
    {
        InCall in(*this);
        const int id = event.getID();
        if ((id == SoundEvent::SOUND_STARTED || id == SoundEvent::SOUND_LOOPED)
            && dynamic_cast<const StreamingSound*>(event.getSource()) != nullptr) {
            std::lock_guard lock(workersLock);
            if (std::find(streamWorkers.begin(), streamWorkers.end(), gettid()) == streamWorkers.end())
                streamWorkers.push_back(gettid());
        }
        if (!chance(40))
            return;
        Call call{SOUND};
        call.sound = event.getSource();
        call.soundListener = this;
        soundsTold.push_back(soundSerial(call.sound));
        struct Told {
            ~Told() { soundsTold.pop_back(); }
        } told;
        act(call);
    }
};

// A worker's or the GUI thread's use of the current sequencer while another
// may replace it: workers enter, the GUI thread closes only when none is in.
class SequencerGuard {
public:
    bool enter()
    {
        users_.fetch_add(1);
        if (closing_.load()) {
            users_.fetch_sub(1);
            return false;
        }
        return true;
    }
    void leave() { users_.fetch_sub(1); }
    // GUI thread. Bars workers from entering and waits up to `patience` for
    // those inside to leave; true when none is in. Closes nest.
    bool close(std::chrono::milliseconds patience)
    {
        if (closed_ > 0) {
            ++closed_;
            return true;
        }
        closing_.store(true);
        const auto giveUp = std::chrono::steady_clock::now() + patience;
        while (users_.load() != 0) {
            if (std::chrono::steady_clock::now() >= giveUp) {
                closing_.store(false);
                return false;
            }
            std::this_thread::yield();
        }
        closed_ = 1;
        return true;
    }
    void reopen()
    {
        if (--closed_ == 0)
            closing_.store(false);
    }

private:
    std::atomic<int> users_{0};
    std::atomic<bool> closing_{false};
    int closed_ = 0; // GUI thread
};

// Nodes of the run's own that it never destroys before the end: in the tree,
// a target of the GUI thread's focus requests and a node whose input
// listeners are removed without the scene lock.
struct Anchor {
    std::unique_ptr<ProbeNode> node = std::make_unique<ProbeNode>();
    std::mutex lock; // the listeners
    std::vector<std::unique_ptr<InputProbe>> listeners;
};

struct AnchoredMutator {
    std::unique_ptr<ProbeNode> node = std::make_unique<ProbeNode>();
    std::unique_ptr<Mutator> mutator;
    std::unique_ptr<MutatorProbe> listener;
    // Set while its listener waits for the scene, for the GUI thread to
    // release it right then.
    std::atomic<bool> waitsForScene{false};
};

class Harness {
public:
    explicit Harness(const QString& folder) : folder_(folder)
    {
        for (auto& probe : redrawProbes_)
            probe = std::make_unique<RedrawProbe>();
        for (auto& anchor : anchors_) {
            anchor.node->setBounds(below(350), below(250), 40, 40);
            anchor.node->setVisible(true);
            anchor.node->setEnabled(true);
            anchor.node->setFocusable(true);
            root_->addChild(anchor.node.get());
        }
        for (auto& anchored : anchored_) {
            anchored.listener = std::make_unique<MutatorProbe>(&anchored);
            anchored.mutator = std::make_unique<OpacityMutator>(anchored.node.get(), anchored.listener.get());
            anchored.mutator->addKeyFrame(std::make_shared<OpacityKeyFrame>(100, 1.0, 0.5));
        }
        if (const char* without = std::getenv("KELVO_LIFETIME_WITHOUT"); without != nullptr) {
            const std::vector<std::string> words = splitCommas(without);
            for (const Action& action : actions())
                left_.push_back(std::any_of(words.begin(), words.end(), [&](const std::string& word) {
                    return std::string(action.name).find(word) != std::string::npos;
                }));
        }
    }

    void run(std::chrono::milliseconds length)
    {
        makeSequencer();
        inScene([&](Sequencer&) {
            for (int i = 0; i < 12; ++i)
                addNode();
            for (int i = 0; i < 4; ++i)
                newMutator();
        });
        // The manager's sounds, which the sequencer's timers play later.
        newSound(QStringLiteral("tick.wav"));
        newSound(QStringLiteral("longer.wav"));
        for (int i = 0; i < 4; ++i)
            newSound();
        std::vector<std::thread> workers;
        for (int i = 0; i < static_cast<int>(anchored_.size()); ++i)
            workers.emplace_back([this, i] { work(i); });
        // At least one round, however late this thread gets the processor.
        const auto end = std::chrono::steady_clock::now() + length;
        do {
            if (current_.load() == nullptr)
                makeSequencer();
            act({GUI_TOP});
            graveyard_.settle();
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        } while (std::chrono::steady_clock::now() < end);
        finishing_ = true;
        // A worker may be stopping the sequencer, whose redraw listener may
        // wait for this thread: serve it until the workers are done.
        while (workersDone_.load() < static_cast<int>(workers.size())) {
            QCoreApplication::processEvents();
            std::this_thread::yield();
        }
        for (auto& worker : workers)
            worker.join();
        tearDown();
    }

    std::array<std::atomic<long>, PLACES> acted{};
    // The staged scenes begun, and those that played out: their removal
    // waited for the listener in its call (and the queued call's removal for
    // its own), the held sequencer was destroyed in the cursor listener.
    struct Staging {
        long begun = 0;
        long played = 0;
    };
    Staging lingered; // GUI thread
    Staging held;     // GUI thread

    // ---- The actions

    struct Action {
        const char* name;
        unsigned places;
        int weight;
        void (Harness::*run)(const Call&);
    };
    static const std::vector<Action>& actions();

    void perform(const Call& call)
    {
        const auto& all = actions();
        int total = 0;
        for (const Action& action : all)
            if (allowed(action, call))
                total += action.weight;
        if (total == 0)
            return;
        int pick = below(total);
        for (const Action& action : all) {
            if (!allowed(action, call))
                continue;
            if (pick < action.weight) {
                note(call.place, action.name);
                ++acted[call.place];
                (this->*action.run)(call);
                return;
            }
            pick -= action.weight;
        }
    }

    // ---- For the listeners

    // The order in which the sound was made; 0 once it left the pool.
    uint64_t serialOf(const Sound* sound)
    {
        std::lock_guard lock(soundsLock_);
        for (const auto& held : sounds_)
            if (held.sound.get() == sound)
                return held.serial;
        return 0;
    }

    // A listener armed by the GUI thread's own call destroys the sequencer
    // there (the guard is closed already).
    bool endSequencerFrom(EndOn on)
    {
        if (endArmed != on || !onGui())
            return false;
        endArmed = EndOn::NOTHING;
        if (!mayEndSequencer() || owned_ == nullptr)
            return false;
        note(ROUTED, "destroy the sequencer in the listener of the GUI thread's own call");
        destroySequencer();
        return true;
    }

    // Whether the override may act, unless left out.
    bool mayAct(Acting acting) const
    {
        static const size_t cursor = indexOf("act in a node's own getCursor(), as routing may there");
        static const size_t redraw =
            indexOf("act in a widget's own redraw(): delete it or its dialog, or as a pass may");
        return !leftOut(acting == Acting::GET_CURSOR ? cursor : redraw);
    }

    // A widget's own redraw(), in a pass under the scene lock: the notice
    // expires, deleting itself or the dialog that holds it.
    void expire(WidgetAnimation* widget, Place place)
    {
        if (pooledOf(widget) == nullptr)
            return;
        note(place, "delete a widget or its dialog from the widget's own redraw");
        ++acted[place];
        Animation* parent = widget->getParent();
        if (parent != nullptr && pooledOf(parent) != nullptr && chance(50))
            destroyNode(parent);
        else
            destroyNode(widget);
    }

    // An anchored mutator's listener: a short change of the scene, waiting
    // for it when another thread holds it.
    void briefScene(AnchoredMutator& anchored)
    {
        anchored.waitsForScene.store(true);
        inScene([&](Sequencer& sequencer) {
            if (Animation* node = randomNode(); node != nullptr)
                sequencer.moveTopMost(node);
        });
        anchored.waitsForScene.store(false);
    }

private:
    // The action's index by its name; the pseudo-actions (no places, no
    // weight) name behaviours that KELVO_LIFETIME_WITHOUT may leave out.
    static size_t indexOf(const char* name)
    {
        const auto& all = actions();
        for (size_t i = 0; i < all.size(); ++i)
            if (std::strcmp(all[i].name, name) == 0)
                return i;
        throw std::logic_error("no such action");
    }
    bool leftOut(size_t index) const { return index < left_.size() && left_[index]; }

    bool allowed(const Action& action, const Call& call) const
    {
        if ((action.places & bit(call.place)) == 0)
            return false;
        // Inside a queued call that a holder of the scene lock may wait for,
        // only what may run there.
        if (servingHolder > 0 && (action.places & bit(SERVED)) == 0)
            return false;
        const auto index = static_cast<size_t>(&action - actions().data());
        return index >= left_.size() || !left_[index];
    }

    // The current sequencer's scene, for the places that may take it; none
    // when there is no sequencer.
    template <typename Body>
    void inScene(Body&& body)
    {
        Sequencer* sequencer = current_.load();
        if (sequencer == nullptr)
            return;
        auto scene = sequencer->lockScene();
        Level taken(scenesTaken);
        body(*sequencer);
    }

    // The loop thread's own places: a redraw listener, or a pass's listener.
    static bool onLoop(const Call& call)
    {
        return call.place == REDRAW || (call.place == LOCKED && !onGui() && !onWorker);
    }

    // ---- Nodes, each with the listeners the run gave it (under the scene
    // lock, as every call of those listeners)

    struct PooledNode {
        std::unique_ptr<Animation> node;
        std::unique_ptr<ActionProbe> action; // a button's or check box's
        std::vector<std::unique_ptr<InputProbe>> input;
        std::vector<std::unique_ptr<AnimationProbe>> effect; // an effect's
    };

    PooledNode* randomPooled()
    {
        if (nodes_.empty())
            return nullptr;
        return &nodes_[static_cast<size_t>(below(static_cast<int>(nodes_.size())))];
    }
    Animation* randomNode()
    {
        PooledNode* pooled = randomPooled();
        return pooled == nullptr ? nullptr : pooled->node.get();
    }
    PooledNode* pooledOf(const Animation* node)
    {
        auto found =
            std::find_if(nodes_.begin(), nodes_.end(), [&](const auto& held) { return held.node.get() == node; });
        return found == nodes_.end() ? nullptr : &*found;
    }
    // The node whose call this is, when it is one of the pool, half the time.
    PooledNode* ownOrRandom(const Call& call)
    {
        PooledNode* own = call.node != nullptr && chance(50) ? pooledOf(call.node) : nullptr;
        return own != nullptr ? own : randomPooled();
    }
    // A layer of the pool, or the root.
    Animation* randomParent()
    {
        std::vector<Animation*> layers{root_.get()};
        for (const auto& held : nodes_)
            if (dynamic_cast<LayerAnimation*>(held.node.get()) != nullptr)
                layers.push_back(held.node.get());
        return layers[static_cast<size_t>(below(static_cast<int>(layers.size())))];
    }

    void addNode()
    {
        PooledNode made;
        const int x = below(300);
        const int y = below(200);
        switch (below(9)) {
        case 0: made.node = std::make_unique<LayerAnimation>(x, y, 100, 80); break;
        case 1: made.node = std::make_unique<ImageAnimation>(QStringLiteral("sprite.png"), x, y, 4, 1); break;
        case 2: {
            auto effect = std::make_unique<ParticleAnimation>(&effect_, x, y);
            made.effect.push_back(std::make_unique<AnimationProbe>());
            effect->addAnimationListener(made.effect.back().get());
            made.node = std::move(effect);
            break;
        }
        case 3:
            made.action = std::make_unique<ActionProbe>();
            made.node = std::make_unique<ButtonAnimation>(QStringLiteral("button.png"), x, y, 40, made.action.get());
            break;
        case 4:
            made.action = std::make_unique<ActionProbe>();
            made.node = std::make_unique<CheckBoxAnimation>(QStringLiteral("check.png"), x, y, 40, made.action.get());
            break;
        case 5: {
            auto label = std::make_unique<LabelAnimation>(x, y, 60, 16);
            label->setText(QStringLiteral("$1label"));
            made.node = std::move(label);
            break;
        }
        case 6: made.node = std::make_unique<NoticeLabel>(x, y); break;
        case 7:
            made.action = std::make_unique<ActionProbe>();
            made.node = std::make_unique<NoticeArea>(x, y, made.action.get());
            break;
        default:
            made.node = std::make_unique<ProbeNode>();
            made.node->setBounds(x, y, 50, 50);
            made.node->setFocusable(true);
            break;
        }
        made.node->setVisible(true);
        made.node->setEnabled(true);
        if (chance(50)) {
            made.input.push_back(std::make_unique<InputProbe>());
            made.node->addInputListener(made.input.back().get());
        }
        randomParent()->addChild(made.node.get());
        nodes_.push_back(std::move(made));
    }

    // Takes the node out of the pool and destroys it, then its listeners.
    void destroyNode(Animation* node)
    {
        auto found =
            std::find_if(nodes_.begin(), nodes_.end(), [&](const auto& held) { return held.node.get() == node; });
        if (found == nodes_.end())
            return;
        PooledNode doomed = std::move(*found);
        nodes_.erase(found);
        doomed.node.reset();
        letGoAll(doomed);
    }
    void letGoAll(PooledNode& gone)
    {
        if (gone.action != nullptr)
            graveyard_.freeUnreachable(std::move(gone.action));
        for (auto& probe : gone.input)
            graveyard_.freeUnreachable(std::move(probe));
        for (auto& probe : gone.effect)
            graveyard_.freeUnreachable(std::move(probe));
    }

    void doAddNode(const Call&)
    {
        inScene([&](Sequencer&) {
            if (nodes_.size() < 40)
                addNode();
        });
    }
    void doRemoveNode(const Call&)
    {
        inScene([&](Sequencer&) {
            Animation* node = randomNode();
            if (node != nullptr && node->isChildMember() && node->getParent() != nullptr)
                node->getParent()->removeChild(node);
        });
    }
    void doReaddNode(const Call&)
    {
        inScene([&](Sequencer&) {
            Animation* node = randomNode();
            if (node != nullptr)
                randomParent()->addChild(node, below(3) - 1);
        });
    }
    void doDestroyNode(const Call&)
    {
        inScene([&](Sequencer&) { destroyNode(randomNode()); });
    }
    // The node whose handler or listener this is.
    void doDestroyOwnNode(const Call& call)
    {
        if (call.node != nullptr)
            inScene([&](Sequencer&) { destroyNode(call.node); });
    }
    // The layer of the pool that holds the node whose handler or listener
    // this is: a dialog closed from within.
    void doDestroyOwnDialog(const Call& call)
    {
        inScene([&](Sequencer&) {
            // Of the pool, so alive; its parent too once found there.
            if (call.node == nullptr || pooledOf(call.node) == nullptr)
                return;
            if (Animation* parent = call.node->getParent(); parent != nullptr && pooledOf(parent) != nullptr)
                destroyNode(parent);
        });
    }
    void doRaise(const Call&)
    {
        inScene([&](Sequencer& sequencer) {
            if (Animation* node = randomNode(); node != nullptr)
                sequencer.moveTopMost(node);
        });
    }
    void doFocus(const Call&)
    {
        inScene([&](Sequencer& sequencer) {
            if (chance(70))
                sequencer.requestFocus(randomNode());
            else
                sequencer.forwardFocusTo(randomNode());
        });
    }
    void doSetWidget(const Call&)
    {
        inScene([&](Sequencer&) {
            Animation* node = randomNode();
            if (node == nullptr)
                return;
            if (auto* button = dynamic_cast<ButtonAnimation*>(node); button != nullptr)
                button->setText(QStringLiteral("go %1").arg(below(10)));
            else if (auto* box = dynamic_cast<CheckBoxAnimation*>(node); box != nullptr)
                box->setChecked(chance(50));
            else if (auto* label = dynamic_cast<LabelAnimation*>(node); label != nullptr)
                label->setText(QStringLiteral("$%1n").arg(below(8)));
            else if (auto* area = dynamic_cast<TextAreaAnimation*>(node); area != nullptr)
                area->setText(QStringLiteral("line %1\nand the next").arg(below(8)));
            if (chance(30))
                node->setVisible(chance(70));
            if (chance(30))
                node->setEnabled(chance(80));
            if (chance(30))
                node->setLocation(below(300), below(200));
        });
    }
    // Adds a listener to a node, or removes one (the calling listener itself
    // half the time) and frees it.
    void doListenInput(const Call& call)
    {
        inScene([&](Sequencer&) {
            PooledNode* pooled = ownOrRandom(call);
            if (pooled == nullptr)
                return;
            if (chance(50) || pooled->input.empty()) {
                if (pooled->input.size() < 3) {
                    pooled->input.push_back(std::make_unique<InputProbe>());
                    pooled->node->addInputListener(pooled->input.back().get());
                }
                return;
            }
            auto doomed = takeOne(pooled->input, call.inputListener);
            pooled->node->removeInputListener(doomed.get());
            graveyard_.freeUnreachable(std::move(doomed));
        });
    }
    void doListenEffect(const Call& call)
    {
        inScene([&](Sequencer&) {
            PooledNode* pooled = ownOrRandom(call);
            auto* effect = pooled == nullptr ? nullptr : dynamic_cast<ParticleAnimation*>(pooled->node.get());
            if (effect == nullptr)
                return;
            if (chance(50) || pooled->effect.empty()) {
                if (pooled->effect.size() < 3) {
                    pooled->effect.push_back(std::make_unique<AnimationProbe>());
                    effect->addAnimationListener(pooled->effect.back().get());
                }
                return;
            }
            auto doomed = takeOne(pooled->effect, static_cast<AnimationListener*>(nullptr));
            effect->removeAnimationListener(doomed.get());
            graveyard_.freeUnreachable(std::move(doomed));
        });
    }
    void doEffect(const Call& call)
    {
        inScene([&](Sequencer&) {
            auto* effect =
                dynamic_cast<ParticleAnimation*>(call.node != nullptr && chance(50) ? call.node : randomNode());
            if (effect == nullptr)
                return;
            if (effect->isRunning() && chance(50))
                effect->stop();
            else
                effect->start(below(3), below(2) * below(100),
                              chance(30) ? std::optional<QString>(QStringLiteral("tick.wav")) : std::nullopt);
        });
    }

    // Takes a listener out of its owner's list: `preferred` half the time
    // when it is there, else one at random.
    template <typename Kind, typename Listener>
    static std::unique_ptr<Kind> takeOne(std::vector<std::unique_ptr<Kind>>& list, const Listener* preferred)
    {
        auto found = std::find_if(list.begin(), list.end(), [&](const auto& held) {
            return preferred != nullptr && static_cast<const Listener*>(held.get()) == preferred;
        });
        if (found == list.end() || chance(50))
            found = list.begin() + below(static_cast<int>(list.size()));
        std::unique_ptr<Kind> taken = std::move(*found);
        list.erase(found);
        return taken;
    }

    // ---- The anchors, used without the scene lock

    // An input listener of an anchor added, or removed and freed: a removal
    // that waits for a routed call on the GUI thread or a repeat tick on the loop.
    void doListenAnchor(const Call&)
    {
        Anchor& anchor = anchors_[static_cast<size_t>(below(static_cast<int>(anchors_.size())))];
        std::unique_ptr<InputProbe> doomed;
        {
            std::lock_guard lock(anchor.lock);
            if (chance(50) || anchor.listeners.empty()) {
                if (anchor.listeners.size() < 3) {
                    anchor.listeners.push_back(std::make_unique<InputProbe>());
                    anchor.node->addInputListener(anchor.listeners.back().get());
                }
                return;
            }
            doomed = takeOne(anchor.listeners, static_cast<InputListener*>(nullptr));
        }
        InputProbe* listener = doomed.get();
        ProbeNode* node = anchor.node.get();
        node->removeInputListener(listener);
        graveyard_.freeRemoved(std::move(doomed), [node, listener] {
            node->removeInputListener(listener);
            return Settled::REMOVED;
        });
    }

    // A worker starts or stops its own mutator, whose listener it tells.
    void doAnchoredMutator(const Call&)
    {
        Mutator& mutator = *anchored_[static_cast<size_t>(workerIndex)].mutator;
        if (mutator.isRunning())
            mutator.stop();
        else
            mutator.start(chance(50) ? 1 : -1);
    }

    // Holds the scene until a worker's mutator listener waits for it, then
    // lets it go and at once replaces that listener and frees it: the
    // removal must wait for the listener's call, which takes the scene next.
    void doReleaseThenReplace(const Call&)
    {
        Sequencer* sequencer = current_.load();
        if (sequencer == nullptr)
            return;
        AnchoredMutator* waiting = nullptr;
        {
            auto scene = sequencer->lockScene();
            Level taken(scenesTaken);
            note(GUI_TOP, "hold the scene until a mutator listener waits for it");
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(2);
            while (waiting == nullptr && std::chrono::steady_clock::now() < giveUp) {
                for (auto& anchored : anchored_)
                    if (anchored.waitsForScene.load())
                        waiting = &anchored;
                std::this_thread::yield();
            }
        }
        note(GUI_TOP, "replace a mutator's listener right after releasing the scene");
        AnchoredMutator& target =
            waiting != nullptr ? *waiting : anchored_[static_cast<size_t>(below(static_cast<int>(anchored_.size())))];
        auto fresh = std::make_unique<MutatorProbe>(&target);
        target.mutator->setMutatorListener(fresh.get());
        Graveyard::freeNow(std::exchange(target.listener, std::move(fresh)),
                           "after its mutator's listener was replaced");
    }

    // ---- Mutators, each with its listener (under the scene lock, as every
    // call of that listener)

    struct PooledMutator {
        std::unique_ptr<Mutator> mutator;
        std::unique_ptr<MutatorProbe> listener;
    };

    void newMutator()
    {
        Animation* node = randomNode();
        if (node == nullptr)
            return;
        PooledMutator made;
        if (chance(80))
            made.listener = std::make_unique<MutatorProbe>();
        MutatorListener* listener = made.listener.get();
        if (auto* sprite = dynamic_cast<ImageAnimation*>(node); sprite != nullptr) {
            made.mutator = std::make_unique<ImageIndexMutator>(sprite, listener);
            made.mutator->addKeyFrame(std::make_shared<ImageIndexKeyFrame>(20 + below(200), 0, 3));
        } else if (chance(50)) {
            made.mutator = std::make_unique<OpacityMutator>(node, listener);
            made.mutator->addKeyFrame(std::make_shared<OpacityKeyFrame>(20 + below(200), 1.0, 0.2));
        } else {
            made.mutator = std::make_unique<LocationMutator>(node, listener);
            made.mutator->addKeyFrame(
                std::make_shared<LocationKeyFrame>(20 + below(200), 0, 0, below(200), below(200)));
        }
        made.mutator->start(below(4) - 1);
        mutators_.push_back(std::move(made));
    }

    PooledMutator* pooledMutator(const Call& call, int ownPercent)
    {
        if (call.mutator != nullptr && chance(ownPercent)) {
            auto found = std::find_if(mutators_.begin(), mutators_.end(),
                                      [&](const auto& held) { return held.mutator.get() == call.mutator; });
            if (found != mutators_.end())
                return &*found;
        }
        if (mutators_.empty())
            return nullptr;
        return &mutators_[static_cast<size_t>(below(static_cast<int>(mutators_.size())))];
    }

    void doNewMutator(const Call&)
    {
        inScene([&](Sequencer&) {
            if (mutators_.size() < 24)
                newMutator();
        });
    }
    void doStartStopMutator(const Call& call)
    {
        inScene([&](Sequencer&) {
            PooledMutator* pooled = pooledMutator(call, 50);
            if (pooled == nullptr)
                return;
            if (pooled->mutator->isRunning())
                pooled->mutator->stop();
            else
                pooled->mutator->start(below(4) - 1);
        });
    }
    void doDestroyMutator(const Call& call)
    {
        inScene([&](Sequencer&) {
            PooledMutator* pooled = pooledMutator(call, 50);
            if (pooled == nullptr)
                return;
            PooledMutator doomed = std::move(*pooled);
            mutators_.erase(mutators_.begin() + (pooled - mutators_.data()));
            doomed.mutator.reset();
            if (doomed.listener != nullptr)
                graveyard_.freeUnreachable(std::move(doomed.listener));
        });
    }
    void doSetMutatorListener(const Call& call)
    {
        inScene([&](Sequencer&) {
            PooledMutator* pooled = pooledMutator(call, 60);
            if (pooled == nullptr)
                return;
            std::unique_ptr<MutatorProbe> fresh = chance(30) ? nullptr : std::make_unique<MutatorProbe>();
            pooled->mutator->setMutatorListener(fresh.get());
            if (auto old = std::exchange(pooled->listener, std::move(fresh)); old != nullptr)
                graveyard_.freeUnreachable(std::move(old));
        });
    }

    // ---- The sequencer

    void makeSequencer()
    {
        auto made = std::make_unique<Sequencer>(400, 300);
        made->setRoot(root_.get());
        made->setSleepTime(below(3));
        made->setFillColor(QColor(Qt::black));
        {
            std::lock_guard lock(redrawLock_);
            for (auto& probe : redrawProbes_)
                if (probe != nullptr && chance(60))
                    made->addRedrawListener(probe.get());
        }
        SoundManager::setSequencer(made.get());
        made->start();
        owned_ = std::move(made);
        ++serial_;
        current_.store(owned_.get());
        {
            std::lock_guard lock(handleLock_);
            handle_ = owned_->weakHandle();
        }
        for (int i = below(3); i > 0; --i)
            addCursorListener(*owned_);
    }

    // GUI thread, between events or in a routed handler.
    // Never inside a queued call (it may be served inside the sequencer's own
    // stop), never while holding a lock from the sequencer's lockScene().
    static bool mayEndSequencer() { return inQueued == 0 && scenesTaken == 0; }

    // GUI thread, with the guard closed. Destroys the sequencer, then lets
    // go of its timers' and cursor listeners.
    void destroySequencer()
    {
        current_.store(nullptr);
        {
            std::lock_guard lock(handleLock_);
            handle_ = SequencerHandle();
        }
        const uint64_t gone = serial_;
        std::unique_ptr<Sequencer> doomed = std::move(owned_);
        doomed.reset();
        std::vector<PooledTimer> timers;
        {
            std::lock_guard lock(timersLock_);
            timers.swap(timers_);
        }
        for (auto& timer : timers)
            graveyard_.freeUnreachable(std::move(timer.listener));
        std::vector<PooledCursorListener> listeners;
        {
            std::lock_guard lock(cursorLock_);
            for (auto it = cursorListeners_.begin(); it != cursorListeners_.end();)
                if (it->serial == gone) {
                    listeners.push_back(std::move(*it));
                    it = cursorListeners_.erase(it);
                } else {
                    ++it;
                }
        }
        for (auto& listener : listeners)
            graveyard_.freeUnreachable(std::move(listener.listener));
    }

    void doDestroySequencer(const Call& call)
    {
        if (!mayEndSequencer() || owned_ == nullptr)
            return;
        // Between events the GUI thread may wait a little for the workers;
        // in a handler, which holds the scene, they may be waiting for it.
        if (!guard_.close(std::chrono::milliseconds(call.place == GUI_TOP ? 10 : 0)))
            return;
        destroySequencer();
        guard_.reopen();
    }

    // The GUI thread's own call (no scene lock of its own, between events),
    // whose listeners run under the lock the call takes, as routed ones do;
    // now and then one of them, armed for it, destroys the sequencer (which
    // costs a new one, so not every time).
    template <typename Body>
    void ownCall(EndOn on, Body&& body)
    {
        if (owned_ == nullptr)
            return;
        if (!chance(6)) {
            body(*owned_);
            return;
        }
        if (!mayEndSequencer() || !guard_.close(std::chrono::milliseconds(10)))
            return;
        endArmed = on;
        body(*owned_);
        endArmed = EndOn::NOTHING;
        guard_.reopen();
    }
    // The focus moves to an anchor (or nowhere); armed, the handler or
    // listener told first destroys the sequencer.
    void doFocusEnds(const Call&)
    {
        Animation* target = chance(85) ? anchors_[static_cast<size_t>(below(2))].node.get() : nullptr;
        ownCall(EndOn::FOCUS, [&](Sequencer& sequencer) { sequencer.requestFocus(target); });
    }
    void doCursorEnds(const Call&)
    {
        ownCall(EndOn::CURSOR, [&](Sequencer& sequencer) {
            addCursorListener(sequencer);
            const auto& cursor = sequencer.getMouseCursor() == cursors_[0] ? cursors_[1] : cursors_[0];
            sequencer.setMouseCursor(cursor);
        });
    }
    void doTimerEnds(const Call&)
    {
        ownCall(EndOn::TIMER, [&](Sequencer& sequencer) {
            auto listener = std::make_unique<TimerProbe>();
            auto timer = std::make_shared<GfxTimer>(listener.get(), 60000);
            sequencer.addGfxTimer(timer);
            sequencer.removeGfxTimer(timer);
            graveyard_.freeUnreachable(std::move(listener));
        });
    }

    // A move or a drag routed on the GUI thread reaches the node under the
    // pointer, whose getCursor() runs under the scene lock; armed, a node of
    // the run's destroys the sequencer there.
    void doPointerEnds(const Call&)
    {
        ownCall(EndOn::NODE_CURSOR, [&](Sequencer& sequencer) {
            int x = below(400);
            int y = below(300);
            inScene([&](Sequencer&) {
                Animation* node = chance(50) ? anchors_[static_cast<size_t>(below(2))].node.get() : randomNode();
                if (node != nullptr) {
                    x = node->getAbsoluteX() + node->getWidth() / 2;
                    y = node->getAbsoluteY() + node->getHeight() / 2;
                }
            });
            const bool drag = chance(50);
            QWidget* canvas = sequencer.getCanvas();
            if (canvas != nullptr && chance(50)) {
                const QPointF at(x, y);
                QMouseEvent move(QEvent::MouseMove, at, at, Qt::NoButton, drag ? Qt::LeftButton : Qt::NoButton,
                                 Qt::NoModifier);
                QCoreApplication::sendEvent(canvas, &move);
            } else if (drag) {
                MouseEvent dragged(MouseEvent::MOUSE_DRAGGED, &sequencer, 0, 0, x, y, 0, false, MouseEvent::BUTTON1);
                sequencer.mouseDragged(dragged);
            } else {
                MouseEvent moved(MouseEvent::MOUSE_MOVED, &sequencer, 0, 0, x, y, 0, false, MouseEvent::NOBUTTON);
                sequencer.mouseMoved(moved);
            }
        });
    }
    // The scene's text form, whose nodes' toString() run under the scene
    // lock on this thread and may act.
    void doSceneText(const Call&)
    {
        if (Sequencer* sequencer = current_.load(); sequencer != nullptr) {
            Level writing(writingText);
            (void)sequencer->toString();
        }
    }
    // The program's own toString() on the GUI thread between events; armed,
    // a node's toString() destroys the sequencer.
    void doSceneTextEnds(const Call&)
    {
        ownCall(EndOn::TEXT, [](Sequencer& sequencer) {
            Level writing(writingText);
            (void)sequencer.toString();
        });
    }
    // The loop stopped, a pass by hand on the GUI thread into an image of
    // the run's (its program code runs here, under the scene lock, and may
    // destroy the sequencer: armed, a widget's redraw() or a timer's tick
    // does), then the loop started again if the sequencer lives.
    void doPassByHand(const Call&)
    {
        ownCall(EndOn::PASS, [&](Sequencer& sequencer) {
            Sequencer* const target = &sequencer;
            {
                std::lock_guard lock(startLock_);
                byHand_ = true;
            }
            target->stop();
            // Notices to draw again.
            inScene([&](Sequencer&) {
                for (auto& pooled : nodes_)
                    if (auto* label = dynamic_cast<LabelAnimation*>(pooled.node.get()); label != nullptr && chance(50))
                        label->setText(QStringLiteral("$%1by hand").arg(below(8)));
            });
            QImage image(400, 300, QImage::Format_ARGB32_Premultiplied);
            {
                QPainter painter(&image);
                target->runPass(&painter);
            }
            {
                std::lock_guard lock(startLock_);
                byHand_ = false;
            }
            if (owned_.get() == target)
                startLoop(*target);
        });
    }

    // ---- Removals on the GUI thread from lists told on the loop

    // What a staged scene's list is, and what the queued call that the GUI
    // thread's removal serves does.
    enum class Told { ANIMATION, INPUT, MUTATOR };
    enum class Then {
        TAKE_SCENE,             // a change of the scene; the node's next listener deletes the node
        REMOVE_IN_CALL,         // removes a listener in its call on the loop, which deletes the node
        DELETE_MUTATOR,         // deletes the mutator whose listener the GUI thread replaces
        MUTATOR_DELETES_ITSELF, // a change of the scene; the replaced listener deletes its mutator
    };

    // A scene of its own, outside the pool, so that nothing else reaches it:
    // a node in the tree, its listeners (or its mutator and its listener),
    // and a timer whose first tick tells them in a pass. The first listener
    // takes a while on the loop: the GUI thread, holding nothing, removes it
    // there, and the removal's wait serves the queued call.
    struct Lingering {
        enum : int { UNDECIDED, REMOVING, GAVE_UP };
        uint64_t id = 0;
        Told told = Told::ANIMATION;
        Then then = Then::TAKE_SCENE;
        Sequencer* sequencer = nullptr;
        // Decided once: by the GUI thread, as it sees the first listener in
        // its call or its patience runs out, or by that listener, whose
        // patience ran out first.
        std::atomic<int> decision{UNDECIDED};
        std::atomic<bool> firstCalled{false};
        std::atomic<bool> inCall{false};
        std::atomic<bool> tellsOnce{false};
        // The queued call began: the GUI thread's removal has begun too.
        std::atomic<bool> queuedBegun{false};
        // REMOVE_IN_CALL: the other listener in its call; the queued call's
        // removal of it begun (1) or given up (2).
        std::atomic<bool> otherInCall{false};
        std::atomic<int> queuedRemoval{0};
        // Under the scene lock; what the GUI thread removes from is read
        // before (the node and the mutator go only once its removal began).
        std::unique_ptr<QuietNode> node;
        std::unique_ptr<QuietNode> other; // outside the tree
        std::unique_ptr<Mutator> mutator;
        std::unique_ptr<Staged> first;         // removed by the GUI thread
        std::unique_ptr<Staged> next;          // the node's next listener
        std::unique_ptr<Staged> otherListener; // the other node's
        std::unique_ptr<Staged> replacement;   // the mutator's new listener
        std::unique_ptr<Staged> ticks;
        std::shared_ptr<GfxTimer> timer;
    };

    void doLingerScene(const Call&) { linger(chance(50) ? Told::ANIMATION : Told::INPUT, Then::TAKE_SCENE); }
    void doLingerQueuedRemoval(const Call&)
    {
        linger(chance(50) ? Told::ANIMATION : Told::INPUT, Then::REMOVE_IN_CALL);
    }
    void doLingerMutatorDeleted(const Call&) { linger(Told::MUTATOR, Then::DELETE_MUTATOR); }
    void doLingerMutatorDeletesItself(const Call&) { linger(Told::MUTATOR, Then::MUTATOR_DELETES_ITSELF); }

    void linger(Told told, Then then)
    {
        Sequencer* sequencer = current_.load();
        if (sequencer == nullptr)
            return;
        lingering_ = std::make_unique<Lingering>();
        Lingering& s = *lingering_;
        s.id = ++lingered.begun;
        s.told = told;
        s.then = then;
        s.sequencer = sequencer;
        const auto first = [this, &s] { lingerFirst(s); };
        const auto next = [&s] { lingerNext(s); };
        switch (told) {
        case Told::ANIMATION:
            s.first = std::make_unique<StagedAnimation>(first);
            if (then == Then::TAKE_SCENE)
                s.next = std::make_unique<StagedAnimation>(next);
            break;
        case Told::INPUT:
            s.first = std::make_unique<StagedInput>(first);
            if (then == Then::TAKE_SCENE)
                s.next = std::make_unique<StagedInput>(next);
            break;
        case Told::MUTATOR: s.first = std::make_unique<StagedMutator>(first); break;
        }
        if (then == Then::REMOVE_IN_CALL)
            s.otherListener = std::make_unique<StagedAnimation>([&s] { lingerOther(s); });
        inScene([&](Sequencer&) {
            s.node = std::make_unique<QuietNode>();
            s.node->setBounds(below(350), below(250), 30, 30);
            s.node->setVisible(true);
            root_->addChild(s.node.get());
            switch (told) {
            case Told::ANIMATION:
                s.node->addAnimationListener(as<AnimationListener>(s.first));
                s.node->addAnimationListener(as<AnimationListener>(s.next));
                break;
            case Told::INPUT:
                s.node->addInputListener(as<InputListener>(s.first));
                s.node->addInputListener(as<InputListener>(s.next));
                break;
            case Told::MUTATOR:
                // Loops every millisecond: reported in almost every pass.
                s.mutator = std::make_unique<OpacityMutator>(s.node.get(), as<MutatorListener>(s.first));
                s.mutator->addKeyFrame(std::make_shared<OpacityKeyFrame>(1, 1.0, 0.5));
                s.mutator->start(-1);
                break;
            }
            if (s.otherListener != nullptr) {
                s.other = std::make_unique<QuietNode>();
                s.other->addAnimationListener(as<AnimationListener>(s.otherListener));
            }
        });
        QuietNode* const node = s.node.get();
        Mutator* const mutator = s.mutator.get();
        if (told != Told::MUTATOR) {
            s.ticks = std::make_unique<StagedTimer>([&s] { lingerTell(s); });
            s.timer = std::make_shared<GfxTimer>(as<GfxTimerListener>(s.ticks), 0);
            sequencer->addGfxTimer(s.timer);
        }
        startLoop(*sequencer);
        // Queued calls served meanwhile reach nothing of the scene's.
        note(GUI_TOP, "wait a while for a staged listener's call on the loop");
        // Queued before the decision, so that the listener, once it sees the
        // decision, knows that its own call to the GUI thread comes after
        // this one; served only while nothing else is, within the removal.
        if (awaitStage([&s] { return s.inCall.load(); }, true))
            QMetaObject::invokeMethod(
                &gui_,
                [id = s.id] {
                    if (Harness* run = harness.load(); run != nullptr)
                        run->lingerQueued(id);
                },
                Qt::QueuedConnection);
        int undecided = Lingering::UNDECIDED;
        if (s.inCall.load() && s.decision.compare_exchange_strong(undecided, Lingering::REMOVING)) {
            note(GUI_TOP, "remove, holding nothing, a listener in its call on the loop");
            switch (told) {
            case Told::ANIMATION: node->removeAnimationListener(as<AnimationListener>(s.first)); break;
            case Told::INPUT: node->removeInputListener(as<InputListener>(s.first)); break;
            case Told::MUTATOR:
                s.replacement = std::make_unique<StagedMutator>([] {});
                mutator->setMutatorListener(as<MutatorListener>(s.replacement));
                break;
            }
            Graveyard::freeNow(std::move(s.first), "after its removal on the GUI thread returned");
            // A mutator deleted meanwhile never took the new listener.
            if (told == Told::MUTATOR && s.mutator == nullptr)
                Graveyard::freeNow(std::move(s.replacement), "never added to a mutator deleted meanwhile");
        } else {
            undecided = Lingering::UNDECIDED;
            s.decision.compare_exchange_strong(undecided, Lingering::GAVE_UP);
        }
        if (s.decision.load() == Lingering::REMOVING && (then != Then::REMOVE_IN_CALL || s.queuedRemoval.load() == 1))
            ++lingered.played;
        // The timer goes first: once its removal returns no pass tells the
        // scene again, and with the scene lock no pass is in progress.
        if (s.timer != nullptr)
            sequencer->removeGfxTimer(s.timer);
        inScene([&](Sequencer&) {
            s.mutator.reset();
            s.node.reset();
            s.other.reset();
        });
        for (auto* listener : {&s.first, &s.next, &s.otherListener, &s.replacement, &s.ticks})
            if (*listener != nullptr)
                graveyard_.freeUnreachable(std::move(*listener));
        lingering_.reset();
    }

    // The timer's first tick, on the loop under the scene lock: tells the
    // node's listeners.
    static void lingerTell(Lingering& s)
    {
        if (s.tellsOnce.exchange(true))
            return;
        QuietNode* node = s.node.get();
        if (node == nullptr)
            return;
        if (s.told == Told::ANIMATION) {
            node->processAnimationEvent(AnimationEvent(AnimationEvent::ANIMATION_STARTED, node));
        } else {
            MouseEvent pressed(MouseEvent::MOUSE_PRESSED, s.sequencer, 0, 0, 1, 1, 1, false, MouseEvent::BUTTON1);
            node->processMouseEvent(pressed);
        }
    }

    // The first listener, in its first call on the loop: takes a while, for
    // the GUI thread's decision, then, while the GUI thread removes it, waits
    // for that thread with a blocking queued call, served after the queued
    // call that the removal's wait began with.
    void lingerFirst(Lingering& s)
    {
        if (onGui() || onWorker || s.firstCalled.exchange(true))
            return;
        s.inCall.store(true);
        // The GUI thread decides at once, unless a queued call it serves
        // waits for this pass.
        if (!awaitStage([&s] { return s.decision.load() != Lingering::UNDECIDED; })) {
            int undecided = Lingering::UNDECIDED;
            s.decision.compare_exchange_strong(undecided, Lingering::GAVE_UP);
        }
        if (s.decision.load() != Lingering::REMOVING)
            return;
        if (s.then == Then::REMOVE_IN_CALL) {
            // The other node's listener is told inside this call.
            s.other->processAnimationEvent(AnimationEvent(AnimationEvent::ANIMATION_STARTED, s.other.get()));
            return;
        }
        note(LOCKED, "wait for a call on the GUI thread while that thread removes this listener");
        queueCall(true, true);
        if (s.then == Then::MUTATOR_DELETES_ITSELF) {
            note(LOCKED, "delete its own mutator while the GUI thread replaces this listener");
            s.mutator.reset();
        }
    }

    // The node's next listener, on the loop: deletes the node, once the GUI
    // thread's removal from its list has begun (or will not come).
    static void lingerNext(Lingering& s)
    {
        if (onGui() || onWorker)
            return;
        const int decided = s.decision.load();
        if (decided == Lingering::UNDECIDED || (decided == Lingering::REMOVING && !s.queuedBegun.load()))
            return;
        note(LOCKED, "delete the node while the GUI thread removes from its list");
        s.node.reset();
    }

    // The other node's listener, in the first listener's call on the loop:
    // takes a while, for the queued call to remove it, and deletes the node
    // the GUI thread is removing from.
    static void lingerOther(Lingering& s)
    {
        if (onGui() || onWorker)
            return;
        s.otherInCall.store(true);
        if (!awaitStage([&s] { return s.queuedRemoval.load() != 0; }))
            return;
        note(LOCKED, "delete the node while a queued call removes this listener");
        s.node.reset();
    }

public:
    // The queued call that the GUI thread's removal serves; none for a scene
    // whose removal did not come.
    void lingerQueued(uint64_t id)
    {
        Lingering* s = lingering_.get();
        if (s == nullptr || s->id != id || s->decision.load() != Lingering::REMOVING)
            return;
        Level level(inQueued);
        s->queuedBegun.store(true);
        switch (s->then) {
        case Then::TAKE_SCENE:
        case Then::MUTATOR_DELETES_ITSELF:
            note(QUEUED, "change the scene in a queued call that a removal's wait serves");
            if (servingHolder == 0)
                inScene([&](Sequencer& sequencer) {
                    if (Animation* node = randomNode(); node != nullptr)
                        sequencer.moveTopMost(node);
                });
            break;
        case Then::DELETE_MUTATOR:
            note(QUEUED, "delete a mutator in a queued call that the change of its listener serves");
            if (servingHolder == 0)
                inScene([&](Sequencer&) { s->mutator.reset(); });
            break;
        case Then::REMOVE_IN_CALL: {
            note(QUEUED, "remove a listener in its call on the loop, in a queued call that a removal's wait serves");
            if (!awaitStage([s] { return s->otherInCall.load(); })) {
                s->queuedRemoval.store(2);
                break;
            }
            s->queuedRemoval.store(1);
            s->other->removeAnimationListener(as<AnimationListener>(s->otherListener));
            Graveyard::freeNow(std::move(s->otherListener), "after its removal in a queued call returned");
            break;
        }
        }
    }

private:
    // ---- A worker holding a pointer locked from the weak handle

    // The worker holds it for one call that removes a redraw listener in its
    // call on the loop; that listener removes a cursor listener in its call
    // on the GUI thread (the program's own setMouseCursor()), which destroys
    // the sequencer.
    struct Holding {
        enum : int { UNDECIDED, GO, GAVE_UP };
        Sequencer* sequencer = nullptr;
        uint64_t serial = 0;
        SequencerHandle handle;
        std::atomic<int> decision{UNDECIDED};
        std::atomic<bool> held{false};
        std::atomic<bool> redrawCalled{false};
        std::atomic<bool> redrawInCall{false};
        std::atomic<bool> cursorCalled{false};
        std::atomic<bool> cursorInCall{false};
        std::atomic<bool> workerDone{false};
        std::unique_ptr<Staged> redraw;
        std::unique_ptr<Staged> cursor;
    };

    void doHoldWhileEnding(const Call&)
    {
        if (owned_ == nullptr || !mayEndSequencer() || !guard_.close(std::chrono::milliseconds(10)))
            return;
        holding_ = std::make_unique<Holding>();
        Holding& s = *holding_;
        ++held.begun;
        s.sequencer = owned_.get();
        s.serial = serial_.load();
        s.handle = owned_->weakHandle();
        s.redraw = std::make_unique<StagedRedraw>([&s] { holdingRedraw(s); });
        s.cursor = std::make_unique<StagedCursor>([this, &s] { holdingCursor(s); });
        s.sequencer->addRedrawListener(as<RedrawListener>(s.redraw));
        s.sequencer->addMouseCursorListener(as<MouseCursorListener>(s.cursor));
        startLoop(*s.sequencer);
        holdingOffered_.store(&s);
        note(GUI_TOP, "wait a while for a worker to hold the sequencer and a redraw listener's call");
        awaitStage([&s] { return s.held.load() && s.redrawInCall.load(); }, true);
        const bool claimed = holdingOffered_.exchange(nullptr) == nullptr;
        if (s.held.load() && s.redrawInCall.load()) {
            s.decision.store(Holding::GO);
            note(GUI_TOP, "change the cursor, whose listener destroys the sequencer a worker holds");
            const std::shared_ptr<MouseCursor>& cursor = s.sequencer->getMouseCursor() == cursors_[0] ? cursors_[1]
                                                                                                      : cursors_[0];
            ownCursorChange = true;
            s.sequencer->setMouseCursor(cursor);
            ownCursorChange = false;
        }
        if (s.cursorInCall.load() && owned_ == nullptr)
            ++held.played;
        // Whatever did not happen will not.
        s.decision.store(Holding::GAVE_UP);
        while (claimed && !s.workerDone.load()) {
            serveQueuedCalls();
            std::this_thread::yield();
        }
        if (owned_ != nullptr && serial_.load() == s.serial) {
            owned_->removeRedrawListener(as<RedrawListener>(s.redraw));
            owned_->removeMouseCursorListener(as<MouseCursorListener>(s.cursor));
        }
        // Removed here, or gone with the sequencer, whose destruction waited
        // for the redraw listeners' calls; the cursor listener's call ended
        // with the change.
        Graveyard::freeNow(std::move(s.redraw), "after its removal or its sequencer's end");
        Graveyard::freeNow(std::move(s.cursor), "after its removal or its sequencer's end");
        holding_.reset();
        guard_.reopen();
    }

    // The redraw listener, in its first call: takes a while, for the cursor
    // listener's call on the GUI thread, then removes that listener. The
    // removal, made inside a call, may return before that call ends: the
    // listener is not freed here.
    static void holdingRedraw(Holding& s)
    {
        if (s.redrawCalled.exchange(true))
            return;
        s.redrawInCall.store(true);
        awaitStage([&s] { return s.cursorInCall.load() || s.decision.load() == Holding::GAVE_UP; });
        if (!s.cursorInCall.load())
            return;
        note(REDRAW, "remove a cursor listener in its call on the GUI thread");
        s.sequencer->removeMouseCursorListener(as<MouseCursorListener>(s.cursor));
    }

    // The cursor listener, in the GUI thread's own change of the cursor:
    // destroys the sequencer (the guard is closed), which waits for the
    // worker's hold.
    void holdingCursor(Holding& s)
    {
        if (!onGui() || !ownCursorChange || s.cursorCalled.exchange(true))
            return;
        s.cursorInCall.store(true);
        if (!mayEndSequencer() || owned_.get() != s.sequencer)
            return;
        note(ROUTED, "destroy the sequencer in a cursor listener while a worker holds it");
        destroySequencer();
    }

    // A worker's part: holds the pointer for its one call, the removal.
    // Made outside every call, it returns only once the redraw listener's
    // call has ended, whose own removal breaks the cycle.
    void holdAndRemove(Holding& s)
    {
        note(WORKER, "hold a pointer locked from the weak handle to remove a redraw listener in its call");
        {
            Level holding(handlesHeld);
            const SequencerHandle::Locked held = s.handle.lock();
            if (held) {
                s.held.store(true);
                awaitStage([&s] { return s.redrawInCall.load() || s.decision.load() == Holding::GAVE_UP; });
                if (s.redrawInCall.load()) {
                    held->removeRedrawListener(as<RedrawListener>(s.redraw));
                    if (s.redraw->called())
                        stillCalled(*s.redraw, "after a removal made holding a locked pointer returned");
                }
            }
        }
        s.workerDone.store(true);
    }

    // A worker, outside the guard: one call through a pointer locked from
    // the weak handle, while the GUI thread may be destroying the sequencer
    // (its destruction waits for the hold). Never one that waits for the
    // scene lock (the destructor may run under it): so no removal of a timer.
    void doHeldCall(const Call& call)
    {
        SequencerHandle handle;
        {
            std::lock_guard lock(handleLock_);
            handle = handle_;
        }
        Level holding(handlesHeld);
        const SequencerHandle::Locked held = handle.lock();
        if (!held)
            return;
        Sequencer& sequencer = *held;
        switch (below(10)) {
        case 0: {
            volatile int64_t sink = sequencer.getFramesDrawn() + sequencer.getUpdateTime()
                + sequencer.getGfxTimerCount() + (sequencer.getMouseCursor() != nullptr ? 1 : 0)
                + (sequencer.getFocusOwner() != nullptr ? 1 : 0);
            (void)sink;
            break;
        }
        case 1: sequencer.setSleepTime(below(3)); break;
        case 2:
            if (chance(70))
                startLoop(sequencer);
            else
                sequencer.setRunning(false);
            break;
        case 3: sequencer.stop(); break;
        case 4: addRedraw(sequencer); break;
        case 5:
            if (mayRemoveRedraw(call))
                removeRedraw(sequencer);
            break;
        case 6: addCursorListener(sequencer); break;
        case 7: removeCursorListener(sequencer); break;
        case 8: addTimer(sequencer); break;
        default:
            if (const int32_t count = sequencer.getGfxTimerCount(); count > 0) {
                const auto timer = sequencer.getGfxTimer(below(count));
                volatile bool sink = timer != nullptr;
                (void)sink;
            }
            break;
        }
    }

    void doStopSequencer(const Call& call)
    {
        Sequencer* sequencer = current_.load();
        if (sequencer == nullptr)
            return;
        // Off the GUI thread, never while holding the scene lock: a redraw
        // listener that the stop waits for may wait for the GUI thread,
        // which may be waiting for that lock.
        if (call.place == LOCKED && onWorker)
            return;
        // On the loop's own thread stop() only ends the loop, as
        // setRunning(false) does.
        if (onLoop(call) && chance(50))
            sequencer->setRunning(false);
        else if (onLoop(call) || mayEndSequencer())
            sequencer->stop();
    }
    void doStartSequencer(const Call&)
    {
        if (Sequencer* sequencer = current_.load(); sequencer != nullptr)
            startLoop(*sequencer);
    }
    // Starts the loop unless the GUI thread is running a pass by hand, which
    // needs it stopped (start() waits for nothing: the lock is held for it).
    void startLoop(Sequencer& sequencer)
    {
        std::lock_guard lock(startLock_);
        if (!byHand_)
            sequencer.start();
    }
    void doSleepTime(const Call&)
    {
        if (Sequencer* sequencer = current_.load(); sequencer != nullptr)
            sequencer->setSleepTime(below(3));
    }
    // The getters a frame-rate display or a game's own loop reads.
    void doRead(const Call&)
    {
        Sequencer* sequencer = current_.load();
        if (sequencer == nullptr)
            return;
        volatile int64_t sink = sequencer->getFramesDrawn() + sequencer->getUpdateTime() + sequencer->getSleepTime()
            + (sequencer->isRunning() ? 1 : 0);
        (void)sink;
    }

    // Input, as the canvas routes it: mostly through the canvas's own events,
    // also through the entry points.
    void doRoute(const Call&)
    {
        Sequencer* sequencer = current_.load();
        if (sequencer == nullptr)
            return;
        int x = below(400);
        int y = below(300);
        inScene([&](Sequencer&) {
            if (Animation* node = randomNode(); node != nullptr && chance(70)) {
                x = node->getAbsoluteX() + node->getWidth() / 2;
                y = node->getAbsoluteY() + node->getHeight() / 2;
            }
        });
        QWidget* canvas = sequencer->getCanvas();
        const QPointF at(x, y);
        switch (below(9)) {
        case 0:
        case 1:
            if (canvas != nullptr) {
                QMouseEvent press(QEvent::MouseButtonPress, at, at, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
                QCoreApplication::sendEvent(canvas, &press);
            }
            break;
        case 2:
            // The canvas may be gone with a sequencer that the press destroyed.
            if (Sequencer* still = current_.load(); still != nullptr && still->getCanvas() != nullptr) {
                QMouseEvent release(QEvent::MouseButtonRelease, at, at, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
                QCoreApplication::sendEvent(still->getCanvas(), &release);
            }
            break;
        case 3:
            if (canvas != nullptr) {
                QMouseEvent move(QEvent::MouseMove, at, at, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
                QCoreApplication::sendEvent(canvas, &move);
            }
            break;
        case 4:
            if (canvas != nullptr) {
                QKeyEvent key(QEvent::KeyPress, chance(50) ? Qt::Key_Space : Qt::Key_Tab, Qt::NoModifier,
                              QStringLiteral(" "));
                QCoreApplication::sendEvent(canvas, &key);
            }
            break;
        case 5: {
            MouseEvent press(MouseEvent::MOUSE_PRESSED, sequencer, 0, 0, x, y, 1, false, MouseEvent::BUTTON1);
            sequencer->mousePressed(press);
            break;
        }
        case 6: {
            MouseEvent moved(MouseEvent::MOUSE_MOVED, sequencer, 0, 0, x, y, 0, false, MouseEvent::NOBUTTON);
            sequencer->mouseMoved(moved);
            break;
        }
        case 7: {
            KeyEvent key(KeyEvent::KEY_PRESSED, sequencer, 0, 0, KeyEvent::VK_ENTER, u'\n');
            sequencer->keyPressed(key);
            break;
        }
        default: {
            MouseEvent release(MouseEvent::MOUSE_RELEASED, sequencer, 0, 0, x, y, 1, false, MouseEvent::BUTTON1);
            sequencer->mouseReleased(release);
            break;
        }
        }
    }

    // ---- Cursor listeners: the current sequencer's, told under its scene
    // lock on the thread that changes the cursor.

    struct PooledCursorListener {
        uint64_t serial; // the sequencer's
        std::unique_ptr<CursorProbe> listener;
    };

    void addCursorListener(Sequencer& sequencer)
    {
        std::lock_guard lock(cursorLock_);
        if (cursorListeners_.size() >= 6)
            return;
        cursorListeners_.push_back({serial_.load(), std::make_unique<CursorProbe>()});
        sequencer.addMouseCursorListener(cursorListeners_.back().listener.get());
    }
    void doAddCursorListener(const Call&)
    {
        if (Sequencer* sequencer = current_.load(); sequencer != nullptr)
            addCursorListener(*sequencer);
    }
    // Removed without the scene lock (a removal that waits for a change of
    // the cursor on another thread), then freed.
    void doRemoveCursorListener(const Call&)
    {
        if (Sequencer* sequencer = current_.load(); sequencer != nullptr)
            removeCursorListener(*sequencer);
    }
    void removeCursorListener(Sequencer& sequencer)
    {
        const uint64_t serial = serial_.load();
        std::unique_ptr<CursorProbe> doomed;
        {
            std::lock_guard lock(cursorLock_);
            std::vector<size_t> mine;
            for (size_t i = 0; i < cursorListeners_.size(); ++i)
                if (cursorListeners_[i].serial == serial)
                    mine.push_back(i);
            if (mine.empty())
                return;
            const auto found = cursorListeners_.begin()
                + static_cast<std::ptrdiff_t>(mine[static_cast<size_t>(below(static_cast<int>(mine.size())))]);
            doomed = std::move(found->listener);
            cursorListeners_.erase(found);
        }
        CursorProbe* listener = doomed.get();
        sequencer.removeMouseCursorListener(listener);
        // Removed again by the GUI thread while that sequencer lives.
        graveyard_.freeRemoved(std::move(doomed), [this, serial, listener] {
            if (serial_.load() != serial || owned_ == nullptr)
                return Settled::GONE;
            owned_->removeMouseCursorListener(listener);
            return Settled::REMOVED;
        });
    }
    void doSetCursor(const Call&)
    {
        if (Sequencer* sequencer = current_.load(); sequencer != nullptr)
            sequencer->setMouseCursor(chance(20) ? nullptr : cursors_[static_cast<size_t>(below(2))]);
    }

    // ---- Timers, each with a listener of its own: told under the scene lock
    // on the loop, and on the thread that removes the timer.

    struct PooledTimer {
        std::shared_ptr<GfxTimer> timer;
        std::unique_ptr<TimerProbe> listener;
    };

    void doAddTimer(const Call&)
    {
        if (Sequencer* sequencer = current_.load(); sequencer != nullptr)
            addTimer(*sequencer);
    }
    void addTimer(Sequencer& sequencer)
    {
        {
            std::lock_guard lock(timersLock_);
            if (timers_.size() >= 12)
                return;
        }
        PooledTimer made{nullptr, std::make_unique<TimerProbe>()};
        made.timer = std::make_shared<GfxTimer>(made.listener.get(), 5 + below(60), chance(40));
        // Pooled once told it started, so that no other thread removes it
        // and frees its listener before.
        sequencer.addGfxTimer(made.timer);
        std::lock_guard lock(timersLock_);
        timers_.push_back(std::move(made));
    }
    // A timer removed (the reporting one itself, half the time), then its
    // listener freed: once the removal returns no pass calls it again.
    void doRemoveTimer(const Call& call)
    {
        Sequencer* sequencer = current_.load();
        if (sequencer == nullptr)
            return;
        PooledTimer doomed;
        {
            std::lock_guard lock(timersLock_);
            if (timers_.empty())
                return;
            auto found = std::find_if(timers_.begin(), timers_.end(),
                                      [&](const auto& held) { return held.timer.get() == call.timer; });
            if (found == timers_.end() || chance(50))
                found = timers_.begin() + below(static_cast<int>(timers_.size()));
            doomed = std::move(*found);
            timers_.erase(found);
        }
        sequencer->removeGfxTimer(doomed.timer);
        graveyard_.freeUnreachable(std::move(doomed.listener));
    }

    // ---- Redraw listeners: added under their pool's lock (so that one taken
    // out for deletion is never added again), removed outside it.

    RedrawProbe* randomRedrawProbe()
    {
        auto& probe = redrawProbes_[static_cast<size_t>(below(static_cast<int>(redrawProbes_.size())))];
        return probe.get();
    }
    void doAddRedraw(const Call&)
    {
        if (Sequencer* sequencer = current_.load(); sequencer != nullptr)
            addRedraw(*sequencer);
    }
    void addRedraw(Sequencer& sequencer)
    {
        std::lock_guard lock(redrawLock_);
        if (RedrawProbe* probe = randomRedrawProbe(); probe != nullptr)
            sequencer.addRedrawListener(probe);
    }
    // A removal waits for a call of the listener in progress on the loop,
    // which may wait for the GUI thread: never under the scene lock but on
    // the GUI thread (which serves queued calls while it waits), never inside
    // a queued call, which such a listener may be waiting for.
    static bool mayRemoveRedraw(const Call& call)
    {
        if (inQueued > 0)
            return false;
        if (call.place == LOCKED)
            return onGui() || onLoop(call);
        return true;
    }
    void doRemoveRedraw(const Call& call)
    {
        if (Sequencer* sequencer = current_.load(); sequencer != nullptr && mayRemoveRedraw(call))
            removeRedraw(*sequencer);
    }
    void removeRedraw(Sequencer& sequencer)
    {
        RedrawListener* probe = nullptr;
        if (redrawing != nullptr && chance(50)) {
            probe = redrawing;
        } else {
            std::lock_guard lock(redrawLock_);
            probe = randomRedrawProbe();
        }
        // A probe deleted meanwhile is not in the list: removing it is harmless.
        if (probe != nullptr)
            sequencer.removeRedrawListener(probe);
    }
    // Deleted once removed on a thread that does not deliver, or by another
    // redraw listener (they are told on the loop alone), and replaced.
    void doDeleteRedraw(const Call& call)
    {
        Sequencer* sequencer = current_.load();
        if (sequencer == nullptr || !mayRemoveRedraw(call))
            return;
        std::unique_ptr<RedrawProbe> doomed;
        {
            std::lock_guard lock(redrawLock_);
            doomed = std::move(redrawProbes_[static_cast<size_t>(below(static_cast<int>(redrawProbes_.size())))]);
        }
        if (doomed == nullptr)
            return;
        if (doomed.get() == redrawing) {
            // Not the one in its call here.
            std::lock_guard lock(redrawLock_);
            for (auto& probe : redrawProbes_)
                if (probe == nullptr) {
                    probe = std::move(doomed);
                    break;
                }
            return;
        }
        sequencer->removeRedrawListener(doomed.get());
        Graveyard::freeNow(std::move(doomed), "after its removal returned");
        std::lock_guard lock(redrawLock_);
        for (auto& probe : redrawProbes_)
            if (probe == nullptr) {
                probe = std::make_unique<RedrawProbe>();
                break;
            }
    }

    // ---- Calls queued to the GUI thread

public:
    // `forHolder`: a thread that may hold the scene lock, or be in calls that
    // a removal or deletion would wait for, waits for this call.
    void queued(bool forHolder)
    {
        if (finishing_)
            return;
        Level level(inQueued);
        if (!forHolder) {
            act({servingHolder > 0 ? SERVED : QUEUED});
            return;
        }
        Level serving(servingHolder);
        act({SERVED});
    }

    // GUI thread: the oldest call queued through the run's own list.
    void serveListed()
    {
        ListedCall due;
        {
            std::lock_guard lock(listedLock_);
            due = std::move(listed_.front());
            listed_.pop_front();
        }
        queued(due.forHolder);
        if (due.done != nullptr)
            due.done->set_value();
    }

private:
    // A call for a thread of its own, or one that the caller waits for (a
    // blocking queued call).
    void queueCall(bool forHolder, bool wait)
    {
        if constexpr (qtBlockingCalls) {
            const auto call = [this, forHolder] { queued(forHolder); };
            QMetaObject::invokeMethod(&gui_, call, wait ? Qt::BlockingQueuedConnection : Qt::QueuedConnection);
        } else {
            // The race detector does not see Qt's queue hand a function object
            // over, so the one queued carries nothing: what it needs waits in
            // the run's list, listed in the order of the queue.
            auto done = wait ? std::make_shared<std::promise<void>>() : nullptr;
            {
                std::lock_guard lock(listedLock_);
                listed_.push_back({forHolder, done});
                QMetaObject::invokeMethod(
                    &gui_,
                    [] {
                        if (Harness* run = harness.load(); run != nullptr)
                            run->serveListed();
                    },
                    Qt::QueuedConnection);
            }
            if (done != nullptr)
                done->get_future().wait();
        }
    }
    void doPost(const Call&) { queueCall(false, false); }
    // A thread other than the GUI thread waits for it: a redraw listener or
    // a worker, which hold nothing, and code under the scene lock or a sound
    // listener (which may be under it unknowingly: a sound that a pass
    // starts), whose call waits for no thread.
    void doBlockingCall(const Call& call)
    {
        if (!finishing_ && !onGui())
            queueCall(call.place == LOCKED || call.place == SOUND, true);
    }

    // ---- Sounds, each with the listeners the run gave it: copies are taken
    // under the pool's lock and let go outside it, since the last one
    // destroys the sound, which waits for its calls.

    struct PooledSound {
        std::shared_ptr<Sound> sound;
        uint64_t serial = 0;
        // Set once the sound has been destroyed; none for the manager's, which
        // its cache keeps for the whole run.
        std::shared_ptr<std::atomic<bool>> gone;
        std::vector<std::unique_ptr<SoundProbe>> listeners;
    };

    // A listener taken out of a sound inside a call: the GUI thread removes
    // it again while the sound lives, else frees it once the sound has been
    // destroyed (which waited for its calls elsewhere).
    static Graveyard::Settle soundSettle(const PooledSound& pooled, SoundListener* listener)
    {
        return [sound = std::weak_ptr<Sound>(pooled.sound), gone = pooled.gone, listener] {
            if (const auto held = sound.lock()) {
                held->removeSoundListener(listener);
                return Settled::REMOVED;
            }
            return gone != nullptr && gone->load(std::memory_order_acquire) ? Settled::GONE : Settled::NOT_YET;
        };
    }

    // The pool's record of a sound that this thread may hold the last copy of
    // (see soundsTold), under the pool's lock: `which` when given and there
    // (`ownPercent` of the time), else one at random.
    PooledSound* pooledSound(const Sound* which, int ownPercent)
    {
        const uint64_t limit = destroyableUpTo();
        const auto open = [&](const PooledSound& held) { return held.serial <= limit; };
        if (which != nullptr && chance(ownPercent)) {
            auto found = std::find_if(sounds_.begin(), sounds_.end(),
                                      [&](const auto& held) { return held.sound.get() == which; });
            if (found != sounds_.end() && open(*found))
                return &*found;
        }
        std::vector<PooledSound*> candidates;
        for (auto& held : sounds_)
            if (open(held))
                candidates.push_back(&held);
        if (candidates.empty())
            return nullptr;
        return candidates[static_cast<size_t>(below(static_cast<int>(candidates.size())))];
    }
    std::shared_ptr<Sound> randomSound()
    {
        std::lock_guard lock(soundsLock_);
        PooledSound* pooled = pooledSound(nullptr, 0);
        return pooled == nullptr ? nullptr : pooled->sound;
    }

    // Effects held whole, music streamed by a worker of its own, and the
    // manager's cached effects (`managed`: that one).
    void newSound(const std::optional<QString>& managed = std::nullopt)
    {
        {
            std::lock_guard lock(soundsLock_);
            if (sounds_.size() >= 12)
                return;
        }
        PooledSound made;
        if (managed || chance(15)) {
            const QString name =
                managed.value_or(chance(50) ? QStringLiteral("tick.wav") : QStringLiteral("longer.wav"));
            made.sound = SoundManager::loadManagedSound(name);
            std::lock_guard lock(soundsLock_);
            if (made.sound == nullptr || std::any_of(sounds_.begin(), sounds_.end(), [&](const auto& held) {
                    return held.sound == made.sound;
                }))
                return;
        } else {
            made.gone = std::make_shared<std::atomic<bool>>(false);
            const auto destroyed = [gone = made.gone](Sound* sound) {
                delete sound;
                gone->store(true, std::memory_order_release);
            };
            if (chance(25))
                made.sound.reset(new StreamedSound(QStringLiteral("longer.wav")), destroyed);
            else
                made.sound.reset(
                    new BufferedSound(chance(50) ? QStringLiteral("tick.wav") : QStringLiteral("longer.wav")),
                    destroyed);
        }
        for (int i = 1 + below(3); i > 0; --i) {
            made.listeners.push_back(std::make_unique<SoundProbe>());
            made.sound->addSoundListener(made.listeners.back().get());
        }
        std::unique_lock lock(soundsLock_);
        if (sounds_.size() >= 12) {
            // Too many meanwhile: let go of it as of a deleted one.
            lock.unlock();
            letGoSound(std::move(made));
            return;
        }
        made.serial = ++soundsMade_;
        sounds_.push_back(std::move(made));
    }
    void doNewSound(const Call&) { newSound(); }
    void doPlaySound(const Call&)
    {
        const auto sound = randomSound();
        if (auto* effect = dynamic_cast<BufferedSound*>(sound.get()); effect != nullptr) {
            switch (below(4)) {
            case 0: effect->play(); break;
            case 1: effect->loop(1 + below(3)); break;
            case 2: effect->stop(); break;
            default: (void)effect->isPlaying(); break;
            }
        } else if (auto* music = dynamic_cast<StreamingSound*>(sound.get()); music != nullptr) {
            switch (below(5)) {
            case 0: music->play(); break;
            case 1: music->loop(1 + below(3)); break;
            case 2: music->stop(); break;
            case 3: music->close(); break;
            default: (void)music->isPlaying(); break;
            }
        }
    }
    // Its listeners removed and freed (or kept until they may be), then its
    // copy let go: whoever holds the last one destroys it.
    void letGoSound(PooledSound gone)
    {
        for (auto& listener : gone.listeners)
            gone.sound->removeSoundListener(listener.get());
        for (auto& listener : gone.listeners) {
            SoundListener* removed = listener.get();
            graveyard_.freeRemoved(std::move(listener), soundSettle(gone, removed));
        }
        gone.sound.reset();
    }
    // Takes the sound out of the pool and lets it go.
    void dropSound(const Sound* which)
    {
        PooledSound doomed;
        {
            std::lock_guard lock(soundsLock_);
            PooledSound* pooled = pooledSound(which, 100);
            if (pooled == nullptr || (which != nullptr && pooled->sound.get() != which))
                return;
            doomed = std::move(*pooled);
            sounds_.erase(sounds_.begin() + (pooled - sounds_.data()));
        }
        letGoSound(std::move(doomed));
    }
    void doDeleteSound(const Call&) { dropSound(nullptr); }
    // The sound whose listener this is: its own listener destroys it.
    void doDeleteOwnSound(const Call& call)
    {
        if (call.sound != nullptr)
            dropSound(call.sound);
    }
    // A listener of its own sound (60%) or another.
    void doAddSoundListener(const Call& call)
    {
        std::lock_guard lock(soundsLock_);
        PooledSound* pooled = pooledSound(call.sound, 60);
        if (pooled == nullptr || pooled->listeners.size() >= 4)
            return;
        pooled->listeners.push_back(std::make_unique<SoundProbe>());
        pooled->sound->addSoundListener(pooled->listeners.back().get());
    }
    // A listener (itself, half the time) removed from its own sound (60%) or
    // another, and freed.
    void doRemoveSoundListener(const Call& call)
    {
        std::shared_ptr<Sound> sound;
        std::unique_ptr<SoundProbe> doomed;
        Graveyard::Settle settle;
        {
            std::lock_guard lock(soundsLock_);
            PooledSound* pooled = pooledSound(call.sound, 60);
            if (pooled == nullptr || pooled->listeners.empty())
                return;
            doomed = takeOne(pooled->listeners, call.soundListener);
            sound = pooled->sound;
            settle = soundSettle(*pooled, doomed.get());
        }
        sound->removeSoundListener(doomed.get());
        graveyard_.freeRemoved(std::move(doomed), std::move(settle));
        sound.reset();
    }
    void doDefaultSound(const Call&)
    {
        // A slot's sound may go wherever its last copy does: not in a
        // listener's call (see soundsTold).
        if (!soundsTold.empty())
            return;
        const auto slot = static_cast<SoundManager::DefaultSound>(below(4));
        if (chance(50)) {
            SoundManager::setDefaultSound(
                slot, chance(20) ? nullptr : std::dynamic_pointer_cast<BufferedSound>(randomSound()));
        } else if (const auto sound = SoundManager::getDefaultSound(slot); sound != nullptr) {
            sound->play();
        }
    }
    void doManagedSound(const Call&)
    {
        const QString name = chance(50) ? QStringLiteral("tick.wav") : QStringLiteral("longer.wav");
        switch (below(4)) {
        case 0: SoundManager::playManagedSound(name, below(2) * below(60)); break;
        case 1: SoundManager::stopManagedSound(name, below(2) * below(60)); break;
        case 2: SoundManager::loopManagedSound(name, 10 + below(60)); break;
        default: (void)SoundManager::isManagedSoundPlaying(name); break;
        }
    }
    // A play by the sequencer's timer, within a pass of the loop: its
    // listeners are told there.
    void doManagedSoundLater(const Call&)
    {
        SoundManager::playManagedSound(chance(50) ? QStringLiteral("tick.wav") : QStringLiteral("longer.wav"),
                                       1 + below(30));
    }

    // ---- Workers and the end

    void work(int index)
    {
        onWorker = true;
        workerIndex = index;
        static const size_t heldCall = indexOf("one call through a pointer locked from the weak handle");
        while (!finishing_) {
            // Outside the guard: the sequencer's destruction waits for the hold.
            if (Holding* offered = holdingOffered_.exchange(nullptr); offered != nullptr) {
                holdAndRemove(*offered);
                continue;
            }
            if (!leftOut(heldCall) && chance(10)) {
                note(WORKER, actions()[heldCall].name);
                ++acted[WORKER];
                doHeldCall({WORKER});
                continue;
            }
            if (!guard_.enter()) {
                std::this_thread::yield();
                continue;
            }
            act({WORKER});
            guard_.leave();
            if (chance(20))
                std::this_thread::sleep_for(std::chrono::microseconds(below(500)));
        }
        onWorker = false;
        ++workersDone_;
    }

    static void serveQueuedCalls() { QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall); }

    // Until `ready` answers true or the stage's patience runs out: whether it
    // came, asked once more at the end. `serve`: the GUI thread's own wait,
    // which serves queued calls meanwhile.
    template <typename Ready>
    static bool awaitStage(Ready&& ready, bool serve = false)
    {
        const auto giveUp = std::chrono::steady_clock::now() + stagePatience;
        while (!ready()) {
            if (std::chrono::steady_clock::now() >= giveUp)
                return ready();
            if (serve)
                serveQueuedCalls();
            std::this_thread::yield();
        }
        return true;
    }

    void tearDown()
    {
        if (owned_ != nullptr)
            destroySequencer();
        SoundManager::setSequencer(nullptr);
        // Nothing runs the scene any more: the pools go without a lock.
        for (auto& pooled : mutators_) {
            pooled.mutator.reset();
            if (pooled.listener != nullptr)
                graveyard_.freeUnreachable(std::move(pooled.listener));
        }
        mutators_.clear();
        for (auto& anchored : anchored_) {
            anchored.mutator.reset();
            graveyard_.freeUnreachable(std::move(anchored.listener));
        }
        for (auto& pooled : nodes_) {
            pooled.node.reset();
            letGoAll(pooled);
        }
        nodes_.clear();
        {
            std::vector<PooledSound> doomed;
            {
                std::lock_guard lock(soundsLock_);
                doomed.swap(sounds_);
            }
            for (auto& pooled : doomed)
                letGoSound(std::move(pooled));
        }
        SoundManager::reset();
        if (auto system = AudioSystem::getDefault(); system != nullptr)
            system->waitForNotifications();
        // Every sound is gone, but a worker that its own sound's listener
        // deleted that sound on may still be returning through a listener,
        // perhaps waiting for this thread. (A thread id the system gave to a
        // new thread meanwhile is waited for a while only.)
        std::vector<pid_t> workers;
        {
            std::lock_guard lock(workersLock);
            workers.swap(streamWorkers);
        }
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (const pid_t worker : workers) {
            const std::string task = "/proc/self/task/" + std::to_string(worker);
            while (access(task.c_str(), F_OK) == 0 && std::chrono::steady_clock::now() < giveUp) {
                serveQueuedCalls();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        // Sound listeners use the anchors: they go last.
        for (auto& anchor : anchors_) {
            anchor.node.reset();
            for (auto& listener : anchor.listeners)
                graveyard_.freeUnreachable(std::move(listener));
        }
        graveyard_.clear(&Harness::serveQueuedCalls);
        // Queued calls still waiting find the run finishing and do nothing.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }

    QString folder_;
    std::vector<bool> left_; // by the action's index: left out of this run
    SequencerGuard guard_;
    std::atomic<bool> finishing_{false};
    std::atomic<int> workersDone_{0};
    QObject gui_;
    struct ListedCall {
        bool forHolder = false;
        std::shared_ptr<std::promise<void>> done; // for a caller that waits
    };
    std::mutex listedLock_;
    std::deque<ListedCall> listed_;
    // The GUI thread's own; the others read current_ and serial_ (see
    // SequencerGuard).
    std::unique_ptr<Sequencer> owned_;
    std::atomic<Sequencer*> current_{nullptr};
    std::atomic<uint64_t> serial_{0}; // counts the sequencers made
    // The current sequencer's weak handle, for the workers' calls outside
    // the guard.
    std::mutex handleLock_;
    SequencerHandle handle_;
    // Set while the GUI thread runs a pass by hand, which needs the loop
    // stopped: no start() begins meanwhile.
    std::mutex startLock_;
    bool byHand_ = false;
    Graveyard graveyard_;

    // The staged scenes, the GUI thread's own (their listeners and queued
    // calls reach them through their bodies), and how long their parts wait
    // for each other before they give up.
    static constexpr std::chrono::milliseconds stagePatience{300};
    std::unique_ptr<Lingering> lingering_;
    std::unique_ptr<Holding> holding_;
    std::atomic<Holding*> holdingOffered_{nullptr}; // for a worker to take up

    // The scene: under the current sequencer's scene lock.
    const libs::kelvo::xml::XMLTree effect_{QStringLiteral(
        "<fx width=\"40\" height=\"40\"><e particles=\"20\" x=\"20\" y=\"20\" sx=\"4\" sy=\"4\" color=\"FFCC00FF\">"
        "<m distance=\"15\" direction=\"45\" duration=\"80\" spread=\"90\"/>"
        "<m distance=\"5\" direction=\"180\" duration=\"40\" spread=\"30\"/></e></fx>")};
    std::unique_ptr<LayerAnimation> root_ = [] {
        auto root = std::make_unique<LayerAnimation>(0, 0, 400, 300, QStringLiteral("root"));
        root->setVisible(true);
        root->setEnabled(true);
        return root;
    }();
    std::vector<PooledNode> nodes_;
    std::vector<PooledMutator> mutators_;
    std::array<Anchor, 2> anchors_;
    std::array<AnchoredMutator, 3> anchored_; // one per worker
    const std::array<std::shared_ptr<MouseCursor>, 2> cursors_{
        std::make_shared<MouseCursor>(QStringLiteral("sprite.png"), 1, 1, 4, 1),
        std::make_shared<MouseCursor>(QStringLiteral("check.png"), 2, 2, 1, 4)};

    std::mutex redrawLock_;
    std::array<std::unique_ptr<RedrawProbe>, 4> redrawProbes_;
    std::mutex cursorLock_;
    std::vector<PooledCursorListener> cursorListeners_;
    std::mutex timersLock_;
    std::vector<PooledTimer> timers_; // the current sequencer's

    std::mutex soundsLock_;
    std::vector<PooledSound> sounds_;
    uint64_t soundsMade_ = 0;
};

const std::vector<Harness::Action>& Harness::actions()
{
    // Where each action may run follows the documents: the tree and its
    // nodes under the scene lock; the sequencer's stop on any thread but the
    // loop's, its destruction on the GUI thread; sounds from anywhere.
    const unsigned gui = bit(GUI_TOP) | bit(ROUTED);
    const unsigned workers = bit(WORKER) | bit(TOLD);
    static const std::vector<Action> all{
        {"add a node", scenePlaces, 6, &Harness::doAddNode},
        {"remove a node", scenePlaces, 5, &Harness::doRemoveNode},
        {"add a removed node again", scenePlaces, 5, &Harness::doReaddNode},
        {"destroy a node", scenePlaces, 4, &Harness::doDestroyNode},
        {"destroy its own node", bit(ROUTED) | bit(LOCKED), 3, &Harness::doDestroyOwnNode},
        {"destroy its own node's dialog", bit(ROUTED) | bit(LOCKED), 2, &Harness::doDestroyOwnDialog},
        // Pseudo-actions (no places): what overrides do, for KELVO_LIFETIME_WITHOUT.
        {"act in a node's own getCursor(), as routing may there", 0, 0, nullptr},
        {"act in a widget's own redraw(): delete it or its dialog, or as a pass may", 0, 0, nullptr},
        {"raise a node", scenePlaces, 3, &Harness::doRaise},
        {"move the focus", scenePlaces, 2, &Harness::doFocus},
        {"set a widget", scenePlaces, 5, &Harness::doSetWidget},
        {"add or remove an input listener", scenePlaces, 4, &Harness::doListenInput},
        {"add or remove an anchor's input listener", waitingPlaces, 3, &Harness::doListenAnchor},
        {"add or remove an effect listener", scenePlaces, 2, &Harness::doListenEffect},
        {"start or stop an effect", scenePlaces, 4, &Harness::doEffect},
        {"make a mutator", scenePlaces, 3, &Harness::doNewMutator},
        {"start or stop a mutator", scenePlaces, 5, &Harness::doStartStopMutator},
        {"destroy a mutator", scenePlaces, 2, &Harness::doDestroyMutator},
        {"replace a mutator's listener", scenePlaces, 2, &Harness::doSetMutatorListener},
        {"start or stop its own mutator without the scene lock", bit(WORKER), 4, &Harness::doAnchoredMutator},
        {"release the scene to a mutator listener, then replace that listener", bit(GUI_TOP), 1,
         &Harness::doReleaseThenReplace},
        {"destroy the sequencer", gui, 1, &Harness::doDestroySequencer},
        {"request the focus, whose handler may destroy the sequencer", bit(GUI_TOP), 2, &Harness::doFocusEnds},
        {"change the cursor, whose listener may destroy the sequencer", bit(GUI_TOP), 2, &Harness::doCursorEnds},
        {"remove a timer, whose listener may destroy the sequencer", bit(GUI_TOP), 2, &Harness::doTimerEnds},
        {"move or drag the pointer, whose node's getCursor() may destroy the sequencer", bit(GUI_TOP), 3,
         &Harness::doPointerEnds},
        {"write the scene's text form, whose node's toString() may destroy the sequencer", bit(GUI_TOP), 2,
         &Harness::doSceneTextEnds},
        {"run a pass by hand, whose program code may destroy the sequencer", bit(GUI_TOP), 2, &Harness::doPassByHand},
        {"write the scene's text form anywhere the scene may be taken", scenePlaces, 2, &Harness::doSceneText},
        {"remove from the GUI thread a listener in its call on the loop, while a queued call takes the scene and "
         "the next listener deletes the node",
         bit(GUI_TOP), 2, &Harness::doLingerScene},
        {"remove from the GUI thread a listener in its call on the loop, while a queued call removes a listener "
         "whose call deletes the node",
         bit(GUI_TOP), 2, &Harness::doLingerQueuedRemoval},
        {"replace from the GUI thread a mutator's listener in its call on the loop, while a queued call deletes "
         "the mutator",
         bit(GUI_TOP), 1, &Harness::doLingerMutatorDeleted},
        {"replace from the GUI thread a mutator's listener in its call on the loop, which deletes its mutator "
         "while a queued call takes the scene",
         bit(GUI_TOP), 1, &Harness::doLingerMutatorDeletesItself},
        {"destroy the sequencer in a cursor listener while a worker holding a pointer locked from the weak handle "
         "removes a redraw listener in its call",
         bit(GUI_TOP), 2, &Harness::doHoldWhileEnding},
        {"one call through a pointer locked from the weak handle", 0, 0, nullptr}, // workers, outside the guard
        {"stop the sequencer", gui | bit(LOCKED) | workers | bit(REDRAW), 2, &Harness::doStopSequencer},
        {"start the sequencer", sequencerPlaces, 4, &Harness::doStartSequencer},
        {"set the sleep time", sequencerPlaces, 1, &Harness::doSleepTime},
        {"read the frame count", sequencerPlaces, 3, &Harness::doRead},
        {"route input", bit(GUI_TOP), 30, &Harness::doRoute},
        {"add a cursor listener", sequencerPlaces, 2, &Harness::doAddCursorListener},
        {"remove a cursor listener", sequencerPlaces & waitingPlaces, 2, &Harness::doRemoveCursorListener},
        {"change the cursor", scenePlaces, 2, &Harness::doSetCursor},
        {"add a timer", sequencerPlaces, 3, &Harness::doAddTimer},
        {"remove a timer", sequencerPlaces & waitingPlaces, 3, &Harness::doRemoveTimer},
        {"add a redraw listener", sequencerPlaces, 3, &Harness::doAddRedraw},
        {"remove a redraw listener", sequencerPlaces & waitingPlaces, 3, &Harness::doRemoveRedraw},
        {"delete a redraw listener", bit(GUI_TOP) | bit(WORKER) | bit(REDRAW), 2, &Harness::doDeleteRedraw},
        {"post a call to the GUI thread", everywhere & ~bit(QUEUED) & ~bit(SERVED), 2, &Harness::doPost},
        {"wait for a call on the GUI thread", bit(REDRAW) | bit(WORKER) | bit(TOLD), 2, &Harness::doBlockingCall},
        {"wait for a call on the GUI thread under the scene lock", bit(LOCKED), 2, &Harness::doBlockingCall},
        {"wait for a call on the GUI thread from a sound listener", bit(SOUND), 4, &Harness::doBlockingCall},
        {"make a sound", everywhere, 2, &Harness::doNewSound},
        {"play or stop a sound", waitingPlaces, 8, &Harness::doPlaySound},
        {"delete a sound", waitingPlaces, 2, &Harness::doDeleteSound},
        {"delete its own sound", bit(SOUND), 2, &Harness::doDeleteOwnSound},
        {"add a sound listener", everywhere, 2, &Harness::doAddSoundListener},
        {"remove a sound listener", waitingPlaces, 3, &Harness::doRemoveSoundListener},
        {"set or play a default sound", waitingPlaces, 3, &Harness::doDefaultSound},
        {"play or stop a managed sound", waitingPlaces, 3, &Harness::doManagedSound},
        {"play a managed sound later, in a pass", everywhere, 3, &Harness::doManagedSoundLater},
    };
    return all;
}

bool mayAct(Acting acting)
{
    Harness* run = harness.load();
    return run != nullptr && run->mayAct(acting);
}

bool endsSequencer(EndOn on)
{
    Harness* run = harness.load();
    return endArmed == on && run != nullptr && run->endSequencerFrom(on);
}

void MutatorProbe::toldOnWorker()
{
    if (Harness* run = harness.load(); run != nullptr && chance(60))
        run->briefScene(*anchored_);
    if (!chance(50))
        return;
    Call call{TOLD};
    call.mutator = anchored_->mutator.get();
    act(call);
}

uint64_t soundSerial(const Sound* sound)
{
    Harness* run = harness.load();
    return run == nullptr ? 0 : run->serialOf(sound);
}

// A pass draws the widget: on the loop, or by hand on the GUI thread (where,
// armed for it, it destroys the sequencer). Now and then the notice expires,
// or acts as a listener there may; either may delete it, after which nothing
// of it is touched.
void redrawn(WidgetAnimation* widget, QPainter* context)
{
    context->fillRect(0, 0, widget->getWidth(), widget->getHeight(), QColor(40, 40, 120));
    Level drawing(inCalls);
    if (endsSequencer(EndOn::PASS))
        return;
    Harness* run = harness.load();
    if (run == nullptr)
        return;
    if (!run->mayAct(Acting::REDRAW))
        return;
    const Place place = onGui() && inQueued == 0 ? ROUTED : LOCKED;
    if (chance(15))
        run->expire(widget, place);
    else if (chance(20))
        act({place, widget});
}

void act(const Call& call)
{
    // Listeners reached from listeners: a few levels are enough.
    // Nothing but the call at hand while holding a pointer locked from the
    // weak handle.
    Harness* run = harness.load();
    if (depth >= 3 || run == nullptr || handlesHeld > 0)
        return;
    Level level(depth);
    const bool locked = call.place == ROUTED || call.place == LOCKED;
    if (locked)
        ++lockedPlaces;
    const Place outer = std::exchange(innermost, call.place);
    struct Restore {
        bool locked;
        Place outer;
        ~Restore()
        {
            innermost = outer;
            if (locked)
                --lockedPlaces;
        }
    } restore{locked, outer};
    run->perform(call);
}

// Files the run loads: two silent sounds, a sprite sheet and two skins.
void writeResources(const QTemporaryDir& dir)
{
    kelvo_test::writeWave(dir.filePath(QStringLiteral("tick.wav")), 441);
    kelvo_test::writeWave(dir.filePath(QStringLiteral("longer.wav")), 4410);
    ImageManager::saveImage(kelvo_test::cellSkin(4, 1, 8, 8), QStringLiteral("sprite.png"));
    ImageManager::saveImage(kelvo_test::cellSkin(3, 3, 10, 10), QStringLiteral("button.png"));
    ImageManager::saveImage(kelvo_test::cellSkin(1, 4, 10, 10), QStringLiteral("check.png"));
}

TEST(LifetimeHarness, RandomActionsFromEveryPlaceEndCleanly)
{
    if (qEnvironmentVariableIsEmpty("SDL_AUDIODRIVER"))
        qputenv("SDL_AUDIODRIVER", "dummy");
    const Settings chosen = settings();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    Debugger::setBasePath(dir.path());
    Debugger::setDebugLevel(Debugger::SILENT);
    writeResources(dir);
    // The sound device (the dummy driver), closed with the test.
    AudioSystem::setDefault(AudioSystem::openDevice());
    Watchdog watchdog;
    for (const uint64_t seed : chosen.seeds) {
        std::fprintf(stderr, "lifetime harness: seed %llu\n", static_cast<unsigned long long>(seed));
        std::fflush(stderr);
        runSeed = seed;
        ++runNumber;
        watchdog.arm(seed, std::chrono::seconds(chosen.patienceSeconds));
        {
            Harness run(dir.path());
            harness = &run;
            run.run(std::chrono::milliseconds(chosen.runMs));
            harness = nullptr;
            std::string counts;
            for (size_t place = 0; place < PLACES; ++place)
                counts += std::string(" ") + placeNames[place] + "=" + std::to_string(run.acted[place].load());
            std::fprintf(stderr,
                         "lifetime harness: seed %llu done, actions:%s; staged scenes played: removals %ld of %ld, "
                         "holds %ld of %ld\n",
                         static_cast<unsigned long long>(seed), counts.c_str(), run.lingered.played, run.lingered.begun,
                         run.held.played, run.held.begun);
            EXPECT_GT(run.acted[GUI_TOP].load(), 0) << "seed " << seed;
        }
        watchdog.disarm();
    }
    AudioSystem::setDefault(nullptr);
    Debugger::setBasePath(std::nullopt);
}

// A run that hangs ends, rather than hanging the suite, with its seed, each
// thread's last action and every thread's stack.
TEST(LifetimeHarnessDeathTest, AHungRunFailsWithItsSeedAndTheStacks)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            Watchdog watchdog;
            note(WORKER, "wait for ever");
            watchdog.arm(77, std::chrono::milliseconds(200));
            std::promise<void> never;
            never.get_future().wait();
        },
        "seed 77 HUNG(.|\n)*wait for ever in worker(.|\n)*seed 77 hung");
}

// A listener freed while still in a call on another thread fails the run
// with its kind and that thread's last action.
TEST(LifetimeHarnessDeathTest, AListenerFreedInACallFailsTheRun)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    class Listener : public Probe {
    public:
        Listener() : Probe("test") {}
        void call(std::promise<void>& entered, std::shared_future<void> leave)
        {
            InCall in(*this);
            note(SOUND, "stay in a call");
            entered.set_value();
            leave.wait();
        }
    };
    EXPECT_DEATH(
        {
            auto listener = std::make_unique<Listener>();
            std::promise<void> entered;
            std::promise<void> leave;
            std::thread caller([&, released = leave.get_future().share()] { listener->call(entered, released); });
            caller.detach();
            entered.get_future().wait();
            Graveyard::freeNow(std::move(listener), "in the test");
        },
        "FAILED: a test listener was still in a call on another thread in the test(.|\n)*stay in a call in sound");
}

} // namespace
