// End to end through a real SDL device: the "disk" driver writes what the
// device callback hands it to a file, which the test reads back.

#include "kelvo/sfx/AudioSystem.h"

#include "LineProbes.h"
#include "SoundFiles.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

using namespace libs::kelvo::sfx;

TEST(AudioDiskOutputTest, AClipAndALineReachTheDeviceSampleForSample)
{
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
        const auto clip = kelvo_test::clipOf(*system, clipSamples, format);
        ASSERT_TRUE(kelvo_test::playsToItsEnd(*clip));
        // Then the same through a streaming line.
        const auto line = system->openSourceDataLine(format);
        line->start();
        kelvo_test::writeTo(*line, lineSamples);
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
