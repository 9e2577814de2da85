#include "kelvo/gfx/SecureCrypt.h"

#include "kelvo/util/Debugger.h"
#include "kelvo/xml/XMLNode.h"
#include "support/CapturedOutput.h"

#include <QTemporaryDir>

#include <sys/mman.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

using libs::kelvo::gfx::Image;
using libs::kelvo::util::Debugger;
using libs::kelvo::util::SecureCrypt;
using libs::kelvo::xml::XMLNode;

namespace {

const QString PASSWORD = QStringLiteral("open sesame");

// An opaque picture whose pixels all differ, so no carrier bit starts out
// equal to what a test writes by chance alone.
Image picture(int width, int height, QImage::Format format = QImage::Format_ARGB32)
{
    auto image = std::make_shared<QImage>(width, height, QImage::Format_ARGB32);
    uint32_t seed = 12345;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            seed = seed * 1664525 + 1013904223;
            image->setPixel(x, y, 0xff000000 | (seed >> 8));
        }
    }
    if (format != QImage::Format_ARGB32)
        image->convertTo(format);
    return image;
}

QByteArray bytes(int size, char seed)
{
    QByteArray data(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        data[i] = static_cast<char>(seed + i * 7);
    return data;
}

struct File {
    QString name;
    QByteArray data;
    bool operator==(const File&) const = default;
};

// The file list as (name, bytes), checking that each entry's size attribute
// tells its bytes.
std::vector<File> filesOf(const SecureCrypt& crypt)
{
    std::vector<File> files;
    if (!crypt.getFileList())
        return files;
    const XMLNode& list = *crypt.getFileList()->getRoot();
    for (int i = 0; i < list.countChildren(); ++i) {
        const XMLNode& entry = *list.getChild(i);
        EXPECT_EQ(entry.getName(), QStringLiteral("file"));
        const auto* data = dynamic_cast<const SecureCrypt::ByteData*>(entry.getObject());
        EXPECT_TRUE(data);
        if (!data)
            continue;
        EXPECT_EQ(entry.getIntAttribute(QStringLiteral("size")), data->data.size());
        files.push_back({entry.getAttribute(QStringLiteral("name")).value_or(QString()), data->data});
    }
    return files;
}

// A formatted container over a fresh 100 x 100 picture holding the files.
struct Filled {
    Image image = picture(100, 100);
    SecureCrypt crypt{image, PASSWORD, SecureCrypt::SIX_BITS_PER_PIXEL};

    explicit Filled(const std::vector<File>& files)
    {
        crypt.formatData();
        for (const File& file : files)
            EXPECT_TRUE(crypt.addFile(file.name, file.data)) << file.name.toStdString();
    }
    // What a second container with the same password finds in the image.
    std::vector<File> reopened() const
    {
        const SecureCrypt again(image, PASSWORD, SecureCrypt::SIX_BITS_PER_PIXEL);
        EXPECT_TRUE(again.isReady());
        EXPECT_EQ(again.getUsed(), crypt.getUsed());
        return filesOf(again);
    }
};

const std::vector<File> THREE = {
    {QStringLiteral("first.txt"), bytes(40, 'a')},
    {QStringLiteral("second.bin"), bytes(300, 'b')},
    {QStringLiteral("third"), bytes(7, 'c')},
};

} // namespace

TEST(SecureCryptTest, CapacityFollowsTheRatio)
{
    const struct {
        int ratio;
        int effective;
        int32_t bytes;
    } cases[] = {{6, 6, 7500}, {9, 9, 11250}, {12, 12, 15000}, {7, 6, 7500}, {0, 6, 7500}, {-12, 6, 7500}};
    for (const auto& c : cases) {
        const SecureCrypt crypt(picture(100, 100), PASSWORD, c.ratio);
        EXPECT_EQ(crypt.getRatio(), c.effective) << c.ratio;
        EXPECT_EQ(crypt.getBytes(), c.bytes) << c.ratio;
        EXPECT_EQ(crypt.getWidth(), 100);
        EXPECT_EQ(crypt.getHeight(), 100);
        EXPECT_FALSE(crypt.isReady());
        EXPECT_EQ(crypt.getUsed(), 0);
        EXPECT_EQ(crypt.getFileList(), nullptr);
    }
    // A ratio of 7 is 6 on the pixels too: the same bits in the same order.
    const Image image = picture(20, 20);
    SecureCrypt seven(image, PASSWORD, 7);
    seven.formatData();
    ASSERT_TRUE(seven.addFile(QStringLiteral("a"), bytes(10, 'x')));
    const SecureCrypt six(image, PASSWORD, 6);
    EXPECT_EQ(filesOf(six), filesOf(seven));
}

// Worked by hand from the digest of the empty password,
// da39a3ee5e6b4b0d3255bfef95601890afd80709: the steps 13, 10, 3, 9, 10, 3
// over the 6 bits of one pixel give logical bits 0..5 the physical bits
// 1, 5, 2, 0, 4, 3 (the fourth and sixth step onto taken bits and move on).
TEST(SecureCryptTest, BitsLandWhereTheOrderPutsThem)
{
    const struct {
        int ratio;
        int32_t bit;
        QRgb pixel;
    } cases[] = {
        {6, 0, 0x00010000},  // physical 1: red bit 0
        {6, 1, 0x00000001},  // physical 5: blue bit 0
        {6, 2, 0x00000200},  // physical 2: green bit 1
        {6, 3, 0x00020000},  // physical 0: red bit 1
        {6, 4, 0x00000002},  // physical 4: blue bit 1
        {6, 5, 0x00000100},  // physical 3: green bit 0
        {9, 0, 0x00000200},  // 13 mod 9 = 4: green bit 1
        {12, 0, 0x00040000}, // 13 mod 12 = 1: red bit 2
        {12, 1, 0x00000001}, // 1 + 10 = 11: blue bit 0
    };
    for (const auto& c : cases) {
        auto image = std::make_shared<QImage>(1, 1, QImage::Format_ARGB32);
        image->fill(0x7f000000);
        SecureCrypt crypt(image, QString(), c.ratio);
        crypt.writeBit(c.bit, 1);
        EXPECT_EQ(image->pixel(0, 0), 0x7f000000 | c.pixel) << c.ratio << " " << c.bit;
        EXPECT_EQ(crypt.readBit(c.bit), 1);
        crypt.writeBit(c.bit, 0);
        EXPECT_EQ(image->pixel(0, 0), 0x7f000000u);
    }
}

TEST(SecureCryptTest, BytesAreTheirBitsLeastSignificantFirst)
{
    SecureCrypt crypt(picture(10, 10), PASSWORD, 9);
    crypt.writeByte(3, 0xA5);
    EXPECT_EQ(crypt.readByte(3), 0xA5);
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ(crypt.readBit(24 + k), (0xA5 >> k) & 1) << k;

    crypt.writeInt(10, -2);
    EXPECT_EQ(crypt.readInt(10), -2);
    EXPECT_EQ(crypt.readBytes(10, 4), QByteArray("\xff\xff\xff\xfe", 4));
    crypt.writeString(20, QStringLiteral("Grüße"));
    EXPECT_EQ(crypt.readString(20, 7), QStringLiteral("Grüße"));
    crypt.writeBytes(40, QByteArray("\x01\x02\x03", 3));
    EXPECT_EQ(crypt.readBytes(40, 3), QByteArray("\x01\x02\x03", 3));
}

TEST(SecureCryptTest, PositionsOutsideTheCarrierReadZeroAndWriteNothing)
{
    const Image image = picture(4, 4); // 96 bits, 12 bytes
    SecureCrypt crypt(image, PASSWORD, 6);
    const QImage before = *image;
    crypt.writeBit(-1, 1);
    crypt.writeBit(96, 1);
    crypt.writeBit(0, 2);
    crypt.writeBit(0, -1);
    crypt.writeByte(-1, 0xff);
    crypt.writeByte(12, 0xff);
    crypt.writeInt(std::numeric_limits<int32_t>::max(), -1);
    crypt.writeBytes(std::numeric_limits<int32_t>::min(), QByteArray(8, '\xff'));
    EXPECT_EQ(*image, before);
    EXPECT_EQ(crypt.readBit(-1), 0);
    EXPECT_EQ(crypt.readBit(96), 0);
    EXPECT_EQ(crypt.readByte(12), 0);
    EXPECT_EQ(crypt.readInt(std::numeric_limits<int32_t>::max()), 0);
    EXPECT_TRUE(crypt.readBytes(0, -5).isEmpty());

    // A run that crosses the end keeps its length; the part outside is 0.
    crypt.writeBytes(10, QByteArray("\x11\x22\x33\x44", 4));
    EXPECT_EQ(crypt.readBytes(10, 4), QByteArray("\x11\x22\x00\x00", 4));
    crypt.writeBytes(-2, QByteArray("\x55\x66\x77", 3));
    EXPECT_EQ(crypt.readBytes(-2, 3), QByteArray("\x00\x00\x77", 3));
}

TEST(SecureCryptTest, FormattedContainerIsFoundOnlyWithItsPassword)
{
    const Image image = picture(100, 100);
    SecureCrypt crypt(image, PASSWORD, 6);
    crypt.formatData();
    EXPECT_TRUE(crypt.isReady());
    EXPECT_EQ(crypt.getUsed(), 16);
    ASSERT_TRUE(crypt.getFileList());
    EXPECT_EQ(crypt.getFileList()->toString(), QStringLiteral("<list name=\"FileList\"/>\n"));
    EXPECT_EQ(crypt.readString(0, 16), SecureCrypt::HEADER);
    EXPECT_EQ(crypt.readByte(16), 0);

    const SecureCrypt same(image, PASSWORD, 6);
    EXPECT_TRUE(same.isReady());
    EXPECT_EQ(same.getUsed(), 16);
    ASSERT_TRUE(same.getFileList());
    EXPECT_EQ(same.getFileList()->getRoot()->countChildren(), 0);

    for (const auto& other : {QStringLiteral("open sesame "), QStringLiteral("")}) {
        SecureCrypt wrong(image, other, 6);
        EXPECT_FALSE(wrong.isReady());
        EXPECT_EQ(wrong.getUsed(), 0);
        EXPECT_EQ(wrong.getFileList(), nullptr);
        EXPECT_EQ(wrong.readFile(QStringLiteral("a")), std::nullopt);
        // Writing through a wrong password would wreck the real container.
        const QImage before = *image;
        EXPECT_FALSE(wrong.addFile(QStringLiteral("a"), QByteArray("x")));
        EXPECT_EQ(*image, before);
        wrong.removeFile(0);
        EXPECT_EQ(*image, before);
    }
    // The same bytes under another ratio are not found either.
    EXPECT_FALSE(SecureCrypt(image, PASSWORD, 9).isReady());
}

TEST(SecureCryptTest, MissingImageOrPasswordLeavesAnEmptyContainer)
{
    const Image image = picture(20, 20);
    const QImage before = *image;
    // A character beyond 16 bits has no digest, so the password orders nothing.
    const std::optional<QString> passwords[] = {std::nullopt, QStringLiteral("key \U0001F511")};
    for (const auto& password : passwords) {
        SecureCrypt crypt(image, password, 6);
        crypt.formatData();
        EXPECT_FALSE(crypt.isReady());
        EXPECT_EQ(crypt.getBytes(), 0);
        EXPECT_FALSE(crypt.addFile(QStringLiteral("a"), QByteArray("x")));
        crypt.writeByte(0, 0xff);
        EXPECT_EQ(crypt.readByte(0), 0);
        EXPECT_EQ(crypt.getPassword(), password);
    }
    EXPECT_EQ(*image, before);

    SecureCrypt none(Image(), PASSWORD, 12);
    none.formatData();
    EXPECT_FALSE(none.isReady());
    EXPECT_EQ(none.getBytes(), 0);
    EXPECT_EQ(none.getWidth(), 0);
    EXPECT_EQ(none.getHeight(), 0);
    EXPECT_EQ(none.getImage(), nullptr);
}

TEST(SecureCryptTest, CarrierTooLargeForBitPositionsStaysEmpty)
{
    // 13400 x 13400 x 12 carrier bits is more than a 32-bit position holds.
    // The pixels are allocated but never touched.
    auto image = std::make_shared<QImage>(13400, 13400, QImage::Format_ARGB32);
    ASSERT_FALSE(image->isNull());
    SecureCrypt crypt(image, PASSWORD, 12);
    crypt.formatData();
    EXPECT_FALSE(crypt.isReady());
    EXPECT_EQ(crypt.getBytes(), 0);
    EXPECT_FALSE(crypt.addFile(QStringLiteral("a"), QByteArray("x")));
    EXPECT_EQ(crypt.readBit(0), 0);
}

TEST(SecureCryptTest, CarrierBelowTheHeaderSizeNeverBecomesReady)
{
    const Image small = picture(4, 5); // 120 bits, 15 bytes
    SecureCrypt crypt(small, PASSWORD, 6);
    EXPECT_EQ(crypt.getBytes(), 15);
    const QImage before = *small;
    crypt.formatData();
    EXPECT_FALSE(crypt.isReady());
    EXPECT_EQ(*small, before);

    // Exactly the header: ready, with no room for any file.
    SecureCrypt header(picture(2, 11), PASSWORD, 6); // 132 bits, 16 bytes
    header.formatData();
    EXPECT_TRUE(header.isReady());
    EXPECT_EQ(header.getUsed(), 16);
    EXPECT_FALSE(header.addFile(QStringLiteral("a"), QByteArray()));
}

TEST(SecureCryptTest, EntryNeedsOneByteMoreThanItself)
{
    // Free space after the header: 7500 - 16; an entry takes 1 + L + 4 + S,
    // and the end marker one more byte. So the largest file of a three-byte
    // name is 7500 - 16 - 1 - 5 - 3 bytes.
    const int32_t free = 7500 - 16;
    const QString name = QStringLiteral("fit");
    Filled exact({});
    EXPECT_FALSE(exact.crypt.addFile(name, QByteArray(free - 5 - 3, 'x')));
    EXPECT_EQ(exact.crypt.getUsed(), 16);
    EXPECT_TRUE(filesOf(exact.crypt).empty());

    Filled oneLess({});
    const QByteArray data = bytes(free - 5 - 3 - 1, 'y');
    ASSERT_TRUE(oneLess.crypt.addFile(name, data));
    EXPECT_EQ(oneLess.crypt.getUsed(), 7499);
    EXPECT_EQ(oneLess.crypt.readByte(7499), 0);
    EXPECT_EQ(oneLess.reopened(), (std::vector<File>{{name, data}}));
    EXPECT_FALSE(oneLess.crypt.addFile(QStringLiteral("z"), QByteArray()));
}

TEST(SecureCryptTest, NamesTakeOneTo127Bytes)
{
    const struct {
        std::optional<QString> name;
        bool stored;
    } cases[] = {
        {QString(127, u'n'), true},
        {QString(128, u'n'), false},
        {QString(), false},
        {std::nullopt, false},
        // Counted in encoded bytes: 64 characters of two bytes each.
        {QString(64, u'é'), false},
        {QString(63, u'é') + u'n', true},
    };
    for (const auto& c : cases) {
        Filled filled({});
        EXPECT_EQ(filled.crypt.addFile(c.name, QByteArray("data")), c.stored) << c.name.value_or("(none)").size();
        if (c.stored) {
            EXPECT_EQ(filled.reopened(), (std::vector<File>{{*c.name, QByteArray("data")}}));
        } else {
            EXPECT_EQ(filled.crypt.getUsed(), 16);
        }
    }
    Filled noData({});
    EXPECT_FALSE(noData.crypt.addFile(QStringLiteral("a"), std::nullopt));
    // Empty data is a file.
    EXPECT_TRUE(noData.crypt.addFile(QStringLiteral("empty"), QByteArray()));
    EXPECT_EQ(noData.reopened(), (std::vector<File>{{QStringLiteral("empty"), QByteArray()}}));
}

TEST(SecureCryptTest, SizeBeyond32BitsIsRefusedNotWrapped)
{
    // Data that claims 2^31 - 1 bytes: 1 + 127 + 4 + S overflows 32 bits.
    // The memory is reserved only; a refusal never reads it.
    const size_t length = size_t(std::numeric_limits<int32_t>::max());
    void* region = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(region, MAP_FAILED);
    const QByteArray huge = QByteArray::fromRawData(static_cast<const char*>(region), qsizetype(length));
    Filled filled({});
    EXPECT_FALSE(filled.crypt.addFile(QString(127, u'n'), huge));
    EXPECT_EQ(filled.crypt.getUsed(), 16);
    ::munmap(region, length);
}

TEST(SecureCryptTest, FilesAreListedInOrderAndReadByName)
{
    Filled filled(THREE);
    EXPECT_EQ(filesOf(filled.crypt), THREE);
    EXPECT_EQ(filled.reopened(), THREE);
    EXPECT_EQ(filled.crypt.getUsed(), 16 + (5 + 9 + 40) + (5 + 10 + 300) + (5 + 5 + 7));
    EXPECT_EQ(filled.crypt.readFile(QStringLiteral("second.bin")), THREE[1].data);
    EXPECT_EQ(filled.crypt.readFile(QStringLiteral("missing")), std::nullopt);
    EXPECT_EQ(filled.crypt.readFile(std::nullopt), std::nullopt);

    // The first of two files of one name is the one read.
    ASSERT_TRUE(filled.crypt.addFile(QStringLiteral("first.txt"), QByteArray("later")));
    EXPECT_EQ(filled.crypt.readFile(QStringLiteral("first.txt")), THREE[0].data);

    // Entries carry the caller's bytes, and copies of an entry share them.
    const QByteArray mine = bytes(64, 'm');
    ASSERT_TRUE(filled.crypt.addFile(QStringLiteral("mine"), mine));
    EXPECT_EQ(filled.crypt.readFile(QStringLiteral("mine"))->constData(), mine.constData());
    const auto* entry =
        dynamic_cast<const SecureCrypt::ByteData*>(filled.crypt.getFileList()->getRoot()->getLastChild()->getObject());
    ASSERT_TRUE(entry);
    const auto clone = entry->Clone();
    EXPECT_EQ(dynamic_cast<const SecureCrypt::ByteData&>(*clone).data.constData(), mine.constData());
}

TEST(SecureCryptTest, RemovalRewritesTheRestWithoutGaps)
{
    const std::vector<File> four = {THREE[0], THREE[1], THREE[2], {QStringLiteral("fourth"), bytes(12, 'd')}};
    const struct {
        const char* what;
        std::vector<int32_t> indices;
        std::vector<File> kept;
    } cases[] = {
        {"ascending indices name the list before the call", {0, 2}, {four[1], four[3]}},
        {"each index counts after the removals of later ones", {2, 0}, {four[1], four[2]}},
        {"a negative index is the last entry", {-1}, {four[0], four[1], four[2]}},
        {"any negative index", {-40}, {four[0], four[1], four[2]}},
        {"an index beyond the list names none", {4, 100}, four},
        {"no index", {}, four},
        {"all", {0, 1, 2, 3}, {}},
    };
    for (const auto& c : cases) {
        Filled filled(four);
        filled.crypt.removeFiles(c.indices);
        EXPECT_EQ(filesOf(filled.crypt), c.kept) << c.what;
        EXPECT_EQ(filled.reopened(), c.kept) << c.what;
        int32_t used = 16;
        for (const File& file : c.kept)
            used += 5 + int32_t(file.name.size()) + int32_t(file.data.size());
        EXPECT_EQ(filled.crypt.getUsed(), used) << c.what;
    }

    // Three files, 0 and 2 removed: the middle one now starts at 16.
    Filled three(THREE);
    three.crypt.removeFiles(std::vector<int32_t>{0, 2});
    EXPECT_EQ(three.crypt.readByte(16), 10);
    EXPECT_EQ(three.crypt.readString(17, 10), QStringLiteral("second.bin"));
    EXPECT_EQ(three.crypt.readInt(27), 300);
    EXPECT_EQ(three.crypt.readBytes(31, 300), THREE[1].data);
    EXPECT_EQ(three.crypt.readByte(331), 0);

    Filled single(THREE);
    single.crypt.removeFile(-1);
    EXPECT_EQ(single.reopened(), (std::vector<File>{THREE[0], THREE[1]}));
    single.crypt.removeFiles(std::nullopt);
    EXPECT_EQ(single.reopened(), (std::vector<File>{THREE[0], THREE[1]}));
}

// Index lists of every kind against the rule itself: from the last index
// given to the first, each removes what stands there in the list as it is.
TEST(SecureCryptTest, RemovalFollowsTheIndicesOneByOne)
{
    std::vector<File> files;
    for (int i = 0; i < 40; ++i)
        files.push_back({QStringLiteral("f%1").arg(i), bytes(i % 5, char(i))});
    uint32_t seed = 99;
    const auto next = [&seed](int32_t below) {
        seed = seed * 1103515245 + 12345;
        return int32_t((seed >> 8) % uint32_t(below));
    };
    for (int round = 0; round < 30; ++round) {
        std::vector<int32_t> indices(size_t(next(60)));
        for (int32_t& index : indices)
            index = next(50) - 5; // some negative, some beyond the list
        std::vector<File> expected = files;
        for (auto index = indices.rbegin(); index != indices.rend(); ++index) {
            if (expected.empty() || *index >= int32_t(expected.size()))
                continue;
            expected.erase(expected.begin() + (*index < 0 ? int32_t(expected.size()) - 1 : *index));
        }
        Filled filled(files);
        filled.crypt.removeFiles(indices);
        EXPECT_EQ(filesOf(filled.crypt), expected) << round;
        EXPECT_EQ(filled.reopened(), expected) << round;
    }
}

TEST(SecureCryptTest, OnlyTheCarrierBitsCarry)
{
    Filled filled(THREE);
    // Another alpha everywhere, and every bit above the carrier bits flipped.
    for (int y = 0; y < 100; ++y) {
        auto* line = reinterpret_cast<QRgb*>(filled.image->scanLine(y));
        for (int x = 0; x < 100; ++x)
            line[x] = (line[x] ^ ~SecureCrypt::SIX_BITS_DATA_MASK) & 0x3fffffff;
    }
    EXPECT_EQ(filled.reopened(), THREE);
}

// Damage behind an intact header: the list ends at the damaged entry, which
// the next file added overwrites.
TEST(SecureCryptTest, DamagedCatalogueKeepsTheEntriesBeforeTheDamage)
{
    const int32_t second = 16 + 5 + 9 + 40; // where the second entry starts
    const struct {
        const char* what;
        int32_t at;
        QByteArray bytes;
    } cases[] = {
        // Names of 128 and 255 bytes, each followed by a size of 0 that
        // would make a well-formed entry of it.
        {"a length byte above 127", second, QByteArray("\x80", 1) + QByteArray(128, 'n') + QByteArray(4, '\0')},
        {"the largest length byte", second, QByteArray("\xff", 1) + QByteArray(255, 'n') + QByteArray(4, '\0')},
        {"a negative size", second + 11, QByteArray("\x80\x00\x00\x00", 4)},
        {"a size of -1", second + 11, QByteArray("\xff\xff\xff\xff", 4)},
        {"a size beyond the capacity", second + 11, QByteArray("\x00\x00\x1d\x4c", 4)},
        {"a size that would wrap 32 bits", second + 11, QByteArray("\x7f\xff\xff\xff", 4)},
        // 7500 - (second + 15) + 1: one byte beyond the carrier.
        {"an entry past the end", second + 11, QByteArray("\x00\x00\x1c\xf8", 4)},
    };
    for (const auto& c : cases) {
        Filled filled(THREE);
        filled.crypt.writeBytes(c.at, c.bytes);
        const SecureCrypt damaged(filled.image, PASSWORD, 6);
        EXPECT_TRUE(damaged.isReady()) << c.what;
        EXPECT_EQ(damaged.getUsed(), second) << c.what;
        EXPECT_EQ(filesOf(damaged), std::vector<File>{THREE[0]}) << c.what;

        SecureCrypt mended(filled.image, PASSWORD, 6);
        ASSERT_TRUE(mended.addFile(QStringLiteral("new"), QByteArray("fresh")));
        EXPECT_EQ(filesOf(SecureCrypt(filled.image, PASSWORD, 6)),
                  (std::vector<File>{THREE[0], {QStringLiteral("new"), QByteArray("fresh")}}))
            << c.what;
    }

    // An entry that ends on the last byte fits; nothing more does.
    Filled full(THREE);
    full.crypt.writeBytes(second + 11, QByteArray("\x00\x00\x1c\xf7", 4));
    SecureCrypt loaded(full.image, PASSWORD, 6);
    EXPECT_EQ(loaded.getUsed(), 7500);
    ASSERT_EQ(filesOf(loaded).size(), 2u);
    EXPECT_EQ(filesOf(loaded)[1].data.size(), 7415);
    EXPECT_FALSE(loaded.addFile(QStringLiteral("z"), QByteArray()));
}

TEST(SecureCryptTest, ImageOfAnotherFormatIsConvertedInPlace)
{
    const QImage::Format formats[] = {QImage::Format_ARGB32_Premultiplied, QImage::Format_RGB32, QImage::Format_RGB888,
                                      QImage::Format_RGBA8888};
    for (const QImage::Format format : formats) {
        const Image image = picture(30, 30, format);
        // Translucent pixels lose low bits when premultiplied: the container
        // must not be working on that form.
        if (image->hasAlphaChannel())
            image->setPixelColor(3, 3, QColor(200, 100, 50, 60));
        SecureCrypt crypt(image, PASSWORD, 12);
        EXPECT_EQ(image->format(), QImage::Format_ARGB32) << format;
        crypt.formatData();
        ASSERT_TRUE(crypt.addFile(QStringLiteral("f"), bytes(1300, 'f'))) << format;
        EXPECT_EQ(SecureCrypt(image, PASSWORD, 12).readFile(QStringLiteral("f")), bytes(1300, 'f')) << format;
    }

    // Rows with padding between them (an image over the caller's own buffer)
    // are copied into plain rows first.
    std::vector<uint32_t> buffer(size_t(34 * 30), 0xff204080);
    auto padded =
        std::make_shared<QImage>(reinterpret_cast<uchar*>(buffer.data()), 30, 30, 34 * 4, QImage::Format_ARGB32);
    SecureCrypt rows(padded, PASSWORD, 6);
    EXPECT_EQ(padded->bytesPerLine(), 30 * 4);
    EXPECT_EQ(padded->pixel(29, 29), 0xff204080u);
    rows.formatData();
    ASSERT_TRUE(rows.addFile(QStringLiteral("r"), bytes(600, 'r')));
    EXPECT_EQ(SecureCrypt(padded, PASSWORD, 6).readFile(QStringLiteral("r")), bytes(600, 'r'));

    // A holder that converts the image back meanwhile changes nothing stored.
    const Image image = picture(30, 30);
    SecureCrypt crypt(image, PASSWORD, 6);
    crypt.formatData();
    ASSERT_TRUE(crypt.addFile(QStringLiteral("a"), QByteArray("first")));
    image->convertTo(QImage::Format_RGB888);
    ASSERT_TRUE(crypt.addFile(QStringLiteral("b"), QByteArray("second")));
    EXPECT_EQ(image->format(), QImage::Format_ARGB32);
    EXPECT_EQ(
        filesOf(SecureCrypt(image, PASSWORD, 6)),
        (std::vector<File>{{QStringLiteral("a"), QByteArray("first")}, {QStringLiteral("b"), QByteArray("second")}}));
}

TEST(SecureCryptTest, FilesSurviveAPngOnDisk)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    Debugger::setBasePath(dir.path());
    const std::vector<File> files = {
        {QStringLiteral("notes.txt"), QByteArray("meet at the old mill\n")},
        {QStringLiteral("map.bin"), bytes(5000, 'q')},
        {QStringLiteral("ÄÖÜ ñ"), bytes(1, 'z')},
        {QStringLiteral("empty"), QByteArray()},
    };
    for (const int ratio : {6, 9, 12}) {
        const Image image = picture(120, 80);
        SecureCrypt crypt(image, PASSWORD, ratio);
        crypt.formatData();
        for (const File& file : files)
            ASSERT_TRUE(crypt.addFile(file.name, file.data));
        const QString name = QStringLiteral("carrier%1.png").arg(ratio);
        ASSERT_TRUE(crypt.getImage()->save(dir.filePath(name), "PNG"));

        const SecureCrypt loaded(name, PASSWORD, ratio);
        EXPECT_TRUE(loaded.isReady()) << ratio;
        EXPECT_EQ(loaded.getUsed(), crypt.getUsed());
        EXPECT_EQ(filesOf(loaded), files) << ratio;
        for (const File& file : files)
            EXPECT_EQ(loaded.readFile(file.name), file.data);
        EXPECT_FALSE(SecureCrypt(name, QStringLiteral("guess"), ratio).isReady());
        if (ratio == 6) {
            EXPECT_EQ(filesOf(SecureCrypt(name, PASSWORD)), files);
        }
    }
    EXPECT_FALSE(SecureCrypt(QStringLiteral("missing.png"), PASSWORD).isReady());
    Debugger::setBasePath(std::nullopt);

    // Translucent and fully transparent pixels carry too, as long as nothing
    // premultiplies them on the way: read as plain ARGB32, by the caller or
    // by the image utility when the carrier is opened by file name.
    const Image clear = picture(100, 100);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x)
            clear->setPixel(x, y, (clear->pixel(x, y) & 0xffffff) | (uint32_t(x * 2) << 24));
    SecureCrypt crypt(clear, PASSWORD, 9);
    crypt.formatData();
    for (const File& file : files)
        ASSERT_TRUE(crypt.addFile(file.name, file.data));
    const QString path = dir.filePath(QStringLiteral("clear.png"));
    ASSERT_TRUE(clear->save(path, "PNG"));
    const auto read = std::make_shared<QImage>(path);
    EXPECT_EQ(read->format(), QImage::Format_ARGB32);
    EXPECT_EQ(filesOf(SecureCrypt(read, PASSWORD, 9)), files);
    Debugger::setBasePath(dir.path());
    EXPECT_EQ(filesOf(SecureCrypt(QStringLiteral("clear.png"), PASSWORD, 9)), files);
    Debugger::setBasePath(std::nullopt);
}

TEST(SecureCryptTest, LoadingAndChangesAreLogged)
{
    Filled filled({THREE[0], THREE[2]});
    Debugger::setDebugLevel(Debugger::DEBUG);
    {
        kelvo_test::CapturedOutput output;
        filled.reopened();
        filled.crypt.removeFile(0);
        EXPECT_EQ(output.lines(),
                  (QStringList{
                      QStringLiteral("header = KELVO ENCRYPTER:"),
                      QStringLiteral("file = first.txt (40)"),
                      QStringLiteral("file = third (7)"),
                      QStringLiteral("removed file first.txt"),
                      QStringLiteral("image data formated"),
                      QStringLiteral("added file third"),
                  }));
    }
    Debugger::setDebugLevel(Debugger::SILENT);
}
