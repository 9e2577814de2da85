#pragma once

#include <stdexcept>

namespace libs::kelvo::gfx {

// Thrown by ImageManager::hexStringToImage for a colour token of eight
// characters that is not four pairs of hexadecimal digits; the text names the
// token and its place. Every other failure of the image utility is a result.
class ImageFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace libs::kelvo::gfx
