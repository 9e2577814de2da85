#pragma once

#include "kelvo/util/WaitCondition.h"

#include <mutex>
#include <thread>
#include <vector>

namespace libs::kelvo::gfx::detail {

// The sequencer's scene lock: recursive, and with a wait that gives up when
// told to, so that a frame loop waiting for the scene can be ended by a
// thread that holds it. Its wait is the library's (util::WaitCondition): the
// register knows it as a wait for the holder, so a removal by the holder
// gives up rather than wait for a call that waits for the scene, and on the
// GUI thread it serves queued calls, so a listener run under the lock may
// wait for that thread. Built on a plain mutex and a condition variable,
// which the thread sanitizer follows.
class SceneMutex {
public:
    void lock()
    {
        lockUnless([] { return false; });
    }

    bool try_lock()
    {
        std::lock_guard guard(mutex_);
        if (owner_ == std::this_thread::get_id()) {
            ++depth_;
            return true;
        }
        if (depth_ != 0)
            return false;
        take();
        return true;
    }

    void unlock()
    {
        std::lock_guard guard(mutex_);
        if (--depth_ != 0)
            return;
        owner_ = std::thread::id();
        free_.released();
    }

    // Locks unless `giveUp()` answers true first; it is asked at the start,
    // whenever wake() is called and every slice of the wait. False when it
    // gave up.
    template <typename GiveUp>
    bool lockUnless(GiveUp&& giveUp)
    {
        std::unique_lock guard(mutex_);
        if (owner_ == std::this_thread::get_id()) {
            ++depth_;
            return true;
        }
        const auto outcome = free_.wait(
            guard, [this] { return depth_ == 0; }, [this] { return std::vector<std::thread::id>{owner_}; },
            util::WaitCondition::OnCycle::WAIT, giveUp);
        if (outcome != util::WaitCondition::Outcome::DONE)
            return false;
        take();
        return true;
    }

    // Lets the waits of lockUnless ask again.
    void wake()
    {
        std::lock_guard guard(mutex_);
        free_.wake();
    }

private:
    void take()
    {
        owner_ = std::this_thread::get_id();
        depth_ = 1;
    }

    std::mutex mutex_;
    util::WaitCondition free_;
    std::thread::id owner_;
    int depth_ = 0;
};

} // namespace libs::kelvo::gfx::detail
