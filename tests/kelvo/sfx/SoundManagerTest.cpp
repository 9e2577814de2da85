#include "kelvo/sfx/BufferedSound.h"
#include "kelvo/util/FileManager.h"

#include "SoundTesting.h"
#include "support/CapturedOutput.h"

#include <cmath>
#include <limits>
#include <thread>

using namespace libs::kelvo::sfx;
using libs::kelvo::util::Debugger;

namespace {

class SoundManagerTest : public kelvo_test::SoundTest {};

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

} // namespace

TEST_F(SoundManagerTest, VolumesAreStoredWithinZeroAndOne) {
    SoundManager::reset();
    EXPECT_EQ(SoundManager::getSoundVolume(), 0.5);
    EXPECT_EQ(SoundManager::getMusicVolume(), 0.5);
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

TEST_F(SoundManagerTest, GainIsTwentyTimesTheLogarithmOfTheVolume) {
    const struct {
        double volume;
        float decibels;
    } cases[] = {{1.0, 0.0f}, {0.5, -6.0206f}, {0.1, -20.0f}, {0.0001, -80.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.volume);
        EXPECT_NEAR(SoundManager::toGain(c.volume), c.decibels, 1e-4);
    }
    EXPECT_EQ(SoundManager::toGain(0.0), -std::numeric_limits<float>::infinity());
}

TEST_F(SoundManagerTest, TheGainFollowsTheEffectsVolumeIntoTheMix) {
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
        SoundManager::setSoundVolume(volume);
        sound->play();
        EXPECT_FALSE(sound->isPlaying());
    }
}

TEST_F(SoundManagerTest, MuteStopsStartsAndEventsAndUnmuteRestoresTheVolumes) {
    SoundManager::setSoundVolume(0.8);
    SoundManager::setMusicVolume(0.3);
    const auto sound = SoundManager::loadManagedSound("a.wav");
    sound->addSoundListener(&recorder);
    SoundManager::setMuted(true);
    EXPECT_TRUE(SoundManager::isMuted());
    EXPECT_EQ(SoundManager::getSoundVolume(), 0.0);
    EXPECT_EQ(SoundManager::getMusicVolume(), 0.0);
    {
        kelvo_test::CapturedOutput output;
        Debugger::setDebugLevel(Debugger::DEBUG);
        SoundManager::playManagedSound("a.wav");
        EXPECT_TRUE(output.lines().contains("SoundManager.playManagedSound plays a.wav"));
    }
    EXPECT_FALSE(SoundManager::isManagedSoundPlaying("a.wav"));
    EXPECT_EQ(play(CLIP_FRAMES), std::vector<std::int16_t>(CLIP_FRAMES, 0));
    EXPECT_TRUE(recorder.heard().empty());

    SoundManager::setMuted(false);
    EXPECT_EQ(SoundManager::getSoundVolume(), 0.8);
    EXPECT_EQ(SoundManager::getMusicVolume(), 0.3);
    SoundManager::playManagedSound("a.wav");
    EXPECT_TRUE(SoundManager::isManagedSoundPlaying("a.wav"));
    EXPECT_EQ(recorder.heard(), std::vector<int>{SoundEvent::SOUND_STARTED});
}

TEST_F(SoundManagerTest, TheCacheIsKeyedByTheExactName) {
    EXPECT_EQ(SoundManager::loadManagedSound(std::nullopt), nullptr);
    const auto a = SoundManager::loadManagedSound("a.wav");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(SoundManager::loadManagedSound("a.wav"), a);
    const auto dotted = SoundManager::loadManagedSound("./a.wav");
    ASSERT_NE(dotted, nullptr);
    EXPECT_NE(dotted, a);
    EXPECT_EQ(SoundManager::loadManagedSound("./a.wav"), dotted);
    EXPECT_EQ(SoundManager::loadManagedSound("A.wav"), nullptr); // case counts (and no such file)

    // Asking whether a name plays never loads it.
    kelvo_test::writeSoundFile(path("b.wav"), kelvo_test::ramp(10), 1);
    EXPECT_FALSE(SoundManager::isManagedSoundPlaying("b.wav"));
    EXPECT_FALSE(SoundManager::isManagedSoundPlaying(std::nullopt));
    EXPECT_FALSE(SoundManager::unloadManagedSound("b.wav"));
    EXPECT_FALSE(SoundManager::unloadManagedSound(std::nullopt));

    EXPECT_TRUE(SoundManager::unloadManagedSound("a.wav"));
    EXPECT_FALSE(SoundManager::unloadManagedSound("a.wav"));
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

TEST_F(SoundManagerTest, ManagedPlayLoopAndStopLogWhatTheyDo) {
    kelvo_test::CapturedOutput output;
    Debugger::setDebugLevel(Debugger::DEBUG);
    SoundManager::playManagedSound("a.wav");
    EXPECT_TRUE(SoundManager::isManagedSoundPlaying("a.wav"));
    SoundManager::loopManagedSound("a.wav");
    EXPECT_EQ(SoundManager::loadManagedSound("a.wav")->getLoops(), SoundManager::LOOP_FOREVER);
    play(CLIP_FRAMES * 3);
    EXPECT_TRUE(SoundManager::isManagedSoundPlaying("a.wav"));
    SoundManager::stopManagedSound("a.wav");
    EXPECT_FALSE(SoundManager::isManagedSoundPlaying("a.wav"));
    // A stop loads and caches a name it has not seen, and stops nothing.
    kelvo_test::writeSoundFile(path("b.wav"), kelvo_test::ramp(10), 1);
    SoundManager::stopManagedSound("b.wav");
    EXPECT_TRUE(SoundManager::unloadManagedSound("b.wav"));
    EXPECT_EQ(output.lines(), (QStringList{
        "SoundManager.playManagedSound plays a.wav",
        "SoundManager.loopManagedSound loops a.wav",
        "SoundManager.stopManagedSound stops a.wav",
        "SoundManager.stopManagedSound stops b.wav",
    }));
}

TEST_F(SoundManagerTest, NamesThatCannotBeLoadedAreLoggedAndNotRemembered) {
    libs::kelvo::util::FileManager::writeFile(path("text.wav"), "not a sound", true);
    kelvo_test::CapturedOutput output;
    Debugger::setDebugLevel(Debugger::DEBUG);
    EXPECT_EQ(SoundManager::loadSound("missing.wav"), nullptr);
    SoundManager::playManagedSound("text.wav");
    SoundManager::loopManagedSound("missing.wav");
    SoundManager::stopManagedSound("missing.wav");
    EXPECT_EQ(output.lines(), (QStringList{
        "SoundManager.loadSound: Can't read input file missing.wav",
        "SoundManager.loadSound: Can't read input file text.wav",
        "SoundManager.playManagedSound failed to play text.wav",
        "SoundManager.loadSound: Can't read input file missing.wav",
        "SoundManager.loopManagedSound failed to loop missing.wav",
        "SoundManager.loadSound: Can't read input file missing.wav",
    }));
    EXPECT_FALSE(SoundManager::unloadManagedSound("text.wav"));
    // The failure's trace comes at the flood level.
    Debugger::setDebugLevel(Debugger::FLOOD);
    SoundManager::loadSound("missing.wav");
    EXPECT_GT(output.lines().size(), 7);
    // Once the file is there, the next request loads it.
    kelvo_test::writeSoundFile(path("missing.wav"), kelvo_test::ramp(10), 1);
    EXPECT_NE(SoundManager::loadManagedSound("missing.wav"), nullptr);
}

TEST_F(SoundManagerTest, UnloadingNeverLeavesASlotOrACallerWithADanglingSound) {
    for (auto slot : {SoundManager::DEFAULT_CLICK_SOUND, SoundManager::DEFAULT_CHECK_SOUND,
             SoundManager::DEFAULT_TYPED_SOUND, SoundManager::DEFAULT_TAB_SOUND}) {
        EXPECT_EQ(SoundManager::getDefaultSound(slot), nullptr);
    }
    auto held = SoundManager::loadManagedSound("a.wav");
    SoundManager::setDefaultSound(SoundManager::DEFAULT_CLICK_SOUND, held);
    held->play();
    EXPECT_TRUE(SoundManager::unloadManagedSound("a.wav"));
    system->waitForNotifications();
    const auto slotted = SoundManager::getDefaultSound(SoundManager::DEFAULT_CLICK_SOUND);
    ASSERT_EQ(slotted, held); // the slot keeps what was put there, closed now
    EXPECT_FALSE(slotted->isPlaying());
    slotted->addSoundListener(&recorder);
    slotted->play();
    held->loop(3);
    EXPECT_FALSE(slotted->isPlaying());
    EXPECT_TRUE(recorder.heard().empty());
    EXPECT_EQ(slotted->getSourceFile(), "a.wav");
    SoundManager::setDefaultSound(SoundManager::DEFAULT_CLICK_SOUND, nullptr);
    EXPECT_EQ(SoundManager::getDefaultSound(SoundManager::DEFAULT_CLICK_SOUND), nullptr);
}

TEST_F(SoundManagerTest, SlotsAndTheCacheStandConcurrentUse) {
    kelvo_test::writeSoundFile(path("b.wav"), kelvo_test::ramp(30), 1);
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
                if (const auto sound = SoundManager::getDefaultSound(static_cast<SoundManager::DefaultSound>((t + 1) % 4))) {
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
    system->waitForNotifications();
}
