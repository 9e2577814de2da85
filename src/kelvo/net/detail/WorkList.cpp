/*
 * Collects, under a lock, the connections that other threads handed work; add() wakes the I/O
 * thread, and take() swaps the whole list out.
 */
#include "WorkList.h"

#include "Wakeup.h"

namespace libs::kelvo::net {

void WorkList::add(std::weak_ptr<Socket> socket)
{
    {
        std::lock_guard lock(mutex_);
        listed_.push_back(std::move(socket));
    }
    // Nudged only after the entry is listed, so the pass it triggers finds the entry in take().
    wakeup_->nudge();
}

std::vector<std::weak_ptr<Socket>> WorkList::take()
{
    std::vector<std::weak_ptr<Socket>> taken;
    std::lock_guard lock(mutex_);
    taken.swap(listed_);
    return taken;
}

} // namespace libs::kelvo::net
