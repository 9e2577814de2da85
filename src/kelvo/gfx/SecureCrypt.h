#pragma once

#include "kelvo/gfx/ImageManager.h"
#include "kelvo/xml/XMLObject.h"
#include "kelvo/xml/XMLTree.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace libs::kelvo::util {

// A password-keyed container of named files hidden in the low bits of the
// red, green and blue channels of an image. The bytes are scattered over the
// carrier bits in an order derived from the password's digest, so only the
// same password finds them again.
//
// The container changes the caller's image in place and never saves it: the
// data survives only a lossless copy of the pixels (a PNG, not a JPEG). The
// image is converted to unpremultiplied ARGB32 before use, because
// premultiplying would rewrite the very bits the data lives in.
//
// A container and its image are used by one thread at a time: "any thread"
// below means any one thread at a time per container.
class SecureCrypt {
public:
    static constexpr int SIX_BITS_PER_PIXEL = 6;
    static constexpr int NINE_BITS_PER_PIXEL = 9;
    static constexpr int TWELVE_BITS_PER_PIXEL = 12;
    static constexpr uint32_t SIX_BITS_DATA_MASK = 0x030303;
    static constexpr uint32_t NINE_BITS_DATA_MASK = 0x070707;
    static constexpr uint32_t TWELVE_BITS_DATA_MASK = 0x0F0F0F;
    static inline const QString HEADER = QStringLiteral("KELVO ENCRYPTER:");
    static constexpr int HEADER_SIZE = 16;

    // The bytes of one stored file, attached to its entry of the file list.
    // Copies share the bytes.
    class ByteData : public xml::XMLObject {
    public:
        explicit ByteData(QByteArray bytes) : data(std::move(bytes)) {}
        std::unique_ptr<xml::XMLObject> Clone() const override;

        QByteArray data;
    };

    // any thread. Over an image in memory, which is shared, not copied. With
    // no image or no password (or one that has no digest: a character beyond
    // 16 bits), and with an image too large for 32-bit bit positions, the
    // container is empty: capacity 0, never ready. A ratio other than 9 or 12
    // means 6.
    SecureCrypt(gfx::Image image, std::optional<QString> password, int ratio);
    // any thread. Over the picture of an image file (ImageManager::loadImage).
    SecureCrypt(const QString& imagePath, std::optional<QString> password, int ratio);
    SecureCrypt(const QString& imagePath, std::optional<QString> password);
    SecureCrypt(const SecureCrypt&) = delete;
    SecureCrypt& operator=(const SecureCrypt&) = delete;
    ~SecureCrypt();

    // any thread. Writes an empty container (header and end marker); nothing
    // when the capacity is below HEADER_SIZE.
    void formatData();
    // any thread. Appends a file. False, changing nothing, when the container
    // is not ready, the name or data is none, the name takes 0 or more than
    // 127 bytes, or the entry and the end marker do not fit.
    bool addFile(const std::optional<QString>& name, const std::optional<QByteArray>& data);
    // any thread. The first stored file of that name, or none.
    std::optional<QByteArray> readFile(const std::optional<QString>& name) const;
    // any thread. Removes the entries at the indices, counted as the list
    // stands before the call when given in ascending order; a negative index
    // names the last entry, one beyond the list none. The rest are rewritten
    // without gaps.
    void removeFile(int32_t index);
    void removeFiles(const std::optional<std::vector<int32_t>>& indices);

    // any thread. Access by logical position. Positions outside the carrier
    // read as 0 and are not written; a bit write ignores values other than 0
    // and 1.
    int readBit(int32_t p) const;
    void writeBit(int32_t p, int value);
    uint8_t readByte(int32_t b) const;
    // The low eight bits of the value.
    void writeByte(int32_t b, int value);
    QByteArray readBytes(int32_t b, int32_t n) const;
    void writeBytes(int32_t b, const QByteArray& data);
    // Four bytes, most significant first.
    int32_t readInt(int32_t b) const;
    void writeInt(int32_t b, int32_t value);
    // n bytes in the platform's encoding (UTF-8); the writer writes no length.
    QString readString(int32_t b, int32_t n) const;
    void writeString(int32_t b, const QString& text);

    // any thread.
    const std::optional<QString>& getPassword() const { return password_; }
    int getRatio() const { return ratio_; }
    // The capacity in bytes.
    int32_t getBytes() const { return bytes_; }
    // Bytes in use, which is also the position of the end marker.
    int32_t getUsed() const { return used_; }
    int getWidth() const { return width_; }
    int getHeight() const { return height_; }
    bool isReady() const { return ready_; }
    // Root "list" with one "file" element per stored file, in stored order;
    // none until the container is ready.
    const xml::XMLTree* getFileList() const { return fileList_.get(); }
    // The carrier, for the caller to store; none for an empty container.
    const gfx::Image& getImage() const { return image_; }

private:
    // Builds the permutation and reads the stored files.
    void open();
    void load();
    // The carrier's pixel words, row by row without padding; none when the
    // container is empty or the image no longer has its size. The image is
    // brought back to unpremultiplied ARGB32 when its holder changed that.
    const uint32_t* constPixels() const;
    uint32_t* pixels();
    bool usable() const;
    // Byte runs clipped to the capacity: `out` keeps its zeros outside it.
    void fetch(int64_t b, uint8_t* out, int64_t n) const;
    void store(int64_t b, const uint8_t* data, int64_t n);
    void appendEntry(const QString& name, const QByteArray& data);

    gfx::Image image_;
    std::optional<QString> password_;
    int ratio_ = SIX_BITS_PER_PIXEL;
    int width_ = 0;
    int height_ = 0;
    int32_t bits_ = 0;
    int32_t bytes_ = 0;
    int32_t used_ = 0;
    // decode_[p]: the physical carrier bit holding logical bit p. Its inverse
    // is needed only while the order is built.
    std::vector<int32_t> decode_;
    std::array<int, 40> transpose_{};
    std::unique_ptr<xml::XMLTree> fileList_;
    bool ready_ = false;
};

} // namespace libs::kelvo::util
