#pragma once

// A safety net for waits that the fault under test would make endless, also
// for a scenario that must run on the test's own thread (a wait on the GUI
// thread, say), which endsInTime cannot move to a thread of its own: when the
// scope is not left within `patience`, a bound only a hang reaches, it says
// what hangs and ends the process, so the run fails instead of hanging.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace kelvo_test {

inline constexpr auto patience = std::chrono::seconds(30);

class Watchdog {
public:
    explicit Watchdog(std::string what)
        : thread_([this, what = std::move(what)] {
            std::unique_lock lock(mutex_);
            if (!left_.wait_for(lock, patience, [this] { return done_; })) {
                std::fprintf(stderr, "hung: %s\n", what.c_str());
                std::fflush(stderr);
                std::_Exit(1);
            }
        })
    {}

    ~Watchdog()
    {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        left_.notify_all();
        thread_.join();
    }

    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    std::mutex mutex_;
    std::condition_variable left_;
    bool done_ = false;
    std::thread thread_; // last: it uses the members above
};

} // namespace kelvo_test
