/*
 * Tests a buffered sound that plays a short clip through the fixture's output. Each test builds a
 * BufferedSound from a file and drives it with play, loop, stop or close. It then renders frames
 * with the fixture's play(n) or system->render and compares the samples it gets back and the
 * events the recorder heard. Start reports come on the caller's thread, while end reports come on
 * the notification thread, so tests wait with waitForNotifications before reading them. Several
 * tests force races between the two threads: a stop between passes, listeners that remove
 * themselves, and a sound destroyed with its end still pending.
 */
#include "kelvo/sfx/BufferedSound.h"
#include "kelvo/sfx/AudioException.h"
#include "kelvo/sfx/Clip.h"
#include "kelvo/sfx/LineListener.h"
#include "kelvo/util/FileManager.h"

#include "support/CapturedOutput.h"
#include "LineProbes.h"
#include "SoundTesting.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <latch>
#include <thread>

using namespace libs::kelvo::sfx;
using libs::kelvo::util::Debugger;

namespace {

// Plain int aliases of the event ids keep the case tables below short.
constexpr int STARTED = SoundEvent::SOUND_STARTED;
constexpr int STOPPED = SoundEvent::SOUND_STOPPED;
constexpr int LOOPED = SoundEvent::SOUND_LOOPED;
constexpr int ENDED = SoundEvent::SOUND_ENDED;

class BufferedSoundTest : public kelvo_test::SoundTest {
protected:
    // Stopped by hand after its start: idle, silent, nothing reported but the start.
    void expectStoppedQuietly(const BufferedSound& sound)
    {
        EXPECT_FALSE(sound.isPlaying());
        EXPECT_EQ(sound.getLoops(), 0);
        // A whole clip of zeros shows that no later pass was left queued after the stop.
        EXPECT_EQ(play(CLIP_FRAMES), std::vector<std::int16_t>(CLIP_FRAMES, 0));
        EXPECT_EQ(recorder.heard(), std::vector<int>{SoundEvent::SOUND_STARTED});
    }
};

} // namespace

// loop(n) plays n passes, and any n below 1 plays a single pass. Each pass after the first reports
// LOOPED, and the last one reports ENDED: with n = 3 that is STARTED, LOOPED, LOOPED, ENDED.
// getLoops gives the pass count while playing and 0 once done.
TEST_F(BufferedSoundTest, LoopCountsGiveTheirPassesAndReports)
{
    const struct {
        int n;
        int passes;
        std::vector<int> reports;
    } cases[] = {
        {3, 3, {STARTED, LOOPED, LOOPED, ENDED}},
        {1, 1, {STARTED, ENDED}},
        {0, 1, {STARTED, ENDED}},
        {-5, 1, {STARTED, ENDED}},
    };
    const auto clip = kelvo_test::ramp(CLIP_FRAMES);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.n);
        kelvo_test::SoundRecorder recorder; // outlives the sound
        BufferedSound sound("a.wav");
        sound.addSoundListener(&recorder);
        sound.loop(c.n);
        EXPECT_TRUE(sound.isPlaying());
        EXPECT_EQ(sound.getLoops(), c.passes);
        for (int pass = 0; pass < c.passes; ++pass) {
            EXPECT_EQ(play(CLIP_FRAMES), clip) << "pass " << pass;
        }
        EXPECT_EQ(recorder.heard(), c.reports);
        EXPECT_FALSE(sound.isPlaying());
        EXPECT_EQ(sound.getLoops(), 0);
        // Rendering past the last pass gives silence, so no extra pass was started.
        EXPECT_EQ(play(10), std::vector<std::int16_t>(10, 0));
    }
}

// A listener that lets itself go at its first report, told on two threads at
// once: the start on the caller's thread, the end on the notification
// thread. Were each letting go to wait for the other's call, which waits in
// its own, the two would hang.
TEST_F(BufferedSoundTest, AListenerMayLetItselfGoWhenToldOnTwoThreadsAtOnce)
{
    // The call is set after the sound exists because the lambda captures the sound.
    struct OneShot : SoundListener {
        std::function<void()> call;
        void handleSoundEvent(const SoundEvent&) override { call(); }
    } oneShot; // outlives the sound
    BufferedSound sound("a.wav");
    // Each of the two calls blocks here until the other has also arrived, so both are inside the
    // listener before either removes it.
    std::latch bothIn(2);
    std::atomic<int> calls{0};
    oneShot.call = [&] {
        ++calls;
        bothIn.arrive_and_wait();
        sound.removeSoundListener(&oneShot);
    };
    sound.addSoundListener(&oneShot);
    // The play runs on another thread because its start report, made on that thread, blocks at the
    // latch.
    auto playing = std::async(std::launch::async, [&] { sound.play(); });
    // The start's call waits for the end's: the clip plays to its end meanwhile.
    while (calls == 0)
        std::this_thread::yield();
    // Rendering the whole clip makes its end reach the notification thread, which gives the latch
    // its second arrival.
    system->render(CLIP_FRAMES);
    // A hung thread can be neither joined nor destroyed, so the program quits with std::_Exit,
    // which runs no destructors.
    if (playing.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        std::fprintf(stderr, "hung: a listener letting itself go on two threads\n");
        std::_Exit(1);
    }
    system->waitForNotifications();
    EXPECT_EQ(calls, 2);
    // The listener has gone, so this play and its end add no call.
    sound.play();
    play(CLIP_FRAMES);
    EXPECT_EQ(calls, 2);
}

TEST_F(BufferedSoundTest, StopDuringAPassEndsItWithoutAReport)
{
    BufferedSound sound("a.wav");
    sound.addSoundListener(&recorder);
    // A stop while idle reports nothing and does not start the later loop.
    sound.stop(); // idle: nothing
    sound.loop(3);
    play(30);
    // A stop at frame 30 of the first of three passes drops the rest without reporting ENDED or
    // STOPPED.
    sound.stop();
    expectStoppedQuietly(sound);
}

TEST_F(BufferedSoundTest, AStopAwayFromTheStartReportsStopped)
{
    // Closing the clip stops it mid-pass: its last pass ends away from position 0.
    BufferedSound sound("a.wav");
    sound.addSoundListener(&recorder);
    sound.play();
    play(40);
    sound.close();
    // The STOPPED report comes on the notification thread.
    system->waitForNotifications();
    EXPECT_EQ(recorder.heard(), (std::vector<int>{STARTED, STOPPED}));
}

TEST_F(BufferedSoundTest, PlayingAgainRestartsFromTheBeginning)
{
    BufferedSound sound("a.wav");
    sound.play();
    play(60);
    // Played again at frame 60, the clip rewinds, so the next CLIP_FRAMES frames are the whole
    // ramp from its first sample.
    sound.play();
    const auto out = play(CLIP_FRAMES);
    EXPECT_EQ(out, kelvo_test::ramp(CLIP_FRAMES));
}

TEST_F(BufferedSoundTest, AFailedLoopKeepsThePlaybackThatRuns)
{
    BufferedSound sound("a.wav");
    sound.addSoundListener(&recorder);
    sound.loop(5);
    play(10);
    SoundManager::setMuted(true); // the gain for volume 0 is refused
    sound.loop(2);
    EXPECT_TRUE(sound.isPlaying());
    EXPECT_EQ(sound.getLoops(), 5);
    const auto rest = play(CLIP_FRAMES - 10);
    // Sample 10 of the ramp comes next, so the running pass went on where it was.
    EXPECT_EQ(rest.front(), kelvo_test::ramp(CLIP_FRAMES)[10]); // not restarted
    EXPECT_EQ(recorder.heard(), std::vector<int>{STARTED});
    // The restart for the next pass is refused too: the sound stops quietly.
    EXPECT_FALSE(sound.isPlaying());
    EXPECT_EQ(sound.getLoops(), 0);
}

TEST_F(BufferedSoundTest, WhileMutedASoundDoesNotStartAndReportsNothing)
{
    BufferedSound sound("a.wav");
    sound.addSoundListener(&recorder);
    SoundManager::setMuted(true);
    kelvo_test::CapturedOutput output;
    // The debug level lets the refused gain be logged into the captured output.
    Debugger::setDebugLevel(Debugger::DEBUG);
    sound.play();
    EXPECT_FALSE(sound.isPlaying());
    EXPECT_EQ(sound.getLoops(), 0);
    EXPECT_TRUE(recorder.heard().empty());
    EXPECT_TRUE(output.text().contains("dB is outside")) << output.text().toStdString();
}

namespace {

// Holds the notification thread inside a delivery until released.
class Blocker : public LineListener {
public:
    // Marks itself entered, then holds whichever thread delivers the line event until release() is
    // called.
    void update(const LineEvent&) override
    {
        std::unique_lock lock(mutex);
        entered = true;
        changed.notify_all();
        changed.wait(lock, [this] { return released; });
    }
    void waitUntilEntered()
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return entered; });
    }
    void release()
    {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool released = false;
};

} // namespace

// isPlaying is already false when stop() comes, yet the stop must still cancel the pending
// restart: after the release, no second pass plays and only STARTED was reported.
TEST_F(BufferedSoundTest, AStopBetweenTwoPassesIsNotLost)
{
    // A clip opened first, of the same length, is told of its end first and
    // holds the notification thread: the sound's pass has ended but its
    // restart has not run when stop() comes.
    const auto samples = kelvo_test::ramp(CLIP_FRAMES);
    const auto holder = kelvo_test::clipOf(*system, samples);
    Blocker blocker;
    holder->addLineListener(&blocker);
    BufferedSound sound("a.wav");
    sound.addSoundListener(&recorder);
    holder->start();
    sound.loop(3);
    system->render(CLIP_FRAMES);
    blocker.waitUntilEntered();
    EXPECT_FALSE(sound.isPlaying());
    sound.stop();
    blocker.release();
    system->waitForNotifications();
    expectStoppedQuietly(sound);
}

TEST_F(BufferedSoundTest, AClosedSoundFailsQuietlyOnALaterPlay)
{
    BufferedSound sound("a.wav");
    sound.addSoundListener(&recorder);
    // A second close does no harm, and afterwards play, loop and stop do nothing and report
    // nothing.
    sound.close();
    sound.close();
    sound.play();
    sound.loop(4);
    sound.stop();
    EXPECT_FALSE(sound.isPlaying());
    EXPECT_EQ(sound.getLoops(), 0);
    EXPECT_TRUE(recorder.heard().empty());
    EXPECT_EQ(play(10), std::vector<std::int16_t>(10, 0));
}

TEST_F(BufferedSoundTest, LengthAndPositionAreMillisecondsOfTheClip)
{
    kelvo_test::writeSoundFile(path("long.wav"), std::vector<std::int16_t>(66150, 3), 1); // 1.5 s
    BufferedSound sound("long.wav");
    EXPECT_EQ(sound.getLength(), 1500);
    EXPECT_EQ(sound.getPosition(), 0);
    // Positions are set and read back in whole milliseconds; 1499 is the last millisecond inside
    // the 1500 ms clip.
    sound.setPosition(250);
    EXPECT_EQ(sound.getPosition(), 250);
    sound.setPosition(1499);
    EXPECT_EQ(sound.getPosition(), 1499);
    // Truncated: 441 frames short of the end is 1490 ms.
    kelvo_test::writeSoundFile(path("odd.wav"), std::vector<std::int16_t>(65709, 3), 1);
    EXPECT_EQ(BufferedSound("odd.wav").getLength(), 1490);
}

TEST_F(BufferedSoundTest, FilesThatAreNotPlayableSoundsFailTheConstruction)
{
    libs::kelvo::util::FileManager::writeFile(path("text.wav"), "not a sound", true);
    kelvo_test::writeSoundFile(path("ulaw.au"), kelvo_test::ramp(50), 1, 8000, SF_FORMAT_AU | SF_FORMAT_ULAW);
    // A missing file, a text file and a µ-law AU file each throw AudioException from the
    // constructor.
    for (const char* name : {"missing.wav", "text.wav", "ulaw.au"}) {
        SCOPED_TRACE(name);
        EXPECT_THROW(BufferedSound{name}, AudioException);
    }
}

TEST_F(BufferedSoundTest, TextFormsAndListeners)
{
    BufferedSound sound("a.wav"); // through the base path
    EXPECT_EQ(sound.toString(), "a.wav");
    EXPECT_EQ(sound.getSourceFile(), "a.wav");
    EXPECT_EQ(SoundEvent(ENDED, &sound).toString(), "SoundEvent (id=SOUND_ENDED, src=a.wav)");
    // A null source prints as "null".
    EXPECT_EQ(SoundEvent(SoundEvent::UNKNOWN_EVENT, nullptr).toString(), "SoundEvent (id=UNKNOWN_EVENT, src=null)");

    kelvo_test::SoundRecorder first;
    struct SelfRemover : SoundListener {
        Sound* sound = nullptr;
        int calls = 0;
        void handleSoundEvent(const SoundEvent&) override
        {
            ++calls;
            sound->removeSoundListener(this);
        }
    } remover;
    remover.sound = &sound;
    sound.addSoundListener(&first);
    // Adding the same listener twice keeps one entry: two plays give it two STARTED reports, not
    // four. Null is ignored by both add and remove.
    sound.addSoundListener(&first);
    sound.addSoundListener(nullptr);
    // The remover takes itself off during its first event, so it is called only once over the two
    // plays.
    sound.addSoundListener(&remover);
    sound.removeSoundListener(nullptr);
    sound.play();
    sound.play();
    EXPECT_EQ(first.heard(), (std::vector<int>{STARTED, STARTED}));
    EXPECT_EQ(remover.calls, 1);
    sound.removeSoundListener(&first);
    // After removal, even a directly processed event reaches no listener.
    sound.processSoundEvent(SoundEvent(LOOPED, &sound));
    EXPECT_EQ(first.heard().size(), 2u);
}

TEST_F(BufferedSoundTest, ASoundDestroyedWithItsEndStillToBeReportedIsSafe)
{
    // Twenty rounds make the race likely: the sound is destroyed right after its pass is rendered,
    // while its LOOPED report may still be queued. The test passes if nothing crashes.
    for (int i = 0; i < 20; ++i) {
        auto sound = std::make_unique<BufferedSound>("a.wav");
        sound->addSoundListener(&recorder);
        sound->loop(2);
        system->render(CLIP_FRAMES);
        sound.reset();
        system->waitForNotifications();
    }
}
