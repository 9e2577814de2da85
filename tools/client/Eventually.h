#pragma once

// How long a client, a test or a tool waits for what must come: only a
// broken server makes it wait this long.

#include <chrono>

namespace tarvik::client {

inline constexpr std::chrono::milliseconds EVENTUALLY{30000};

} // namespace tarvik::client
