// Loads damaged carrier images into the image file container.
//
// Byte 0 picks the ratio (bits 0-1), the kind of damage (bit 2) and the
// pixel format (bits 3-5); bytes 1 and 2 the size (1 to 32 pixels a side).
// Damaged catalogue: a container is written with the fuzzer's bytes behind
// an intact header, then loaded again. Raw pixels: the fuzzer's bytes are the
// picture. Either way whatever loads must read back consistently, and files
// added or removed afterwards must be found again by a fresh container.
#include "kelvo/gfx/SecureCrypt.h"
#include "kelvo/xml/XMLNode.h"

#include <QImage>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

using libs::kelvo::util::SecureCrypt;
using libs::kelvo::xml::XMLNode;

namespace {

const QString PASSWORD = QStringLiteral("fuzz");

struct Entry {
    QString name;
    QByteArray data;
    bool operator==(const Entry&) const = default;
};

std::vector<Entry> entriesOf(const SecureCrypt& crypt)
{
    std::vector<Entry> entries;
    if (!crypt.getFileList())
        return entries;
    const XMLNode& list = *crypt.getFileList()->getRoot();
    for (int i = 0, count = list.countChildren(); i < count; ++i) {
        const XMLNode& entry = *list.getChild(i);
        const auto* bytes = dynamic_cast<const SecureCrypt::ByteData*>(entry.getObject());
        if (!bytes || entry.getIntAttribute(QStringLiteral("size")) != bytes->data.size())
            std::abort();
        entries.push_back({entry.getAttribute(QStringLiteral("name")).value_or(QString()), bytes->data});
    }
    return entries;
}

// What a container holds in memory is what a fresh one finds in the image,
// and its catalogue accounts for every used byte.
void checkConsistent(const SecureCrypt& crypt, const std::shared_ptr<QImage>& image, int ratio)
{
    const std::vector<Entry> entries = entriesOf(crypt);
    if (crypt.getUsed() > crypt.getBytes() || (crypt.isReady() && crypt.getUsed() < SecureCrypt::HEADER_SIZE))
        std::abort();
    const SecureCrypt again(image, PASSWORD, ratio);
    if (again.isReady() != crypt.isReady() || again.getUsed() != crypt.getUsed() || entriesOf(again) != entries)
        std::abort();
}

QImage::Format formatOf(int choice)
{
    static constexpr QImage::Format FORMATS[] = {
        QImage::Format_ARGB32, QImage::Format_RGB32,      QImage::Format_ARGB32_Premultiplied,
        QImage::Format_RGB888, QImage::Format_Grayscale8, QImage::Format_RGBA8888,
        QImage::Format_RGB16,  QImage::Format_ARGB32,
    };
    return FORMATS[choice & 7];
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    static constexpr int RATIOS[] = {6, 9, 12, 7};
    const int ratio = RATIOS[data[0] & 3];
    const bool rawPixels = (data[0] & 4) != 0;
    const int width = 1 + data[1] % 32;
    const int height = 1 + data[2] % 32;
    const QByteArray payload(reinterpret_cast<const char*>(data) + 3, qsizetype(size - 3));

    auto image = std::make_shared<QImage>(width, height, rawPixels ? formatOf(data[0] >> 3) : QImage::Format_ARGB32);
    if (rawPixels) {
        for (int y = 0; y < height; ++y) {
            uchar* line = image->scanLine(y);
            const qsizetype at = qsizetype(y) * image->bytesPerLine();
            const qsizetype n = std::max<qsizetype>(0, std::min<qsizetype>(image->bytesPerLine(), payload.size() - at));
            std::memset(line, 0x5a, size_t(image->bytesPerLine()));
            if (n > 0)
                std::memcpy(line, payload.constData() + at, size_t(n));
        }
    } else {
        image->fill(0xff336699);
        SecureCrypt writer(image, PASSWORD, ratio);
        writer.formatData();
        writer.writeBytes(SecureCrypt::HEADER_SIZE, payload);
    }

    SecureCrypt crypt(image, PASSWORD, ratio);
    if (image->format() != QImage::Format_ARGB32 && crypt.getBytes() > 0)
        std::abort();
    checkConsistent(crypt, image, ratio);
    // Stray positions read as 0 and write nowhere.
    if (crypt.readBytes(crypt.getBytes() - 2, 4).size() != 4 || crypt.readBit(-1) != 0
        || crypt.readInt(crypt.getBytes()) != 0)
        std::abort();
    // A name finds the first file of that name.
    const std::vector<Entry> loaded = entriesOf(crypt);
    for (const Entry& entry : loaded) {
        const auto first =
            std::find_if(loaded.begin(), loaded.end(), [&](const Entry& e) { return e.name == entry.name; });
        if (crypt.readFile(entry.name) != first->data)
            std::abort();
    }

    if (!crypt.isReady())
        crypt.formatData();
    const int32_t usedBefore = crypt.getUsed();
    const QByteArray added = payload.left(payload.isEmpty() ? 0 : payload[0] & 0x3f);
    if (crypt.addFile(QStringLiteral("added"), added)) {
        if (!(entriesOf(crypt).back() == Entry{QStringLiteral("added"), added}))
            std::abort();
    } else if (crypt.getUsed() != usedBefore) {
        std::abort();
    }
    checkConsistent(crypt, image, ratio);

    crypt.removeFiles(std::vector<int32_t>{0, payload.isEmpty() ? -1 : int32_t(int8_t(payload[0])), 1000});
    checkConsistent(crypt, image, ratio);
    return 0;
}
