/*
 * Tests the Ogg Vorbis source by feeding it in-memory files built by the test helpers, some cut
 * short, renumbered, padded with junk or given damaged headers. Each test drains the source pass
 * by pass into a sink that records every write. The source gets its input from a factory on each
 * open, so reopening restarts decoding from the beginning. The fixture raises the debug level so
 * header details and errors are logged and captured, and tests can check the exact lines printed.
 * Unreadable framing or a renumbered page makes open return false with one logged line, while a
 * damaged comment or setup header throws AudioException.
 */
#include "kelvo/sfx/detail/OggVorbisSource.h"
#include "kelvo/sfx/AudioException.h"
#include "kelvo/sfx/detail/StreamSink.h"
#include "kelvo/util/Debugger.h"

#include "../OggFiles.h"
#include "support/CapturedOutput.h"

#include <QBuffer>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using libs::kelvo::sfx::AudioException;
using libs::kelvo::sfx::AudioFormat;
using libs::kelvo::sfx::detail::OggVorbisSource;
using libs::kelvo::sfx::detail::StreamSink;
using libs::kelvo::util::Debugger;
using Pass = libs::kelvo::sfx::detail::StreamSource::Pass;

namespace {

// Accepts every byte it is given, keeping each write's size and the concatenated data, and always
// reports itself as playing.
class RecordingSink : public StreamSink {
public:
    std::int64_t write(const char* data, std::int64_t bytes) override
    {
        writes.push_back(bytes);
        this->bytes.append(data, bytes);
        return bytes;
    }
    bool playing() const override { return true; }

    std::vector<std::int64_t> writes;
    QByteArray bytes;
};

// The factory holds its own copy of the bytes and builds a fresh read-only buffer on every call,
// so each open reads from offset zero.
OggVorbisSource fromBytes(const QByteArray& bytes)
{
    return OggVorbisSource([bytes]() -> std::unique_ptr<QIODevice> {
        auto buffer = std::make_unique<QBuffer>();
        buffer->setData(bytes);
        buffer->open(QIODevice::ReadOnly);
        return buffer;
    });
}

// Runs passes as the worker does, without its pauses, until the stream ends
// or closes; that outcome.
Pass decodeAll(OggVorbisSource& source, StreamSink& sink)
{
    // The cap stops a source that keeps answering MORE from hanging the test; reaching it is
    // recorded as a failure.
    for (int i = 0; i < 1'000'000; ++i) {
        const Pass pass = source.pass(sink);
        if (pass != Pass::MORE) {
            return pass;
        }
        // Read-ahead runs only after a pass that asked for more.
        source.readAhead();
    }
    ADD_FAILURE() << "no end";
    return Pass::MORE;
}

// Reads interleaved sample index as a little-endian signed 16-bit value from bytes 2*index and
// 2*index+1; the low byte is made unsigned first so it is not sign-extended into the high bits.
std::int16_t sampleAt(const QByteArray& bytes, qsizetype index)
{
    const auto lo = static_cast<unsigned char>(bytes[index * 2]);
    const auto hi = static_cast<unsigned char>(bytes[index * 2 + 1]);
    return static_cast<std::int16_t>(lo | (hi << 8));
}

class OggVorbisSourceTest : public ::testing::Test {
protected:
    // FLOOD makes the source log its header details into the captured output; TearDown silences
    // logging again for later tests.
    void SetUp() override { Debugger::setDebugLevel(Debugger::FLOOD); }
    void TearDown() override { Debugger::setDebugLevel(Debugger::SILENT); }

    kelvo_test::CapturedOutput log;
};

} // namespace

TEST_F(OggVorbisSourceTest, SamplesAreScaledTruncatedAndClamped)
{
    const float inf = std::numeric_limits<float>::infinity();
    // The cases show scaling by 32767, truncation toward zero, then clamping to the 16-bit range:
    // 0.5 gives 16383.5, truncated to 16383; -1.00003 gives about -32767.98, truncated to -32767;
    // -1.00004 gives about -32768.3, clamped to -32768; 3e-5 gives about 0.98, truncated to 0; NaN
    // gives 0.
    const struct {
        float in;
        int out;
    } cases[] = {
        {1.0f, 32767},       {1.5f, 32767},   {1e30f, 32767},
        {inf, 32767},        {-1.0f, -32767}, {-1.00003f, -32767},
        {-1.00004f, -32768}, {-3.0f, -32768}, {-inf, -32768},
        {0.5f, 16383},       {-0.5f, -16383}, {0.0f, 0},
        {3e-5f, 0},          {-3e-5f, 0},     {std::numeric_limits<float>::quiet_NaN(), 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(OggVorbisSource::toSample(c.in), c.out) << c.in;
    }
}

TEST_F(OggVorbisSourceTest, DecodesToSixteenBitFramesAtMostEightKilobytesOfFramesAWrite)
{
    const struct {
        int channels;
        int limit;
    } cases[] = {{1, 8192}, {2, 4096}, {3, 2730}};
    constexpr int FRAMES = 30000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.channels);
        const auto samples = kelvo_test::tone(FRAMES, c.channels);
        kelvo_test::OggOptions options;
        options.channels = c.channels;
        OggVorbisSource source = fromBytes(kelvo_test::encodeOgg(samples, options));
        ASSERT_TRUE(source.open());
        EXPECT_EQ(source.format(), (AudioFormat{AudioFormat::Encoding::PCM_SIGNED, 44100, 16, c.channels, false}));
        // The output size is 8192 frames divided by the channel count and rounded down, so three
        // channels give 2730.
        EXPECT_EQ(source.getOutputSize(), c.limit);
        RecordingSink sink;
        EXPECT_EQ(decodeAll(source, sink), Pass::END);
        // Every write must hold whole 16-bit frames, at least one and at most the output size.
        for (const std::int64_t bytes : sink.writes) {
            EXPECT_EQ(bytes % (2 * c.channels), 0);
            EXPECT_LE(bytes, 2 * c.channels * c.limit);
            EXPECT_GT(bytes, 0);
        }
        // Every encoded frame must be delivered, at two bytes per sample per channel.
        ASSERT_EQ(sink.bytes.size(), 2LL * c.channels * FRAMES);
        // Lossy, but close to what was encoded.
        double error = 0;
        for (qsizetype i = 0; i < static_cast<qsizetype>(samples.size()); ++i) {
            // Decoded samples are scaled back by 32767 and compared with the encoded floats, and
            // the root-mean-square difference must stay under 0.05.
            const double d = sampleAt(sink.bytes, i) / 32767.0 - samples[static_cast<std::size_t>(i)];
            error += d * d;
        }
        EXPECT_LT(std::sqrt(error / static_cast<double>(samples.size())), 0.05);
        source.close();
    }
}

TEST_F(OggVorbisSourceTest, HeadersAreLoggedEachTimeTheStreamOpens)
{
    kelvo_test::OggOptions options;
    options.channels = 2;
    options.comments = {"ARTIST=Someone", "TITLE=Night"};
    OggVorbisSource source = fromBytes(kelvo_test::encodeOgg(kelvo_test::tone(5000, 2), options));
    ASSERT_TRUE(source.open());
    ASSERT_TRUE(source.open());
    const QStringList lines = log.lines();
    // Each open logs five lines (two comments, the format, the vendor and a blank), so two opens
    // give ten, with the second block starting at index 5.
    ASSERT_EQ(lines.size(), 10);
    for (int i : {0, 5}) {
        EXPECT_EQ(lines[i], "Comment: ARTIST=Someone");
        EXPECT_EQ(lines[i + 1], "Comment: TITLE=Night");
        EXPECT_EQ(lines[i + 2], "Bitstream is 2 channel, 44100Hz");
        // Only the start of the vendor line is checked, because the rest comes from the encoding
        // library.
        EXPECT_TRUE(lines[i + 3].startsWith("Encoded by: Xiph.Org libVorbis")) << lines[i + 3].toStdString();
        EXPECT_EQ(lines[i + 4], "");
    }
}

TEST_F(OggVorbisSourceTest, AHugeCommentIsReadAcrossChunks)
{
    kelvo_test::OggOptions options;
    const QString title = "TITLE=" + QString(6000, QLatin1Char('x'));
    options.comments = {title};
    const QByteArray file = kelvo_test::encodeOgg(kelvo_test::tone(3000), options);
    // The comment header's page must be larger than one input chunk, so the source has to assemble
    // it from several reads.
    ASSERT_GT(kelvo_test::splitPages(file)[1].body.size(), OggVorbisSource::INPUT_SIZE);
    OggVorbisSource source = fromBytes(file);
    ASSERT_TRUE(source.open());
    EXPECT_TRUE(log.lines().contains("Comment: " + title));
    RecordingSink sink;
    EXPECT_EQ(decodeAll(source, sink), Pass::END);
    // 3000 mono frames at two bytes each.
    EXPECT_EQ(sink.bytes.size(), 2 * 3000);
}

namespace {

// A file whose pages are changed by `change` (checksums made anew).
QByteArray withPages(const std::function<void(std::vector<kelvo_test::OggPage>&)>& change,
                     const kelvo_test::OggOptions& options = {})
{
    auto pages = kelvo_test::splitPages(kelvo_test::encodeOgg(kelvo_test::tone(3000), options));
    change(pages);
    return kelvo_test::joinPages(pages);
}

// Writes number little-endian into header bytes 18 to 21, the Ogg page sequence number, so the
// page looks as if one before it went missing.
void setPageNumber(kelvo_test::OggPage& page, std::uint32_t number)
{
    for (int i = 0; i < 4; ++i) {
        page.header[18 + i] = static_cast<char>((number >> (8 * i)) & 0xff);
    }
}

} // namespace

TEST_F(OggVorbisSourceTest, UnreadableHeadersAreLoggedAndRefused)
{
    // Putting the setup header on a page of its own gives a third header page that the
    // setup-header case can renumber.
    kelvo_test::OggOptions ownPages;
    ownPages.setupOnItsOwnPage = true;
    kelvo_test::OggOptions bigFirstPacket;
    // Padding the identification packet past one page's capacity makes the first page end in the
    // middle of that packet.
    bigFirstPacket.changeHeader = [](int index, std::vector<unsigned char>& packet) {
        if (index == 0) {
            packet.resize(70000, 0); // longer than a page
        }
    };
    kelvo_test::OggOptions notVorbis;
    notVorbis.changeHeader = [](int index, std::vector<unsigned char>& packet) {
        if (index == 0) {
            packet[1] = 'X';
        }
    };
    const QByteArray whole = kelvo_test::encodeOgg(kelvo_test::tone(3000));
    const auto pages = kelvo_test::splitPages(whole);
    // Byte lengths of the first two pages, used to cut the file after the first page and partway
    // into the second.
    const qsizetype firstPage = pages[0].header.size() + pages[0].body.size();
    const qsizetype secondPage = pages[1].header.size() + pages[1].body.size();

    const struct {
        const char* name;
        QByteArray file;
        const char* line;
    } cases[] = {
        {"empty", QByteArray(), "Input does not appear to be an Ogg bitstream."},
        {"text", QByteArray("This is a text file named like an Ogg file.\n"),
         "Input does not appear to be an Ogg bitstream."},
        {"first page only", whole.left(firstPage), "Error reading header."},
        {"ends inside the setup header", whole.left(firstPage + secondPage / 2), "Error reading header."},
        {"first page of an unknown version", withPages([](auto& p) { p[0].header[4] = 1; }),
         "Error reading first page of Ogg data."},
        {"first packet longer than its page", kelvo_test::encodeOgg(kelvo_test::tone(100), bigFirstPacket),
         "Error reading initial header packet."},
        {"not Vorbis", kelvo_test::encodeOgg(kelvo_test::tone(100), notVorbis), "Error reading Vorbis audio data."},
        {"a page lost before the comment header", withPages([](auto& p) { setPageNumber(p[1], 2); }),
         "Error reading primary header."},
        {"a page lost before the setup header", withPages([](auto& p) { setPageNumber(p[2], 3); }, ownPages),
         "Error reading secondary header."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const qsizetype before = log.lines().size();
        OggVorbisSource source = fromBytes(c.file);
        EXPECT_FALSE(source.open());
        // Each refused file must add exactly one line to the log, the case's message.
        EXPECT_EQ(log.lines().mid(before), QStringList{c.line});
        source.close();
    }
}

TEST_F(OggVorbisSourceTest, DamagedCommentOrSetupHeadersFailWithoutACrash)
{
    const struct {
        int header;
        const char* failure;
    } cases[] = {{1, "Damaged Vorbis comment header."}, {2, "Damaged Vorbis setup header."}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        kelvo_test::OggOptions options;
        // Halving the comment or setup packet leaves it truncated, and open reports this by
        // throwing with the matching message instead of returning false.
        options.changeHeader = [&](int index, std::vector<unsigned char>& packet) {
            if (index == c.header) {
                packet.resize(packet.size() / 2);
            }
        };
        OggVorbisSource source = fromBytes(kelvo_test::encodeOgg(kelvo_test::tone(3000), options));
        try {
            source.open();
            ADD_FAILURE() << "opened";
        } catch (const AudioException& failure) {
            EXPECT_STREQ(failure.what(), c.failure);
        }
        RecordingSink sink;
        // A pass after the failed open throws as well, so nothing is decoded from half-read
        // headers.
        EXPECT_THROW(source.pass(sink), AudioException);
        source.close();
    }
}

TEST_F(OggVorbisSourceTest, StreamsEndAtTheirEndOfStreamPageOrTheEndOfTheInput)
{
    kelvo_test::OggOptions open;
    open.endOfStream = false;
    kelvo_test::OggOptions second;
    second.serial = 2;
    const QByteArray first = kelvo_test::encodeOgg(kelvo_test::tone(3000));
    const QByteArray unended = kelvo_test::encodeOgg(kelvo_test::tone(3000), open);
    const QByteArray further = kelvo_test::encodeOgg(kelvo_test::tone(7000), second);
    // A stream chained after an end-of-stream page is ignored and decoding ends. Without that
    // page, meeting the next stream's pages closes the source instead, but simply running out of
    // input still counts as an end.
    const struct {
        const char* name;
        QByteArray file;
        Pass outcome;
    } cases[] = {
        {"end-of-stream page", first, Pass::END},
        {"no end-of-stream page", unended, Pass::END},
        {"a further stream chained after the end", first + further, Pass::END},
        {"a further stream chained without an end", unended + further, Pass::CLOSE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OggVorbisSource source = fromBytes(c.file);
        ASSERT_TRUE(source.open());
        RecordingSink sink;
        EXPECT_EQ(decodeAll(source, sink), c.outcome);
        EXPECT_EQ(sink.bytes.size(), 2 * 3000); // the first stream only
        // Opened again, it starts from the beginning.
        ASSERT_TRUE(source.open());
        RecordingSink again;
        EXPECT_EQ(decodeAll(source, again), c.outcome);
        // The second run must produce the same bytes, so nothing from the first decode carries
        // over to the next open.
        EXPECT_EQ(again.bytes, sink.bytes);
        source.close();
    }
}

TEST_F(OggVorbisSourceTest, DataBetweenPagesIsSkipped)
{
    // 300000 frames give enough pages to put the garbage after the fourth one.
    const QByteArray clean = kelvo_test::encodeOgg(kelvo_test::tone(300000));
    auto pages = kelvo_test::splitPages(clean);
    ASSERT_GE(pages.size(), 5u);
    QByteArray noisy;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        noisy += pages[i].header + pages[i].body;
        if (i == 3) {
            // The inserted bytes contain the OggS capture pattern but form no valid page, so the
            // source must resynchronise on the next real page.
            noisy += QByteArray("garbage between pages, OggS but no page");
        }
    }
    RecordingSink expected;
    RecordingSink sink;
    OggVorbisSource a = fromBytes(clean);
    OggVorbisSource b = fromBytes(noisy);
    ASSERT_TRUE(a.open());
    ASSERT_TRUE(b.open());
    EXPECT_EQ(decodeAll(a, expected), Pass::END);
    EXPECT_EQ(decodeAll(b, sink), Pass::END);
    // The noisy file must decode to exactly the same bytes as the clean one.
    EXPECT_EQ(sink.bytes, expected.bytes);
}
