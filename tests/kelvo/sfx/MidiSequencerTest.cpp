#include "kelvo/sfx/MidiSequencer.h"

#include "kelvo/sfx/detail/MidiOutput.h"
#include "kelvo/sfx/detail/Synthesizer.h"

#include "support/Watchdog.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using libs::kelvo::sfx::MidiEvent;
using libs::kelvo::sfx::MidiMessage;
using libs::kelvo::sfx::MidiSequence;
using libs::kelvo::sfx::MidiSequencer;
using libs::kelvo::sfx::detail::MidiOutput;
using libs::kelvo::sfx::detail::Synthesizer;

namespace {

constexpr int RATE = Synthesizer::SAMPLE_RATE;

MidiMessage tempo(int micros)
{
    const char bytes[] = {char((micros >> 16) & 0xFF), char((micros >> 8) & 0xFF), char(micros & 0xFF)};
    return MidiMessage::meta(MidiMessage::TEMPO, QByteArray(bytes, 3));
}

MidiMessage noteOn(int key)
{
    return MidiMessage::shortMessage(0x90, 0, key, 100);
}

// Time that passes only as far as someone sleeps.
class LeapingClock {
public:
    int64_t nowMicros() const { return now_.load(); }
    void sleepUntil(int64_t micros)
    {
        int64_t now = now_.load();
        while (micros > now && !now_.compare_exchange_weak(now, micros)) {}
    }

private:
    std::atomic<int64_t> now_{1'000'000};
};

// An output without a device: it keeps time with the clock and drops the
// frames, staying LEAD_MICROS ahead of the clock as an audio line's buffer
// would.
class ClockedOutput : public MidiOutput {
public:
    static constexpr int64_t LEAD_MICROS = 50'000;

    ClockedOutput(LeapingClock& clock, int sampleRate) : clock_(clock), sampleRate_(sampleRate) {}

    void write(const int16_t*, int count) override
    {
        if (!started_) {
            started_ = true;
            origin_ = clock_.nowMicros();
            written_ = 0;
        }
        written_ += count;
        clock_.sleepUntil(origin_ + written_ * 1'000'000 / sampleRate_ - LEAD_MICROS);
    }

    void idle() override { started_ = false; }

private:
    LeapingClock& clock_;
    int sampleRate_;
    bool started_ = false;
    int64_t origin_ = 0;
    int64_t written_ = 0;
};

class MidiSequencerTest : public ::testing::Test {
protected:
    std::unique_ptr<Synthesizer> synthesizer = Synthesizer::open();
    std::vector<std::pair<int64_t, int64_t>> landed; // (tick, frame)

    void SetUp() override { ASSERT_TRUE(synthesizer->loadSoundbank(Synthesizer::DEFAULT_SOUNDBANK)); }

    void observe(MidiSequencer& sequencer)
    {
        sequencer.setEventObserver(
            [this](const MidiEvent& event, int64_t frame) { landed.emplace_back(event.tick, frame); });
    }

    static void render(MidiSequencer& sequencer, int64_t frames, int block)
    {
        std::vector<int16_t> samples(2 * static_cast<size_t>(block));
        for (int64_t done = 0; done < frames; done += block)
            sequencer.render(samples.data(), block);
    }
};

} // namespace

TEST_F(MidiSequencerTest, EventsLandOnTheFrameOfTheirTickWhateverTheBlockSize)
{
    auto sequence = std::make_shared<MidiSequence>(4);
    const int track = sequence->createTrack();
    sequence->add(track, 0, tempo(500'000)); // 5512.5 frames a tick
    for (int tick : {0, 1, 2, 3, 4})
        sequence->add(track, tick, noteOn(60 + tick));
    sequence->add(track, 4, tempo(1'000'000)); // from tick 4 on, 11025 frames a tick
    sequence->add(track, 6, noteOn(70));
    sequence->add(track, 1000, noteOn(71));
    for (int block : {1, 97, 4096}) {
        landed.clear();
        MidiSequencer sequencer(*synthesizer, nullptr);
        observe(sequencer);
        sequencer.setSequence(sequence);
        sequencer.start();
        render(sequencer, 5 * RATE / 2, block);
        const std::vector<std::pair<int64_t, int64_t>> expected{
            {0, 0}, {1, 5513}, {2, 11025}, {3, 16538}, {4, 22050}, {6, 22050 + 2 * 11025},
        };
        EXPECT_EQ(landed, expected) << "block " << block;
        EXPECT_EQ(sequencer.getTickPosition(), 12) << "block " << block;
    }
}

TEST_F(MidiSequencerTest, OneEndReportAfterTheLongestTrack)
{
    auto sequence = std::make_shared<MidiSequence>(4);
    for (int end : {2, 8, 5}) {
        const int track = sequence->createTrack();
        sequence->add(track, end, noteOn(60));
    }
    MidiSequencer sequencer(*synthesizer, nullptr);
    std::atomic<int> reports{0};
    sequencer.setMetaListener([&](const MidiMessage& message) {
        EXPECT_EQ(message.getType(), MidiMessage::END_OF_TRACK);
        ++reports;
    });
    sequencer.setSequence(sequence);
    sequencer.start();
    const int64_t endFrame = std::llround(8 * 5512.5);
    render(sequencer, endFrame - 1, 1); // the frames before tick 8's
    sequencer.waitForReports();
    EXPECT_EQ(reports, 0);
    EXPECT_TRUE(sequencer.isRunning());
    render(sequencer, 100, 100);
    sequencer.waitForReports();
    EXPECT_EQ(reports, 1);
    EXPECT_FALSE(sequencer.isRunning());
    render(sequencer, RATE, 1000);
    sequencer.waitForReports();
    EXPECT_EQ(reports, 1);

    // A start at the end plays nothing more and ends again.
    sequencer.start();
    render(sequencer, 10, 10);
    sequencer.waitForReports();
    EXPECT_EQ(reports, 2);
}

TEST_F(MidiSequencerTest, PositionStopAndSeek)
{
    auto sequence = std::make_shared<MidiSequence>(4);
    const int track = sequence->createTrack();
    for (int tick : {0, 4, 8})
        sequence->add(track, tick, noteOn(60 + tick));
    MidiSequencer sequencer(*synthesizer, nullptr);
    observe(sequencer);
    sequencer.start(); // no sequence: nothing
    EXPECT_FALSE(sequencer.isRunning());
    sequencer.setSequence(sequence);
    sequencer.setTickPosition(4);
    sequencer.start();
    render(sequencer, 10, 10);
    ASSERT_EQ(landed.size(), 1u);
    EXPECT_EQ(landed[0], (std::pair<int64_t, int64_t>{4, 0}));
    sequencer.stop();
    render(sequencer, RATE, 1000);
    EXPECT_EQ(landed.size(), 1u);
    EXPECT_EQ(sequencer.getTickPosition(), 4);
    sequencer.setTickPosition(-3);
    EXPECT_EQ(sequencer.getTickPosition(), 0);
    sequencer.close();
    EXPECT_FALSE(sequencer.isOpen());
    sequencer.start();
    EXPECT_FALSE(sequencer.isRunning());
}

TEST_F(MidiSequencerTest, RealTimeOutputKeepsTheInjectedClock)
{
    LeapingClock clock;
    const int64_t started = clock.nowMicros();
    auto sequence = std::make_shared<MidiSequence>(4);
    const int track = sequence->createTrack();
    sequence->add(track, 0, noteOn(60));
    sequence->add(track, 8, MidiMessage::shortMessage(0x80, 0, 60, 0)); // one second
    MidiSequencer sequencer(*synthesizer, std::make_unique<ClockedOutput>(clock, RATE));
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    std::atomic<int64_t> endedAt{0};
    // The clock when the last event reaches the synthesizer.
    sequencer.setEventObserver([&](const MidiEvent& event, int64_t) {
        if (event.tick == 8)
            endedAt = clock.nowMicros();
    });
    sequencer.setMetaListener([&](const MidiMessage&) {
        const std::lock_guard lock(mutex);
        done = true;
        ended.notify_all();
    });
    sequencer.setSequence(sequence);
    sequencer.start();
    std::unique_lock lock(mutex);
    ASSERT_TRUE(ended.wait_for(lock, std::chrono::seconds(30), [&] { return done; }));
    // The output runs LEAD_MICROS ahead of its clock; the event's block is
    // rendered before the clock has reached its start.
    const int64_t block = int64_t{MidiSequencer::BLOCK_FRAMES} * 1'000'000 / RATE;
    EXPECT_GE(endedAt - started, 1'000'000 - ClockedOutput::LEAD_MICROS - 2 * block);
    EXPECT_LE(endedAt - started, 1'000'000 - ClockedOutput::LEAD_MICROS);
}

// A listener that holds something which uses the sequencer as it goes (the
// last handle of a music track that asks whether it still plays): replacing
// the listener or the observer lets it go outside the sequencer's lock. A
// hang ends the program with a message instead of the test run.
TEST_F(MidiSequencerTest, AReplacedListenerGoesOutsideTheSequencersLock)
{
    struct AsksWhenGone {
        MidiSequencer& sequencer;
        ~AsksWhenGone() { sequencer.isRunning(); }
    };
    MidiSequencer sequencer(*synthesizer, nullptr);
    const struct {
        const char* name;
        std::function<void(std::shared_ptr<AsksWhenGone>)> set;
        std::function<void()> replace;
    } cases[] = {
        {"meta listener",
         [&](std::shared_ptr<AsksWhenGone> asks) {
             sequencer.setMetaListener([asks = std::move(asks)](const MidiMessage&) {});
         },
         [&] { sequencer.setMetaListener(nullptr); }},
        {"event observer",
         [&](std::shared_ptr<AsksWhenGone> asks) {
             sequencer.setEventObserver([asks = std::move(asks)](const MidiEvent&, int64_t) {});
         },
         [&] { sequencer.setEventObserver(nullptr); }},
    };
    for (const auto& c : cases) {
        c.set(std::make_shared<AsksWhenGone>(AsksWhenGone{sequencer}));
        std::future<void> replacing = std::async(std::launch::async, c.replace);
        if (replacing.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            std::fprintf(stderr, "FAILED: replacing the %s hangs\n", c.name);
            std::fflush(stderr);
            std::_Exit(1);
        }
        replacing.get();
    }
}

// The end report's listener makes a blocking queued call to the GUI thread
// while the GUI thread halts, replaces, waits for or destroys the sequencer:
// each of these waits for the listener's call, serving it meanwhile. A queued
// call served there may delete the sequencer (with the player that owns it):
// the wait then touches nothing of it.
TEST_F(MidiSequencerTest, WaitsOnTheGuiThreadServeTheListenersBlockingCall)
{
    auto sequence = std::make_shared<MidiSequence>(4);
    sequence->add(sequence->createTrack(), 1, noteOn(60));
    const struct {
        const char* name;
        std::function<void(std::unique_ptr<MidiSequencer>&)> wait;
    } cases[] = {
        {"halt", [](auto& sequencer) { sequencer->halt(); }},
        {"setSequence", [](auto& sequencer) { sequencer->setSequence(nullptr); }},
        {"waitForReports", [](auto& sequencer) { sequencer->waitForReports(); }},
        {"close", [](auto& sequencer) { sequencer->close(); }},
        {"destruction", [](auto& sequencer) { sequencer.reset(); }},
    };
    for (const auto& c : cases) {
        for (const bool deletedMeanwhile : {false, true}) {
            if (deletedMeanwhile && std::string(c.name) == "destruction")
                continue;
            SCOPED_TRACE(std::string(c.name) + (deletedMeanwhile ? ", deleted by a queued call meanwhile" : ""));
            std::atomic<bool> entered{false};
            std::atomic<int> served{0};
            auto sequencer = std::make_unique<MidiSequencer>(*synthesizer, nullptr);
            sequencer->setMetaListener([&](const MidiMessage&) {
                entered = true;
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(), [&] { ++served; }, Qt::BlockingQueuedConnection);
            });
            sequencer->setSequence(sequence);
            kelvo_test::Watchdog watchdog(std::string(c.name) + " while the listener calls the GUI thread");
            sequencer->start();
            render(*sequencer, 2 * RATE, 1000);
            while (!entered)
                std::this_thread::yield();
            if (deletedMeanwhile)
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(), [&] { sequencer.reset(); }, Qt::QueuedConnection);
            c.wait(sequencer);
            EXPECT_EQ(served, 1);
            EXPECT_EQ(sequencer == nullptr, deletedMeanwhile || std::string(c.name) == "destruction");
        }
    }
}

// An output whose write waits until it is let go (a device's full buffer),
// and then takes nothing more.
class HeldOutput : public MidiOutput {
public:
    void write(const int16_t*, int) override
    {
        std::unique_lock lock(mutex_);
        writing_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return released_; });
    }
    void awaitWrite()
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return writing_; });
    }
    void release()
    {
        const std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool writing_ = false;
    bool released_ = false;
};

// close() on the GUI thread waits for the rendering thread, whose write has
// not returned yet, serving queued calls meanwhile: one that lets the write
// go and deletes the sequencer leaves the close touching nothing of it.
TEST_F(MidiSequencerTest, AQueuedCallServedWhileClosingWaitsForTheRendererMayDeleteTheSequencer)
{
    auto sequence = std::make_shared<MidiSequence>(4);
    sequence->add(sequence->createTrack(), 1000, noteOn(60));
    auto held = std::make_unique<HeldOutput>();
    HeldOutput& output = *held;
    auto sequencer = std::make_unique<MidiSequencer>(*synthesizer, std::move(held));
    sequencer->setSequence(sequence);
    kelvo_test::Watchdog watchdog("closing a sequencer whose rendering thread waits in a write");
    sequencer->start();
    output.awaitWrite();
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [&] {
            output.release();
            sequencer.reset();
        },
        Qt::QueuedConnection);
    sequencer->close();
    EXPECT_EQ(sequencer, nullptr);
}
