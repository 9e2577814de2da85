#pragma once

#include "kelvo/util/WaitRule.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace libs::kelvo::gfx::detail {

// The sequencer's scene lock: recursive, and with a wait that gives up when
// told to, so that a frame loop waiting for the scene can be ended by a
// thread that holds it. Built on a plain mutex and a condition variable,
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
        if (waiting_ > 0)
            free_.notify_all();
    }

    // Locks unless `giveUp()` answers true first; it is asked at the start
    // and whenever wake() is called. False when it gave up.
    template <typename GiveUp>
    bool lockUnless(GiveUp&& giveUp)
    {
        std::unique_lock guard(mutex_);
        if (owner_ == std::this_thread::get_id()) {
            ++depth_;
            return true;
        }
        if (depth_ != 0 && !giveUp()) {
            // Known to the waits for calls in progress elsewhere (a listener
            // list's removal by the holder, say), which give up rather than
            // wait for this thread while it waits for the holder.
            util::WaitRule::Waiting known;
            ++waiting_;
            free_.wait(guard, [&] {
                if (depth_ == 0 || giveUp())
                    return true;
                known.closesCycle({owner_});
                return false;
            });
            --waiting_;
        }
        if (depth_ != 0)
            return false;
        take();
        return true;
    }

    // Lets the waits of lockUnless ask again.
    void wake()
    {
        std::lock_guard guard(mutex_);
        free_.notify_all();
    }

private:
    void take()
    {
        owner_ = std::this_thread::get_id();
        depth_ = 1;
    }

    std::mutex mutex_;
    std::condition_variable free_;
    std::thread::id owner_;
    int depth_ = 0;
    int waiting_ = 0;
};

} // namespace libs::kelvo::gfx::detail
