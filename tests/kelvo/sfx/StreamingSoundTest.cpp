// The streaming state machine that PCM and Ogg Vorbis sounds share, played
// here from PCM files and from scripted sources.
#include "kelvo/sfx/BufferedSound.h"
#include "kelvo/sfx/LineEvent.h"
#include "kelvo/sfx/LineListener.h"
#include "kelvo/sfx/OggVorbisSound.h"
#include "kelvo/sfx/SourceDataLine.h"
#include "kelvo/sfx/StreamedSound.h"
#include "kelvo/sfx/detail/StreamSink.h"
#include "kelvo/sfx/detail/StreamSource.h"

#include "support/Watchdog.h"
#include "OggFiles.h"
#include "StreamTesting.h"

#include <QCoreApplication>
#include <QScopeGuard>

#include <sys/resource.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <latch>
#include <memory>
#include <mutex>
#include <thread>

using namespace libs::kelvo::sfx;
using kelvo_test::Probe;
using namespace kelvo_test::reports;
using kelvo_test::settle;
using kelvo_test::waitFor;

namespace {

using Pcm = Probe<StreamedSound>;

// A source whose steps the test writes.
struct Script {
    std::function<bool()> open = [] { return true; };
    std::function<detail::StreamSource::Pass(detail::StreamSink&)> pass;
    std::function<void()> destroyed = [] {};
    AudioFormat format{AudioFormat::Encoding::PCM_SIGNED, 44100, 16, 1, false};
};

class ScriptedSource : public detail::StreamSource {
public:
    explicit ScriptedSource(Script& s) : script(s) {}
    ~ScriptedSource() override { script.destroyed(); }
    bool open() override { return script.open(); }
    AudioFormat format() const override { return script.format; }
    Pass pass(detail::StreamSink& sink) override { return script.pass(sink); }
    void close() override {}

private:
    Script& script;
};

class ScriptedSound : public StreamingSound {
public:
    explicit ScriptedSound(Script& script)
        : StreamingSound(
            QStringLiteral("scripted"), QStringLiteral("ScriptedSound"),
            [&script](const QString&) { return std::make_unique<ScriptedSource>(script); }, false)
    {}
};

using Scripted = Probe<ScriptedSound>;

class StreamingSoundTest : public kelvo_test::StreamTest {
protected:
    void SetUp() override
    {
        StreamTest::SetUp();
        // A second, longer than the line's half-second buffer: its worker
        // stays in PLAYING, waiting for room.
        kelvo_test::writeSoundFile(path("long.wav"), kelvo_test::ramp(44100), 1);
    }

    bool heardAll(std::size_t n) const { return recorder.heard().size() >= n; }
};

} // namespace

TEST_F(StreamingSoundTest, PlayStartsPlaysTheFileEndsThenClosesTwoSecondsLater)
{
    Pcm sound("a.wav");
    sound.addSoundListener(&recorder);
    EXPECT_FALSE(sound.isPlaying());
    EXPECT_EQ(sound.getSoundState(), Pcm::CLOSED);
    sound.play();
    EXPECT_TRUE(sound.isPlaying());
    ASSERT_TRUE(waitFor([&] { return sound.getSoundState() == Pcm::ENDING; }));
    EXPECT_EQ(recorder.heard(), std::vector<int>{STARTED});

    // The line plays out what it holds before the end is reported.
    auto out = system->render(CLIP_FRAMES - 1);
    settle();
    EXPECT_EQ(recorder.heard(), std::vector<int>{STARTED});
    EXPECT_EQ(sound.getSoundState(), Pcm::ENDING);
    const auto last = system->render(1);
    out.insert(out.end(), last.begin(), last.end());
    ASSERT_TRUE(waitFor([&] { return heardAll(2); }));
    EXPECT_EQ(recorder.heard(), (std::vector<int>{STARTED, ENDED}));
    EXPECT_EQ(out, kelvo_test::ramp(CLIP_FRAMES));

    // Stopped, the worker waits 2000 ms for another play, then closes.
    ASSERT_TRUE(waitFor([&] { return sound.getCloseTime() != 0; }));
    EXPECT_EQ(sound.getSoundState(), Pcm::STOPPED);
    EXPECT_EQ(sound.getCloseTime(), clock.steadyMillis() + 2000);
    clock.advance(2000);
    settle();
    EXPECT_TRUE(sound.isPlaying());
    clock.advance(1);
    ASSERT_TRUE(waitFor([&] { return !sound.isPlaying(); }));
    EXPECT_EQ(logged("StreamedSound thread started (a.wav)."), 1);
    EXPECT_EQ(logged("StreamedSound thread stopped (a.wav)."), 1);
    EXPECT_EQ(recorder.heard(), (std::vector<int>{STARTED, ENDED}));
}

TEST_F(StreamingSoundTest, LoopCountsRepeatTheFile)
{
    Pcm sound("a.wav");
    sound.addSoundListener(&recorder);
    sound.loop(3);
    ASSERT_TRUE(waitFor([&] { return sound.getSoundState() == Pcm::ENDING; }));
    const auto out = system->render(3 * CLIP_FRAMES);
    ASSERT_TRUE(waitFor([&] { return heardAll(4); }));
    EXPECT_EQ(recorder.heard(), (std::vector<int>{STARTED, LOOPED, LOOPED, ENDED}));
    auto thrice = kelvo_test::ramp(CLIP_FRAMES);
    thrice.insert(thrice.end(), thrice.begin(), thrice.end());
    thrice.insert(thrice.end(), thrice.begin(), thrice.begin() + CLIP_FRAMES);
    EXPECT_EQ(out, thrice);
}

TEST_F(StreamingSoundTest, CountsOfZeroOrLessLoopUntilStopped)
{
    for (const int n : {0, -4}) {
        SCOPED_TRACE(n);
        kelvo_test::SoundRecorder heard;
        {
            Pcm sound("a.wav");
            sound.addSoundListener(&heard);
            sound.loop(n);
            // The line's buffer fills with pass after pass; the worker then
            // waits for room in PLAYING.
            ASSERT_TRUE(waitFor([&] { return heard.heard().size() >= 5; }));
            EXPECT_EQ(sound.getSoundState(), Pcm::PLAYING);
            sound.stop();
            ASSERT_TRUE(waitFor([&] { return heard.heard().back() == STOPPED; }));
            EXPECT_EQ(sound.getSoundState(), Pcm::STOPPED);
            const auto ids = heard.heard();
            EXPECT_EQ(ids.front(), STARTED);
            EXPECT_EQ(std::count(ids.begin(), ids.end(), LOOPED), static_cast<long>(ids.size()) - 2);
        }
        system->waitForNotifications();
    }
}

TEST_F(StreamingSoundTest, StopDiscardsQueuedAudioAndAPlayWithinTwoSecondsRestartsOnTheSameWorker)
{
    Pcm sound("long.wav");
    sound.addSoundListener(&recorder);
    sound.play();
    ASSERT_TRUE(waitFor([&] { return heardAll(1); }));
    EXPECT_EQ(firstSound(50), kelvo_test::ramp(50));
    sound.stop();
    ASSERT_TRUE(waitFor([&] { return heardAll(2); }));
    EXPECT_EQ(recorder.heard(), (std::vector<int>{STARTED, STOPPED}));
    EXPECT_EQ(sound.getSoundState(), Pcm::STOPPED);
    EXPECT_EQ(system->render(100), std::vector<std::int16_t>(100, 0)); // discarded

    clock.advance(1999);
    sound.play();
    ASSERT_TRUE(waitFor([&] { return heardAll(3); }));
    EXPECT_EQ(recorder.heard(), (std::vector<int>{STARTED, STOPPED, STARTED}));
    EXPECT_EQ(sound.getCloseTime(), 0);
    EXPECT_EQ(firstSound(50), kelvo_test::ramp(50)); // from the beginning
    EXPECT_EQ(logged("StreamedSound thread started (long.wav)."), 1);
}

TEST_F(StreamingSoundTest, APlayAfterTheIdleCloseStartsANewWorker)
{
    Pcm sound("a.wav");
    sound.addSoundListener(&recorder);
    sound.play();
    renderUntil([&] { return heardAll(2); });
    ASSERT_TRUE(waitFor([&] { return sound.getCloseTime() != 0; }));
    clock.advance(2001);
    ASSERT_TRUE(waitFor([&] { return !sound.isPlaying(); }));
    sound.play();
    ASSERT_TRUE(waitFor([&] { return heardAll(3); }));
    EXPECT_EQ(recorder.heard(), (std::vector<int>{STARTED, ENDED, STARTED}));
    EXPECT_EQ(logged("StreamedSound thread started (a.wav)."), 2);
    EXPECT_EQ(sound.getCloseTime(), 0); // a new worker starts without a deadline
}

TEST_F(StreamingSoundTest, RequestsOutsideTheirStatesDoNothing)
{
    Pcm sound("long.wav");
    sound.addSoundListener(&recorder);
    sound.stop(); // closed
    EXPECT_FALSE(sound.isPlaying());
    sound.play();
    ASSERT_TRUE(waitFor([&] { return heardAll(1); }));
    sound.play(); // playing
    sound.loop(5);
    settle();
    EXPECT_EQ(recorder.heard(), std::vector<int>{STARTED});
    EXPECT_EQ(firstSound(20), kelvo_test::ramp(20)); // not restarted
    sound.stop();
    ASSERT_TRUE(waitFor([&] { return heardAll(2); }));
    sound.stop(); // stopped
    settle();
    EXPECT_EQ(sound.getSoundState(), Pcm::STOPPED);

    Pcm ending("a.wav");
    ending.addSoundListener(&recorder);
    ending.play();
    ASSERT_TRUE(waitFor([&] { return ending.getSoundState() == Pcm::ENDING; }));
    ending.stop(); // ending: it plays out
    system->render(CLIP_FRAMES);
    ASSERT_TRUE(waitFor([&] { return heardAll(4); }));
    EXPECT_EQ(recorder.heard(), (std::vector<int>{STARTED, STOPPED, STARTED, ENDED}));
}

TEST_F(StreamingSoundTest, CloseWhilePlayingReportsStoppedAndALaterPlayStartsAfresh)
{
    Pcm sound("long.wav");
    sound.addSoundListener(&recorder);
    sound.play();
    ASSERT_TRUE(waitFor([&] { return heardAll(1); }));
    sound.close(); // the worker waits for room in the line meanwhile
    ASSERT_TRUE(waitFor([&] { return !sound.isPlaying(); }));
    EXPECT_EQ(recorder.heard(), (std::vector<int>{STARTED, STOPPED}));
    EXPECT_EQ(logged("StreamedSound thread stopped (long.wav)."), 1);
    EXPECT_EQ(logged("Exception"), 0); // the cut-short write is no failure
    sound.play();
    ASSERT_TRUE(waitFor([&] { return heardAll(3); }));
    EXPECT_EQ(firstSound(30), kelvo_test::ramp(30));
    EXPECT_EQ(logged("StreamedSound thread started (long.wav)."), 2);
}

TEST_F(StreamingSoundTest, APlayRightAfterCloseIsIgnoredAndOneAfterClosedStarts)
{
    Pcm sound("long.wav");
    sound.addSoundListener(&recorder);
    sound.play();
    ASSERT_TRUE(waitFor([&] { return heardAll(1); }));
    sound.close();
    sound.play(); // closing: nothing happens
    ASSERT_TRUE(waitFor([&] { return !sound.isPlaying(); }));
    settle();
    EXPECT_FALSE(sound.isPlaying());
    EXPECT_EQ(recorder.heard(), (std::vector<int>{STARTED, STOPPED}));
    sound.play(); // closed: a new worker
    ASSERT_TRUE(waitFor([&] { return heardAll(3); }));
    EXPECT_EQ(recorder.heard(), (std::vector<int>{STARTED, STOPPED, STARTED}));
    EXPECT_EQ(sound.getSoundState(), Pcm::PLAYING);
}

TEST_F(StreamingSoundTest, AStartTheGainRefusesNeverStarts)
{
    for (const bool muted : {true, false}) {
        SCOPED_TRACE(muted);
        SoundManager::setMuted(muted);
        SoundManager::setMusicVolume(muted ? 1.0 : 0.00001); // -100 dB
        Pcm sound("a.wav");
        sound.addSoundListener(&recorder);
        sound.play();
        ASSERT_TRUE(waitFor([&] { return !sound.isPlaying(); }));
    }
    system->waitForNotifications();
    EXPECT_TRUE(recorder.heard().empty());
    EXPECT_EQ(logged("StreamedSound thread stopped (a.wav)."), 2);
    EXPECT_EQ(logged("dB is outside"), 2);
}

namespace {

// A source whose opening waits until the test lets it go on.
struct HeldOpening {
    HeldOpening()
    {
        script.open = [this] {
            opening = true;
            go.wait();
            return true;
        };
        script.pass = [](detail::StreamSink&) { return detail::StreamSource::Pass::MORE; };
    }
    Script script;
    std::atomic<bool> opening{false};
    std::latch go{1};
};

} // namespace

TEST_F(StreamingSoundTest, ACloseDuringTheSetUpCloses)
{
    HeldOpening held;
    Scripted sound(held.script);
    sound.addSoundListener(&recorder);
    sound.play();
    ASSERT_TRUE(waitFor([&] { return held.opening.load(); }));
    sound.close();
    held.go.count_down();
    ASSERT_TRUE(waitFor([&] { return !sound.isPlaying(); }));
    system->waitForNotifications();
    EXPECT_TRUE(recorder.heard().empty());
    EXPECT_EQ(logged("ScriptedSound thread stopped (scripted)."), 1);
}

TEST_F(StreamingSoundTest, APlayDuringTheSetUpIsThatStart)
{
    HeldOpening held;
    Scripted sound(held.script);
    sound.addSoundListener(&recorder);
    sound.play();
    ASSERT_TRUE(waitFor([&] { return held.opening.load(); }));
    sound.loop(4);
    EXPECT_EQ(sound.getSoundState(), Scripted::PLAY);
    held.go.count_down();
    ASSERT_TRUE(waitFor([&] { return heardAll(1); }));
    settle();
    EXPECT_EQ(recorder.heard(), std::vector<int>{STARTED});
    EXPECT_EQ(sound.getSoundState(), Scripted::PLAYING);
}

TEST_F(StreamingSoundTest, AStopDuringTheLastPassStopsInsteadOfEnding)
{
    Script script;
    Scripted* playing = nullptr;
    std::atomic<int> passes{0};
    script.pass = [&](detail::StreamSink& sink) {
        if (passes++ > 0) {
            return detail::StreamSource::Pass::MORE;
        }
        const auto samples = kelvo_test::ramp(CLIP_FRAMES);
        sink.write(reinterpret_cast<const char*>(samples.data()), 2 * CLIP_FRAMES);
        playing->stop(); // while the last block is written
        EXPECT_FALSE(sink.playing());
        return detail::StreamSource::Pass::END;
    };
    Scripted sound(script);
    playing = &sound;
    sound.addSoundListener(&recorder);
    sound.play();
    ASSERT_TRUE(waitFor([&] { return heardAll(2); }));
    EXPECT_EQ(recorder.heard(), (std::vector<int>{STARTED, STOPPED}));
    EXPECT_EQ(sound.getSoundState(), Scripted::STOPPED);
    EXPECT_EQ(system->render(CLIP_FRAMES), std::vector<std::int16_t>(CLIP_FRAMES, 0));
}

TEST_F(StreamingSoundTest, AStopOfAnEarlierLineIsToldButLeavesThePlaybackAlone)
{
    Pcm sound("a.wav");
    sound.addSoundListener(&recorder);
    sound.play();
    ASSERT_TRUE(waitFor([&] { return sound.getSoundState() == Pcm::ENDING; }));
    const auto earlier = system->openSourceDataLine(AudioFormat{});
    sound.update(LineEvent(LineEvent::Type::STOP, earlier.get()));
    EXPECT_EQ(recorder.heard(), (std::vector<int>{STARTED, STOPPED}));
    EXPECT_EQ(sound.getSoundState(), Pcm::ENDING); // still playing out
    EXPECT_EQ(system->render(CLIP_FRAMES), kelvo_test::ramp(CLIP_FRAMES));
    ASSERT_TRUE(waitFor([&] { return heardAll(3); }));
    EXPECT_EQ(recorder.heard(), (std::vector<int>{STARTED, STOPPED, ENDED}));
}

TEST_F(StreamingSoundTest, DestroyingASoundEndsItsWorkerWhateverItWaitsFor)
{
    {
        Pcm writing("long.wav"); // waits for room in a line nobody plays
        writing.play();
        ASSERT_TRUE(waitFor([&] { return writing.getSoundState() == Pcm::PLAYING; }));
        settle();
    }
    {
        Pcm draining("a.wav"); // waits for the line to play out
        draining.play();
        ASSERT_TRUE(waitFor([&] { return draining.getSoundState() == Pcm::ENDING; }));
        settle();
    }
    {
        Pcm idle("a.wav"); // waits for another play
        idle.play();
        renderUntil([&] { return idle.getSoundState() == Pcm::STOPPED; });
    }
    EXPECT_EQ(logged("StreamedSound thread stopped (long.wav)."), 1);
    EXPECT_EQ(logged("StreamedSound thread stopped (a.wav)."), 2);
}

namespace {

// Holds the notification thread in its delivery until released.
class HeldListener : public LineListener {
public:
    void update(const LineEvent&) override
    {
        holding = true;
        release.wait();
    }
    std::atomic<bool> holding{false};
    std::latch release{1};
    std::atomic<bool> released{false}; // for a release that may come twice
};

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

} // namespace

TEST_F(StreamingSoundTest, WaitingForTheEndsNotificationDoesNotSpin)
{
    Pcm sound("a.wav");
    sound.addSoundListener(&recorder);
    sound.play();
    ASSERT_TRUE(waitFor([&] { return sound.getSoundState() == Pcm::ENDING; }));
    // The line's stop notification queues behind one that is held.
    HeldListener held;
    const auto other = system->openSourceDataLine(AudioFormat{});
    other->addLineListener(&held);
    other->start();
    other->stop();
    ASSERT_TRUE(waitFor([&] { return held.holding.load(); }));
    system->render(CLIP_FRAMES);
    settle();
    const double before = cpuSeconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const double used = cpuSeconds() - before;
    EXPECT_EQ(sound.getSoundState(), Pcm::ENDING);
    EXPECT_LT(used, 0.15) << "CPU seconds in 0.3 s of waiting";
    held.release.count_down();
    ASSERT_TRUE(waitFor([&] { return heardAll(2); }));
    EXPECT_EQ(recorder.heard(), (std::vector<int>{STARTED, ENDED}));
    other->removeLineListener(&held);
}

// ---- A play and a stop right after each other: the last request wins

namespace {

// A step of the worker that the test may hold: the worker waits in it while
// it is held, and the test sees that it waits.
class Gate {
public:
    void hold()
    {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void release()
    {
        std::lock_guard lock(mutex_);
        held_ = false;
        changed_.notify_all();
    }
    // The worker's side.
    void through()
    {
        std::unique_lock lock(mutex_);
        waiting_ = held_;
        changed_.wait(lock, [&] { return !held_; });
        waiting_ = false;
    }
    bool waiting() const
    {
        std::lock_guard lock(mutex_);
        return waiting_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    bool waiting_ = false;
};

// Music of either kind, by its file's name.
std::unique_ptr<StreamingSound> music(const QString& file)
{
    if (file.endsWith(".ogg")) {
        return std::make_unique<Probe<OggVorbisSound>>(file);
    }
    return std::make_unique<Pcm>(file);
}

std::int32_t stateOf(const StreamingSound& sound)
{
    // Both probes read the same base's state.
    return static_cast<const Pcm&>(sound).getSoundState();
}

} // namespace

TEST_F(StreamingSoundTest, AStopThenAPlayOnPlayingMusicPlaysItAgainFromTheBeginning)
{
    // A rewind, or a pause key pressed twice: the play comes while the stop
    // is asked for or under way.
    kelvo_test::writeBytes(path("long.ogg"), kelvo_test::encodeOgg(kelvo_test::tone(44100, 1, 0.2f)));
    for (const char* file : {"long.wav", "long.ogg"}) {
        SCOPED_TRACE(file);
        kelvo_test::SoundRecorder heard;
        const auto sound = music(file);
        sound->addSoundListener(&heard);
        sound->play();
        ASSERT_TRUE(waitFor([&] { return heard.heard().size() == 1; }));
        std::vector<int> expected{STARTED};
        for (int round = 0; round < 10; ++round) {
            SCOPED_TRACE(round);
            sound->stop();
            if (round % 2 == 1) {
                waitFor([&] { return stateOf(*sound) != Pcm::STOP; }); // stopping, or stopped
            }
            sound->play();
            expected.insert(expected.end(), {STOPPED, STARTED});
            ASSERT_TRUE(waitFor([&] { return heard.heard().size() == expected.size(); }));
            EXPECT_EQ(heard.heard(), expected);
            EXPECT_EQ(stateOf(*sound), Pcm::PLAYING);
        }
        if (QString(file).endsWith(".wav")) {
            EXPECT_EQ(firstSound(50), kelvo_test::ramp(50));
        }
        // With the passes of the play.
        sound->stop();
        sound->loop(2);
        expected.insert(expected.end(), {STOPPED, STARTED, LOOPED, ENDED});
        renderUntil([&] { return heard.heard().size() == expected.size(); }, 4096);
        EXPECT_EQ(heard.heard(), expected);
        sound->close();
        ASSERT_TRUE(waitFor([&] { return !sound->isPlaying(); }));
    }
}

TEST_F(StreamingSoundTest, ALoopThenAStopOnANewSoundStopsItOnceStarted)
{
    // Title music that the player skips at once.
    kelvo_test::writeBytes(path("long.ogg"), kelvo_test::encodeOgg(kelvo_test::tone(44100, 1, 0.2f)));
    for (const char* file : {"long.wav", "long.ogg"}) {
        for (int round = 0; round < 10; ++round) {
            SCOPED_TRACE(std::string(file) + " round " + std::to_string(round));
            kelvo_test::SoundRecorder heard;
            {
                const auto sound = music(file);
                sound->addSoundListener(&heard);
                sound->loop(0);
                sound->stop();
                ASSERT_TRUE(waitFor([&] { return heard.heard().size() == 2; }));
                EXPECT_EQ(stateOf(*sound), Pcm::STOPPED);
                EXPECT_EQ(system->render(256), std::vector<std::int16_t>(256, 0));
                settle();
                EXPECT_EQ(heard.heard(), (std::vector<int>{STARTED, STOPPED}));
            }
            system->waitForNotifications();
        }
    }
}

TEST_F(StreamingSoundTest, ARequestMadeWhileTheOtherIsUnderWayWaitsForIt)
{
    // The worker held where it starts (setting up, or reopening for a play
    // after a stop) or where it is to stop (in a pass; or its line's stop
    // notification held behind another one), while the requests come.
    enum class Held { SETTING_UP, REOPENING, IN_A_PASS, STOP_NOT_TOLD };
    using Requests = std::function<void(StreamingSound&)>;
    const auto play = [](StreamingSound& s) { s.play(); };
    const auto stop = [](StreamingSound& s) { s.stop(); };
    const auto then = [](Requests first, Requests second) {
        return [=](StreamingSound& s) {
            first(s);
            second(s);
        };
    };
    const struct {
        const char* name;
        Held held;
        Requests requests;
        std::vector<int> heard; // the reports after those of reaching the held step
        std::int32_t state;
    } cases[] = {
        {"stop while setting up", Held::SETTING_UP, stop, {STARTED, STOPPED}, Scripted::STOPPED},
        {"stop, play while setting up", Held::SETTING_UP, then(stop, play), {STARTED}, Scripted::PLAYING},
        {"stop while starting again", Held::REOPENING, stop, {STARTED, STOPPED}, Scripted::STOPPED},
        {"stop, play while starting again", Held::REOPENING, then(stop, play), {STARTED}, Scripted::PLAYING},
        {"stop, play while playing", Held::IN_A_PASS, then(stop, play), {STOPPED, STARTED}, Scripted::PLAYING},
        {"stop, play, stop while playing", Held::IN_A_PASS, then(then(stop, play), stop), {STOPPED}, Scripted::STOPPED},
        {"play while stopping", Held::STOP_NOT_TOLD, play, {STOPPED, STARTED}, Scripted::PLAYING},
        {"play, stop while stopping", Held::STOP_NOT_TOLD, then(play, stop), {STOPPED}, Scripted::STOPPED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Gate opening;
        Gate passing;
        Script script;
        script.open = [&] {
            opening.through();
            return true;
        };
        script.pass = [&](detail::StreamSink&) {
            passing.through();
            return detail::StreamSource::Pass::MORE;
        };
        kelvo_test::SoundRecorder heard;
        HeldListener notifications;
        const auto other = system->openSourceDataLine(AudioFormat{});
        other->addLineListener(&notifications);
        {
            Scripted sound(script);
            // Made after the sound, so that a failed assertion lets the
            // worker and the notification thread go before the sound waits
            // for them.
            const auto letGo = [&] {
                opening.release();
                passing.release();
                if (!notifications.released.exchange(true)) {
                    notifications.release.count_down();
                }
            };
            const auto letGoOnExit = qScopeGuard(letGo);
            sound.addSoundListener(&heard);
            std::vector<int> expected;
            switch (c.held) {
            case Held::SETTING_UP:
                opening.hold();
                sound.play();
                ASSERT_TRUE(waitFor([&] { return opening.waiting(); }));
                break;
            case Held::REOPENING:
                sound.play();
                ASSERT_TRUE(waitFor([&] { return heard.heard().size() == 1; }));
                sound.stop();
                ASSERT_TRUE(waitFor([&] { return heard.heard().size() == 2; }));
                opening.hold();
                sound.play();
                ASSERT_TRUE(waitFor([&] { return opening.waiting(); }));
                expected = {STARTED, STOPPED};
                break;
            case Held::IN_A_PASS:
                passing.hold();
                sound.play();
                ASSERT_TRUE(waitFor([&] { return passing.waiting(); }));
                expected = {STARTED};
                break;
            case Held::STOP_NOT_TOLD:
                sound.play();
                ASSERT_TRUE(waitFor([&] { return heard.heard().size() == 1; }));
                other->start();
                other->stop();
                ASSERT_TRUE(waitFor([&] { return notifications.holding.load(); }));
                sound.stop();
                ASSERT_TRUE(waitFor([&] { return sound.getSoundState() == Scripted::STOPPING; }));
                expected = {STARTED};
                break;
            }
            c.requests(sound);
            letGo();
            expected.insert(expected.end(), c.heard.begin(), c.heard.end());
            ASSERT_TRUE(waitFor([&] { return heard.heard().size() >= expected.size(); }));
            settle();
            EXPECT_EQ(heard.heard(), expected);
            EXPECT_EQ(sound.getSoundState(), c.state);
        }
        system->waitForNotifications();
        other->removeLineListener(&notifications);
    }
}

namespace {

// Holds the first report of `id` in its call (on the notification thread)
// until the test lets it go.
class HoldsTheReport : public SoundListener {
public:
    explicit HoldsTheReport(int id) : when(id) {}
    void handleSoundEvent(const SoundEvent& event) override
    {
        if (event.getID() == when && !holding.exchange(true)) {
            release.wait();
        }
    }
    void letGo()
    {
        if (!released.exchange(true)) {
            release.count_down();
        }
    }
    const int when;
    std::atomic<bool> holding{false};

private:
    std::latch release{1};
    std::atomic<bool> released{false};
};

} // namespace

TEST_F(StreamingSoundTest, APlayWhileAStopOrAnEndIsToldStartsOnceTheReportIsDone)
{
    // The state is already STOPPED while the report is on its way to the
    // listeners; a start reported meanwhile would reach them before it.
    const struct {
        const char* name;
        bool ends; // the music ends by itself instead of being stopped
        int told;
    } cases[] = {{"stopped", false, STOPPED}, {"ended", true, ENDED}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<int> passes{0};
        Script script;
        script.pass = [&](detail::StreamSink&) {
            return c.ends && passes++ == 0 ? detail::StreamSource::Pass::END : detail::StreamSource::Pass::MORE;
        };
        HoldsTheReport first(c.told);
        kelvo_test::SoundRecorder second;
        {
            Scripted sound(script);
            const auto letGoOnExit = qScopeGuard([&] { first.letGo(); }); // before the sound waits for its stop
            sound.addSoundListener(&first);
            sound.addSoundListener(&second);
            sound.play();
            ASSERT_TRUE(waitFor([&] { return second.heard().size() == 1; }));
            if (!c.ends) {
                sound.stop();
            }
            ASSERT_TRUE(waitFor([&] { return first.holding.load(); }));
            sound.play();
            settle(); // room for a start that would not wait for the report
            EXPECT_EQ(second.heard(), std::vector<int>{STARTED});
            EXPECT_EQ(sound.getSoundState(), Scripted::STOPPED);
            first.letGo();
            ASSERT_TRUE(waitFor([&] { return second.heard().size() >= 3; }));
            settle();
            EXPECT_EQ(second.heard(), (std::vector<int>{STARTED, c.told, STARTED}));
            EXPECT_EQ(sound.getSoundState(), Scripted::PLAYING);
        }
        system->waitForNotifications();
    }
}

TEST_F(StreamingSoundTest, APlayOnTheGuiThreadWaitsForNoWorkerThatIsEnding)
{
    // A play on a closed sound while its last worker is still returning. On
    // the GUI thread a wait for that worker would serve queued calls, and a
    // queued call may destroy the sound (it lets the worker end first).
    std::atomic<bool> holdEnd{true};
    std::atomic<bool> ending{false};
    std::latch end{1};
    Script script;
    script.pass = [](detail::StreamSink&) { return detail::StreamSource::Pass::MORE; };
    script.destroyed = [&] {
        if (holdEnd.exchange(false)) {
            ending = true;
            end.wait();
        }
    };
    auto sound = std::make_unique<Scripted>(script);
    sound->addSoundListener(&recorder);
    sound->play();
    ASSERT_TRUE(waitFor([&] { return heardAll(1); }));
    sound->close();
    ASSERT_TRUE(waitFor([&] { return ending.load(); }));
    EXPECT_FALSE(sound->isPlaying());

    std::atomic<bool> deleted{false};
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [&] {
            end.count_down();
            sound.reset();
            deleted = true;
        },
        Qt::QueuedConnection);
    kelvo_test::Watchdog watchdog("a play on the GUI thread while the sound's last worker ends");
    sound->play();
    EXPECT_FALSE(deleted.load()); // nothing was served inside the play
    while (!deleted) {
        QCoreApplication::processEvents();
        std::this_thread::yield();
    }
    EXPECT_EQ(logged("ScriptedSound thread started (scripted)."), 2);
}

// ---- Destroying a sound from the threads that report

namespace {

// The test cannot end cleanly when a destruction on the notification or
// worker thread hangs: it says so and ends the process.
void expectDone(const std::atomic<bool>& done, const char* what)
{
    if (!waitFor([&] { return done.load(); }, 20.0)) {
        std::fprintf(stderr, "FAILED: %s hangs\n", what);
        std::fflush(stderr);
        std::_Exit(1);
    }
}

// Deletes the sound it holds when the sound it listens to reports `id`.
class Dropper : public SoundListener {
public:
    Dropper(std::unique_ptr<StreamingSound> held, int id) : sound(std::move(held)), when(id) {}
    void handleSoundEvent(const SoundEvent& event) override
    {
        if (event.getID() == when && sound) {
            sound.reset();
            dropped = true;
        }
    }
    std::unique_ptr<StreamingSound> sound;
    const int when;
    std::atomic<bool> dropped{false};
};

} // namespace

TEST_F(StreamingSoundTest, DeletingAStreamedSoundFromAnotherSoundsListenerStopsItsMusic)
{
    // Music playing, or stopped a moment ago (its worker waiting for a play),
    // is dropped when an effect ends, on the notification thread.
    kelvo_test::writeBytes(path("long.ogg"), kelvo_test::encodeOgg(kelvo_test::tone(44100, 1, 0.2f)));
    const struct {
        const char* file;
        bool stopped;
    } cases[] = {{"long.wav", false}, {"long.wav", true}, {"long.ogg", false}, {"long.ogg", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + (c.stopped ? " stopped" : " playing"));
        kelvo_test::SoundRecorder heard;
        std::unique_ptr<StreamingSound> music;
        if (QString(c.file).endsWith(".ogg")) {
            music = std::make_unique<OggVorbisSound>(c.file);
        } else {
            music = std::make_unique<StreamedSound>(c.file);
        }
        music->addSoundListener(&heard);
        music->play();
        ASSERT_TRUE(waitFor([&] { return heard.heard().size() == 1; }));
        std::vector<int> before{STARTED};
        if (c.stopped) {
            music->stop();
            ASSERT_TRUE(waitFor([&] { return heard.heard().size() == 2; }));
            before.push_back(STOPPED);
        }
        Dropper dropper(std::move(music), ENDED);
        BufferedSound effect("a.wav");
        effect.addSoundListener(&dropper);
        effect.play();
        system->render(CLIP_FRAMES);
        expectDone(dropper.dropped, "deleting a streamed sound from another sound's listener");
        system->waitForNotifications();
        EXPECT_EQ(system->render(256), std::vector<std::int16_t>(256, 0));
        // Deleted on the notification thread, it reports nothing more.
        EXPECT_EQ(heard.heard(), before);
    }
    EXPECT_EQ(logged("StreamedSound thread stopped (long.wav)."), 2);
    EXPECT_EQ(logged("OggVorbisSound thread stopped (long.ogg)."), 2);
}

TEST_F(StreamingSoundTest, ASoundMayBeDeletedFromItsOwnListeners)
{
    // SOUND_STARTED and SOUND_LOOPED come on the worker thread, SOUND_ENDED on
    // the notification thread.
    const struct {
        int id;
        int loops;
    } cases[] = {{STARTED, 1}, {LOOPED, 2}, {ENDED, 1}};
    int deleted = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        auto owned = std::make_unique<Pcm>("a.wav");
        Pcm* sound = owned.get();
        Dropper dropper(std::move(owned), c.id);
        sound->addSoundListener(&dropper);
        sound->loop(c.loops);
        std::atomic<bool> rendered{false};
        std::thread mixer([&] {
            renderUntil([&] { return dropper.dropped.load(); }, 64, 20.0);
            rendered = true;
        });
        expectDone(rendered, "deleting a streamed sound from its own listener");
        mixer.join();
        EXPECT_TRUE(dropper.dropped.load());
        ++deleted;
        ASSERT_TRUE(waitFor([&] { return logged("StreamedSound thread stopped (a.wav).") == deleted; }));
        system->waitForNotifications();
        EXPECT_EQ(system->render(3 * CLIP_FRAMES), std::vector<std::int16_t>(3 * CLIP_FRAMES, 0));
    }
}

// Calls a function of the event.
class Heard : public SoundListener {
public:
    explicit Heard(std::function<void(const SoundEvent&)> what) : what_(std::move(what)) {}
    void handleSoundEvent(const SoundEvent& event) override { what_(event); }

private:
    std::function<void(const SoundEvent&)> what_;
};

TEST_F(StreamingSoundTest, DeletionsInListenersOnAWorkerAndOnTheNotificationThreadDoNotWaitForEachOther)
{
    // The notification thread, in an effect's end listener, deletes music
    // whose worker is at that moment in the music's start listener, deleting
    // other music that plays. That deletion would wait for the stop of its
    // line to be told on the notification thread, which is joining the
    // worker: it gives up that wait instead.
    auto other = std::make_unique<Pcm>("long.wav");
    kelvo_test::SoundRecorder otherHeard;
    other->addSoundListener(&otherHeard);
    other->play();
    ASSERT_TRUE(waitFor([&] { return otherHeard.heard().size() == 1; }));

    std::atomic<bool> starting{false};
    std::atomic<bool> ending{false};
    std::atomic<bool> otherDeleted{false};
    Heard deleteOther([&](const SoundEvent& event) {
        if (event.getID() != STARTED)
            return;
        starting = true;
        waitFor([&] { return ending.load(); }, 20.0);
        other.reset();
        otherDeleted = true;
    });
    auto music = std::make_unique<Pcm>("long.wav");
    music->addSoundListener(&deleteOther);
    Dropper dropMusic(std::move(music), ENDED);
    Heard markEnd([&](const SoundEvent& event) {
        if (event.getID() == ENDED)
            ending = true;
    });
    dropMusic.sound->play();
    ASSERT_TRUE(waitFor([&] { return starting.load(); }));

    BufferedSound effect("a.wav");
    effect.addSoundListener(&markEnd);
    effect.addSoundListener(&dropMusic);
    effect.play();
    std::thread mixer([&] { renderUntil([&] { return dropMusic.dropped.load(); }, 64, 20.0); });
    expectDone(dropMusic.dropped, "deleting music on the notification thread while its worker deletes other music");
    mixer.join();
    EXPECT_TRUE(otherDeleted.load());
    EXPECT_EQ(logged("StreamedSound thread stopped (long.wav)."), 2);
}

TEST_F(StreamingSoundTest, ADeliveryMayOverlapTheStartOfTheDestruction)
{
    // The sound's stop notification waits in the notification thread's batch
    // behind one that is held, while another thread starts destroying the
    // sound: nothing orders that delivery and the destructors, which change
    // the sound's dynamic type, so the delivery must not go through it (a
    // thread checker reports a race on the vtable pointer otherwise). A few
    // rounds, as the checker may miss one.
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        kelvo_test::SoundRecorder heard;
        HeldListener first;
        HeldListener second;
        const auto one = system->openSourceDataLine(AudioFormat{});
        const auto two = system->openSourceDataLine(AudioFormat{});
        one->addLineListener(&first);
        two->addLineListener(&second);
        auto sound = std::make_unique<Pcm>("long.wav");
        sound->addSoundListener(&heard);
        sound->play();
        ASSERT_TRUE(waitFor([&] { return heard.heard().size() == 1; }));
        one->start();
        one->stop();
        ASSERT_TRUE(waitFor([&] { return first.holding.load(); }));
        two->start();
        two->stop();
        sound->close(); // its line's stop queues behind the second line's
        first.release.count_down();
        ASSERT_TRUE(waitFor([&] { return second.holding.load(); }));
        std::atomic<bool> destroying{false};
        std::thread destroyer([&] {
            destroying = true;
            sound.reset();
        });
        ASSERT_TRUE(waitFor([&] { return destroying.load(); }));
        settle();
        second.release.count_down();
        destroyer.join();
        EXPECT_EQ(heard.heard(), (std::vector<int>{STARTED, STOPPED}));
        one->removeLineListener(&first);
        two->removeLineListener(&second);
    }
}
