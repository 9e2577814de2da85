/*
 * Counts the process's open descriptors from /proc/self/fd and reads or raises its RLIMIT_NOFILE
 * limits, reporting an unlimited value or a failed call as -1.
 */
#include "kelvo/net/Descriptors.h"

#include <dirent.h>
#include <sys/resource.h>

#include <algorithm>
#include <cctype>

namespace libs::kelvo::net {

namespace {

int64_t asCount(rlim_t value)
{
    return value == RLIM_INFINITY ? -1 : static_cast<int64_t>(value);
}

} // namespace

int64_t Descriptors::open()
{
    DIR* listing = ::opendir("/proc/self/fd");
    if (!listing)
        return -1;
    int64_t count = 0;
    while (const dirent* entry = ::readdir(listing)) {
        // Only numeric entries name descriptors, which skips the . and .. entries.
        if (std::isdigit(static_cast<unsigned char>(entry->d_name[0])))
            ++count;
    }
    ::closedir(listing);
    return count - 1; // the listing's own
}

int64_t Descriptors::limit()
{
    rlimit limit{};
    return ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? asCount(limit.rlim_cur) : -1;
}

int64_t Descriptors::hardLimit()
{
    rlimit limit{};
    return ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? asCount(limit.rlim_max) : -1;
}

int64_t Descriptors::raiseLimit(int64_t wanted)
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return -1;
    // Nothing to raise when the soft limit is already unlimited or already at least wanted.
    if (limit.rlim_cur != RLIM_INFINITY && static_cast<rlim_t>(wanted) > limit.rlim_cur) {
        rlimit raised = limit;
        // Capped at the hard limit: with hard 4096 and wanted 10000 the soft limit becomes 4096.
        // If setrlimit refuses, the old soft limit is returned.
        raised.rlim_cur = limit.rlim_max == RLIM_INFINITY ? static_cast<rlim_t>(wanted)
                                                          : std::min(static_cast<rlim_t>(wanted), limit.rlim_max);
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    return asCount(limit.rlim_cur);
}

} // namespace libs::kelvo::net
