#include "kelvo/gfx/ImageManager.h"

#include "kelvo/util/Debugger.h"
#include "kelvo/util/FileManager.h"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>

#include <stdexcept>

namespace libs::kelvo::gfx {

using util::Debugger;
using util::FileManager;

namespace {

// Premultiplied ARGB is what the raster engine draws fastest.
constexpr QImage::Format IMAGE_FORMAT = QImage::Format_ARGB32_Premultiplied;

} // namespace

Image ImageManager::getManagedImage(const QString& file)
{
    for (const ImageMap& entry : images) {
        if (entry.file == file)
            return entry.image;
    }
    return nullptr;
}

Image ImageManager::loadManagedImage(const QString& file, bool isVolatile)
{
    {
        std::lock_guard lock(imagesLock);
        if (Image cached = getManagedImage(file))
            return cached;
    }
    // Decoded outside the lock so a slow file holds up no other lookup.
    Image image = loadImage(file, isVolatile);
    if (!image)
        return nullptr;
    std::lock_guard lock(imagesLock);
    // Another thread may have loaded the same name meanwhile; its entry wins.
    if (Image cached = getManagedImage(file))
        return cached;
    images.push_back(ImageMap{image, file});
    return image;
}

Image ImageManager::loadImage(const QString& file, bool isVolatile)
{
    const auto failed = [&file](const QString& reason) {
        Debugger::println(QStringLiteral("ImageManager.loadImage: Can't read input file ") + file, Debugger::DEBUG);
        Debugger::printStackTrace(std::runtime_error(reason.toStdString()), Debugger::FLOOD);
        return nullptr;
    };

    // From disk, or from the packaged resources when packed and missing on disk.
    std::optional<QByteArray> bytes = FileManager::readBinaryFile(file);
    if (!bytes)
        return failed(QStringLiteral("No such file or resource: ") + file);
    QBuffer buffer(&*bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QImage picture = reader.read();
    if (picture.isNull()) {
        // Bytes that no decoder recognises are not a failure worth reporting.
        if (reader.error() == QImageReader::UnsupportedFormatError)
            return nullptr;
        return failed(reader.errorString());
    }
    // The caller gets a copy of its own, never the decoder's image.
    return createImage(std::make_shared<QImage>(picture), isVolatile);
}

Image ImageManager::createImage(int width, int height, bool /*isVolatile*/)
{
    // Accelerated images need a frame loop's graphics configuration; without
    // one every image is made in memory.
    auto image = std::make_shared<QImage>(width, height, IMAGE_FORMAT);
    image->fill(Qt::transparent);
    return image;
}

Image ImageManager::createImage(const Image& image, bool isVolatile)
{
    if (!image)
        return nullptr;
    Image copy = createImage(image->width(), image->height(), isVolatile);
    QPainter painter(copy.get());
    painter.drawImage(0, 0, *image);
    return copy;
}

void ImageManager::setMaxGraphicsQuality(QPainter* context)
{
    if (!context)
        return;
    // The raster engine always blends alpha at full quality; the other two
    // are hints of its own.
    context->setRenderHint(QPainter::Antialiasing, true);
    context->setRenderHint(QPainter::SmoothPixmapTransform, true);
}

} // namespace libs::kelvo::gfx
