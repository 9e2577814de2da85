#pragma once

#include <chrono>

namespace libs::kelvo::util {

// The rule by which the library waits for calls into the program that run
// on other threads (a listener's call, a frame loop's pass), so that it never
// waits for a thread that is waiting for it:
//  - a thread that is delivering a listener list (any list) is running the
//    program's code for it, and the caller of that delivery may hold what
//    the call awaited elsewhere needs: removals made there do not wait;
//  - on the application's GUI thread a wait serves the queued calls posted
//    to that thread while it lasts, so that the call it waits for may itself
//    wait for the GUI thread (a blocking queued call).
class WaitRule {
public:
    // How long a wait on the GUI thread lasts between two servings.
    static constexpr std::chrono::milliseconds SLICE{5};

    // Marks a delivery of a listener list in progress on this thread while
    // it lives. Scopes, nested on one thread.
    class Delivering {
    public:
        Delivering() { ++deliveries; }
        ~Delivering() { --deliveries; }
        Delivering(const Delivering&) = delete;
        Delivering& operator=(const Delivering&) = delete;
    };

    // Whether a listener list is being delivered on this thread.
    static bool delivering() { return deliveries > 0; }

    // Whether this is the application's GUI thread (false without one).
    static bool onGuiThread();
    // GUI thread: runs the queued calls posted to this thread.
    static void serveQueuedCalls();

    // Waits until `waitFor(slice)`, which waits at most `slice` for what the
    // caller needs and says whether it came, answers true; on the GUI thread
    // the queued calls are served between slices. The caller must hold
    // nothing that those calls may take.
    template <typename WaitFor>
    static void until(WaitFor&& waitFor)
    {
        if (!onGuiThread()) {
            while (!waitFor(std::chrono::milliseconds(std::chrono::hours(1)))) {}
            return;
        }
        while (!waitFor(SLICE))
            serveQueuedCalls();
    }

private:
    static inline thread_local int deliveries = 0;
};

} // namespace libs::kelvo::util
