// The sound device opened by the program's first sound, made on a thread that
// ends long before the program does: an effect loaded on a thread of the
// game's, or music whose worker opens the device. Nothing of the device's
// start-up may stay with that thread: built with the address sanitizer, the
// leak check at the end of this program would report it. So each test opens
// the device afresh (the default system dropped after it), and this program
// holds no other tests.
#include "kelvo/sfx/AudioSystem.h"
#include "kelvo/sfx/BufferedSound.h"
#include "kelvo/sfx/SoundManager.h"
#include "kelvo/sfx/StreamedSound.h"

#include "SoundFiles.h"
#include "SoundTesting.h"
#include "StreamTesting.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>

using namespace libs::kelvo::sfx;
using kelvo_test::waitFor;

namespace {

class FirstSoundTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        libs::kelvo::util::Debugger::setBasePath(dir.path());
        kelvo_test::writeSoundFile(dir.filePath("a.wav"), kelvo_test::ramp(441), 1);
        SoundManager::setMusicVolume(1.0);
        SoundManager::setSoundVolume(1.0);
    }

    void TearDown() override
    {
        // The next test opens the device again, on a thread of its own.
        AudioSystem::setDefault(nullptr);
        SoundManager::reset();
        libs::kelvo::util::Debugger::setBasePath(std::nullopt);
    }

    QTemporaryDir dir;
};

} // namespace

TEST_F(FirstSoundTest, AnEffectLoadedOnAThreadThatEnds)
{
    kelvo_test::SoundRecorder heard;
    std::thread loader([&] {
        BufferedSound effect("a.wav");
        effect.addSoundListener(&heard);
        effect.play();
        // Through the device's own pace (the suite's driver plays into nothing).
        waitFor([&] { return heard.heard().size() >= 2; });
    });
    loader.join();
    EXPECT_EQ(heard.heard(), (std::vector<int>{SoundEvent::SOUND_STARTED, SoundEvent::SOUND_ENDED}));
    EXPECT_EQ(AudioSystem::getDefault()->getOutput(), AudioSystem::Output::DEVICE);
}

TEST_F(FirstSoundTest, MusicWhoseWorkerOpensTheDevice)
{
    kelvo_test::SoundRecorder heard;
    {
        StreamedSound music("a.wav");
        music.addSoundListener(&heard);
        music.play();
        ASSERT_TRUE(waitFor([&] { return heard.heard().size() >= 2; }));
        music.close();
        ASSERT_TRUE(waitFor([&] { return !music.isPlaying(); })); // its worker has ended
    }
    EXPECT_EQ(heard.heard(), (std::vector<int>{SoundEvent::SOUND_STARTED, SoundEvent::SOUND_ENDED}));
    EXPECT_EQ(AudioSystem::getDefault()->getOutput(), AudioSystem::Output::DEVICE);
}
