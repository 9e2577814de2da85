/*
 * Lets at most perPeriod_ lines through in each PERIOD, and counts the lines it refuses until the
 * next line that goes.
 */
#include "kelvo/util/LineBudget.h"

#include <utility>

namespace libs::kelvo::util {

std::optional<uint64_t> LineBudget::take(int64_t now)
{
    std::lock_guard lock(mutex_);
    // For example, a period that started at 400 ends at 1400, so a line at 1500 opens a new
    // period.
    if (used_ == 0 || now < periodStart_ || now - periodStart_ >= PERIOD) {
        periodStart_ = now;
        used_ = 0;
    }
    if (used_ >= perPeriod_) {
        ++leftOutCount_;
        return std::nullopt;
    }
    ++used_;
    return std::exchange(leftOutCount_, 0);
}

} // namespace libs::kelvo::util
