// End to end through a real SDL device: the "disk" driver writes what the
// device callback hands it to a file, which the test reads back.

#include "kelvo/sfx/AudioSystem.h"
#include "kelvo/sfx/Clip.h"
#include "kelvo/sfx/LineListener.h"
#include "kelvo/sfx/SourceDataLine.h"

#include "SoundFiles.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>

using namespace libs::kelvo::sfx;

TEST(AudioDiskOutputTest, AClipAndALineReachTheDeviceSampleForSample) {
    QTemporaryDir dir;
    const QString file = dir.filePath("output.raw");
    // Chosen before SDL's audio starts in this process.
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", file.toLocal8Bit().constData(), 1);
    const auto clipSamples = kelvo_test::ramp(2205, 2, 3, 5); // 50 ms, stereo
    const auto lineSamples = kelvo_test::ramp(2205, 2, 20000, 3);
    {
        const auto system = AudioSystem::openDevice(44100, 2, 512);
        ASSERT_EQ(system->getOutput(), AudioSystem::Output::DEVICE);
        const AudioFormat format{AudioFormat::Encoding::PCM_SIGNED, 44100, 16, 2, false};
        const auto clip = system->openClip(format, reinterpret_cast<const char*>(clipSamples.data()),
            static_cast<std::int64_t>(clipSamples.size() * 2));
        struct Ended : LineListener {
            std::promise<void> ended;
            void update(const LineEvent&) override { ended.set_value(); }
        } listener;
        clip->addLineListener(&listener);
        auto ended = listener.ended.get_future();
        clip->start();
        ASSERT_EQ(ended.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        // Then the same through a streaming line.
        const auto line = system->openSourceDataLine(format);
        line->start();
        line->write(reinterpret_cast<const char*>(lineSamples.data()), static_cast<std::int64_t>(lineSamples.size() * 2));
        line->drain();
        line->stop();
    } // closing the device ends the file

    QFile output(file);
    ASSERT_TRUE(output.open(QIODevice::ReadOnly));
    const QByteArray bytes = output.readAll();
    std::vector<std::int16_t> written(static_cast<std::size_t>(bytes.size()) / 2);
    std::memcpy(written.data(), bytes.constData(), written.size() * 2);
    for (const auto* expected : {&clipSamples, &lineSamples}) {
        const auto found = std::search(written.begin(), written.end(), expected->begin(), expected->end());
        EXPECT_NE(found, written.end()) << "samples of " << (expected == &clipSamples ? "the clip" : "the line")
                                        << " not found in " << written.size() << " written";
    }
}
