// The image file container hiding 10 MB in a 2700 x 2600 carrier (12 bits a
// pixel) and reading it back, against a plain loop that sets and gets the
// same carrier bits through a precomputed bit order: the fastest way to touch
// exactly those bits. The plain loop's image must come out equal to the
// container's, so both set the same bits.
#include "kelvo/gfx/SecureCrypt.h"
#include "kelvo/util/SecureHash.h"

#include "support/Figures.h"

#include <QImage>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

using kelvo_bench::bestSeconds;
using libs::kelvo::util::SecureCrypt;
using libs::kelvo::util::SecureHash;

namespace {

// BITS = 2700 × 2600 × 12 = 84,240,000 carrier bits, the "84m" in the figure names. It fits in
// int32_t, so each bit order entry below can hold any carrier position.
constexpr int WIDTH = 2700;
constexpr int HEIGHT = 2600;
constexpr int RATIO = 12;
constexpr int64_t BITS = int64_t(WIDTH) * HEIGHT * RATIO;
constexpr qsizetype SIZE = 10 * 1024 * 1024;
const QString PASSWORD = QStringLiteral("bench password");
const QString NAME = QStringLiteral("bench");

// The bit order written plainly: a table of who holds which bit, linear
// probing over it.
std::vector<int32_t> plainOrder(const QString& digest)
{
    // Each of the first 40 characters of the digest, read as one hex digit, becomes a step of 0 to
    // 15. The steps repeat with a period of 40 stream bits.
    int transpose[40];
    for (int i = 0; i < 40; ++i)
        transpose[i] = QStringView(digest).mid(i, 1).toInt(nullptr, 16);
    // -1 marks a free carrier bit. With BITS entries of 4 bytes each, this table and the order
    // table take about 337 MB apiece.
    std::vector<int32_t> owner(static_cast<size_t>(BITS), -1);
    std::vector<int32_t> order(static_cast<size_t>(BITS));
    int64_t position = 0;
    for (int64_t i = 0; i < BITS; ++i) {
        // Steps forward by the next digit, then probes to the next free slot, wrapping to 0.
        // Example: with digits 3 then 0, bit 0 lands on 3, and bit 1 also tries 3 and moves on to
        // 4. The loop fills BITS slots with BITS bits, so a free slot is always left and the probe
        // ends.
        position = (position + transpose[i % 40]) % BITS;
        while (owner[size_t(position)] != -1)
            position = position + 1 == BITS ? 0 : position + 1;
        owner[size_t(position)] = int32_t(i);
        // order[i] is the carrier bit that holds stream bit i, so reading and writing follow this
        // table.
        order[size_t(i)] = int32_t(position);
    }
    return order;
}

// The pixel bit of each carrier bit: red 3..0, green 3..0, blue 3..0.
constexpr uint32_t MASKS[RATIO] = {1u << 19, 1u << 18, 1u << 17, 1u << 16, 1u << 11, 1u << 10,
                                   1u << 9,  1u << 8,  1u << 3,  1u << 2,  1u << 1,  1u << 0};

void plainWrite(uint32_t* pixels, const int32_t* order, const uint8_t* bytes, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        const unsigned value = bytes[i];
        for (int k = 0; k < 8; ++k) {
            // q names pixel q / 12 and mask q % 12. For example, q = 25 is pixel 2 with MASKS[1],
            // bit 18 of the word.
            const auto q = uint32_t(order[8 * i + size_t(k)]);
            const uint32_t mask = MASKS[q % RATIO];
            uint32_t& word = pixels[q / RATIO];
            // Bit k of byte i is stream bit 8i + k, least significant first. Each bit is set or
            // cleared, so the result does not depend on what the carrier held before.
            word = (value >> k & 1) ? word | mask : word & ~mask;
        }
    }
}

void plainRead(const uint32_t* pixels, const int32_t* order, uint8_t* bytes, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        unsigned value = 0;
        for (int k = 0; k < 8; ++k) {
            const auto q = uint32_t(order[8 * i + size_t(k)]);
            // Mirrors plainWrite: each tested carrier bit goes back to position k of the byte.
            value |= unsigned((pixels[q / RATIO] & MASKS[q % RATIO]) != 0) << k;
        }
        bytes[i] = uint8_t(value);
    }
}

// On failure the process exits with 1, so no figures are printed from a wrong result.
void require(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "SecureCryptBench: %s\n", what);
        std::exit(1);
    }
}

} // namespace

int main()
{
    // Both containers share this one image, so the bits hidden by the first are there when the
    // second reopens it.
    auto image = std::make_shared<QImage>(WIDTH, HEIGHT, QImage::Format_ARGB32);
    image->fill(0xff608040);
    // The untouched carrier. plainImage starts from this copy, and bits() detaches it, so the
    // plain loop never writes into *image.
    const QImage blank = *image;
    QByteArray data(SIZE, Qt::Uninitialized);
    for (qsizetype i = 0; i < SIZE; ++i)
        data[i] = char(i * 131 + (i >> 9));

    // The stream the container writes: header, entry, end marker.
    QByteArray stream = SecureCrypt::HEADER.toLatin1();
    // The entry is a name length byte, the Latin-1 name, and a big-endian 4-byte size. SIZE =
    // 10,485,760 = 0x00A00000 gives the size bytes 00 A0 00 00.
    stream += char(NAME.size());
    stream += NAME.toLatin1();
    stream += char(SIZE >> 24);
    stream += char(SIZE >> 16);
    stream += char(SIZE >> 8);
    stream += char(SIZE);
    // The offset of the file's bytes in the stream. Reads start here, and the plain read skips 8 ×
    // dataAt order entries.
    const qsizetype dataAt = stream.size();
    stream += data;
    stream += '\0';

    std::unique_ptr<SecureCrypt> crypt;
    const double open = bestSeconds(1, [&] { crypt = std::make_unique<SecureCrypt>(image, PASSWORD, RATIO); });
    std::vector<int32_t> order;
    const double plainOpen = bestSeconds(1, [&] { order = plainOrder(*SecureHash::createHash(PASSWORD)); });
    // The carrier holds 84,240,000 / 8 = 10,530,000 bytes, which must cover the header, the entry
    // and the end marker.
    require(crypt->getBytes() >= stream.size(), "carrier too small");

    const double hide = bestSeconds(5, [&] {
        // Formatting before each run lets every repeat add the file to an empty catalogue.
        crypt->formatData();
        require(crypt->addFile(NAME, data), "addFile refused");
    });
    QImage plainImage = blank;
    auto* plainPixels = reinterpret_cast<uint32_t*>(plainImage.bits());
    const double plainHide = bestSeconds(5, [&] {
        // The whole stream is written, header included, so the result can be compared pixel for
        // pixel with the container's image.
        plainWrite(plainPixels, order.data(), reinterpret_cast<const uint8_t*>(stream.constData()),
                   size_t(stream.size()));
    });
    // Equal images show that plainOrder and the stream layout match what the container wrote.
    require(plainImage == *image, "the plain loop set other bits than the container");

    QByteArray back;
    const double read = bestSeconds(5, [&] { back = crypt->readBytes(int32_t(dataAt), int32_t(SIZE)); });
    require(back == data, "read back other bytes");
    QByteArray plainBack(SIZE, Qt::Uninitialized);
    const double plainReadBack = bestSeconds(5, [&] {
        plainRead(plainPixels, order.data() + 8 * dataAt, reinterpret_cast<uint8_t*>(plainBack.data()), size_t(SIZE));
    });
    require(plainBack == data, "plain loop read back other bytes");

    // Finding the files again: the bit order and the whole catalogue.
    std::unique_ptr<SecureCrypt> again;
    // Reopening recomputes the bit order and reads the catalogue back from the image hidden above.
    const double load = bestSeconds(1, [&] { again = std::make_unique<SecureCrypt>(image, PASSWORD, RATIO); });
    require(again->readFile(NAME) == data, "reopened container lost the file");

    // Decimal megabytes: 10,485,760 bytes counts as 10.49 MB.
    const double megabytes = double(SIZE) / 1e6;
    kelvo_bench::figure("plain_loop_hide_10mb", megabytes / plainHide, "MB/s");
    kelvo_bench::figure("securecrypt_hide_10mb", megabytes / hide, "MB/s", "plain_loop_hide_10mb",
                        megabytes / plainHide);
    kelvo_bench::figure("plain_loop_read_10mb", megabytes / plainReadBack, "MB/s");
    kelvo_bench::figure("securecrypt_read_10mb", megabytes / read, "MB/s", "plain_loop_read_10mb",
                        megabytes / plainReadBack);
    kelvo_bench::figure("plain_bit_order_84m_bits", plainOpen, "s");
    kelvo_bench::figure("securecrypt_open_84m_bits", open, "s", "plain_bit_order_84m_bits", plainOpen);
    kelvo_bench::figure("securecrypt_open_and_load_10mb", load, "s");
    return 0;
}
