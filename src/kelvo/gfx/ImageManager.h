#pragma once

#include <QImage>
#include <QRgb>
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class QPainter;

namespace libs::kelvo::gfx {

class Sequencer;

// A picture of the toolkit, always with per-pixel alpha. Pictures are shared:
// every holder of a managed image sees the one object; none is a null pointer.
using Image = std::shared_ptr<QImage>;

// The static image utility: loads pictures from disk or from the packaged
// resources, keeps the managed-image cache by file name, makes new images,
// derives clipped, flipped, mirrored, faded, scaled, rotated and transformed
// copies, saves PNG files and reads and writes the hex text image format.
//
// Two kinds of image are made. A buffered image (QImage::Format_ARGB32) keeps
// exact, straight-alpha pixel values. A volatile image
// (QImage::Format_ARGB32_Premultiplied) is the kind the raster engine draws
// fastest; it is made only when asked for and a frame loop is registered in
// `gfx`. Every copy is a new image of the kind its caller asked for; copies
// that only move pixels (clips, flips, mirrors, quarter turns) keep them
// exactly when the kinds agree.
//
// Failures are results (none); the one exception is a malformed colour token
// in hexStringToImage, which throws ImageFormatError.
class ImageManager {
public:
    ImageManager() = delete;

    // A check of a freshly made volatile image.
    using ImageCheck = bool (*)(const QImage&);

    // The frame loop whose images are volatile ones; without one every image
    // is buffered. A sequencer made while this is none stores itself here and
    // puts none back at the end of its destructor, as with Animation::gfx:
    // with several alive it holds the first made since it was last none,
    // until that one goes. Only its value is read here, never the sequencer
    // it names. any thread
    static inline std::atomic<Sequencer*> gfx{nullptr};

    // any thread. The cached image for the name, else the file's picture (then
    // cached), else none. The first load of a name decides the image's kind;
    // a failed load caches nothing, so the next call tries the file again.
    static Image loadManagedImage(const QString& file, bool isVolatile = false);
    // any thread. Drops the first cache entry of the name: true when there
    // was one. Holders of the image keep a usable picture.
    static bool unloadManagedImage(const QString& file);

    // any thread. A new translucent image holding the file's picture, or none.
    // With the packed switch on, a file missing under the base path is read
    // from the packaged resources.
    static Image loadImage(const QString& file, bool isVolatile = false);
    // any thread. Writes the image as PNG to the file under the base path,
    // whole or not at all; a failure is logged.
    static void saveImage(const Image& image, const QString& file);

    // any thread. A new, fully transparent image of that size; none for a
    // size of 0 or less or one that memory cannot hold.
    static Image createImage(int width, int height, bool isVolatile = false);
    // any thread. A new image of the source's size with the source drawn at
    // (0, 0); none for a none source.
    static Image createImage(const Image& image, bool isVolatile = false);

    // thread of the image's holder. Whether the contents of the image are
    // gone and the holder must draw it again; true for none.
    static bool contentsLost(const Image& image);
    // any thread, for tests. Qt's images never lose their contents nor turn
    // incompatible, so both checks say no unless set here: `incompatible`
    // rejects a new volatile image (three rejections give a buffered image
    // instead), `lost` answers contentsLost. A null check says no.
    static void setVolatileImageChecks(ImageCheck incompatible, ImageCheck lost);

    // thread of the context. Clears the rectangle of the context's target to
    // transparent, whatever its compositing rule (which is kept); a none
    // context is ignored.
    static void clearGraphicsSurface(QPainter* context, int x, int y, int width, int height);
    static void clearGraphicsSurface(QPainter* context, int width, int height);
    // thread of the context. Antialiasing, bilinear interpolation and quality
    // alpha interpolation; a none context is ignored.
    static void setMaxGraphicsQuality(QPainter* context);

    // The copies below are all: any thread; none for a none source or
    // arguments out of range.

    // The width x height rectangle of the source at (x, y); what lies outside
    // the source is transparent.
    static Image clipImage(const Image& image, int x, int y, int width, int height, bool isVolatile = false);
    // A sprite sheet cut into columns x rows cells of width x height from
    // (x, y); cell (i, j) is at index j * columns + i. None when columns or
    // rows is 0 or less.
    static std::optional<std::vector<Image>> clipImage(const Image& image, int x, int y, int width, int height,
                                                       int columns, int rows);
    // Upside down.
    static Image flipImage(const Image& image, bool isVolatile = false);
    // Left to right.
    static Image mirrorImage(const Image& image, bool isVolatile = false);
    // Drawn at the constant opacity alpha, 0 to 1.
    static Image alphaImage(const Image& image, double alpha, bool isVolatile = false);
    // Stretched to factor times the size (each side truncated), or to width x
    // height, without smoothing.
    static Image scaleImage(const Image& image, double factor, bool isVolatile = false);
    static Image scaleImage(const Image& image, int width, int height, bool isVolatile = false);
    // A quarter turn clockwise: the source's top edge becomes the right edge.
    static Image rotateImage(const Image& image, bool isVolatile = false);
    // The same size, turned by angle degrees (clockwise on screen) about the
    // centre; corners it uncovers are transparent. A whole number of turns
    // gives a plain copy.
    static Image rotateImage(const Image& image, double angle, bool isVolatile = false);
    static Image rotateImage(const Image& image, int angle, bool isVolatile = false)
    {
        return rotateImage(image, static_cast<double>(angle), isVolatile);
    }
    // Stretched, faded to alpha (0 to 1) and turned by angle degrees about the
    // copy's centre, with smoothing.
    static Image transformImage(const Image& image, double factor, double alpha, double angle, bool isVolatile = false);
    static Image transformImage(const Image& image, int width, int height, double alpha, double angle,
                                bool isVolatile = false);

    // any thread. The pixel as eight upper-case hex digits RRGGBBAA.
    static QString pixelToHexString(QRgb pixel);
    // any thread. The pixel written as eight hex digits RRGGBBAA (either
    // case); none for another length or a character that is not a digit.
    static std::optional<QRgb> hexStringToPixel(QStringView digits);
    // any thread. Two upper-case hex digits for 0 to 255, else "00".
    static QString integerToHexString(int value);
    // any thread. One RRGGBBAA token per pixel, rows top to bottom, joined by
    // ","; none for a none image.
    static std::optional<QString> imageToHexString(const Image& image);
    // any thread. The buffered image of that size written by imageToHexString;
    // none when the size is 0 or less on either side or the text does not hold
    // width x height tokens (commas at the very end are dropped first). Tokens
    // are trimmed; one of another length than eight leaves its pixel
    // transparent. Throws ImageFormatError for an eight-character token that is
    // not four hex pairs.
    static Image hexStringToImage(const std::optional<QString>& text, int width, int height);

private:
    struct ImageMap {
        Image image;
        QString file; // exactly as the caller gave it
    };

    static Image getManagedImage(const QString& file);
    // A copy of the source stretched onto a new width x height image: the
    // shared path of scaling, rotating about the centre and transforming.
    static Image drawCopy(const Image& image, int width, int height, double alpha, double angle, bool smooth,
                          bool isVolatile);

    // Entries are only appended and removed, never reordered: lookups return
    // the first entry of a name.
    static inline std::vector<ImageMap> images;
    static inline std::mutex imagesLock;
    // Consecutive volatile images found incompatible, across all threads.
    static inline std::atomic<int> retries{0};
    static inline std::atomic<ImageCheck> incompatibleCheck{nullptr};
    static inline std::atomic<ImageCheck> lostCheck{nullptr};
};

} // namespace libs::kelvo::gfx
