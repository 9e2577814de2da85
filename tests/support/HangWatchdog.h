#pragma once

// A watchdog for a scenario that must run on the test's own thread (a wait
// on the GUI thread, say), which endsInTime cannot move to a thread of its
// own: when the scope is not left within `limit`, a bound only a hang
// reaches, it says what hangs and ends the process, so the test fails
// instead of hanging.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace kelvo_test {

class HangWatchdog {
public:
    explicit HangWatchdog(std::string what, std::chrono::seconds limit = std::chrono::seconds(30))
        : thread_([this, what = std::move(what), limit] {
            std::unique_lock lock(mutex_);
            if (!left_.wait_for(lock, limit, [this] { return done_; })) {
                std::fprintf(stderr, "FAILED: %s hangs\n", what.c_str());
                std::fflush(stderr);
                std::_Exit(1);
            }
        })
    {}

    ~HangWatchdog()
    {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        left_.notify_all();
        thread_.join();
    }

    HangWatchdog(const HangWatchdog&) = delete;
    HangWatchdog& operator=(const HangWatchdog&) = delete;

private:
    std::mutex mutex_;
    std::condition_variable left_;
    bool done_ = false;
    std::thread thread_; // last: it uses the members above
};

} // namespace kelvo_test
