#pragma once

// A watchdog for a scenario that a fault would leave hanging (two threads
// waiting for each other): the test fails instead of hanging.

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>

namespace kelvo_test {

// Runs `scenario` on a thread of its own and says whether it ended within
// `limit`, a bound only a hang reaches. A scenario that hangs is left behind
// with all it holds, so it must own everything it uses (capture by value).
inline bool endsInTime(std::function<void()> scenario, std::chrono::seconds limit = std::chrono::seconds(30))
{
    auto ended = std::make_shared<std::promise<void>>();
    auto done = ended->get_future();
    std::thread([scenario = std::move(scenario), ended]() mutable {
        scenario();
        scenario = nullptr; // what it owns goes before the test goes on
        ended->set_value();
    }).detach();
    return done.wait_for(limit) == std::future_status::ready;
}

} // namespace kelvo_test
