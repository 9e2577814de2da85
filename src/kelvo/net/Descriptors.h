#pragma once

#include <cstdint>

namespace libs::kelvo::net {

// The process's file descriptors: how many it has open and how many it may
// have. Every connection holds one, beside those the rest of the process
// needs (files, pipes, the wake-ups of threads).
class Descriptors {
public:
    // any thread. The number open now, or -1 when the system cannot tell
    // (finding out takes a descriptor of its own, which is not counted).
    static int64_t open();
    // any thread. The soft limit, and the hard one; -1 when there is none.
    static int64_t limit();
    static int64_t hardLimit();
    // any thread. Raises the soft limit to `wanted`, up to the hard limit,
    // and never lowers it; the soft limit in force afterwards.
    static int64_t raiseLimit(int64_t wanted);
};

} // namespace libs::kelvo::net
