/*
 * Exercises the static SoundManager through the kelvo_test::SoundTest fixture, which supplies a
 * rendered mix (play, system->render), a recorder of event IDs and a directory of sound files
 * reached by path(). The tests check how the two volumes are clamped, the decibel gain, muting, a
 * cache of managed sounds keyed by the exact name string, the DEBUG log lines each action writes,
 * the default-sound slots, and use of slots and cache from several threads. The delayed forms of
 * play, loop and stop hand work to a Sequencer as self-removing GfxTimers whose action command is,
 * for example, PLAY: or STOP: plus the name. A TIMER_STOPPED event passed to
 * SoundManager::handleGfxTimerEvent then performs the action. The expected outputs show that a.wav
 * renders as ramp(CLIP_FRAMES).
 */
#include "kelvo/gfx/GfxTimer.h"
#include "kelvo/gfx/GfxTimerEvent.h"
#include "kelvo/gfx/Sequencer.h"
#include "kelvo/sfx/BufferedSound.h"
#include "kelvo/util/FileManager.h"

#include "support/CapturedOutput.h"
#include "support/ManualClock.h"
#include "SoundTesting.h"

#include <QImage>
#include <QPainter>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <latch>
#include <limits>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

using namespace libs::kelvo::sfx;
using libs::kelvo::gfx::GfxTimer;
using libs::kelvo::gfx::GfxTimerEvent;
using libs::kelvo::gfx::Sequencer;
using libs::kelvo::util::Debugger;

namespace {

class SoundManagerTest : public kelvo_test::SoundTest {};

// Quiet NaN and the infinities feed the clamping cases; a NaN volume is stored as 0.0 and also
// keeps play() from starting.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

} // namespace

TEST_F(SoundManagerTest, VolumesAreStoredWithinZeroAndOne)
{
    // reset() brings both volumes back to 0.5, which is the starting point the next two checks
    // expect.
    SoundManager::reset();
    EXPECT_EQ(SoundManager::getSoundVolume(), 0.5);
    EXPECT_EQ(SoundManager::getMusicVolume(), 0.5);
    // Each given value is stored clamped into 0..1: NaN becomes 0.0, +INF becomes 1.0 and -INF
    // becomes 0.0. Exact equality holds because in-range values are stored unchanged.
    const struct {
        double given;
        double stored;
    } cases[] = {{1.7, 1.0}, {-0.2, 0.0}, {0.3, 0.3}, {0.0, 0.0}, {1.0, 1.0}, {NaN, 0.0}, {INF, 1.0}, {-INF, 0.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        SoundManager::setSoundVolume(c.given);
        SoundManager::setMusicVolume(c.given);
        EXPECT_EQ(SoundManager::getSoundVolume(), c.stored);
        EXPECT_EQ(SoundManager::getMusicVolume(), c.stored);
    }
}

TEST_F(SoundManagerTest, GainIsTwentyTimesTheLogarithmOfTheVolume)
{
    // Gain is 20*log10(volume): 0.5 gives 20*(-0.30103) = -6.0206, 0.1 gives -20, and 0.0001 gives
    // 20*(-4) = -80.
    const struct {
        double volume;
        float decibels;
    } cases[] = {{1.0, 0.0f}, {0.5, -6.0206f}, {0.1, -20.0f}, {0.0001, -80.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.volume);
        EXPECT_NEAR(SoundManager::toGain(c.volume), c.decibels, 1e-4);
    }
    // Zero has no finite logarithm, so the gain must be exactly negative infinity, not merely near
    // it.
    EXPECT_EQ(SoundManager::toGain(0.0), -std::numeric_limits<float>::infinity());
}

TEST_F(SoundManagerTest, TheGainFollowsTheEffectsVolumeIntoTheMix)
{
    // The cached sound is restarted at each volume, and every output sample must equal the clip
    // sample times the volume within one unit. For example, clip[1] = (1+7)%30000+1 = 9, so at 0.5
    // either 4 or 5 passes.
    const auto sound = SoundManager::loadManagedSound("a.wav");
    for (double volume : {1.0, 0.5, 0.1}) {
        SCOPED_TRACE(volume);
        SoundManager::setSoundVolume(volume);
        sound->play();
        const auto out = play(CLIP_FRAMES);
        const auto clip = kelvo_test::ramp(CLIP_FRAMES);
        for (int i = 0; i < CLIP_FRAMES; ++i) {
            ASSERT_NEAR(out[i], clip[i] * volume, 1.0) << i;
        }
    }
    // Too quiet for the gain control, or not a number: no start.
    for (double volume : {0.00009, NaN}) {
        // The volume is read when play() starts; below the lowest usable gain, or as NaN, the
        // sound never reports playing.
        SoundManager::setSoundVolume(volume);
        sound->play();
        EXPECT_FALSE(sound->isPlaying());
    }
}

TEST_F(SoundManagerTest, MuteStopsStartsAndEventsAndUnmuteRestoresTheVolumes)
{
    // These values are what setMuted(false) must restore; while muted, both getters read 0.0.
    SoundManager::setSoundVolume(0.8);
    SoundManager::setMusicVolume(0.3);
    const auto sound = SoundManager::loadManagedSound("a.wav");
    sound->addSoundListener(&recorder);
    SoundManager::setMuted(true);
    EXPECT_TRUE(SoundManager::isMuted());
    EXPECT_EQ(SoundManager::getSoundVolume(), 0.0);
    EXPECT_EQ(SoundManager::getMusicVolume(), 0.0);
    {
        // A muted playManagedSound still writes its DEBUG line, yet nothing starts: the sound
        // isn't playing, the mix is silent and the recorder hears no event.
        kelvo_test::CapturedOutput output;
        Debugger::setDebugLevel(Debugger::DEBUG);
        SoundManager::playManagedSound("a.wav");
        EXPECT_TRUE(output.lines().contains("SoundManager.playManagedSound plays a.wav"));
    }
    EXPECT_FALSE(SoundManager::isManagedSoundPlaying("a.wav"));
    EXPECT_EQ(play(CLIP_FRAMES), std::vector<std::int16_t>(CLIP_FRAMES, 0));
    EXPECT_TRUE(recorder.heard().empty());

    // Unmuting restores the exact volumes set before muting, and a play now starts with one
    // SOUND_STARTED event.
    SoundManager::setMuted(false);
    EXPECT_EQ(SoundManager::getSoundVolume(), 0.8);
    EXPECT_EQ(SoundManager::getMusicVolume(), 0.3);
    SoundManager::playManagedSound("a.wav");
    EXPECT_TRUE(SoundManager::isManagedSoundPlaying("a.wav"));
    EXPECT_EQ(recorder.heard(), std::vector<int>{SoundEvent::SOUND_STARTED});
}

TEST_F(SoundManagerTest, TheCacheIsKeyedByTheExactName)
{
    // An absent name yields nullptr rather than a sound.
    EXPECT_EQ(SoundManager::loadManagedSound(std::nullopt), nullptr);
    const auto a = SoundManager::loadManagedSound("a.wav");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(SoundManager::loadManagedSound("a.wav"), a);
    // ./a.wav names the same file but is a different key, so it gets its own sound object, and
    // that object is cached under its own name.
    const auto dotted = SoundManager::loadManagedSound("./a.wav");
    ASSERT_NE(dotted, nullptr);
    EXPECT_NE(dotted, a);
    EXPECT_EQ(SoundManager::loadManagedSound("./a.wav"), dotted);
    EXPECT_EQ(SoundManager::loadManagedSound("A.wav"), nullptr); // case counts (and no such file)

    // Asking whether a name plays never loads it.
    kelvo_test::writeSoundFile(path("b.wav"), kelvo_test::ramp(10), 1);
    // b.wav is on disk but was never loaded, so the query is false and the unload finds nothing to
    // drop.
    EXPECT_FALSE(SoundManager::isManagedSoundPlaying("b.wav"));
    EXPECT_FALSE(SoundManager::isManagedSoundPlaying(std::nullopt));
    EXPECT_FALSE(SoundManager::unloadManagedSound("b.wav"));
    EXPECT_FALSE(SoundManager::unloadManagedSound(std::nullopt));

    // Unload returns true only while the name is cached, so a second unload of the same name
    // returns false.
    EXPECT_TRUE(SoundManager::unloadManagedSound("a.wav"));
    EXPECT_FALSE(SoundManager::unloadManagedSound("a.wav"));
    // Dropping a.wav leaves the ./a.wav entry in place, and loading a.wav again builds a fresh
    // object.
    EXPECT_EQ(SoundManager::loadManagedSound("./a.wav"), dotted);
    const auto again = SoundManager::loadManagedSound("a.wav");
    EXPECT_NE(again, a);

    // Uncached sounds are new each time.
    const auto loose = SoundManager::loadSound("a.wav");
    ASSERT_NE(loose, nullptr);
    EXPECT_NE(loose, again);
    SoundManager::saveSound(loose, "copy.wav");
    EXPECT_FALSE(libs::kelvo::util::FileManager::fileExists("copy.wav"));
}

TEST_F(SoundManagerTest, ManagedPlayLoopAndStopLogWhatTheyDo)
{
    // Each managed action writes one DEBUG line with its verb and the name, in call order.
    kelvo_test::CapturedOutput output;
    Debugger::setDebugLevel(Debugger::DEBUG);
    SoundManager::playManagedSound("a.wav");
    EXPECT_TRUE(SoundManager::isManagedSoundPlaying("a.wav"));
    // Looping the sound that is already playing sets its loop count to LOOP_FOREVER, so three
    // clips of rendering still leave it playing.
    SoundManager::loopManagedSound("a.wav");
    EXPECT_EQ(SoundManager::loadManagedSound("a.wav")->getLoops(), SoundManager::LOOP_FOREVER);
    play(CLIP_FRAMES * 3);
    EXPECT_TRUE(SoundManager::isManagedSoundPlaying("a.wav"));
    SoundManager::stopManagedSound("a.wav");
    EXPECT_FALSE(SoundManager::isManagedSoundPlaying("a.wav"));
    // A stop loads and caches a name it has not seen, and stops nothing.
    kelvo_test::writeSoundFile(path("b.wav"), kelvo_test::ramp(10), 1);
    SoundManager::stopManagedSound("b.wav");
    // The stop above cached b.wav, so this unload returns true.
    EXPECT_TRUE(SoundManager::unloadManagedSound("b.wav"));
    EXPECT_EQ(output.lines(),
              (QStringList{
                  "SoundManager.playManagedSound plays a.wav",
                  "SoundManager.loopManagedSound loops a.wav",
                  "SoundManager.stopManagedSound stops a.wav",
                  "SoundManager.stopManagedSound stops b.wav",
              }));
}

TEST_F(SoundManagerTest, NamesThatCannotBeLoadedAreLoggedAndNotRemembered)
{
    // A .wav file holding text exists but can't be decoded, and it logs the same "Can't read input
    // file" line as a missing file.
    libs::kelvo::util::FileManager::writeFile(path("text.wav"), "not a sound", true);
    kelvo_test::CapturedOutput output;
    Debugger::setDebugLevel(Debugger::DEBUG);
    EXPECT_EQ(SoundManager::loadSound("missing.wav"), nullptr);
    // Play and loop log the load failure followed by their own failure line; stop logs only the
    // load failure. That gives six lines for these four calls.
    SoundManager::playManagedSound("text.wav");
    SoundManager::loopManagedSound("missing.wav");
    SoundManager::stopManagedSound("missing.wav");
    EXPECT_EQ(output.lines(),
              (QStringList{
                  "SoundManager.loadSound: Can't read input file missing.wav",
                  "SoundManager.loadSound: Can't read input file text.wav",
                  "SoundManager.playManagedSound failed to play text.wav",
                  "SoundManager.loadSound: Can't read input file missing.wav",
                  "SoundManager.loopManagedSound failed to loop missing.wav",
                  "SoundManager.loadSound: Can't read input file missing.wav",
              }));
    // A failed load isn't cached, so there is nothing to unload.
    EXPECT_FALSE(SoundManager::unloadManagedSound("text.wav"));
    // The failure's trace comes at the flood level.
    Debugger::setDebugLevel(Debugger::FLOOD);
    // At FLOOD level the same failure adds a trace after its load line, pushing the total past
    // seven.
    SoundManager::loadSound("missing.wav");
    EXPECT_GT(output.lines().size(), 7);
    // Once the file is there, the next request loads it.
    kelvo_test::writeSoundFile(path("missing.wav"), kelvo_test::ramp(10), 1);
    // Because the failure wasn't remembered, this load reads the file that has just been written.
    EXPECT_NE(SoundManager::loadManagedSound("missing.wav"), nullptr);
}

TEST_F(SoundManagerTest, UnloadingNeverLeavesASlotOrACallerWithADanglingSound)
{
    // All four slots start empty.
    for (auto slot : {SoundManager::DEFAULT_CLICK_SOUND, SoundManager::DEFAULT_CHECK_SOUND,
                      SoundManager::DEFAULT_TYPED_SOUND, SoundManager::DEFAULT_TAB_SOUND}) {
        EXPECT_EQ(SoundManager::getDefaultSound(slot), nullptr);
    }
    auto held = SoundManager::loadManagedSound("a.wav");
    SoundManager::setDefaultSound(SoundManager::DEFAULT_CLICK_SOUND, held);
    held->play();
    // Unloading closes the cached sound even while it plays and while held and the slot still
    // share it.
    EXPECT_TRUE(SoundManager::unloadManagedSound("a.wav"));
    // Lets queued notifications from the interrupted play finish before the slot is examined.
    system->waitForNotifications();
    const auto slotted = SoundManager::getDefaultSound(SoundManager::DEFAULT_CLICK_SOUND);
    ASSERT_EQ(slotted, held); // the slot keeps what was put there, closed now
    EXPECT_FALSE(slotted->isPlaying());
    slotted->addSoundListener(&recorder);
    // A closed sound ignores play and loop: nothing starts and the recorder hears nothing, though
    // the sound still reports the file it came from.
    slotted->play();
    held->loop(3);
    EXPECT_FALSE(slotted->isPlaying());
    EXPECT_TRUE(recorder.heard().empty());
    EXPECT_EQ(slotted->getSourceFile(), "a.wav");
    // Setting nullptr empties the slot.
    SoundManager::setDefaultSound(SoundManager::DEFAULT_CLICK_SOUND, nullptr);
    EXPECT_EQ(SoundManager::getDefaultSound(SoundManager::DEFAULT_CLICK_SOUND), nullptr);
}

namespace {

// On SOUND_ENDED: says it has begun, holds until let go, then asks the
// manager for a default sound, as a widget's end listener would.
class AsksTheManagerAtTheEnd : public SoundListener {
public:
    // Only SOUND_ENDED continues. begun tells the test the report has started, letGo holds the
    // report open so the drop can run meanwhile, and asked records that the manager call returned.
    void handleSoundEvent(const SoundEvent& event) override
    {
        if (event.getID() != SoundEvent::SOUND_ENDED)
            return;
        begun.set_value();
        letGo.get_future().wait();
        // The drop runs on another thread at this point. If it waited for this report while
        // keeping the manager busy, this call and the drop would wait on each other.
        SoundManager::getDefaultSound(SoundManager::DEFAULT_CLICK_SOUND);
        asked = true;
    }
    // Each case builds a fresh listener because a promise can be set only once.
    std::promise<void> begun;
    std::promise<void> letGo;
    std::atomic<bool> asked{false};
};

} // namespace

// The slot holds the last reference to a sound whose end report is in
// progress: dropping the sound waits for that report, whose listener uses the
// manager. A hang ends the program with a message instead of the test run.
TEST_F(SoundManagerTest, DroppingADefaultSoundWaitsForItsEndListenerOutsideTheManager)
{
    // Two ways of releasing the slot's last reference are tried: clearing the slot and reset().
    const struct {
        const char* name;
        std::function<void()> drop;
    } cases[] = {
        {"setDefaultSound", [] { SoundManager::setDefaultSound(SoundManager::DEFAULT_CLICK_SOUND, nullptr); }},
        {"reset", [] { SoundManager::reset(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AsksTheManagerAtTheEnd listener;
        {
            // The sound is loaded without caching, so once this scope ends the slot holds its only
            // reference.
            auto sound = SoundManager::loadSound("a.wav");
            ASSERT_NE(sound, nullptr);
            sound->addSoundListener(&listener);
            SoundManager::setDefaultSound(SoundManager::DEFAULT_CLICK_SOUND, sound);
            sound->play();
        }
        // Rendering two clips' worth plays past the end, which starts the SOUND_ENDED report.
        system->render(2 * CLIP_FRAMES);
        listener.begun.get_future().wait();
        // The drop runs on its own thread because it blocks until the listener returns.
        std::future<void> dropping = std::async(std::launch::async, c.drop);
        // A moment for the drop to reach its wait for the report.
        dropping.wait_for(std::chrono::milliseconds(100));
        // Releasing the listener lets it call the manager while the drop waits.
        listener.letGo.set_value();
        // A deadlock would never end, so after 20 seconds the program reports which case hung and
        // exits with status 1. std::_Exit runs no destructors, so none of them can block the exit.
        if (dropping.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            std::fprintf(stderr, "FAILED: %s hangs beside the end listener of the sound it drops\n", c.name);
            std::fflush(stderr);
            std::_Exit(1);
        }
        dropping.get();
        // Proves that the listener's call into the manager returned instead of blocking.
        EXPECT_TRUE(listener.asked.load());
        system->waitForNotifications();
        EXPECT_EQ(SoundManager::getDefaultSound(SoundManager::DEFAULT_CLICK_SOUND), nullptr);
    }
}

TEST_F(SoundManagerTest, SlotsAndTheCacheStandConcurrentUse)
{
    // Each of the four threads owns slot t and plays slot (t+1)%4, with even threads on a.wav and
    // odd ones on b.wav, while the main thread renders. The test passes if nothing crashes or
    // hangs.
    kelvo_test::writeSoundFile(path("b.wav"), kelvo_test::ramp(30), 1);
    // go releases all four threads together so that their calls overlap.
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &go] {
            while (!go.load()) {
                std::this_thread::yield();
            }
            const QString name = t % 2 == 0 ? "a.wav" : "b.wav";
            const auto slot = static_cast<SoundManager::DefaultSound>(t);
            for (int i = 0; i < 50; ++i) {
                SoundManager::setDefaultSound(slot, SoundManager::loadManagedSound(name));
                if (const auto sound =
                        SoundManager::getDefaultSound(static_cast<SoundManager::DefaultSound>((t + 1) % 4))) {
                    sound->play();
                    sound->stop();
                }
                SoundManager::playManagedSound(name);
                SoundManager::unloadManagedSound(name);
                SoundManager::isManagedSoundPlaying(name);
            }
        });
    }
    go.store(true);
    for (int i = 0; i < 40; ++i) {
        system->render(16);
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // Lets notifications queued by the workers finish before the fixture tears down.
    system->waitForNotifications();
}

TEST_F(SoundManagerTest, ThreadsThatFirstUseANameAtOnceShareOneSound)
{
    // Each round a name not cached yet, asked for by threads that start
    // together: one loops it, the others play it once. A stop of the name
    // then silences everything, and every thread got the cached sound.
    constexpr int THREADS = 4;
    // A new file name each round means the first use races between threads instead of hitting a
    // warm cache.
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        const QString name = QString("round%1.wav").arg(round);
        kelvo_test::writeSoundFile(path(name), kelvo_test::ramp(CLIP_FRAMES), 1);
        // The latch holds every thread until all four have arrived, so their first calls start
        // together.
        std::latch start(THREADS);
        std::vector<std::shared_ptr<BufferedSound>> got(THREADS);
        std::vector<std::thread> threads;
        for (int t = 0; t < THREADS; ++t) {
            threads.emplace_back([&, t] {
                start.arrive_and_wait();
                if (t == 0) {
                    SoundManager::loopManagedSound(name);
                } else {
                    SoundManager::playManagedSound(name);
                }
                // Each thread keeps what the cache gives it after its own call, for comparison
                // with the single cached entry.
                got[static_cast<std::size_t>(t)] = SoundManager::loadManagedSound(name);
            });
        }
        for (auto& thread : threads) {
            thread.join();
        }
        const auto cached = SoundManager::loadManagedSound(name);
        for (const auto& sound : got) {
            EXPECT_EQ(sound, cached);
        }
        // A single stop silences both the loop and the plays; three clips of zeros show that no
        // second, uncached copy is still sounding.
        SoundManager::stopManagedSound(name);
        EXPECT_EQ(play(3 * CLIP_FRAMES), std::vector<std::int16_t>(3 * CLIP_FRAMES, 0));
    }
}

// ---- The delayed forms

namespace {

// A sequencer set for the delayed forms while the test runs; the manager
// lets go of it before it goes.
class SetSequencer {
public:
    // Installs the sequencer on construction and clears it in the destructor body, which runs
    // before the member is destroyed. The manager therefore never keeps the address of a dead
    // Sequencer, and copying is deleted because that address belongs to this object.
    SetSequencer() { SoundManager::setSequencer(&sequencer); }
    ~SetSequencer() { SoundManager::setSequencer(nullptr); }
    SetSequencer(const SetSequencer&) = delete;
    SetSequencer& operator=(const SetSequencer&) = delete;

    // One frame pass, as the frame loop runs it.
    void pass()
    {
        // runPass needs a painter, so a small image gives it one to draw on.
        QImage frame(8, 8, QImage::Format_ARGB32);
        QPainter painter(&frame);
        sequencer.runPass(&painter);
    }

    Sequencer sequencer{8, 8};
};

} // namespace

TEST_F(SoundManagerTest, DelayedFormsActAtOnceWithoutASequencerOrWithADelayOfZeroOrLess)
{
    kelvo_test::writeSoundFile(path("b.wav"), kelvo_test::ramp(10), 1);
    std::optional<SetSequencer> set;
    // Without a sequencer any delay acts at once. With one, a delay of 0, -5 or INT32_MIN also
    // acts at once and leaves no timer, down to the most negative int32_t.
    const struct {
        bool sequencer;
        int32_t delay;
    } cases[] = {{false, 500}, {false, 0}, {true, 0}, {true, -5}, {true, std::numeric_limits<int32_t>::min()}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "sequencer " << c.sequencer << ", delay " << c.delay);
        if (c.sequencer) {
            // The optional builds or tears down a SetSequencer so each case starts with the state
            // it names.
            set.emplace();
        } else {
            set.reset();
        }
        EXPECT_EQ(SoundManager::getSequencer(), c.sequencer ? &set->sequencer : nullptr);
        kelvo_test::CapturedOutput output;
        Debugger::setDebugLevel(Debugger::DEBUG);
        SoundManager::playManagedSound("a.wav", c.delay);
        EXPECT_TRUE(SoundManager::isManagedSoundPlaying("a.wav"));
        SoundManager::loopManagedSound("a.wav", c.delay);
        EXPECT_EQ(SoundManager::loadManagedSound("a.wav")->getLoops(), SoundManager::LOOP_FOREVER);
        SoundManager::stopManagedSound("a.wav", c.delay);
        EXPECT_FALSE(SoundManager::isManagedSoundPlaying("a.wav"));
        // A stop of a name not seen yet loads and caches it.
        SoundManager::stopManagedSound("b.wav", c.delay);
        EXPECT_TRUE(SoundManager::unloadManagedSound("b.wav"));
        // Acting at once never leaves a timer on the sequencer.
        if (set) {
            EXPECT_EQ(set->sequencer.getGfxTimerCount(), 0);
        }
        EXPECT_EQ(output.lines(),
                  (QStringList{
                      "SoundManager.playManagedSound plays a.wav",
                      "SoundManager.loopManagedSound loops a.wav",
                      "SoundManager.stopManagedSound stops a.wav",
                      "SoundManager.stopManagedSound stops b.wav",
                  }));
    }
}

TEST_F(SoundManagerTest, DelayedActionsRunOnThePassTheirTimeIsDue)
{
    // The manual clock decides when timers are due, and pass() runs whatever is due at that
    // moment.
    kelvo_test::ManualClock clock;
    kelvo_test::ManualClock::Installed installed{clock};
    SetSequencer set;
    kelvo_test::writeSoundFile(path("b.wav"), kelvo_test::ramp(10), 1);
    kelvo_test::CapturedOutput output;
    Debugger::setDebugLevel(Debugger::DEBUG);

    SoundManager::playManagedSound("a.wav", 100);
    SoundManager::stopManagedSound("b.wav", 100); // never loaded so far
    // One timer per delayed call, in the order added, each named by verb and file. removeOnTick
    // makes a timer leave the sequencer once it fires.
    EXPECT_EQ(set.sequencer.getGfxTimerCount(), 2);
    EXPECT_EQ(set.sequencer.getGfxTimer(0)->getActionCommand(), "PLAY:a.wav");
    EXPECT_EQ(set.sequencer.getGfxTimer(1)->getActionCommand(), "STOP:b.wav");
    EXPECT_TRUE(set.sequencer.getGfxTimer(0)->removeOnTick());
    // At 99 of 100 ms nothing is due: no sound plays, the mix is silent and nothing is logged.
    clock.advance(99);
    set.pass();
    EXPECT_FALSE(SoundManager::isManagedSoundPlaying("a.wav"));
    EXPECT_EQ(play(CLIP_FRAMES), std::vector<std::int16_t>(CLIP_FRAMES, 0));
    EXPECT_TRUE(output.lines().isEmpty());

    // At 100 ms both timers fire and are removed, and a.wav plays its ramp.
    clock.advance(1);
    set.pass();
    EXPECT_EQ(set.sequencer.getGfxTimerCount(), 0);
    EXPECT_TRUE(SoundManager::isManagedSoundPlaying("a.wav"));
    EXPECT_EQ(play(CLIP_FRAMES), kelvo_test::ramp(CLIP_FRAMES));
    // The delayed stop loaded and cached b.wav, as the immediate form does.
    EXPECT_TRUE(SoundManager::unloadManagedSound("b.wav"));

    // A loop and a later stop, each on its own pass; a late pass runs what is overdue.
    SoundManager::loopManagedSound("a.wav", 50);
    SoundManager::stopManagedSound("a.wav", 150);
    // The clock goes from 100 to 170: the loop, due at 150, runs, and the stop, due at 250, waits.
    // Advancing 500 more reaches 670, so the overdue stop runs on that pass.
    clock.advance(70);
    set.pass();
    EXPECT_EQ(SoundManager::loadManagedSound("a.wav")->getLoops(), SoundManager::LOOP_FOREVER);
    play(CLIP_FRAMES * 3);
    EXPECT_TRUE(SoundManager::isManagedSoundPlaying("a.wav"));
    clock.advance(500);
    set.pass();
    EXPECT_FALSE(SoundManager::isManagedSoundPlaying("a.wav"));
    EXPECT_EQ(play(CLIP_FRAMES), std::vector<std::int16_t>(CLIP_FRAMES, 0));
    // Within one pass the stop of b.wav, added second, logs before the play of a.wav.
    EXPECT_EQ(output.lines(),
              (QStringList{
                  // Timers of one pass run from the last added to the first.
                  "SoundManager.stopManagedSound stops b.wav",
                  "SoundManager.playManagedSound plays a.wav",
                  "SoundManager.loopManagedSound loops a.wav",
                  "SoundManager.stopManagedSound stops a.wav",
              }));

    // Unset, the sequencer gets no more timers.
    SoundManager::setSequencer(nullptr);
    // With no sequencer set, the delayed play acts at once.
    SoundManager::playManagedSound("a.wav", 100);
    EXPECT_EQ(set.sequencer.getGfxTimerCount(), 0);
    EXPECT_TRUE(SoundManager::isManagedSoundPlaying("a.wav"));
}

TEST_F(SoundManagerTest, ADestroyedSequencerCountsAsNone)
{
    kelvo_test::CapturedOutput output;
    Debugger::setDebugLevel(Debugger::DEBUG);
    // Destroying the sequencer clears the manager's pointer and drops its pending timer, so the
    // first delayed play never happens and only the second one logs.
    auto sequencer = std::make_unique<Sequencer>(8, 8);
    SoundManager::setSequencer(sequencer.get());
    SoundManager::playManagedSound("a.wav", 100);
    EXPECT_EQ(sequencer->getGfxTimerCount(), 1);
    // Destroyed without being unset: its pending timer goes with it.
    sequencer.reset();
    EXPECT_EQ(SoundManager::getSequencer(), nullptr);
    EXPECT_FALSE(SoundManager::isManagedSoundPlaying("a.wav"));
    SoundManager::playManagedSound("a.wav", 100);
    EXPECT_TRUE(SoundManager::isManagedSoundPlaying("a.wav"));
    EXPECT_EQ(output.lines(), QStringList{"SoundManager.playManagedSound plays a.wav"});
}

TEST_F(SoundManagerTest, ASequencerMayBeDestroyedWhileOtherThreadsSchedule)
{
    auto sequencer = std::make_unique<Sequencer>(8, 8);
    // Started with sleep time 1, the sequencer fires timers on its own while the workers add them.
    sequencer->setSleepTime(1);
    sequencer->start();
    SoundManager::setSequencer(sequencer.get());
    std::atomic<bool> done{false};
    std::atomic<int> scheduled{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&] {
            while (!done.load()) {
                SoundManager::playManagedSound("a.wav", 5);
                SoundManager::stopManagedSound("a.wav", 3);
                ++scheduled;
            }
        });
    }
    // Destroyed while the others add timers to it, then they go on without it.
    while (scheduled.load() < 50) {
        std::this_thread::yield();
    }
    // Destroyed after at least 50 rounds of scheduling; the workers must then complete 50 more
    // rounds with no sequencer.
    sequencer.reset();
    const int before = scheduled.load();
    while (scheduled.load() < before + 50) {
        std::this_thread::yield();
    }
    done.store(true);
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(SoundManager::getSequencer(), nullptr);
    system->waitForNotifications();
}

TEST_F(SoundManagerTest, OnlyAStoppedTimerWithAKnownCommandActs)
{
    // Events are built by hand around a free-standing timer and passed straight to the handler.
    GfxTimer timer(nullptr, 10, true);
    const auto report = [&timer](int32_t id, const std::optional<QString>& command) {
        timer.setActionCommand(command);
        SoundManager::handleGfxTimerEvent(GfxTimerEvent(id, &timer));
    };
    // Event IDs other than TIMER_STOPPED are ignored even when the command is valid.
    for (int32_t id : {GfxTimerEvent::UNKNOWN_EVENT, GfxTimerEvent::TIMER_STARTED, GfxTimerEvent::TIMER_TICKED}) {
        report(id, "PLAY:a.wav");
    }
    // A command must start with exactly PLAY: or STOP:. Lowercase, another verb, a leading space,
    // a missing colon, an empty string or no command at all does nothing.
    for (const char* command : {"play:a.wav", "PAUSE:a.wav", " PLAY:a.wav", "PLAY", ""}) {
        report(GfxTimerEvent::TIMER_STOPPED, QString::fromLatin1(command));
    }
    report(GfxTimerEvent::TIMER_STOPPED, std::nullopt);
    // Nothing was even loaded.
    EXPECT_FALSE(SoundManager::unloadManagedSound("a.wav"));

    report(GfxTimerEvent::TIMER_STOPPED, "PLAY:a.wav");
    EXPECT_TRUE(SoundManager::isManagedSoundPlaying("a.wav"));
    // The text after the prefix is the name as it is, even one with a colon.
    report(GfxTimerEvent::TIMER_STOPPED, "STOP:PLAY:a.wav");
    // STOP:PLAY:a.wav targets a sound named PLAY:a.wav, so a.wav keeps playing.
    EXPECT_TRUE(SoundManager::isManagedSoundPlaying("a.wav"));
    report(GfxTimerEvent::TIMER_STOPPED, "STOP:a.wav");
    EXPECT_FALSE(SoundManager::isManagedSoundPlaying("a.wav"));
}

TEST_F(SoundManagerTest, DelayedActionsStandARunningFrameLoopAndOtherThreads)
{
    // Held in an optional so the sequencer can be stopped first and then destroyed at a chosen
    // point.
    std::optional<SetSequencer> set{std::in_place};
    set->sequencer.setSleepTime(1);
    set->sequencer.start();
    kelvo_test::writeSoundFile(path("b.wav"), kelvo_test::ramp(30), 1);
    std::atomic<bool> done{false};
    // The switcher alternates between no sequencer and the running one, and it always finishes
    // with the sequencer set so any remaining timers still fire.
    std::thread switcher([&] {
        // The sequencer comes and goes while the others schedule.
        for (int i = 0; i < 200 && !done.load(); ++i) {
            SoundManager::setSequencer(i % 2 == 0 ? nullptr : &set->sequencer);
            std::this_thread::yield();
        }
        SoundManager::setSequencer(&set->sequencer);
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([t] {
            const QString name = t % 2 == 0 ? "a.wav" : "b.wav";
            for (int i = 0; i < 60; ++i) {
                // The delays cycle through 0..2, -1..2 and 0..4, so each call may act at once or
                // schedule, depending on the delay and on whether a sequencer is set.
                SoundManager::playManagedSound(name, i % 3);
                SoundManager::loopManagedSound(name, i % 4 - 1);
                SoundManager::stopManagedSound(name, i % 5);
                if (i % 10 == 0) {
                    SoundManager::unloadManagedSound(name);
                }
            }
        });
    }
    for (int i = 0; i < 40; ++i) {
        system->render(16);
    }
    for (auto& thread : threads) {
        thread.join();
    }
    done.store(true);
    switcher.join();
    // Every timer runs out on the loop: the last actions are stops.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Polls for up to 30 seconds while the running sequencer fires and removes every timer.
    while (set->sequencer.getGfxTimerCount() > 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(set->sequencer.getGfxTimerCount(), 0);
    set->sequencer.stop();
    // Stopped before destruction; resetting the optional runs the SetSequencer destructor, which
    // clears the manager's pointer.
    set.reset();
    EXPECT_EQ(SoundManager::getSequencer(), nullptr);
    system->waitForNotifications();
}
