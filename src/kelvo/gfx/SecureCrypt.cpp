#include "kelvo/gfx/SecureCrypt.h"

#include "kelvo/util/Debugger.h"
#include "kelvo/util/SecureHash.h"
#include "kelvo/xml/XMLNode.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <new>
#include <type_traits>
#include <utility>

namespace libs::kelvo::util {

using xml::XMLNode;
using xml::XMLTree;

namespace {

constexpr int MAX_NAME_BYTES = 127;
// Length byte and size field of an entry.
constexpr int64_t ENTRY_OVERHEAD = 1 + 4;

// The pixel bit of carrier bit k: with c bits per channel, bit c - 1 - k % c
// of channel k / c, the channels red, green, blue from the top.
constexpr uint32_t carrierMask(int ratio, int k)
{
    const int perChannel = ratio / 3;
    return uint32_t(1) << (16 - 8 * (k / perChannel) + (perChannel - 1 - k % perChannel));
}

template <int Ratio>
constexpr std::array<uint32_t, Ratio> carrierMasks()
{
    std::array<uint32_t, Ratio> masks{};
    for (int k = 0; k < Ratio; ++k)
        masks[k] = carrierMask(Ratio, k);
    return masks;
}

// The byte loops, with the ratio known to the compiler so that finding a
// physical bit's pixel is a multiplication, not a division.
template <int Ratio>
void fetchRun(const uint32_t* pixels, const int32_t* decode, uint8_t* out, int64_t n)
{
    static constexpr auto MASKS = carrierMasks<Ratio>();
    for (int64_t i = 0; i < n; ++i, decode += 8) {
        unsigned value = 0;
        for (int k = 0; k < 8; ++k) {
            const auto q = static_cast<uint32_t>(decode[k]);
            value |= unsigned((pixels[q / Ratio] & MASKS[q % Ratio]) != 0) << k;
        }
        out[i] = static_cast<uint8_t>(value);
    }
}

template <int Ratio>
void storeRun(uint32_t* pixels, const int32_t* decode, const uint8_t* data, int64_t n)
{
    static constexpr auto MASKS = carrierMasks<Ratio>();
    for (int64_t i = 0; i < n; ++i, decode += 8) {
        const unsigned value = data[i];
        for (int k = 0; k < 8; ++k) {
            const auto q = static_cast<uint32_t>(decode[k]);
            uint32_t& word = pixels[q / Ratio];
            const uint32_t mask = MASKS[q % Ratio];
            word = (value >> k & 1) ? word | mask : word & ~mask;
        }
    }
}

// Calls the run with the ratio as a compile-time constant.
template <typename Run>
void withRatio(int ratio, Run&& run)
{
    switch (ratio) {
    case SecureCrypt::NINE_BITS_PER_PIXEL: run(std::integral_constant<int, SecureCrypt::NINE_BITS_PER_PIXEL>{}); break;
    case SecureCrypt::TWELVE_BITS_PER_PIXEL:
        run(std::integral_constant<int, SecureCrypt::TWELVE_BITS_PER_PIXEL>{});
        break;
    default: run(std::integral_constant<int, SecureCrypt::SIX_BITS_PER_PIXEL>{}); break;
    }
}

// The first free physical bit at or after `from`, wrapping past the end.
// The bits of the last word beyond the carrier are marked taken, and the
// caller knows a free bit exists.
int64_t nextFree(const std::vector<uint64_t>& taken, int64_t from)
{
    const auto words = static_cast<int64_t>(taken.size());
    int64_t word = from >> 6;
    uint64_t free = ~taken[static_cast<size_t>(word)] & (~uint64_t(0) << (from & 63));
    while (free == 0) {
        word = word + 1 == words ? 0 : word + 1;
        free = ~taken[static_cast<size_t>(word)];
    }
    return (word << 6) + std::countr_zero(free);
}

// The entries of a list still present, as a Fenwick tree of ones.
class PresentEntries {
public:
    explicit PresentEntries(int32_t count) : tree_(size_t(count) + 1, 1), count_(count)
    {
        tree_[0] = 0;
        for (size_t i = 1; i < tree_.size(); ++i) {
            const size_t parent = i + (i & (~i + 1));
            if (parent < tree_.size())
                tree_[parent] += tree_[i];
        }
    }

    int32_t count() const { return count_; }

    // Removes the entry that stands at `index` (0 to count - 1) among those
    // still present and gives its position in the whole list.
    int32_t take(int32_t index)
    {
        size_t position = 0;
        for (size_t step = std::bit_floor(tree_.size() - 1); step > 0; step >>= 1) {
            if (position + step < tree_.size() && tree_[position + step] <= index) {
                position += step;
                index -= tree_[position];
            }
        }
        for (size_t i = position + 1; i < tree_.size(); i += i & (~i + 1))
            --tree_[i];
        --count_;
        return static_cast<int32_t>(position);
    }

private:
    std::vector<int32_t> tree_;
    int32_t count_;
};

std::unique_ptr<XMLTree> emptyFileList()
{
    auto root = std::make_shared<XMLNode>(QStringLiteral("list"));
    root->addAttribute(QStringLiteral("name"), QStringLiteral("FileList"));
    auto list = std::make_unique<XMLTree>();
    list->setRoot(std::move(root));
    return list;
}

QString nameOf(const XMLNode& entry)
{
    return entry.getAttribute(QStringLiteral("name")).value_or(QString());
}

const QByteArray& dataOf(const XMLNode& entry)
{
    static const QByteArray NO_DATA;
    const auto* bytes = dynamic_cast<const SecureCrypt::ByteData*>(entry.getObject());
    return bytes ? bytes->data : NO_DATA;
}

} // namespace

std::unique_ptr<xml::XMLObject> SecureCrypt::ByteData::Clone() const
{
    return std::make_unique<ByteData>(data);
}

SecureCrypt::SecureCrypt(gfx::Image image, std::optional<QString> password, int ratio)
    : password_(std::move(password))
    , ratio_(ratio == NINE_BITS_PER_PIXEL || ratio == TWELVE_BITS_PER_PIXEL ? ratio : SIX_BITS_PER_PIXEL)
{
    // A password without a digest cannot order the bits: it counts as none.
    const std::optional<QString> digest = SecureHash::createHash(password_);
    if (!image || !digest)
        return;
    // Bit positions are 32-bit integers; a larger carrier stays unused.
    const int64_t bits = int64_t(image->width()) * image->height() * ratio_;
    if (bits > std::numeric_limits<int32_t>::max())
        return;
    for (int i = 0; i < 40; ++i)
        transpose_[size_t(i)] = QStringView(*digest).mid(i, 1).toInt(nullptr, 16);
    image_ = std::move(image);
    width_ = image_->width();
    height_ = image_->height();
    bits_ = static_cast<int32_t>(bits);
    bytes_ = bits_ / 8;
    open();
}

SecureCrypt::SecureCrypt(const QString& imagePath, std::optional<QString> password, int ratio)
    : SecureCrypt(gfx::ImageManager::loadImage(imagePath), std::move(password), ratio)
{}

SecureCrypt::SecureCrypt(const QString& imagePath, std::optional<QString> password)
    : SecureCrypt(imagePath, std::move(password), SIX_BITS_PER_PIXEL)
{}

SecureCrypt::~SecureCrypt() = default;

void SecureCrypt::open()
{
    if (bits_ == 0)
        return;
    try {
        decode_.resize(size_t(bits_));
        // Which physical bits are given away already, one bit each.
        std::vector<uint64_t> taken((size_t(bits_) + 63) / 64, 0);
        if (bits_ % 64 != 0)
            taken.back() = ~uint64_t(0) << (bits_ % 64);
        int64_t position = 0;
        for (int32_t i = 0; i < bits_; ++i) {
            position += transpose_[size_t(i % 40)];
            if (position >= bits_)
                position %= bits_;
            position = nextFree(taken, position);
            taken[size_t(position >> 6)] |= uint64_t(1) << (position & 63);
            decode_[size_t(i)] = static_cast<int32_t>(position);
        }
    } catch (const std::bad_alloc&) {
        // Too large for this machine: an empty container, as for no image.
        decode_ = {};
        image_ = nullptr;
        width_ = height_ = 0;
        bits_ = bytes_ = 0;
        return;
    }
    // The caller's image takes its carrier form now, not at the first write.
    usable();
    load();
}

void SecureCrypt::load()
{
    if (bytes_ < HEADER_SIZE)
        return;
    const QString header = readString(0, HEADER_SIZE);
    Debugger::println(QStringLiteral("header = ") + header, Debugger::DEBUG);
    if (header != HEADER)
        return;
    ready_ = true;
    used_ = HEADER_SIZE;
    fileList_ = emptyFileList();
    // A damaged entry ends the list where it starts: what follows cannot be
    // found, and the next file added overwrites it.
    while (used_ < bytes_) {
        const int length = readByte(used_);
        if (length == 0 || length > MAX_NAME_BYTES)
            break;
        const QString name = readString(used_ + 1, length);
        const int32_t size = readInt(used_ + 1 + length);
        const int64_t end = int64_t(used_) + ENTRY_OVERHEAD + length + size;
        if (size < 0 || end > bytes_)
            break;
        appendEntry(name, readBytes(used_ + int32_t(ENTRY_OVERHEAD) + length, size));
        used_ = static_cast<int32_t>(end);
        Debugger::println(QStringLiteral("file = ") + name + QStringLiteral(" (") + QString::number(size)
                              + QStringLiteral(")"),
                          Debugger::DEBUG);
    }
}

bool SecureCrypt::usable() const
{
    if (!image_ || decode_.empty())
        return false;
    QImage& image = *image_;
    if (image.width() != width_ || image.height() != height_)
        return false;
    // Premultiplied or packed pixels would not keep the carrier bits.
    if (image.format() != QImage::Format_ARGB32)
        image.convertTo(QImage::Format_ARGB32);
    if (image.bytesPerLine() != qsizetype(width_) * 4)
        image = image.copy();
    // Either can fail for want of memory, leaving pixels of another shape.
    return image.format() == QImage::Format_ARGB32 && image.bytesPerLine() == qsizetype(width_) * 4;
}

const uint32_t* SecureCrypt::constPixels() const
{
    return usable() ? reinterpret_cast<const uint32_t*>(std::as_const(*image_).constBits()) : nullptr;
}

uint32_t* SecureCrypt::pixels()
{
    return usable() ? reinterpret_cast<uint32_t*>(image_->bits()) : nullptr;
}

void SecureCrypt::fetch(int64_t b, uint8_t* out, int64_t n) const
{
    const int64_t first = std::max<int64_t>(b, 0);
    const int64_t last = std::min<int64_t>(b + n, bytes_);
    const uint32_t* words = first < last ? constPixels() : nullptr;
    if (!words)
        return;
    withRatio(ratio_, [&](auto ratio) {
        fetchRun<ratio.value>(words, decode_.data() + first * 8, out + (first - b), last - first);
    });
}

void SecureCrypt::store(int64_t b, const uint8_t* data, int64_t n)
{
    const int64_t first = std::max<int64_t>(b, 0);
    const int64_t last = std::min<int64_t>(b + n, bytes_);
    uint32_t* words = first < last ? pixels() : nullptr;
    if (!words)
        return;
    withRatio(ratio_, [&](auto ratio) {
        storeRun<ratio.value>(words, decode_.data() + first * 8, data + (first - b), last - first);
    });
}

int SecureCrypt::readBit(int32_t p) const
{
    const uint32_t* words = p >= 0 && p < bits_ ? constPixels() : nullptr;
    if (!words)
        return 0;
    const int32_t q = decode_[size_t(p)];
    return (words[q / ratio_] & carrierMask(ratio_, q % ratio_)) != 0 ? 1 : 0;
}

void SecureCrypt::writeBit(int32_t p, int value)
{
    uint32_t* words = p >= 0 && p < bits_ && (value == 0 || value == 1) ? pixels() : nullptr;
    if (!words)
        return;
    const int32_t q = decode_[size_t(p)];
    uint32_t& word = words[q / ratio_];
    const uint32_t mask = carrierMask(ratio_, q % ratio_);
    word = value ? word | mask : word & ~mask;
}

uint8_t SecureCrypt::readByte(int32_t b) const
{
    uint8_t value = 0;
    fetch(b, &value, 1);
    return value;
}

void SecureCrypt::writeByte(int32_t b, int value)
{
    const auto byte = static_cast<uint8_t>(value);
    store(b, &byte, 1);
}

QByteArray SecureCrypt::readBytes(int32_t b, int32_t n) const
{
    if (n <= 0)
        return {};
    QByteArray data(n, '\0');
    fetch(b, reinterpret_cast<uint8_t*>(data.data()), n);
    return data;
}

void SecureCrypt::writeBytes(int32_t b, const QByteArray& data)
{
    store(b, reinterpret_cast<const uint8_t*>(data.constData()), data.size());
}

int32_t SecureCrypt::readInt(int32_t b) const
{
    uint8_t bytes[4] = {};
    fetch(b, bytes, 4);
    return static_cast<int32_t>(uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8
                                | uint32_t(bytes[3]));
}

void SecureCrypt::writeInt(int32_t b, int32_t value)
{
    const auto bits = static_cast<uint32_t>(value);
    const uint8_t bytes[4] = {uint8_t(bits >> 24), uint8_t(bits >> 16), uint8_t(bits >> 8), uint8_t(bits)};
    store(b, bytes, 4);
}

QString SecureCrypt::readString(int32_t b, int32_t n) const
{
    return QString::fromLocal8Bit(readBytes(b, n));
}

void SecureCrypt::writeString(int32_t b, const QString& text)
{
    writeBytes(b, text.toLocal8Bit());
}

void SecureCrypt::formatData()
{
    if (bytes_ < HEADER_SIZE || !pixels())
        return;
    writeString(0, HEADER);
    used_ = HEADER_SIZE;
    writeByte(used_, 0);
    ready_ = true;
    fileList_ = emptyFileList();
    Debugger::println(QStringLiteral("image data formated"), Debugger::DEBUG);
}

bool SecureCrypt::addFile(const std::optional<QString>& name, const std::optional<QByteArray>& data)
{
    // Without a header there is nowhere the entry could be found again.
    if (!ready_ || !name || !data)
        return false;
    const QByteArray nameBytes = name->toLocal8Bit();
    if (nameBytes.isEmpty() || nameBytes.size() > MAX_NAME_BYTES)
        return false;
    const int64_t need = ENTRY_OVERHEAD + nameBytes.size() + data->size();
    // One byte stays free for the end marker.
    if (int64_t(bytes_) - used_ <= need)
        return false;
    const int32_t at = used_;
    writeByte(at, static_cast<int>(nameBytes.size()));
    writeBytes(at + 1, nameBytes);
    writeInt(at + 1 + int32_t(nameBytes.size()), static_cast<int32_t>(data->size()));
    writeBytes(at + int32_t(ENTRY_OVERHEAD + nameBytes.size()), *data);
    used_ = static_cast<int32_t>(at + need);
    writeByte(used_, 0);
    appendEntry(*name, *data);
    Debugger::println(QStringLiteral("added file ") + *name, Debugger::DEBUG);
    return true;
}

void SecureCrypt::appendEntry(const QString& name, const QByteArray& data)
{
    auto entry = std::make_shared<XMLNode>(QStringLiteral("file"));
    entry->addAttribute(QStringLiteral("name"), name);
    entry->addAttribute(QStringLiteral("size"), QString::number(data.size()));
    entry->setObject(std::make_unique<ByteData>(data));
    fileList_->getRoot()->addChild(std::move(entry));
}

std::optional<QByteArray> SecureCrypt::readFile(const std::optional<QString>& name) const
{
    if (!name || !fileList_)
        return std::nullopt;
    XMLNode* first = fileList_->getRoot()->getChild();
    XMLNode* entry = first;
    while (entry) {
        if (nameOf(*entry) == *name)
            return dataOf(*entry);
        entry = entry->getNext() == first ? nullptr : entry->getNext();
    }
    return std::nullopt;
}

void SecureCrypt::removeFile(int32_t index)
{
    removeFiles(std::vector<int32_t>{index});
}

void SecureCrypt::removeFiles(const std::optional<std::vector<int32_t>>& indices)
{
    if (!indices || !fileList_)
        return;
    std::vector<const XMLNode*> entries;
    const XMLNode* first = fileList_->getRoot()->getChild();
    for (const XMLNode* entry = first; entry; entry = entry->getNext() == first ? nullptr : entry->getNext())
        entries.push_back(entry);

    // Each index counts among the entries still present; a count tree finds
    // that entry in logarithmic time, so a long list of indices over a long
    // list of files stays linear-logarithmic.
    PresentEntries present(static_cast<int32_t>(entries.size()));
    std::vector<bool> removed(entries.size(), false);
    for (auto index = indices->rbegin(); index != indices->rend(); ++index) {
        const int32_t wanted = *index < 0 ? present.count() - 1 : *index;
        if (wanted < 0 || wanted >= present.count())
            continue;
        const int32_t at = present.take(wanted);
        removed[size_t(at)] = true;
        Debugger::println(QStringLiteral("removed file ") + nameOf(*entries[size_t(at)]), Debugger::DEBUG);
    }
    std::vector<std::pair<QString, QByteArray>> rest;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (!removed[i])
            rest.emplace_back(nameOf(*entries[i]), dataOf(*entries[i]));
    }
    formatData();
    for (const auto& [name, data] : rest)
        addFile(name, data);
}

} // namespace libs::kelvo::util
