// The hex text image reader fed arbitrary text and sizes: it gives none, an
// image of the size asked for, or ImageFormatError, and an image it gives is
// written back to text that reads to the same pixels.
#include "kelvo/gfx/ImageFormatError.h"
#include "kelvo/gfx/ImageManager.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using libs::kelvo::gfx::Image;
using libs::kelvo::gfx::ImageFormatError;
using libs::kelvo::gfx::ImageManager;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    // Small sides mostly, so counts can match; sometimes sides whose product
    // leaves the 32-bit range or turns negative.
    const int shift = data[2] % 4 == 0 ? data[2] % 24 : 0;
    const int width = static_cast<int8_t>(data[0]) * (1 << shift);
    const int height = static_cast<int8_t>(data[1]) * (1 << shift);
    const QString text = QString::fromLatin1(reinterpret_cast<const char*>(data + 3), static_cast<qsizetype>(size - 3));

    Image image;
    try {
        image = ImageManager::hexStringToImage(text, width, height);
    } catch (const ImageFormatError&) {
        return 0;
    }
    if (!image)
        return 0;
    if (width <= 0 || height <= 0 || image->width() != width || image->height() != height)
        std::abort();
    const Image back = ImageManager::hexStringToImage(ImageManager::imageToHexString(image), width, height);
    if (!back || *back != *image)
        std::abort();
    return 0;
}
