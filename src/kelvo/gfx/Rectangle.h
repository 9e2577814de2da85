#pragma once

#include <cstdint>

namespace libs::kelvo::gfx {

// A node's bounds: the top-left corner in the parent's coordinates and the
// size. Plain values, stored without any check.
struct Rectangle {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;

    bool operator==(const Rectangle&) const = default;
};

} // namespace libs::kelvo::gfx
