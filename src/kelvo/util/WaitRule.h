#pragma once

#include <chrono>
#include <thread>
#include <vector>

namespace libs::kelvo::util {

// The rule by which the library waits for another thread: for a call into
// the program in progress there (a listener's call, a frame loop's pass, a
// report being handed on), for a lock it holds, or for its end. Every such
// wait goes through WaitCondition::wait, which keeps the rule:
//  - the waits know of each other through one register: each wait names
//    what it waits for and the threads that hold it, and a holder that lets
//    it go takes those entries out then and there (under the register's lock),
//    so the register shows only waits that still go on. A wait that names no
//    thread would be one the register cannot see: WaitCondition refuses it
//    (an assertion). A wait that may give up (a listener list's removal) does
//    so only on a cycle that exists when it gives up (the thread it waits
//    for waits, directly or through others, for this one): at once, or as
//    soon as the cycle closes. One made inside a call out (util::CallFrame)
//    gives up on any such cycle; one made outside every call out only on a
//    cycle that no wait made inside one would break by giving up, so that
//    where both are in a cycle it is the one inside a call that returns
//    early. A destruction never gives up;
//  - on the application's GUI thread a wait serves the queued calls posted
//    to that thread while it lasts, so that the call it waits for may itself
//    wait for the GUI thread (a blocking queued call).
// Other cycles, through a lock the waiter holds, the waiter must avoid.
class WaitRule {
public:
    // How long a wait lasts before it looks again: for queued calls to serve
    // on the GUI thread, and for a cycle closed meanwhile.
    static constexpr std::chrono::milliseconds SLICE{5};

    // This thread's wait for what other threads hold, in the register. Scopes,
    // nested on one thread (a wait on the GUI thread serving a queued call that
    // waits in turn): the innermost is the one the thread is in.
    class Waiting {
    public:
        Waiting();
        ~Waiting();
        Waiting(const Waiting&) = delete;
        Waiting& operator=(const Waiting&) = delete;

        // Called with the lock held under which `holders` hold `what` and let
        // it go, so that none of them lets go meanwhile: this wait is now for
        // them (this thread among them is left out). True when one of them
        // waits, directly or through others, for this thread: a cycle of
        // waits that exists now; for a wait that may give up and is made
        // outside every call out, one that no wait made inside a call out and
        // able to give up is part of. `mayGiveUp` false: this wait never gives
        // up, and the waits looking for cycles count it as one that stays.
        bool waitsFor(const void* what, const std::vector<std::thread::id>& holders, bool mayGiveUp = true);

        // Whether `holders` name a thread other than this one.
        static bool namesAnother(const std::vector<std::thread::id>& holders);

    private:
        friend class WaitRule;
        struct Edge {
            std::thread::id holder;
            const void* what;
        };

        // All under the register's lock.
        Waiting* outer_ = nullptr;
        std::vector<Edge> edges_;
        bool givesUpFirst_ = false; // may give up, and made inside a call out
    };

    // By a holder of `what` as it lets go of it (a call ended, a lock freed,
    // its thread's end), under the lock that the waits for it name their
    // holders under, or at least before this thread waits for anything: the
    // waits for `what` on this thread end in the register.
    static void released(const void* what);

    // Whether this is the application's GUI thread (false without one).
    static bool onGuiThread();
    // GUI thread: runs the queued calls posted to this thread, which may
    // destroy anything.
    // program code: the queued calls
    static void serveQueuedCalls();
};

} // namespace libs::kelvo::util
