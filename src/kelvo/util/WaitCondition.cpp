/*
 * With no waiter counted, both calls do nothing, not even touching the register.
 */
#include "kelvo/util/WaitCondition.h"

namespace libs::kelvo::util {

void WaitCondition::released()
{
    if (waiters_ == 0)
        return;
    WaitRule::released(this);
    changed_.notify_all();
}

void WaitCondition::wake()
{
    if (waiters_ > 0)
        changed_.notify_all();
}

} // namespace libs::kelvo::util
