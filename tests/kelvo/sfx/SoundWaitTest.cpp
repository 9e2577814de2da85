// The sound library's waits for its notification and worker threads: on the
// GUI thread they serve queued calls, so a listener may make a blocking
// queued call to it, and they take part in the waits' cycle check.
#include "kelvo/gfx/Sequencer.h"
#include "kelvo/sfx/BufferedSound.h"
#include "kelvo/sfx/Clip.h"
#include "kelvo/sfx/LineEvent.h"
#include "kelvo/sfx/LineListener.h"
#include "kelvo/sfx/SoundManager.h"
#include "kelvo/sfx/StreamedSound.h"
#include "kelvo/util/ListenerList.h"

#include "support/GuiCall.h"
#include "support/Watchdog.h"
#include "LineProbes.h"
#include "StreamTesting.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

using namespace libs::kelvo::sfx;
using namespace kelvo_test::reports;
using kelvo_test::GuiCall;
using kelvo_test::Watchdog;

namespace {

class SoundCaller
    : public SoundListener
    , public GuiCall {
public:
    explicit SoundCaller(int id) : when(id) {}
    void handleSoundEvent(const SoundEvent& event) override
    {
        if (event.getID() == when)
            call();
    }
    const int when;
};

class LineCaller
    : public LineListener
    , public GuiCall {
public:
    void update(const LineEvent& event) override
    {
        if (event.getType() == LineEvent::Type::STOP)
            call();
    }
};

class SoundWaitTest : public kelvo_test::StreamTest {};

} // namespace

// A sound or line deleted on the GUI thread while its listener, on the
// notification or worker thread, makes a blocking queued call to the GUI
// thread: the deletion serves it instead of waiting for it for ever.
TEST_F(SoundWaitTest, ADeletionOnTheGuiThreadServesItsListenersBlockingCall)
{
#ifdef __SANITIZE_THREAD__
    // Qt is not built for the race detector: a blocking queued call hands
    // over and back through Qt's own locks, and the caller's later use of the
    // stack the GUI thread read reads as a race.
    GTEST_SKIP() << "Qt's queued calls hand over through locks ThreadSanitizer cannot see";
#endif
    {
        SCOPED_TRACE("a buffered sound's end");
        SoundCaller caller(ENDED); // outlives the sound
        auto sound = std::make_unique<BufferedSound>("a.wav");
        sound->addSoundListener(&caller);
        Watchdog watchdog("deleting a buffered sound whose end listener calls the GUI thread");
        sound->play();
        system->render(CLIP_FRAMES);
        caller.awaitEntered();
        sound.reset();
        EXPECT_EQ(caller.served, 1);
    }
    {
        SCOPED_TRACE("a clip's stop");
        LineCaller caller;
        auto clip = kelvo_test::clipOf(*system, kelvo_test::ramp(CLIP_FRAMES));
        clip->addLineListener(&caller);
        Watchdog watchdog("deleting a clip whose listener calls the GUI thread");
        clip->start();
        system->render(CLIP_FRAMES);
        caller.awaitEntered();
        clip.reset();
        EXPECT_EQ(caller.served, 1);
    }
    // A streamed sound's start comes on its worker, its end on the
    // notification thread.
    for (const int id : {STARTED, ENDED}) {
        SCOPED_TRACE(id);
        SoundCaller caller(id);
        auto sound = std::make_unique<StreamedSound>("a.wav");
        sound->addSoundListener(&caller);
        Watchdog watchdog("deleting a streamed sound whose listener calls the GUI thread");
        sound->play();
        while (!caller.entered)
            system->render(64);
        sound.reset();
        EXPECT_EQ(caller.served, 1);
    }
}

TEST_F(SoundWaitTest, WaitingForNotificationsOnTheGuiThreadServesAListenersBlockingCall)
{
    LineCaller caller;
    auto clip = kelvo_test::clipOf(*system, kelvo_test::ramp(CLIP_FRAMES));
    clip->addLineListener(&caller);
    Watchdog watchdog("waiting for notifications while a listener calls the GUI thread");
    clip->start();
    system->render(CLIP_FRAMES);
    system->waitForNotifications();
    EXPECT_EQ(caller.served, 1);
}

// The same wait serves a queued call that lets the system go (its line and
// its last holder) meanwhile: the wait then reads nothing of it.
TEST_F(SoundWaitTest, AQueuedCallServedWhileWaitingForNotificationsMayLetTheSystemGo)
{
#ifdef __SANITIZE_THREAD__
    GTEST_SKIP() << "Qt's queued calls hand over through locks ThreadSanitizer cannot see";
#endif
    LineCaller caller;
    std::shared_ptr<AudioSystem> own = AudioSystem::createVirtual();
    AudioSystem* const waiting = own.get();
    auto clip = kelvo_test::clipOf(*own, kelvo_test::ramp(CLIP_FRAMES));
    clip->addLineListener(&caller);
    Watchdog watchdog("waiting for notifications while a queued call lets the system go");
    clip->start();
    own->render(CLIP_FRAMES);
    caller.awaitEntered();
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [&] {
            clip.reset();
            own.reset();
        },
        Qt::QueuedConnection);
    waiting->waitForNotifications();
    EXPECT_EQ(caller.served, 1);
    EXPECT_EQ(own, nullptr);
}

// The GUI thread, in a listener's call, deletes a sound whose end listener,
// on the notification thread, waits in its removal of that very call: the
// sound's removal of its own relay from the clip gives up to break the cycle,
// so the sound must still wait, as a destruction, for the call under way
// before its clip goes (the end listener's removal then gives up instead).
TEST_F(SoundWaitTest, ASoundDeletedInACycleOfWaitsOutlivesTheCallItCouldNotWaitFor)
{
    struct Listener {
        std::function<void()> call;
    };
    libs::kelvo::util::ListenerList<Listener> list; // told on the GUI thread
    Listener onGui;
    struct Remover : SoundListener {
        std::function<void()> call;
        void handleSoundEvent(const SoundEvent& event) override
        {
            if (event.getID() == ENDED)
                call();
        }
    } remover; // outlives the sound
    std::atomic<bool> guiIn{false};
    std::atomic<bool> removed{false};
    auto sound = std::make_unique<BufferedSound>("a.wav");
    remover.call = [&] {
        while (!guiIn)
            std::this_thread::yield();
        list.remove(&onGui); // waits for the GUI thread's call, which waits for this one
        removed = true;
    };
    onGui.call = [&] {
        guiIn = true;
        // Taken out: the removal on the notification thread waits for this call.
        while (!list.listeners().empty())
            std::this_thread::yield();
        sound.reset();
    };
    sound->addSoundListener(&remover);
    list.add(&onGui);
    Watchdog watchdog("deleting a sound in a cycle of waits");
    sound->play();
    system->render(CLIP_FRAMES);
    list.forEach([](Listener* listener) { listener->call(); });
    EXPECT_TRUE(removed);
    EXPECT_EQ(sound, nullptr);
    system->waitForNotifications();
}

// Replacing or dropping the manager's default sounds while the old sound's
// end listener reads them: the sound goes after the manager's lock.
TEST_F(SoundWaitTest, DefaultSoundsAreDroppedOutsideTheManagersLock)
{
    const std::function<void()> drops[] = {
        [] { SoundManager::setDefaultSound(SoundManager::DEFAULT_CLICK_SOUND, nullptr); },
        [] { SoundManager::reset(); },
    };
    for (const auto& drop : drops) {
        struct Reader : SoundListener {
            std::atomic<bool> entered{false};
            std::atomic<bool> sawItGone{false};
            void handleSoundEvent(const SoundEvent& event) override
            {
                if (event.getID() != ENDED)
                    return;
                entered = true;
                // Until the slot is empty, which the drop makes it under the lock.
                while (SoundManager::getDefaultSound(SoundManager::DEFAULT_CLICK_SOUND) != nullptr)
                    std::this_thread::yield();
                sawItGone = true;
            }
        } reader; // outlives the sound
        auto sound = SoundManager::loadSound("a.wav");
        ASSERT_NE(sound, nullptr);
        sound->addSoundListener(&reader);
        SoundManager::setDefaultSound(SoundManager::DEFAULT_CLICK_SOUND, sound);
        Watchdog watchdog("dropping a default sound whose end listener reads the manager");
        sound->play();
        sound.reset(); // the manager holds the last reference
        system->render(CLIP_FRAMES);
        while (!reader.entered)
            std::this_thread::yield();
        drop();
        // Not at once: the reader's own look may hold the sound last, and
        // drop it on the notification thread.
        while (!reader.sawItGone)
            std::this_thread::yield();
        system->waitForNotifications();
    }
}

// A delayed managed sound starts within a frame pass, under the scene lock,
// so its start listener runs there; that listener waits for the GUI thread
// (a blocking queued call), which at that moment takes the scene: its wait
// for the scene serves the call instead of waiting for it for ever.
TEST_F(SoundWaitTest, TakingTheSceneOnTheGuiThreadServesADelayedSoundsListenersBlockingCall)
{
#ifdef __SANITIZE_THREAD__
    GTEST_SKIP() << "Qt's queued calls hand over through locks ThreadSanitizer cannot see";
#endif
    libs::kelvo::gfx::Sequencer sequencer(8, 8);
    SoundManager::setSequencer(&sequencer);
    SoundCaller caller(STARTED);
    const auto sound = SoundManager::loadManagedSound("a.wav");
    ASSERT_NE(sound, nullptr);
    sound->addSoundListener(&caller);
    sequencer.setSleepTime(1);
    sequencer.start();
    {
        Watchdog watchdog("the GUI thread taking the scene while a delayed sound's listener calls it");
        SoundManager::playManagedSound("a.wav", 1);
        clock.advance(1); // the fixture's clock, which the frame loop reads too
        caller.awaitEntered();
        auto scene = sequencer.lockScene();
        EXPECT_EQ(caller.served, 1);
    }
    sequencer.stop();
    sound->removeSoundListener(&caller);
    SoundManager::setSequencer(nullptr);
}
