#pragma once

// What the sound tests share: a virtual output as the default audio system, a
// folder of sound files they write themselves, and a listener that records.

#include "kelvo/sfx/AudioSystem.h"
#include "kelvo/sfx/SoundEvent.h"
#include "kelvo/sfx/SoundListener.h"
#include "kelvo/sfx/SoundManager.h"
#include "kelvo/util/Debugger.h"

#include "SoundFiles.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

namespace kelvo_test {

// Records the ids of the reports it hears.
class SoundRecorder : public libs::kelvo::sfx::SoundListener {
public:
    void handleSoundEvent(const libs::kelvo::sfx::SoundEvent& event) override
    {
        std::lock_guard lock(mutex);
        ids.push_back(event.getID());
    }
    std::vector<int> heard() const
    {
        std::lock_guard lock(mutex);
        return ids;
    }

private:
    mutable std::mutex mutex;
    std::vector<int> ids;
};

// Each test plays through a fresh virtual mono output at 44.1 kHz, with the
// sound manager at its start values and the files in a folder of its own.
// Listeners outlive the sounds: a sound may report (from the notification
// thread) until the test's TearDown has closed it and waited.
class SoundTest : public ::testing::Test {
protected:
    static constexpr int CLIP_FRAMES = 100;

    void SetUp() override
    {
        system = libs::kelvo::sfx::AudioSystem::createVirtual(44100, 1, 64);
        libs::kelvo::sfx::AudioSystem::setDefault(system);
        libs::kelvo::sfx::SoundManager::reset();
        // Louder than the start value, so the samples come out unchanged.
        libs::kelvo::sfx::SoundManager::setSoundVolume(1.0);
        ASSERT_TRUE(dir.isValid());
        libs::kelvo::util::Debugger::setBasePath(dir.path());
        writeSoundFile(dir.filePath("a.wav"), ramp(CLIP_FRAMES), 1);
    }

    void TearDown() override
    {
        libs::kelvo::sfx::SoundManager::reset();
        system->waitForNotifications();
        libs::kelvo::util::Debugger::setBasePath(std::nullopt);
        libs::kelvo::util::Debugger::setDebugLevel(libs::kelvo::util::Debugger::SILENT);
        libs::kelvo::sfx::AudioSystem::setDefault(nullptr);
    }

    // Renders `frames` frames and waits until the notifications they raised,
    // and the restarts these made, are through.
    std::vector<std::int16_t> play(int frames)
    {
        auto out = system->render(frames);
        system->waitForNotifications();
        return out;
    }

    // Where a file of that name (as the sounds are given it) is written.
    QString path(const QString& name) const { return dir.filePath(name); }

    SoundRecorder recorder;
    std::shared_ptr<libs::kelvo::sfx::AudioSystem> system;
    QTemporaryDir dir;
};

} // namespace kelvo_test
