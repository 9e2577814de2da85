// A seeded, randomized run of a whole program: a running sequencer with
// widgets, layers, sprites, particle effects and mutators, and sounds with
// listeners. On the GUI thread, in routed handlers, in redraw, mutator,
// animation, widget, input and sound listeners, in queued calls and on three
// worker threads it does at random what the documents allow from that place:
// add, remove and destroy nodes, mutators, sounds and listeners (a listener
// removing itself or another), start and stop mutators and effects, route
// input as the canvas does, play, stop and delete sounds, stop, restart and
// destroy the sequencer. A run must end with no sanitizer report and no hang;
// a watchdog fails a hung run with every thread's stack.
//
// KELVO_LIFETIME_SEED=N replays one seed; KELVO_LIFETIME_SEEDS runs a list
// ("1,5,9-12"; default 1); KELVO_LIFETIME_MS is a seed's length (1500);
// KELVO_LIFETIME_PATIENCE the seconds a seed may take before it counts as
// hung (120). The seed is printed before each run, so that a sanitizer's
// report follows the seed that made it. scripts/lifetime-seeds.sh runs many
// seeds in parallel.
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
#include "kelvo/gfx/AnimationEvent.h"
#include "kelvo/gfx/AnimationListener.h"
#include "kelvo/gfx/FocusEvent.h"
#include "kelvo/gfx/InputListener.h"
#include "kelvo/gfx/KeyEvent.h"
#include "kelvo/gfx/MouseEvent.h"
#include "kelvo/gfx/MutatorEvent.h"
#include "kelvo/gfx/MutatorListener.h"
#include "kelvo/gfx/RedrawEvent.h"
#include "kelvo/gfx/RedrawListener.h"
#include "kelvo/gfx/Sequencer.h"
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
#include "WidgetTesting.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QObject>
#include <QTemporaryDir>
#include <QThread>
#include <QWidget>

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

using namespace libs::kelvo::gfx;
using namespace libs::kelvo::gfx::animations;
using namespace libs::kelvo::sfx;
using libs::kelvo::gfx::mutators::ImageIndexKeyFrame;
using libs::kelvo::gfx::mutators::ImageIndexMutator;
using libs::kelvo::gfx::mutators::LocationKeyFrame;
using libs::kelvo::gfx::mutators::LocationMutator;
using libs::kelvo::gfx::mutators::OpacityKeyFrame;
using libs::kelvo::gfx::mutators::OpacityMutator;
using libs::kelvo::util::Debugger;

namespace {

// ---- Settings

struct Settings {
    std::vector<uint64_t> seeds;
    int runMs = 1500;
    int patienceSeconds = 120;
};

// "1,5,9-12" -> 1 5 9 10 11 12.
std::vector<uint64_t> parseSeeds(const std::string& text)
{
    std::vector<uint64_t> seeds;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find(',', at);
        if (end == std::string::npos)
            end = text.size();
        const std::string item = text.substr(at, end - at);
        const size_t dash = item.find('-');
        if (dash == std::string::npos) {
            seeds.push_back(std::stoull(item));
        } else {
            const uint64_t first = std::stoull(item.substr(0, dash));
            const uint64_t last = std::stoull(item.substr(dash + 1));
            for (uint64_t seed = first; seed <= last; ++seed)
                seeds.push_back(seed);
        }
        at = end + 1;
    }
    return seeds;
}

Settings settings()
{
    Settings made;
    if (const char* one = std::getenv("KELVO_LIFETIME_SEED"); one != nullptr && *one != '\0')
        made.seeds = {std::stoull(one)};
    else if (const char* list = std::getenv("KELVO_LIFETIME_SEEDS"); list != nullptr && *list != '\0')
        made.seeds = parseSeeds(list);
    else
        made.seeds = {1};
    if (const char* ms = std::getenv("KELVO_LIFETIME_MS"); ms != nullptr && *ms != '\0')
        made.runMs = std::stoi(ms);
    if (const char* patience = std::getenv("KELVO_LIFETIME_PATIENCE"); patience != nullptr && *patience != '\0')
        made.patienceSeconds = std::stoi(patience);
    return made;
}

// Qt hands a queued call over through its own event queue, whose locks
// ThreadSanitizer does not see; there a blocking call waits on a promise of
// its own instead, which the race detector follows.
#ifdef __SANITIZE_THREAD__
constexpr bool qtBlockingCalls = false;
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
// What a thread did before it queued a call happens before the call, through
// Qt's queue; the race detector is told so.
void handOver(void* queue)
{
    __tsan_release(queue);
}
void takeOver(void* queue)
{
    __tsan_acquire(queue);
}
#else
constexpr bool qtBlockingCalls = true;
void handOver(void*) {}
void takeOver(void*) {}
#endif

// ---- Where code runs, and what it did last

// The places the run acts from; each action says where it is allowed.
enum Place : unsigned {
    GUI_TOP, // the GUI thread, between events
    ROUTED,  // a handler or listener that routing calls, on the GUI thread (scene lock held)
    LOCKED,  // a call made under the scene lock elsewhere: a pass's listeners and repeat
             // ticks on the loop, mutator and effect listeners where the run starts or stops them
    REDRAW,  // a redraw listener (the loop thread, without the scene lock)
    WORKER,  // a worker thread of the program, between its own calls
    QUEUED,  // a call queued to the GUI thread, perhaps served inside a wait there
    SOUND,   // a sound listener, on whatever thread tells it
    PLACES,
};
constexpr std::array<const char*, PLACES> placeNames{"gui", "routed", "locked", "redraw", "worker", "queued", "sound"};
constexpr unsigned everywhere = (1u << PLACES) - 1;
constexpr unsigned bit(Place place)
{
    return 1u << place;
}
// Where the current sequencer may be used: not from a sound listener, which
// cannot know that it lives.
constexpr unsigned sequencerPlaces = everywhere & ~bit(SOUND);
// Where the scene lock may be taken: not in a redraw or sound listener, whose
// lists may be removed from or destroyed by a thread that holds it.
constexpr unsigned scenePlaces = sequencerPlaces & ~bit(REDRAW);

// Per thread: what it is, and how deep in calls the run made.
thread_local bool onWorker = false;
thread_local int depth = 0;
thread_local int inQueued = 0;
// Scene locks the run itself took on this thread (lockScene()).
thread_local int scenesTaken = 0;

// Counts a level for its scope, also when a listener throws through it.
class Level {
public:
    explicit Level(int& count) : count_(count) { ++count_; }
    ~Level() { --count_; }
    Level(const Level&) = delete;
    Level& operator=(const Level&) = delete;

private:
    int& count_;
};

bool onGui()
{
    return QCoreApplication::instance()->thread() == QThread::currentThread();
}

// The last action of each thread, for a hung run's report.
struct Trace {
    std::array<std::atomic<const char*>, 64> what{};
    std::array<std::atomic<int>, 64> place{};
    std::atomic<int> next{0};
};
Trace trace;
thread_local int traceSlot = -1;

void note(Place place, const char* what)
{
    if (traceSlot < 0)
        traceSlot = trace.next.fetch_add(1) % 64;
    trace.place[traceSlot].store(static_cast<int>(place));
    trace.what[traceSlot].store(what);
}

// ---- The watchdog

// Fails a run that does not end in time: the seed, each thread's last
// action, and every thread's stack (written by gdb), then abort.
class Watchdog {
public:
    Watchdog()
    {
        // Lets gdb, a child of this process, attach to it where Yama asks.
        prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
        thread_ = std::thread([this] { watch(); });
    }
    ~Watchdog()
    {
        {
            std::lock_guard lock(mutex_);
            quit_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

    void arm(uint64_t seed, std::chrono::milliseconds patience)
    {
        {
            std::lock_guard lock(mutex_);
            seed_ = seed;
            deadline_ = std::chrono::steady_clock::now() + patience;
            armed_ = true;
        }
        changed_.notify_all();
    }
    void disarm()
    {
        {
            std::lock_guard lock(mutex_);
            armed_ = false;
        }
        changed_.notify_all();
    }

private:
    void watch()
    {
        std::unique_lock lock(mutex_);
        while (!quit_) {
            if (!armed_) {
                changed_.wait(lock);
                continue;
            }
            const auto deadline = deadline_;
            changed_.wait_until(lock, deadline);
            if (armed_ && !quit_ && std::chrono::steady_clock::now() >= deadline_)
                hung(seed_);
        }
    }

    [[noreturn]] static void hung(uint64_t seed)
    {
        std::fprintf(stderr, "\nlifetime harness: seed %llu HUNG (replay: KELVO_LIFETIME_SEED=%llu)\n",
                     static_cast<unsigned long long>(seed), static_cast<unsigned long long>(seed));
        std::fprintf(stderr, "last action of each thread:\n");
        for (size_t i = 0; i < trace.what.size(); ++i)
            if (const char* what = trace.what[i].load())
                std::fprintf(stderr, "  thread slot %zu: %s in %s\n", i, what,
                             placeNames[static_cast<size_t>(trace.place[i].load())]);
        std::fflush(stderr);
        writeStacks();
        std::fprintf(stderr, "lifetime harness: seed %llu hung\n", static_cast<unsigned long long>(seed));
        std::fflush(stderr);
        std::abort();
    }

    // gdb -batch -p <this process> -ex "thread apply all bt", its output on
    // standard error, given a minute at most.
    static void writeStacks()
    {
        std::string pid = std::to_string(getpid());
        std::string batch = "-batch";
        std::string nx = "-nx";
        std::string p = "-p";
        std::string ex = "-ex";
        std::string pagination = "set pagination off";
        std::string all = "thread apply all bt";
        std::string gdb = "gdb";
        std::vector<char*> argv{gdb.data(), batch.data(),      nx.data(), p.data(),   pid.data(),
                                ex.data(),  pagination.data(), ex.data(), all.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
        pid_t child = 0;
        const int failed = posix_spawnp(&child, "gdb", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (failed != 0) {
            std::fprintf(stderr, "lifetime harness: gdb did not start (%d): no stacks\n", failed);
            return;
        }
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        int status = 0;
        while (waitpid(child, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > giveUp) {
                kill(child, SIGKILL);
                waitpid(child, &status, 0);
                std::fprintf(stderr, "lifetime harness: gdb took too long\n");
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            std::fprintf(stderr, "lifetime harness: gdb ended with status %d\n", status);
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    bool armed_ = false;
    bool quit_ = false;
    uint64_t seed_ = 0;
    std::chrono::steady_clock::time_point deadline_;
    std::thread thread_;
};

// ---- The run

class Harness;

// Random draws: each thread its own engine, seeded from the run's seed and
// the order in which threads first draw.
std::atomic<uint64_t> runSeed{0};
std::atomic<uint64_t> runNumber{0};
std::atomic<uint64_t> drawers{0};

std::mt19937_64& engine()
{
    thread_local std::mt19937_64 made;
    thread_local uint64_t madeFor = ~uint64_t(0);
    if (madeFor != runNumber.load()) {
        madeFor = runNumber.load();
        made.seed(runSeed.load() * 1000003u + drawers.fetch_add(1));
    }
    return made;
}
int below(int n)
{
    return n <= 1 ? 0 : static_cast<int>(engine()() % static_cast<uint64_t>(n));
}
bool chance(int percent)
{
    return below(100) < percent;
}

// What a call knows about itself, for the actions that concern it.
struct Call {
    Place place;
    Animation* node = nullptr;  // the node whose handler or listener runs
    Mutator* mutator = nullptr; // the mutator that reports
    MutatorListener* mutatorListener = nullptr;
    RedrawListener* redrawListener = nullptr;
    Sound* sound = nullptr; // the sound that reports
    SoundListener* soundListener = nullptr;
    InputListener* inputListener = nullptr;
};

std::atomic<Harness*> harness{nullptr};
void act(const Call& call);

// A node whose input handlers act: the routed handlers of the run.
class ProbeNode : public Animation {
public:
    ProbeNode() : Animation(QStringLiteral("probe")) {}
    void update(QPainter*, Sequencer*) override {}
    void handleKeyEvent(KeyEvent&) override { handled(); }
    void handleMouseEvent(MouseEvent&) override { handled(); }
    void handleFocusEvent(FocusEvent&) override { handled(); }

private:
    void handled()
    {
        if (chance(60))
            act({onGui() ? ROUTED : LOCKED, this});
    }
};

class InputProbe : public InputListener {
public:
    void handleKeyEvent(KeyEvent&, Animation* node) override { heard(node); }
    void handleMouseEvent(MouseEvent&, Animation* node) override { heard(node); }
    void handleFocusEvent(FocusEvent&, Animation* node) override { heard(node); }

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

class ActionProbe : public ActionListener {
public:
    void actionPerformed(const ActionEvent& event) override
    {
        if (!chance(60))
            return;
        const bool fromRouting = depth == 0 && onGui();
        act({onGui() ? ROUTED : LOCKED, event.getSource()});
        // A listener that fails, called by routing, which catches it.
        if (fromRouting && chance(5))
            throw std::runtime_error("an action listener fails");
    }
};

class AnimationProbe : public AnimationListener {
public:
    void handleAnimationEvent(const AnimationEvent& event) override
    {
        if (chance(50))
            act({onGui() && inQueued == 0 ? ROUTED : LOCKED, event.getSource()});
    }
};

class MutatorProbe : public MutatorListener {
public:
    void handleMutatorEvent(const MutatorEvent& event) override
    {
        if (!chance(50))
            return;
        // Called by the mutator's update on the loop, which catches what a
        // listener throws (and ends the mutator), rather than by the run.
        const bool fromUpdate = depth == 0 && !onGui() && !onWorker;
        Call call{onGui() && inQueued == 0 ? ROUTED : LOCKED};
        call.mutator = event.getSource();
        call.mutatorListener = this;
        act(call);
        if (fromUpdate && chance(5))
            throw std::runtime_error("a mutator listener fails");
    }
};

class RedrawProbe : public RedrawListener {
public:
    void handleRedrawEvent(const RedrawEvent&) override
    {
        if (!chance(30))
            return;
        Call call{REDRAW};
        call.redrawListener = this;
        act(call);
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

class SoundProbe : public SoundListener {
public:
    void handleSoundEvent(const SoundEvent& event) override
    {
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
    bool tryClose()
    {
        closing_.store(true);
        if (users_.load() == 0)
            return true;
        closing_.store(false);
        return false;
    }
    void reopen() { closing_.store(false); }

private:
    std::atomic<int> users_{0};
    std::atomic<bool> closing_{false};
};

class Harness {
public:
    explicit Harness(const QString& folder) : folder_(folder)
    {
        for (auto& probe : redrawProbes_)
            probe = std::make_unique<RedrawProbe>();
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
        for (int i = 0; i < 4; ++i)
            newSound();
        std::vector<std::thread> workers;
        for (int i = 0; i < 3; ++i)
            workers.emplace_back([this] { work(); });
        // At least one round, however late this thread gets the processor.
        const auto end = std::chrono::steady_clock::now() + length;
        do {
            if (current_.load() == nullptr)
                makeSequencer();
            act({GUI_TOP});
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

private:
    bool allowed(const Action& action, const Call& call) const { return (action.places & bit(call.place)) != 0; }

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

    // Whether this thread holds the scene lock in this place.
    static bool holdsScene(const Call& call) { return call.place == ROUTED || call.place == LOCKED; }

    // The loop thread's own places: a redraw listener, or a pass's listener.
    static bool onLoop(const Call& call)
    {
        return call.place == REDRAW || (call.place == LOCKED && !onGui() && !onWorker);
    }

    // ---- Nodes (under the scene lock)

    Animation* randomNode()
    {
        if (nodes_.empty())
            return nullptr;
        return nodes_[static_cast<size_t>(below(static_cast<int>(nodes_.size())))].get();
    }
    // A layer of the pool, or the root.
    Animation* randomParent()
    {
        std::vector<Animation*> layers{root_.get()};
        for (const auto& node : nodes_)
            if (dynamic_cast<LayerAnimation*>(node.get()) != nullptr)
                layers.push_back(node.get());
        return layers[static_cast<size_t>(below(static_cast<int>(layers.size())))];
    }

    void addNode()
    {
        std::unique_ptr<Animation> node;
        const int x = below(300);
        const int y = below(200);
        switch (below(7)) {
        case 0: node = std::make_unique<LayerAnimation>(x, y, 100, 80); break;
        case 1: node = std::make_unique<ImageAnimation>(QStringLiteral("sprite.png"), x, y, 4, 1); break;
        case 2: {
            auto effect = std::make_unique<ParticleAnimation>(&effect_, x, y);
            effect->addAnimationListener(&animationProbes_[static_cast<size_t>(below(2))]);
            node = std::move(effect);
            break;
        }
        case 3:
            node = std::make_unique<ButtonAnimation>(QStringLiteral("button.png"), x, y, 40,
                                                     &actionProbes_[static_cast<size_t>(below(2))]);
            break;
        case 4:
            node = std::make_unique<CheckBoxAnimation>(QStringLiteral("check.png"), x, y, 40,
                                                       &actionProbes_[static_cast<size_t>(below(2))]);
            break;
        case 5: {
            auto label = std::make_unique<LabelAnimation>(x, y, 60, 16);
            label->setText(QStringLiteral("$1label"));
            node = std::move(label);
            break;
        }
        default:
            node = std::make_unique<ProbeNode>();
            node->setBounds(x, y, 50, 50);
            node->setFocusable(true);
            break;
        }
        node->setVisible(true);
        node->setEnabled(true);
        if (chance(50))
            node->addInputListener(&inputProbes_[static_cast<size_t>(below(3))]);
        randomParent()->addChild(node.get());
        nodes_.push_back(std::move(node));
    }

    void newMutator()
    {
        Animation* node = randomNode();
        if (node == nullptr)
            return;
        MutatorListener* listener = &mutatorProbes_[static_cast<size_t>(below(3))];
        std::unique_ptr<Mutator> mutator;
        if (auto* sprite = dynamic_cast<ImageAnimation*>(node); sprite != nullptr) {
            mutator = std::make_unique<ImageIndexMutator>(sprite, listener);
            mutator->addKeyFrame(std::make_shared<ImageIndexKeyFrame>(20 + below(200), 0, 3));
        } else if (chance(50)) {
            mutator = std::make_unique<OpacityMutator>(node, listener);
            mutator->addKeyFrame(std::make_shared<OpacityKeyFrame>(20 + below(200), 1.0, 0.2));
        } else {
            mutator = std::make_unique<LocationMutator>(node, listener);
            mutator->addKeyFrame(std::make_shared<LocationKeyFrame>(20 + below(200), 0, 0, below(200), below(200)));
        }
        mutator->start(below(4) - 1);
        mutators_.push_back(std::move(mutator));
    }

    Mutator* randomMutator()
    {
        if (mutators_.empty())
            return nullptr;
        return mutators_[static_cast<size_t>(below(static_cast<int>(mutators_.size())))].get();
    }

    // Takes the node out of the pool and destroys it.
    void destroyNode(Animation* node)
    {
        auto found = std::find_if(nodes_.begin(), nodes_.end(), [&](const auto& held) { return held.get() == node; });
        if (found == nodes_.end())
            return;
        std::unique_ptr<Animation> doomed = std::move(*found);
        nodes_.erase(found);
        doomed.reset();
    }
    void destroyMutator(Mutator* mutator)
    {
        auto found =
            std::find_if(mutators_.begin(), mutators_.end(), [&](const auto& held) { return held.get() == mutator; });
        if (found == mutators_.end())
            return;
        std::unique_ptr<Mutator> doomed = std::move(*found);
        mutators_.erase(found);
        doomed.reset();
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
            if (chance(30))
                node->setVisible(chance(70));
            if (chance(30))
                node->setEnabled(chance(80));
            if (chance(30))
                node->setLocation(below(300), below(200));
        });
    }
    void doListenInput(const Call& call)
    {
        inScene([&](Sequencer&) {
            Animation* node = call.node != nullptr && chance(50) ? call.node : randomNode();
            if (node == nullptr)
                return;
            InputProbe* probe = &inputProbes_[static_cast<size_t>(below(3))];
            if (call.inputListener != nullptr && chance(50))
                probe = static_cast<InputProbe*>(call.inputListener);
            if (chance(50))
                node->addInputListener(probe);
            else
                node->removeInputListener(probe);
        });
    }
    void doListenEffect(const Call&)
    {
        inScene([&](Sequencer&) {
            auto* effect = dynamic_cast<ParticleAnimation*>(randomNode());
            if (effect == nullptr)
                return;
            AnimationProbe* probe = &animationProbes_[static_cast<size_t>(below(2))];
            if (chance(50))
                effect->addAnimationListener(probe);
            else
                effect->removeAnimationListener(probe);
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

    // ---- Mutators (under the scene lock)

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
            Mutator* mutator = call.mutator != nullptr && chance(50) ? call.mutator : randomMutator();
            if (mutator == nullptr || !std::any_of(mutators_.begin(), mutators_.end(), [&](const auto& held) {
                    return held.get() == mutator;
                }))
                return;
            if (mutator->isRunning())
                mutator->stop();
            else
                mutator->start(below(4) - 1);
        });
    }
    void doDestroyMutator(const Call& call)
    {
        inScene([&](Sequencer&) {
            destroyMutator(call.mutator != nullptr && chance(50) ? call.mutator : randomMutator());
        });
    }
    void doSetMutatorListener(const Call& call)
    {
        inScene([&](Sequencer&) {
            Mutator* mutator = call.mutator != nullptr && chance(60) ? call.mutator : randomMutator();
            if (mutator == nullptr || !std::any_of(mutators_.begin(), mutators_.end(), [&](const auto& held) {
                    return held.get() == mutator;
                }))
                return;
            mutator->setMutatorListener(chance(30) ? nullptr : &mutatorProbes_[static_cast<size_t>(below(3))]);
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
        current_.store(owned_.get());
    }

    // GUI thread, between events or in a routed handler.
    // Never inside a queued call (it may be served inside the sequencer's own
    // stop), never while holding a lock from the sequencer's lockScene().
    static bool mayEndSequencer() { return inQueued == 0 && scenesTaken == 0; }

    void doDestroySequencer(const Call&)
    {
        if (!mayEndSequencer())
            return;
        if (owned_ == nullptr || !guard_.tryClose())
            return;
        current_.store(nullptr);
        std::unique_ptr<Sequencer> doomed = std::move(owned_);
        doomed.reset();
        guard_.reopen();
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
            sequencer->start();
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

    // ---- Redraw listeners: added under their pool's lock (so that one taken
    // out for deletion is never added again), removed outside it.

    RedrawProbe* randomRedrawProbe()
    {
        auto& probe = redrawProbes_[static_cast<size_t>(below(static_cast<int>(redrawProbes_.size())))];
        return probe.get();
    }
    void doAddRedraw(const Call&)
    {
        Sequencer* sequencer = current_.load();
        if (sequencer == nullptr)
            return;
        std::lock_guard lock(redrawLock_);
        if (RedrawProbe* probe = randomRedrawProbe(); probe != nullptr)
            sequencer->addRedrawListener(probe);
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
        Sequencer* sequencer = current_.load();
        if (sequencer == nullptr || !mayRemoveRedraw(call))
            return;
        RedrawListener* probe = nullptr;
        if (call.redrawListener != nullptr && chance(50)) {
            probe = call.redrawListener;
        } else {
            std::lock_guard lock(redrawLock_);
            probe = randomRedrawProbe();
        }
        // A probe deleted meanwhile is not in the list: removing it is harmless.
        if (probe != nullptr)
            sequencer->removeRedrawListener(probe);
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
        if (doomed.get() == call.redrawListener) {
            // Not itself: it is in its call.
            std::lock_guard lock(redrawLock_);
            for (auto& probe : redrawProbes_)
                if (probe == nullptr) {
                    probe = std::move(doomed);
                    break;
                }
            return;
        }
        sequencer->removeRedrawListener(doomed.get());
        doomed.reset();
        std::lock_guard lock(redrawLock_);
        for (auto& probe : redrawProbes_)
            if (probe == nullptr) {
                probe = std::make_unique<RedrawProbe>();
                break;
            }
    }

    // ---- Calls queued to the GUI thread

    void queued()
    {
        if (finishing_)
            return;
        Level level(inQueued);
        act({QUEUED});
    }
    void doPost(const Call&)
    {
        handOver(&gui_);
        QMetaObject::invokeMethod(
            &gui_,
            [this] {
                takeOver(&gui_);
                queued();
            },
            Qt::QueuedConnection);
    }
    // A redraw listener that waits for the GUI thread.
    void doBlockingCall(const Call&)
    {
        if (finishing_)
            return;
        if constexpr (qtBlockingCalls) {
            QMetaObject::invokeMethod(
                &gui_, [this] { queued(); }, Qt::BlockingQueuedConnection);
        } else {
            auto done = std::make_shared<std::promise<void>>();
            auto served = done->get_future();
            handOver(&gui_);
            QMetaObject::invokeMethod(
                &gui_,
                [this, done] {
                    takeOver(&gui_);
                    queued();
                    done->set_value();
                },
                Qt::QueuedConnection);
            served.wait();
        }
    }

    // ---- Sounds: copies are taken under the pool's lock and let go outside
    // it, since the last one destroys the sound, which waits for its calls.

public:
    // The order in which the sound was made; 0 once it left the pool.
    uint64_t serialOf(const Sound* sound)
    {
        std::lock_guard lock(soundsLock_);
        for (const auto& held : sounds_)
            if (held.sound.get() == sound)
                return held.serial;
        return 0;
    }

private:
    // A copy of a sound that this thread may destroy (see soundsTold).
    std::shared_ptr<Sound> randomSound()
    {
        const uint64_t limit = destroyableUpTo();
        std::lock_guard lock(soundsLock_);
        std::vector<std::shared_ptr<Sound>> open;
        for (const auto& held : sounds_)
            if (held.serial <= limit)
                open.push_back(held.sound);
        if (open.empty())
            return nullptr;
        return open[static_cast<size_t>(below(static_cast<int>(open.size())))];
    }
    // The pool's copy of a sound: while the pool holds it, no other thread
    // destroys it. None once it left the pool.
    std::shared_ptr<Sound> heldSound(const Sound* which)
    {
        const uint64_t limit = destroyableUpTo();
        std::lock_guard lock(soundsLock_);
        auto found = std::find_if(sounds_.begin(), sounds_.end(),
                                  [&](const auto& held) { return held.sound.get() == which && held.serial <= limit; });
        return found == sounds_.end() ? nullptr : found->sound;
    }
    // Effects held whole, and music streamed by a worker of its own.
    void newSound()
    {
        {
            std::lock_guard lock(soundsLock_);
            if (sounds_.size() >= 12)
                return;
        }
        std::shared_ptr<Sound> sound;
        if (chance(25))
            sound = std::make_shared<StreamedSound>(QStringLiteral("longer.wav"));
        else
            sound =
                std::make_shared<BufferedSound>(chance(50) ? QStringLiteral("tick.wav") : QStringLiteral("longer.wav"));
        for (int i = below(3); i > 0; --i)
            sound->addSoundListener(&soundProbes_[static_cast<size_t>(below(4))]);
        std::lock_guard lock(soundsLock_);
        if (sounds_.size() < 12)
            sounds_.push_back({std::move(sound), ++soundsMade_});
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
    // Takes the sound out of the pool; whoever holds the last copy destroys it.
    void dropSound(const Sound* which)
    {
        const uint64_t limit = destroyableUpTo();
        std::shared_ptr<Sound> doomed;
        {
            std::lock_guard lock(soundsLock_);
            std::vector<size_t> open;
            for (size_t i = 0; i < sounds_.size(); ++i)
                if (sounds_[i].serial <= limit && (which == nullptr || sounds_[i].sound.get() == which))
                    open.push_back(i);
            if (open.empty())
                return;
            const auto found = sounds_.begin()
                + static_cast<std::ptrdiff_t>(open[static_cast<size_t>(below(static_cast<int>(open.size())))]);
            doomed = std::move(found->sound);
            sounds_.erase(found);
        }
        doomed.reset();
    }
    void doDeleteSound(const Call&) { dropSound(nullptr); }
    // The sound whose listener this is: its own listener destroys it.
    void doDeleteOwnSound(const Call& call)
    {
        if (call.sound != nullptr)
            dropSound(call.sound);
    }
    void doListenSound(const Call& call)
    {
        SoundProbe* probe = &soundProbes_[static_cast<size_t>(below(4))];
        if (call.soundListener != nullptr && chance(50))
            probe = static_cast<SoundProbe*>(call.soundListener);
        // A listener's own sound, while the pool keeps it from being destroyed.
        const auto sound = call.sound != nullptr && chance(60) ? heldSound(call.sound) : randomSound();
        if (sound == nullptr)
            return;
        if (chance(40))
            sound->addSoundListener(probe);
        else
            sound->removeSoundListener(probe);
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

    // ---- Workers and the end

    void work()
    {
        onWorker = true;
        while (!finishing_) {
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

    void tearDown()
    {
        current_.store(nullptr);
        owned_.reset();
        SoundManager::setSequencer(nullptr);
        // Nothing runs the scene any more: the pools go without a lock.
        mutators_.clear();
        nodes_.clear();
        {
            std::vector<PooledSound> doomed;
            {
                std::lock_guard lock(soundsLock_);
                doomed.swap(sounds_);
            }
        }
        SoundManager::reset();
        if (auto system = AudioSystem::getDefault(); system != nullptr)
            system->waitForNotifications();
        // Every sound is gone, but a worker that its own sound's listener
        // deleted that sound on may still be returning through a listener.
        // (A thread id the system gave to a new thread meanwhile is waited
        // for a while only.)
        std::vector<pid_t> workers;
        {
            std::lock_guard lock(workersLock);
            workers.swap(streamWorkers);
        }
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (const pid_t worker : workers) {
            const std::string task = "/proc/self/task/" + std::to_string(worker);
            while (access(task.c_str(), F_OK) == 0 && std::chrono::steady_clock::now() < giveUp)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Queued calls still waiting find the run finishing and do nothing.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }

    QString folder_;
    SequencerGuard guard_;
    std::atomic<bool> finishing_{false};
    std::atomic<int> workersDone_{0};
    QObject gui_;
    // The GUI thread's own; the others read current_ (see SequencerGuard).
    std::unique_ptr<Sequencer> owned_;
    std::atomic<Sequencer*> current_{nullptr};

    // Listeners that outlive the run's nodes, mutators and sounds.
    std::array<InputProbe, 3> inputProbes_;
    std::array<ActionProbe, 2> actionProbes_;
    std::array<AnimationProbe, 2> animationProbes_;
    std::array<MutatorProbe, 3> mutatorProbes_;
    std::array<SoundProbe, 4> soundProbes_;
    std::mutex redrawLock_;
    std::array<std::unique_ptr<RedrawProbe>, 4> redrawProbes_;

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
    std::vector<std::unique_ptr<Animation>> nodes_;
    std::vector<std::unique_ptr<Mutator>> mutators_;

    struct PooledSound {
        std::shared_ptr<Sound> sound;
        uint64_t serial;
    };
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
    static const std::vector<Action> all{
        {"add a node", scenePlaces, 6, &Harness::doAddNode},
        {"remove a node", scenePlaces, 5, &Harness::doRemoveNode},
        {"add a removed node again", scenePlaces, 5, &Harness::doReaddNode},
        {"destroy a node", scenePlaces, 4, &Harness::doDestroyNode},
        {"destroy its own node", bit(ROUTED) | bit(LOCKED), 3, &Harness::doDestroyOwnNode},
        {"raise a node", scenePlaces, 3, &Harness::doRaise},
        {"move the focus", scenePlaces, 2, &Harness::doFocus},
        {"set a widget", scenePlaces, 5, &Harness::doSetWidget},
        {"add or remove an input listener", scenePlaces, 4, &Harness::doListenInput},
        {"add or remove an effect listener", scenePlaces, 2, &Harness::doListenEffect},
        {"start or stop an effect", scenePlaces, 4, &Harness::doEffect},
        {"make a mutator", scenePlaces, 3, &Harness::doNewMutator},
        {"start or stop a mutator", scenePlaces, 5, &Harness::doStartStopMutator},
        {"destroy a mutator", scenePlaces, 2, &Harness::doDestroyMutator},
        {"replace a mutator's listener", scenePlaces, 2, &Harness::doSetMutatorListener},
        {"destroy the sequencer", gui, 1, &Harness::doDestroySequencer},
        {"stop the sequencer", gui | bit(LOCKED) | bit(WORKER) | bit(REDRAW), 2, &Harness::doStopSequencer},
        {"start the sequencer", sequencerPlaces, 4, &Harness::doStartSequencer},
        {"set the sleep time", sequencerPlaces, 1, &Harness::doSleepTime},
        {"read the frame count", sequencerPlaces, 3, &Harness::doRead},
        {"route input", bit(GUI_TOP), 30, &Harness::doRoute},
        {"add a redraw listener", sequencerPlaces, 3, &Harness::doAddRedraw},
        {"remove a redraw listener", sequencerPlaces, 3, &Harness::doRemoveRedraw},
        {"delete a redraw listener", bit(GUI_TOP) | bit(WORKER) | bit(REDRAW), 2, &Harness::doDeleteRedraw},
        {"post a call to the GUI thread", everywhere & ~bit(QUEUED), 2, &Harness::doPost},
        {"wait for a call on the GUI thread", bit(REDRAW), 3, &Harness::doBlockingCall},
        {"make a sound", everywhere, 2, &Harness::doNewSound},
        {"play or stop a sound", everywhere, 8, &Harness::doPlaySound},
        {"delete a sound", everywhere, 2, &Harness::doDeleteSound},
        {"delete its own sound", bit(SOUND), 2, &Harness::doDeleteOwnSound},
        {"add or remove a sound listener", everywhere, 4, &Harness::doListenSound},
        {"set or play a default sound", everywhere, 3, &Harness::doDefaultSound},
        {"play or stop a managed sound", everywhere, 3, &Harness::doManagedSound},
    };
    return all;
}

uint64_t soundSerial(const Sound* sound)
{
    Harness* run = harness.load();
    return run == nullptr ? 0 : run->serialOf(sound);
}

void act(const Call& call)
{
    // Listeners reached from listeners: a few levels are enough.
    Harness* run = harness.load();
    if (depth >= 3 || run == nullptr)
        return;
    Level level(depth);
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
            std::fprintf(stderr, "lifetime harness: seed %llu done, actions:%s\n",
                         static_cast<unsigned long long>(seed), counts.c_str());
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

} // namespace
