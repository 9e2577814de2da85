#pragma once

// The colours the tree panel's pictures are checked against.

#include <QColor>

namespace tree_colours {

constexpr QRgb WHITE = 0xFFFFFFFF;
// Connector dots and box outlines.
constexpr QRgb DOT = 0xFF9F9F9F;
// Plus and minus.
constexpr QRgb SIGN = 0xFF5F5F5F;
// Table cells and their shadow.
constexpr QRgb CELL = 0xFFEFEFEF;
constexpr QRgb SHADOW = 0xFFBFBFBF;

} // namespace tree_colours
