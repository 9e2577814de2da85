#pragma once

#include <QImage>
#include <QString>

#include <memory>
#include <mutex>
#include <vector>

class QPainter;

namespace libs::kelvo::gfx {

// A picture of the toolkit, always with per-pixel alpha. Pictures are shared:
// every holder of a managed image sees the one object; none is a null pointer.
using Image = std::shared_ptr<QImage>;

// The static image utility: loads pictures from disk or from the packaged
// resources, keeps the managed-image cache by file name, makes new images and
// sets the drawing quality of a drawing context.
class ImageManager {
public:
    ImageManager() = delete;

    // any thread. The cached image for the name, else the file's picture (then
    // cached), else none. The first load of a name decides the image's kind;
    // a failed load caches nothing, so the next call tries the file again.
    static Image loadManagedImage(const QString& file, bool isVolatile = false);

    // any thread. A new translucent image holding the file's picture, or none.
    // With the packed switch on, a file missing under the base path is read
    // from the packaged resources.
    static Image loadImage(const QString& file, bool isVolatile = false);

    // any thread. A new, fully transparent image of that size.
    static Image createImage(int width, int height, bool isVolatile = false);
    // any thread. A new image of the source's size with the source drawn at
    // (0, 0); none for a none source.
    static Image createImage(const Image& image, bool isVolatile = false);

    // thread of the context. Antialiasing, bilinear interpolation and quality
    // alpha interpolation; a none context is ignored.
    static void setMaxGraphicsQuality(QPainter* context);

private:
    struct ImageMap {
        Image image;
        QString file; // exactly as the caller gave it
    };

    static Image getManagedImage(const QString& file);

    // Entries are only appended and removed, never reordered: lookups return
    // the first entry of a name.
    static inline std::vector<ImageMap> images;
    static inline std::mutex imagesLock;
};

} // namespace libs::kelvo::gfx
