/*
 * Keeps a sliding window of relayed lines and drops the expired ones on each call, before it
 * checks the line count and the character sum.
 */
#include "server/ChatBudget.h"

namespace tarvik::server {

ChatBudget::Verdict ChatBudget::take(qsizetype length, int64_t now)
{
    if (length > MAX_LINE)
        return Verdict::TOO_LONG;
    // An entry that is exactly WINDOW ms old already counts as expired.
    while (!recent_.empty() && now - recent_.front().first >= WINDOW) {
        characters_ -= recent_.front().second;
        recent_.pop_front();
    }
    if (int(recent_.size()) >= MAX_LINES || characters_ + length > MAX_CHARACTERS)
        return Verdict::TOO_FAST;
    recent_.emplace_back(now, length);
    characters_ += length;
    return Verdict::RELAYED;
}

} // namespace tarvik::server
