#pragma once

#include <cstdint>

namespace libs::kelvo::gfx::detail {

// Nodes destroyed so far on the calling thread. A tree walk that calls out
// to listeners compares it before and after: when it moved, the walk's own
// pointers may name nodes that are gone.
inline thread_local uint64_t nodesDestroyedHere = 0;

} // namespace libs::kelvo::gfx::detail
