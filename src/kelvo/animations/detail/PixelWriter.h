#pragma once

#include <QColor>
#include <QRgb>
#include <QTransform>

#include <cstdint>

class QPainter;

namespace libs::kelvo::gfx::animations::detail {

// Fills single pixels in a painter's coordinates, as fillRect(x, y, 1, 1)
// would. Where the painter draws into a 32-bit image with a whole-pixel
// translation, no clip, full opacity and source-over, it writes the image's
// memory itself (with the raster engine's blending), since a painter call per
// pixel costs far more than the pixel; anywhere else it asks the painter.
class PixelWriter {
public:
    explicit PixelWriter(QPainter* context);

    void setColor(const QColor& color);
    // Pixels that cannot land on the target are skipped.
    void fill(int64_t x, int64_t y)
    {
        if (direct_) {
            const uint64_t column = static_cast<uint64_t>(x + dx_);
            const uint64_t row = static_cast<uint64_t>(y + dy_);
            if (column < width_ && row < height_ && !transparent_) {
                QRgb* pixel = bits_ + row * stride_ + column;
                *pixel = opaque_ ? source_ : source_ + byteMul(*pixel, 255 - qAlpha(source_));
            }
        } else {
            fillThroughPainter(x, y);
        }
    }

    // Whether pixels go straight into the image's memory (for tests).
    bool isDirect() const { return direct_; }

    // Where an opaque colour is plain stores into memory: the image, the
    // translation and the colour, for loops that write many pixels.
    struct OpaqueTarget {
        QRgb* bits;
        uint64_t stride;
        uint64_t width;
        uint64_t height;
        int64_t dx;
        int64_t dy;
        QRgb color;
    };
    // True (and the target filled in) when the current colour is opaque and
    // pixels go straight into memory.
    bool opaqueTarget(OpaqueTarget& target) const
    {
        if (!direct_ || !opaque_)
            return false;
        target = {bits_, stride_, width_, height_, dx_, dy_, source_};
        return true;
    }

    // x times a / 255 per byte, rounded as the raster engine does.
    static QRgb byteMul(QRgb x, uint32_t a)
    {
        uint32_t t = (x & 0xff00ffu) * a;
        t = (t + ((t >> 8) & 0xff00ffu) + 0x800080u) >> 8;
        t &= 0xff00ffu;
        uint32_t u = ((x >> 8) & 0xff00ffu) * a;
        u = u + ((u >> 8) & 0xff00ffu) + 0x800080u;
        u &= 0xff00ff00u;
        return u | t;
    }

private:
    void fillThroughPainter(int64_t x, int64_t y);

    QPainter* context_;
    // The painter's mapping to the device and the device's size, to pass
    // over pixels that cannot land on it.
    QTransform toDevice_;
    double deviceWidth_ = 0;
    double deviceHeight_ = 0;
    bool direct_ = false;
    // Only opaque colours may be written into straight-alpha images.
    bool straightAlpha_ = false;
    QRgb* bits_ = nullptr;
    uint64_t stride_ = 0; // pixels per row
    uint64_t width_ = 0;
    uint64_t height_ = 0;
    int64_t dx_ = 0;
    int64_t dy_ = 0;
    QColor color_;
    QRgb source_ = 0; // premultiplied
    bool opaque_ = false;
    bool transparent_ = true;
    bool colorDirect_ = false;
};

} // namespace libs::kelvo::gfx::animations::detail
