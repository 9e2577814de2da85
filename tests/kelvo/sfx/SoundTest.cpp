// What every sound shares: its listeners.
#include "kelvo/sfx/BufferedSound.h"

#include "StreamTesting.h"

#include <atomic>
#include <thread>

using namespace libs::kelvo::sfx;
using kelvo_test::waitFor;

namespace {

// Counts its calls and those that began after its removal had returned; each
// call writes the listener late, so that a call overlapping its deletion
// touches freed memory (the address sanitizer's find).
class Lingering : public SoundListener {
public:
    Lingering(const std::atomic<bool>& removed, std::atomic<int>& late) : removed_(removed), late_(late) {}

    void handleSoundEvent(const SoundEvent&) override
    {
        if (removed_.load()) {
            late_.fetch_add(1);
        }
        calls.fetch_add(1);
        for (int i = 0; i < 1000; ++i) {
            spins.fetch_add(1, std::memory_order_relaxed);
        }
        last = calls.load();
    }

    std::atomic<int> calls{0};
    std::atomic<int> spins{0};
    int last = 0;

private:
    const std::atomic<bool>& removed_;
    std::atomic<int>& late_;
};

class SoundTest : public kelvo_test::SoundTest {};

} // namespace

TEST_F(SoundTest, AListenerRemovedOnAnotherThreadIsNotCalledOnceTheRemovalReturns)
{
    // A looping effect reports each pass on the notification thread while
    // this thread adds, removes and deletes listeners.
    BufferedSound sound("a.wav");
    sound.loop(SoundManager::LOOP_FOREVER);
    std::atomic<bool> done{false};
    std::thread mixer([&] {
        while (!done.load()) {
            system->render(CLIP_FRAMES);
        }
    });
    std::atomic<int> late{0};
    for (int round = 0; round < 200; ++round) {
        std::atomic<bool> removed{false};
        auto* listener = new Lingering(removed, late);
        sound.addSoundListener(listener);
        ASSERT_TRUE(waitFor([&] { return listener->calls.load() > 0; }));
        sound.removeSoundListener(listener);
        removed = true;
        delete listener;
        // A call due to the deleted listener would begin within a pass or two.
        const int passes = sound.getLoops();
        ASSERT_TRUE(waitFor([&] { return sound.getLoops() <= passes - 2; }));
    }
    done = true;
    mixer.join();
    sound.stop();
    EXPECT_EQ(late.load(), 0);
}
