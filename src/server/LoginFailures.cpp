/*
 * Keeps, per address, its failure times and its place in byAge_, a list ordered by latest failure;
 * add moves the address to the back and forgets the front address when the table is full.
 */
#include "server/LoginFailures.h"

#include "kelvo/util/Clock.h"

#include <algorithm>

namespace tarvik::server {

using libs::kelvo::util::Clock;

// The limit and the number of addresses are raised to at least 1; the window is taken as given.
LoginFailures::LoginFailures(int32_t limit, qint64 windowMillis, int32_t addresses)
    : limit_(std::max(limit, 1))
    , windowMillis_(windowMillis)
    , addresses_(std::max(addresses, 1))
{}

int32_t LoginFailures::recent(const Entry& entry, qint64 now) const
{
    // The times are oldest first, so the first fresh time separates the stale ones from those
    // counted.
    const auto fresh =
        std::find_if(entry.times.begin(), entry.times.end(), [&](qint64 time) { return now - time < windowMillis_; });
    return int32_t(entry.times.end() - fresh);
}

bool LoginFailures::isExhausted(const QString& address) const
{
    const auto found = entries_.constFind(address);
    return found != entries_.cend() && recent(*found, Clock::steadyTimeMillis()) >= limit_;
}

void LoginFailures::add(const QString& address)
{
    const qint64 now = Clock::steadyTimeMillis();
    auto found = entries_.find(address);
    if (found == entries_.end()) {
        if (entries_.size() >= addresses_) {
            entries_.remove(byAge_.front());
            byAge_.pop_front();
        }
        byAge_.push_back(address);
        found = entries_.insert(address, Entry{{}, std::prev(byAge_.end())});
    } else {
        // Splicing moves the node without invalidating the iterator stored in the entry.
        byAge_.splice(byAge_.end(), byAge_, found->age);
    }
    std::vector<qint64>& times = found->times;
    // Failures that left the window, and the oldest beyond the limit, no
    // longer count.
    times.erase(times.begin(), times.begin() + (qsizetype(times.size()) - recent(*found, now)));
    // Dropping the oldest before the push keeps at most `limit` times: ten fresh failures with
    // limit 10 stay ten.
    if (qsizetype(times.size()) >= limit_)
        times.erase(times.begin());
    times.push_back(now);
}

} // namespace tarvik::server
