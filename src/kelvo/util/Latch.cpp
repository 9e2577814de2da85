/*
 * set() raises the flag under mutex_ and releases changed_, and wait() rechecks that flag each
 * time it is released.
 */
#include "kelvo/util/Latch.h"

#include <vector>

namespace libs::kelvo::util {

void Latch::set()
{
    std::lock_guard lock(mutex_);
    set_ = true;
    changed_.released();
}

bool Latch::isSet() const
{
    std::lock_guard lock(mutex_);
    return set_;
}

void Latch::wait(std::thread::id setter)
{
    std::unique_lock lock(mutex_);
    // Only the setter is named as the thread waited for.
    changed_.wait(
        lock, [this] { return set_; }, [&] { return std::vector<std::thread::id>{setter}; });
}

} // namespace libs::kelvo::util
