#pragma once

#include <future>

namespace kelvo_test {

// Signals when the thread that first touched it ends: after everything the
// thread did, its own thread_local objects are destroyed.
class ThreadEnd {
public:
    static std::future<void> watchCurrent()
    {
        thread_local ThreadEnd end;
        return end.ended_.get_future();
    }
    ~ThreadEnd() { ended_.set_value(); }

private:
    std::promise<void> ended_;
};

} // namespace kelvo_test
