#pragma once

#include <functional>

namespace libs::kelvo::sfx::detail {

// The one thread that opens and closes sound devices, for the whole process.
// SDL keeps state of its own for each thread that runs its audio set-up (its
// error text) and frees it only for threads it made itself, so a first sound
// made on a thread that then ends (a game's loader, a streamed sound's
// worker, a frame loop) would leave that state behind. This thread is made
// on first use and never ends, like the default audio system it serves, so
// the state stays its own; and SDL's set-up, which is not thread-safe, runs
// one call at a time.
class DeviceThread {
public:
    DeviceThread() = delete;

    // Runs `work` there and returns once it is done (on that thread: runs it
    // at once); what it throws is thrown here. A plain wait, on the GUI
    // thread too: the thread runs nothing but SDL's audio set-up and
    // tear-down, which wait at most for SDL's own device thread, and that one
    // only mixes. Any thread.
    static void run(const std::function<void()>& work);
};

} // namespace libs::kelvo::sfx::detail
