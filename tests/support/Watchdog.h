#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

namespace kelvo_test {

// A safety net for waits that the fault under test would make endless.
inline constexpr auto patience = std::chrono::seconds(30);

// Fails the whole run, rather than hanging it, when the work it guards
// never ends.
class Watchdog {
public:
    explicit Watchdog(const char* what)
        : guard_([this, what] {
            if (done_.get_future().wait_for(patience) == std::future_status::ready)
                return;
            std::fprintf(stderr, "hung: %s\n", what);
            std::_Exit(1);
        })
    {}
    ~Watchdog()
    {
        done_.set_value();
        guard_.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    std::promise<void> done_;
    std::thread guard_;
};

} // namespace kelvo_test
