/*
 * Tests AudioSystem with its clips and streaming lines. Most tests use the virtual output, where
 * render(n) mixes n frames on the caller's thread and returns the samples for exact comparison.
 * Line events reach listeners on another thread, so tests call waitForNotifications before
 * counting stops. The tests cover mixing and gain, start/stop/close events, positions in frames
 * and microseconds, format refusal and conversion, blocking writes with flush and drain,
 * resampling, and lifetime. They also check the null output, the SDL device output and its
 * fallback when no device opens.
 */
#include "kelvo/sfx/AudioSystem.h"
#include "kelvo/sfx/AudioException.h"
#include "kelvo/sfx/AudioInputStream.h"
#include "kelvo/sfx/Clip.h"
#include "kelvo/sfx/LineListener.h"
#include "kelvo/sfx/SourceDataLine.h"

#include "kelvo/util/Debugger.h"
#include "support/CapturedOutput.h"
#include "LineProbes.h"
#include "SoundFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <future>
#include <limits>
#include <thread>

using namespace libs::kelvo::sfx;

namespace {

using kelvo_test::clipOf;
using kelvo_test::MONO_16;
using kelvo_test::StopCounter;
using kelvo_test::writeTo;

std::vector<std::int16_t> constant(int frames, std::int16_t value)
{
    return std::vector<std::int16_t>(static_cast<std::size_t>(frames), value);
}

} // namespace

// Each pass restarts both clips at the same gain and compares the mix with the clamped, scaled sum
// of their samples.
TEST(AudioSystemTest, TwoClipsMixToTheClippedSumOfTheirSamplesTimesTheGain)
{
    auto system = AudioSystem::createVirtual(44100, 1, 256);
    std::vector<std::int16_t> a = kelvo_test::ramp(300, 1, 5, 97);
    std::vector<std::int16_t> b = kelvo_test::ramp(300, 1, 11, 131);
    // Extremes that clip either way.
    a[0] = 32767;
    b[0] = 32767;
    a[1] = -32768;
    b[1] = -32768;
    a[2] = -32768;
    b[2] = 32767;
    const auto first = clipOf(*system, a);
    const auto second = clipOf(*system, b);
    // -6.0206 dB is close to a gain of 0.5, since 10^(-6.0206/20) is about 0.5; then frame 0
    // becomes 65534 * 0.5, which is 32767.
    for (float decibels : {0.0f, -6.0206f, -20.0f, Line::MAX_GAIN}) {
        SCOPED_TRACE(decibels);
        first->setGain(decibels);
        second->setGain(decibels);
        // Both clips restart at frame 0 so that out[i] lines up with a[i] and b[i] on every pass.
        first->setFramePosition(0);
        second->setFramePosition(0);
        first->start();
        second->start();
        const std::vector<std::int16_t> out = system->render(300);
        const double gain = std::pow(10.0, decibels / 20.0);
        for (std::size_t i = 0; i < out.size(); ++i) {
            const double sum = (static_cast<double>(a[i]) + b[i]) * gain;
            const double expected = std::clamp(sum, -32768.0, 32767.0);
            // Float mixing: exact at unity gain, within one step otherwise.
            if (decibels == 0.0f) {
                ASSERT_EQ(out[i], expected) << "sample " << i;
            } else {
                ASSERT_NEAR(out[i], expected, 1.0) << "sample " << i;
            }
        }
        // Lets this pass's stop notifications finish before the clips are restarted.
        system->waitForNotifications();
    }
}

TEST(AudioSystemTest, AClipThatPlaysToItsEndStopsOnceAndIsBackAtTheStart)
{
    auto system = AudioSystem::createVirtual(44100, 1, 64);
    const auto clip = clipOf(*system, kelvo_test::ramp(100));
    StopCounter counter;
    clip->addLineListener(&counter);
    clip->start();
    // A second start on a running clip must not restart it or queue anything more.
    clip->start(); // already running: nothing more
    EXPECT_TRUE(clip->isRunning());
    const auto out = system->render(150);
    EXPECT_EQ(std::vector<std::int16_t>(out.begin(), out.begin() + 100), kelvo_test::ramp(100));
    // A clip of 100 frames rendered for 150 gives the ramp and then 50 frames of silence.
    EXPECT_EQ(std::vector<std::int16_t>(out.begin() + 100, out.end()), constant(50, 0));
    system->waitForNotifications();
    EXPECT_EQ(counter.stops.load(), 1);
    // The listener runs on a notification thread, not the thread that rendered.
    EXPECT_NE(counter.thread, std::this_thread::get_id());
    EXPECT_EQ(counter.line, clip.get());
    EXPECT_FALSE(clip->isRunning());
    // A clip that ends on its own rewinds to frame 0, unlike a stop by hand.
    EXPECT_EQ(clip->getFramePosition(), 0);
    // Further rendering neither replays the ended clip nor reports a second stop.
    system->render(100);
    system->waitForNotifications();
    EXPECT_EQ(counter.stops.load(), 1);
}

TEST(AudioSystemTest, EachStopOrCloseOfAStartedLineReportsOnceAndNoOtherDoes)
{
    auto system = AudioSystem::createVirtual(44100, 1, 64);
    const auto clip = clipOf(*system, kelvo_test::ramp(1000));
    StopCounter counter;
    clip->addLineListener(&counter);
    // The counter would count twice per stop if the duplicate were kept, and a null listener must
    // be ignored too.
    clip->addLineListener(&counter); // a duplicate is ignored
    clip->addLineListener(nullptr);

    // Stopping a clip that never started reports nothing.
    clip->stop(); // never started
    clip->start();
    system->render(100);
    clip->stop();
    // A second stop of a stopped clip reports nothing more.
    clip->stop();
    system->waitForNotifications();
    EXPECT_EQ(counter.stops.load(), 1);
    EXPECT_EQ(clip->getFramePosition(), 100); // a stop by hand keeps the position

    clip->start();
    const auto resumed = system->render(10);
    // Restarting resumes at the kept position, so the first rendered sample is ramp frame 100.
    EXPECT_EQ(resumed[0], kelvo_test::ramp(1000)[100]);
    clip->close();
    // Closing the running clip reports its one stop; the second close reports nothing, which gives
    // 2 stops in all.
    clip->close();
    system->waitForNotifications();
    EXPECT_EQ(counter.stops.load(), 2);
    EXPECT_FALSE(clip->isOpen());
    // A closed clip cannot be started again, and it adds nothing to the mix.
    EXPECT_THROW(clip->start(), AudioException);
    EXPECT_EQ(system->render(10), constant(10, 0));

    const auto idle = clipOf(*system, kelvo_test::ramp(10));
    StopCounter idleCounter;
    idle->addLineListener(&idleCounter);
    // Closing a clip that never ran reports no stop.
    idle->close(); // closing a line that never ran
    system->waitForNotifications();
    EXPECT_EQ(idleCounter.stops.load(), 0);
}

TEST(AudioSystemTest, ARemovedListenerHearsNothingAndAListenerMayRemoveItself)
{
    auto system = AudioSystem::createVirtual(44100, 1, 64);
    const auto clip = clipOf(*system, kelvo_test::ramp(10));
    StopCounter removed;
    struct SelfRemover : LineListener {
        Clip* clip = nullptr;
        int calls = 0;
        void update(const LineEvent&) override
        {
            ++calls;
            clip->removeLineListener(this);
        }
    } remover;
    remover.clip = clip.get();
    clip->addLineListener(&removed);
    clip->addLineListener(&remover);
    // A removed listener gets no events, and removing nullptr is harmless.
    clip->removeLineListener(&removed);
    clip->removeLineListener(nullptr);
    // Twenty rendered frames run past the ten-frame clip, so each pass ends with a stop. The
    // remover takes itself out during the first stop, which leaves it at 1 call.
    for (int pass = 0; pass < 2; ++pass) {
        clip->start();
        system->render(20);
        system->waitForNotifications();
    }
    EXPECT_EQ(removed.stops.load(), 0);
    EXPECT_EQ(remover.calls, 1);
}

TEST(AudioSystemTest, TheGainControlRefusesValuesOutOfItsRangeAndKeepsItsValue)
{
    auto system = AudioSystem::createVirtual(44100, 1, 64);
    const auto clip = clipOf(*system, kelvo_test::ramp(10));
    // A new clip starts at 0 dB.
    EXPECT_EQ(clip->getGain(), 0.0f);
    clip->setGain(-12.5f);
    // Values just outside MIN_GAIN or MAX_GAIN, the infinities and NaN must each throw and leave
    // the earlier -12.5 in place.
    const float refused[] = {Line::MIN_GAIN - 0.01f, Line::MAX_GAIN + 0.01f, -std::numeric_limits<float>::infinity(),
                             std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()};
    for (float value : refused) {
        SCOPED_TRACE(value);
        EXPECT_THROW(clip->setGain(value), AudioException);
        EXPECT_EQ(clip->getGain(), -12.5f);
    }
    // Both bounds of the range are accepted.
    clip->setGain(Line::MIN_GAIN);
    clip->setGain(Line::MAX_GAIN);
    EXPECT_EQ(clip->getGain(), Line::MAX_GAIN);
}

TEST(AudioSystemTest, ClipLengthAndPositionCountMicrosecondsOfTheClipsOwnRate)
{
    const struct {
        int rate;
        int frames;
        std::int64_t microseconds;
    } cases[] = {{44100, 66150, 1500000}, {22050, 33075, 1500000}, {48000, 72000, 1500000}, {8000, 3, 375}};
    auto system = AudioSystem::createVirtual(44100, 1, 512);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        AudioFormat format = MONO_16;
        format.sampleRate = c.rate;
        const auto clip = clipOf(*system, constant(c.frames, 100), format);
        EXPECT_EQ(clip->getFrameLength(), c.frames);
        EXPECT_EQ(clip->getMicrosecondLength(), c.microseconds);
        // Positions fall on the clip's frames.
        clip->setMicrosecondPosition(c.microseconds / 3);
        EXPECT_EQ(clip->getMicrosecondPosition(), c.microseconds / 3);
        EXPECT_EQ(clip->getFramePosition(), c.frames / 3);
        // A negative position clamps to frame 0, and a frame past the end clamps to the frame
        // length.
        clip->setMicrosecondPosition(-5);
        EXPECT_EQ(clip->getFramePosition(), 0);
        clip->setFramePosition(c.frames + 10);
        EXPECT_EQ(clip->getFramePosition(), c.frames);
    }
    // Played at 44.1 kHz: a 22.05 kHz clip of 441 frames lasts 882 output frames.
    AudioFormat half = MONO_16;
    half.sampleRate = 22050;
    // A 22.05 kHz clip of 441 frames lasts 882 frames at the 44.1 kHz output. The resampler may
    // add or drop a few frames at the edges, hence the tolerance of 4.
    const auto clip = clipOf(*system, constant(441, 1000), half);
    clip->start();
    const auto out = system->render(1000);
    const auto sounding = std::count_if(out.begin(), out.end(), [](std::int16_t s) { return s != 0; });
    EXPECT_NEAR(sounding, 882, 4);
    EXPECT_NEAR(out[400], 1000, 2);     // the resampler's filter may ripple a little
    // 5000 µs at 22050 Hz is 110.25 frames, which truncates to 110. Going back, 110 frames is
    // 4988.66 µs, which truncates to 4988.
    clip->setMicrosecondPosition(5000); // 110.25 frames
    EXPECT_EQ(clip->getFramePosition(), 110);
    EXPECT_EQ(clip->getMicrosecondPosition(), 4988);
}

TEST(AudioSystemTest, FormatsWithoutALineAreRefused)
{
    auto system = AudioSystem::createVirtual();
    const char data[64] = {};
    AudioFormat ulaw{AudioFormat::Encoding::ULAW, 8000, 8, 1, false};
    AudioFormat wide{AudioFormat::Encoding::PCM_SIGNED, 44100, 24, 2, false};
    AudioFormat noRate{AudioFormat::Encoding::PCM_SIGNED, 0, 16, 2, false};
    AudioFormat manyChannels{AudioFormat::Encoding::PCM_SIGNED, 44100, 16, 9, false};
    // mu-law, 24-bit samples, a rate of 0 and nine channels are each unplayable. Both openClip and
    // openSourceDataLine must refuse them.
    for (const AudioFormat& format : {ulaw, wide, noRate, manyChannels}) {
        SCOPED_TRACE(format.toString().toStdString());
        EXPECT_FALSE(format.isPlayable());
        EXPECT_THROW(system->openClip(format, data, sizeof data), AudioException);
        EXPECT_THROW(system->openSourceDataLine(format), AudioException);
    }
    const auto stream = AudioInputStream::fromBytes(
        kelvo_test::soundFileBytes(kelvo_test::ramp(10), 1, 8000, SF_FORMAT_AU | SF_FORMAT_ULAW));
    // A stream read from a mu-law file is refused the same way.
    EXPECT_THROW(system->openClip(*stream), AudioException);
}

TEST(AudioSystemTest, AClipFromAFileConvertsItsFormatForTheOutput)
{
    auto system = AudioSystem::createVirtual(44100, 2, 256);
    // 8-bit unsigned mono becomes the same values on both output channels.
    const std::vector<std::int16_t> samples = {256, -256, 512, -32768};
    const auto stream =
        AudioInputStream::fromBytes(kelvo_test::soundFileBytes(samples, 1, 44100, SF_FORMAT_WAV | SF_FORMAT_PCM_U8));
    const auto clip = system->openClip(*stream);
    clip->start();
    const auto out = system->render(4);
    // Four mono frames become four stereo frames, 8 samples, with each value copied to both
    // channels.
    ASSERT_EQ(out.size(), 8u);
    for (std::size_t f = 0; f < 4; ++f) {
        EXPECT_EQ(out[2 * f], samples[f]) << f;
        EXPECT_EQ(out[2 * f + 1], samples[f]) << f;
    }
}

TEST(AudioSystemTest, AStreamingLinePlaysWhatIsWrittenExactly)
{
    auto system = AudioSystem::createVirtual(44100, 1, 64);
    // The size is in bytes: 200 bytes are 100 mono 16-bit frames.
    const auto line = system->openSourceDataLine(MONO_16, 200);
    EXPECT_EQ(line->getBufferSize(), 200);
    EXPECT_EQ(line->available(), 200);
    const auto samples = kelvo_test::ramp(80);
    // Written before the start: queued, not played.
    EXPECT_EQ(line->write(reinterpret_cast<const char*>(samples.data()), 161), 160); // the part frame is left
    EXPECT_EQ(line->available(), 40);
    // Data written before the start stays queued and is not played.
    EXPECT_EQ(system->render(10), constant(10, 0));
    line->start();
    auto out = system->render(100);
    EXPECT_EQ(std::vector<std::int16_t>(out.begin(), out.begin() + 80), samples);
    EXPECT_EQ(std::vector<std::int16_t>(out.begin() + 80, out.end()), constant(20, 0));
    // The frame position counts frames played, not frames written.
    EXPECT_EQ(line->getFramePosition(), 80);
    EXPECT_TRUE(line->isRunning()); // running dry does not stop a line
    line->drain();                  // nothing left: returns at once
    // A zero-byte write returns 0, while a negative length throws.
    EXPECT_EQ(line->write(nullptr, 0), 0);
    EXPECT_THROW(line->write(nullptr, -2), AudioException);
}

TEST(AudioSystemTest, AWriteIntoAFullLineWaitsForTheOutputAndDrainWaitsForItToPlay)
{
    auto system = AudioSystem::createVirtual(44100, 1, 32);
    // The write of 400 frames (800 bytes) must wait repeatedly for rendering to free space in the
    // 50-frame buffer.
    const auto line = system->openSourceDataLine(MONO_16, 100); // 50 frames
    line->start();
    const auto samples = kelvo_test::ramp(400);
    auto writer = std::async(std::launch::async, [&] {
        const auto taken = writeTo(*line, samples);
        line->drain();
        return taken;
    });
    std::vector<std::int16_t> played;
    // Bounded in time, not in frames rendered: on a busy machine the writer
    // may not run for a while. A writer still waiting at the end is released
    // by closing the line, so a failure never hangs the test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (writer.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
        const auto out = system->render(10);
        played.insert(played.end(), out.begin(), out.end());
        if (std::chrono::steady_clock::now() > deadline) {
            line->close();
            FAIL() << "the writer never finished";
        }
    }
    EXPECT_EQ(writer.get(), 800);
    // Dropping zeros removes the silence rendered while the line ran dry, leaving the written
    // samples in order.
    played.erase(std::remove(played.begin(), played.end(), 0), played.end());
    EXPECT_EQ(played, samples);
}

TEST(AudioSystemTest, StopFlushAndCloseReleaseAWaitingWriter)
{
    // 0 stops the line, 1 flushes it and 2 closes it while a writer is blocked.
    for (int how = 0; how < 3; ++how) {
        SCOPED_TRACE(how);
        auto system = AudioSystem::createVirtual(44100, 1, 32);
        const auto line = system->openSourceDataLine(MONO_16, 100);
        StopCounter counter;
        line->addLineListener(&counter);
        line->start();
        const auto samples = kelvo_test::ramp(1000);
        auto writer = std::async(std::launch::async, [&] { return writeTo(*line, samples); });
        // The line is full at 50 frames; the writer waits until one of these.
        while (line->available() > 0) {
            std::this_thread::yield();
        }
        if (how == 0) {
            line->stop();
        } else if (how == 1) {
            line->flush();
        } else {
            line->close();
        }
        const auto taken = writer.get();
        // The writer returns early with fewer than the 2000 bytes of its 1000 frames, and only
        // whole 2-byte frames are counted.
        EXPECT_LT(taken, 2000);
        EXPECT_EQ(taken % 2, 0);
        system->waitForNotifications();
        // Stop and close each report one stop, while flush reports none.
        EXPECT_EQ(counter.stops.load(), how == 1 ? 0 : 1);
        if (how == 1) {
            EXPECT_EQ(system->render(60), constant(60, 0)); // flushed: nothing queued
        }
    }
}

TEST(AudioSystemTest, AFlushedLineForgetsQueuedDataAndPlaysWhatComesAfter)
{
    auto system = AudioSystem::createVirtual(44100, 1, 32);
    const auto line = system->openSourceDataLine(MONO_16, 400);
    const auto before = constant(50, 77);
    const auto after = kelvo_test::ramp(30);
    writeTo(*line, before);
    line->flush();
    // Flush drops the 50 queued frames and frees the whole buffer of 400 bytes.
    EXPECT_EQ(line->available(), 400);
    writeTo(*line, after);
    line->start();
    const auto out = system->render(30);
    EXPECT_EQ(out, after);
}

TEST(AudioSystemTest, DrainOnAStoppedLineReturnsAtOnce)
{
    auto system = AudioSystem::createVirtual(44100, 1, 32);
    const auto line = system->openSourceDataLine(MONO_16, 400);
    const auto samples = kelvo_test::ramp(50);
    writeTo(*line, samples);
    // The line was never started, so drain must not wait; the 100 bytes stay queued, leaving 300
    // free.
    line->drain();
    EXPECT_EQ(line->available(), 300);
}

TEST(AudioSystemTest, ALineResamplesToTheOutputRate)
{
    auto system = AudioSystem::createVirtual(44100, 1, 256);
    AudioFormat low = MONO_16;
    low.sampleRate = 11025;
    const auto line = system->openSourceDataLine(low);
    line->start();
    const auto samples = constant(1000, 8000);
    auto writer = std::async(std::launch::async, [&] {
        writeTo(*line, samples);
        line->drain();
    });
    std::vector<std::int16_t> played;
    while (writer.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
        const auto out = system->render(256);
        played.insert(played.end(), out.begin(), out.end());
    }
    writer.get();
    const auto loud = std::count_if(played.begin(), played.end(), [](std::int16_t s) { return s > 7000; });
    // 11025 Hz to 44100 Hz is four output frames per input frame. So 1000 loud frames give about
    // 4000 samples above 7000, with 40 allowed for the filter's edges.
    EXPECT_NEAR(loud, 4000, 40); // four output frames per input frame
}

TEST(AudioSystemTest, DestroyingALineInsideItsOwnNotificationIsSafe)
{
    auto system = AudioSystem::createVirtual(44100, 1, 64);
    struct Destroyer : LineListener {
        std::unique_ptr<Clip> clip;
        // Resetting destroys the clip from inside its own notification; the test passes when this
        // returns normally and the pointer is null.
        void update(const LineEvent&) override { clip.reset(); }
    } destroyer;
    destroyer.clip = clipOf(*system, kelvo_test::ramp(10));
    destroyer.clip->addLineListener(&destroyer);
    destroyer.clip->start();
    system->render(20);
    system->waitForNotifications();
    EXPECT_EQ(destroyer.clip, nullptr);
}

TEST(AudioSystemTest, ASystemOutlivesItsCallersWhileLinesHoldIt)
{
    auto system = AudioSystem::createVirtual(44100, 1, 64);
    auto clip = clipOf(*system, kelvo_test::ramp(10));
    std::weak_ptr<AudioSystem> watch = system;
    // The clip keeps the system alive after the caller drops it; the last owner goes only when the
    // clip is destroyed.
    system.reset();
    EXPECT_FALSE(watch.expired());
    clip.reset();
    EXPECT_TRUE(watch.expired());
}

TEST(AudioSystemTest, OnlyTheVirtualOutputRendersOnDemand)
{
    const auto null = AudioSystem::openNullOutput(44100, 1, 256);
    EXPECT_EQ(null->getOutput(), AudioSystem::Output::NULL_OUTPUT);
    // render yields nothing on the null output, which consumes audio on its own.
    EXPECT_TRUE(null->render(10).empty());
    EXPECT_EQ(AudioSystem::createVirtual()->getOutput(), AudioSystem::Output::VIRTUAL);
}

namespace {

// Plays a short clip on a live output and waits (bounded) for its end.
void playsToTheEnd(const std::shared_ptr<AudioSystem>& system)
{
    // 441 frames at 44100 Hz last 10 ms.
    const auto clip = clipOf(*system, kelvo_test::ramp(441)); // 10 ms
    ASSERT_TRUE(kelvo_test::playsToItsEnd(*clip));
    EXPECT_FALSE(clip->isRunning());
    // A streaming line is consumed too: the write returns and drain ends.
    const auto line = system->openSourceDataLine(MONO_16, 4410);
    line->start();
    const auto samples = kelvo_test::ramp(4410);
    // 8820 bytes are twice the line's 4410-byte buffer, so the write returns only if the output
    // keeps consuming data.
    EXPECT_EQ(writeTo(*line, samples), 8820);
    line->drain();
}

} // namespace

TEST(AudioSystemTest, TheNullOutputPlaysIntoNothingAtThePaceOfRealTime)
{
    const auto system = AudioSystem::openNullOutput(44100, 2, 512);
    playsToTheEnd(system);
}

TEST(AudioSystemTest, WithoutASoundDeviceSoundsPlayIntoNothingAndTheLogSaysSoOnce)
{
    const char* chosen = std::getenv("SDL_AUDIODRIVER");
    const std::string previous = chosen != nullptr ? chosen : "";
    // An unknown driver makes opening the device fail, so openDevice must fall back to the null
    // output.
    setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    kelvo_test::CapturedOutput output;
    libs::kelvo::util::Debugger::setDebugLevel(libs::kelvo::util::Debugger::DEBUG);
    const auto first = AudioSystem::openDevice(44100, 1, 256);
    // Two failed opens must log the fallback only once between them.
    const auto second = AudioSystem::openDevice(44100, 1, 256);
    libs::kelvo::util::Debugger::setDebugLevel(libs::kelvo::util::Debugger::SILENT);
    // The saved value is written back so later tests use the suite's driver.
    setenv("SDL_AUDIODRIVER", previous.c_str(), 1);
    EXPECT_EQ(first->getOutput(), AudioSystem::Output::NULL_OUTPUT);
    EXPECT_EQ(second->getOutput(), AudioSystem::Output::NULL_OUTPUT);
    const QStringList told = output.lines().filter("no sound device");
    ASSERT_EQ(told.size(), 1) << output.text().toStdString();
    EXPECT_TRUE(told[0].endsWith("sounds play into nothing.")) << told[0].toStdString();
    playsToTheEnd(second);
}

TEST(AudioSystemTest, OpeningTheDeviceLeavesTheProgramsSignalsAlone)
{
    // Ctrl+C and a plain kill must still end a program that plays sound.
    struct sigaction before[2]{};
    const int kinds[] = {SIGINT, SIGTERM};
    // The SIGINT and SIGTERM handlers are recorded before opening the device and compared after
    // it.
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(sigaction(kinds[i], nullptr, &before[i]), 0);
    const auto system = AudioSystem::openDevice(44100, 2, 512);
    for (int i = 0; i < 2; ++i) {
        struct sigaction after {};
        ASSERT_EQ(sigaction(kinds[i], nullptr, &after), 0);
        EXPECT_EQ(after.sa_handler, before[i].sa_handler) << kinds[i];
    }
}

TEST(AudioSystemTest, TheDeviceOutputPlaysThroughTheChosenSdlDriver)
{
    // The suite runs with SDL_AUDIODRIVER=dummy.
    const auto system = AudioSystem::openDevice(44100, 2, 512);
    // DEVICE is asserted only under the dummy driver; with another driver the open may fall back,
    // and the clip and line must still play to their end.
    if (std::getenv("SDL_AUDIODRIVER") != nullptr && std::string(std::getenv("SDL_AUDIODRIVER")) == "dummy") {
        EXPECT_EQ(system->getOutput(), AudioSystem::Output::DEVICE);
    }
    playsToTheEnd(system);
}
