#pragma once

#include <chrono>
#include <thread>
#include <vector>

namespace libs::kelvo::util {

// The rule by which the library waits for calls into the program that run
// on other threads (a listener's call, a frame loop's pass), so that it never
// waits for a thread that is waiting for it:
//  - the waits for calls in progress elsewhere (a listener list's removals
//    and destruction, a sequencer's wait for its frame loop) know of each
//    other: a listener list's removal whose wait would close a
//    cycle of such waits (the thread it waits for waits, directly or through
//    others, for this one) gives up instead, at once or as soon as the cycle
//    closes; a destruction never gives up;
//  - on the application's GUI thread a wait serves the queued calls posted
//    to that thread while it lasts, so that the call it waits for may itself
//    wait for the GUI thread (a blocking queued call).
// Other cycles, through a lock the waiter holds, the waiter must avoid.
class WaitRule {
public:
    // How long a wait lasts before it looks again: for queued calls to serve
    // on the GUI thread, and for a cycle closed meanwhile.
    static constexpr std::chrono::milliseconds SLICE{5};

    // This thread's wait for calls in progress on other threads, known to
    // every other such wait while it lives. Scopes, nested on one thread.
    class Waiting {
    public:
        Waiting();
        ~Waiting();
        Waiting(const Waiting&) = delete;
        Waiting& operator=(const Waiting&) = delete;

        // Notes the threads waited for now; true when one of them waits,
        // directly or through others, for this thread.
        bool closesCycle(const std::vector<std::thread::id>& threads);

    private:
        bool nested_ = false;
        std::vector<std::thread::id> outer_; // what the enclosing wait waits for
    };

    // Whether this is the application's GUI thread (false without one).
    static bool onGuiThread();
    // GUI thread: runs the queued calls posted to this thread.
    static void serveQueuedCalls();

    // Waits until `waitFor(slice)`, which waits at most `slice` for what the
    // caller needs and says whether it came, answers true; known meanwhile
    // as a wait for the `awaited` threads, and on the GUI thread serving the
    // queued calls between slices. The caller must hold nothing that those
    // calls may take.
    template <typename WaitFor>
    static void until(WaitFor&& waitFor, const std::vector<std::thread::id>& awaited = {})
    {
        Waiting waiting;
        waiting.closesCycle(awaited);
        if (!onGuiThread()) {
            while (!waitFor(std::chrono::milliseconds(std::chrono::hours(1)))) {}
            return;
        }
        while (!waitFor(SLICE))
            serveQueuedCalls();
    }

    // As until(), but given up once the wait would close a cycle of waits,
    // at once or as soon as the cycle closes: false then.
    template <typename WaitFor>
    static bool unlessCycle(WaitFor&& waitFor, const std::vector<std::thread::id>& awaited)
    {
        Waiting waiting;
        const bool serving = onGuiThread();
        while (!waiting.closesCycle(awaited)) {
            if (waitFor(SLICE))
                return true;
            if (serving)
                serveQueuedCalls();
        }
        return false;
    }
};

} // namespace libs::kelvo::util
