#pragma once

#include "kelvo/util/WaitRule.h"

#include <QtGlobal>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace libs::kelvo::util {

// What threads wait for under a mutex of the caller's (the guard), as the
// library's wait rule says (util::WaitRule): the one way the library waits
// for another thread. The guard covers the state the waits read and the
// holders change; it is held for that bookkeeping alone, never while calling
// into the program.
//
// A holder that lets go of what a wait may be for (a call ended, a lock
// freed, a thread's end) calls released() under the guard: that ends, in the
// register, the waits for this thread through this condition, and wakes the
// waiters to look again.
class WaitCondition {
public:
    enum class Outcome {
        DONE,     // what it waited for came
        CYCLE,    // given up: waiting would close a cycle of waits
        GIVEN_UP, // given up: the caller's giveUp() said so
        GONE,     // a queued call served meanwhile destroyed the owner (and the guard)
    };
    enum class OnCycle { WAIT, GIVE_UP };

    // Serves the queued calls on the GUI thread and answers whether the owner
    // of the condition still lives; this one knows of no owner's end.
    struct ServeQueuedCalls {
        bool operator()() const
        {
            // unframed: waits that serve so belong to owners that a queued
            // call does not destroy (their headers say so); the others
            // frame their serving themselves
            WaitRule::serveQueuedCalls();
            return true;
        }
    };
    struct Never {
        bool operator()() const { return false; }
    };

    WaitCondition() = default;
    WaitCondition(const WaitCondition&) = delete;
    WaitCondition& operator=(const WaitCondition&) = delete;

    // With the guard held, by a holder that let go of what waits may be for.
    void released();
    // With the guard held: the waiters look again (their giveUp() may answer
    // otherwise now); nothing was let go.
    void wake();

    // With the guard held: waits until done() answers true, looking again
    // whenever released() or wake() is called and at least every slice.
    // Meanwhile the register knows it as a wait for the threads that
    // holders() names (read under the guard), so that other waits see the
    // cycles it is in; with OnCycle::GIVE_UP it gives up itself once it
    // closes one (inside a call out at once, outside every one only where no
    // wait inside one would: util::WaitRule). giveUp() ends it too. While
    // done() answers false, holders() names a thread other than this one:
    // a wait for no one would be a wait the register cannot see, and is
    // refused (an assertion). A wait for a thread that runs no program code
    // and waits for no other (the audio device's callback) is no wait of
    // this kind: it stays plain, and says so where it waits. On the GUI
    // thread the queued calls are served between slices, with the guard let
    // go and the wait out of the register meanwhile, by serve(), which
    // answers false when one of them destroyed the owner of this condition
    // and of the guard: then nothing of either is touched again and the
    // guard is released unlocked. Returns with the guard held otherwise.
    template <typename Done, typename Holders, typename GiveUp = Never, typename Serve = ServeQueuedCalls>
    Outcome wait(std::unique_lock<std::mutex>& guard, Done&& done, Holders&& holders, OnCycle onCycle = OnCycle::WAIT,
                 GiveUp&& giveUp = GiveUp(), Serve&& serve = Serve())
    {
        if (done())
            return Outcome::DONE;
        // Counted for the whole wait, serving included: a holder that lets go
        // meanwhile must take this wait's entry out of the register.
        ++waiters_;
        const Outcome outcome = waitCounted(guard, done, holders, onCycle, giveUp, serve);
        if (outcome != Outcome::GONE)
            --waiters_;
        return outcome;
    }

private:
    template <typename Done, typename Holders, typename GiveUp, typename Serve>
    Outcome waitCounted(std::unique_lock<std::mutex>& guard, Done& done, Holders& holders, OnCycle onCycle,
                        GiveUp& giveUp, Serve& serve)
    {
        WaitRule::Waiting waiting;
        const bool serving = WaitRule::onGuiThread();
        for (;;) {
            if (done())
                return Outcome::DONE;
            if (giveUp())
                return Outcome::GIVEN_UP;
            const std::vector<std::thread::id> named = holders();
            Q_ASSERT_X(WaitRule::Waiting::namesAnother(named), "WaitCondition::wait",
                       "the wait names no thread that it waits for, so no cycle through it can be seen");
            const bool mayGiveUp = onCycle == OnCycle::GIVE_UP;
            if (waiting.waitsFor(this, named, mayGiveUp) && mayGiveUp)
                return Outcome::CYCLE;
            changed_.wait_for(guard, WaitRule::SLICE);
            if (!serving || done())
                continue;
            // Running a queued call this thread waits for nothing, and a call
            // that another thread waits for may begin inside it: the wait
            // counts for nothing until it looks again.
            waiting.waitsFor(this, {});
            guard.unlock();
            if (!serve()) {
                guard.release();
                return Outcome::GONE;
            }
            guard.lock();
        }
    }

    std::condition_variable changed_;
    int waiters_ = 0; // under the guard
};

} // namespace libs::kelvo::util
