/*
 * Tests AudioInputStream on sound files that the SoundFiles helpers build with libsndfile format
 * codes, either in memory or on disk. The checks cover the format reported for each accepted kind
 * of file and the sample values read back through sampleAt. They also cover reads that stop at
 * whole frames, and the AudioException thrown for input that is not an accepted sound file.
 */
#include "kelvo/sfx/AudioInputStream.h"
#include "kelvo/sfx/AudioException.h"

#include "SoundFiles.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>

using namespace libs::kelvo::sfx;
using Encoding = AudioFormat::Encoding;

namespace {

// format is the libsndfile major type OR'd with the sample subtype used to write the file. The
// other fields are what the stream must report: 24-bit files read as 32-bit signed, and mu-law and
// A-law read as 8-bit but not playable.
struct FileCase {
    const char* name;
    int format;
    Encoding encoding;
    int bits;
    bool playable;
};

// What each accepted kind of file reads as.
const FileCase fileCases[] = {
    {"WAV 16-bit", SF_FORMAT_WAV | SF_FORMAT_PCM_16, Encoding::PCM_SIGNED, 16, true},
    {"WAV 8-bit", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, Encoding::PCM_UNSIGNED, 8, true},
    {"WAV 24-bit", SF_FORMAT_WAV | SF_FORMAT_PCM_24, Encoding::PCM_SIGNED, 32, true},
    {"WAV 32-bit", SF_FORMAT_WAV | SF_FORMAT_PCM_32, Encoding::PCM_SIGNED, 32, true},
    {"WAV float", SF_FORMAT_WAV | SF_FORMAT_FLOAT, Encoding::PCM_FLOAT, 32, true},
    {"WAVEX 16-bit", SF_FORMAT_WAVEX | SF_FORMAT_PCM_16, Encoding::PCM_SIGNED, 16, true},
    {"AIFF 16-bit", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, Encoding::PCM_SIGNED, 16, true},
    {"AIFF 8-bit", SF_FORMAT_AIFF | SF_FORMAT_PCM_S8, Encoding::PCM_SIGNED, 8, true},
    {"AU 16-bit", SF_FORMAT_AU | SF_FORMAT_PCM_16, Encoding::PCM_SIGNED, 16, true},
    {"AU mu-law", SF_FORMAT_AU | SF_FORMAT_ULAW, Encoding::ULAW, 8, false},
    {"WAV A-law", SF_FORMAT_WAV | SF_FORMAT_ALAW, Encoding::ALAW, 8, false},
};

// The 16-bit value of one sample as read in `format`.
int sampleAt(const QByteArray& bytes, const AudioFormat& format, int index)
{
    // index counts samples across interleaved channels. For example, index 3 of 16-bit data starts
    // at byte 6.
    const char* at = bytes.constData() + index * (format.sampleSizeInBits / 8);
    switch (format.sampleSizeInBits) {
    case 8: {
        const int byte = static_cast<unsigned char>(*at);
        // Unsigned bytes are centred by subtracting 128, and signed bytes are reinterpreted. Both
        // are then scaled by 256 to the 16-bit range, so the unsigned byte 129 reads as 256.
        return (format.encoding == Encoding::PCM_UNSIGNED ? byte - 128 : static_cast<signed char>(byte)) * 256;
    }
    case 16: {
        std::int16_t v;
        // memcpy copies the bytes into an aligned value, since the data pointer may not be aligned
        // for the type.
        std::memcpy(&v, at, 2);
        return v;
    }
    default:
        // A float of 0.03125 times 32768 gives 1024.
        if (format.encoding == Encoding::PCM_FLOAT) {
            float v;
            std::memcpy(&v, at, 4);
            return static_cast<int>(v * 32768.0f);
        }
        std::int32_t v;
        std::memcpy(&v, at, 4);
        // The arithmetic shift keeps the top 16 bits with their sign, so 256 << 16 reads back as
        // 256. This also covers 24-bit files, which arrive widened to 32 bits.
        return v >> 16;
    }
}

} // namespace

TEST(AudioInputStreamTest, ReadsEachAcceptedKindOfFileWithItsFormatAndSamples)
{
    // Multiples of 256 survive 8-bit files unchanged.
    const std::vector<std::int16_t> samples = {256, -512, 1024, -2048, 4096, -8192};
    for (const FileCase& c : fileCases) {
        SCOPED_TRACE(c.name);
        // Six samples over two channels make three frames at 22050 Hz.
        const auto stream = AudioInputStream::fromBytes(kelvo_test::soundFileBytes(samples, 2, 22050, c.format));
        const AudioFormat& format = stream->getFormat();
        EXPECT_EQ(format.encoding, c.encoding);
        EXPECT_EQ(format.sampleSizeInBits, c.bits);
        EXPECT_EQ(format.channels, 2);
        EXPECT_EQ(format.sampleRate, 22050);
        EXPECT_EQ(format.isPlayable(), c.playable);
        EXPECT_EQ(stream->getFrameLength(), 3);
        const QByteArray data = stream->readAll();
        // A frame is channels times bytes per sample; 16-bit stereo gives 4 bytes, so 12 bytes in
        // all.
        ASSERT_EQ(data.size(), 3 * format.getFrameSize());
        // sampleAt cannot decode mu-law or A-law bytes, so only the sizes of those files are
        // checked.
        if (format.isPlayable()) {
            for (int i = 0; i < 6; ++i) {
                EXPECT_EQ(sampleAt(data, format, i), samples[i]) << "sample " << i;
            }
        }
    }
}

TEST(AudioInputStreamTest, ReadsWholeFramesOnlyAndZeroAtTheEnd)
{
    // ramp(5, 2) gives five stereo 16-bit frames of 4 bytes each, 20 bytes in all.
    const auto stream = AudioInputStream::fromBytes(kelvo_test::soundFileBytes(kelvo_test::ramp(5, 2), 2));
    char buffer[64];
    EXPECT_EQ(stream->read(buffer, 3), 0);  // less than a frame of 4 bytes
    // Ten bytes hold two whole frames (8 bytes), and the spare 2 are not taken. The next read then
    // takes the remaining three frames, 12 bytes.
    EXPECT_EQ(stream->read(buffer, 10), 8); // two whole frames
    EXPECT_EQ(stream->read(buffer, 64), 12);
    EXPECT_EQ(stream->read(buffer, 64), 0);
    stream->close();
    // Reading after close throws instead of returning 0.
    EXPECT_THROW(stream->read(buffer, 64), AudioException);
}

// Empty input, plain text and a header cut to 20 bytes must all throw. So must well-formed FLAC
// and IMA ADPCM files, since their encodings are not in the accepted list.
TEST(AudioInputStreamTest, RefusesWhatIsNotAnAcceptedSoundFile)
{
    const std::vector<std::int16_t> samples = kelvo_test::ramp(64);
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"empty", QByteArray()},
        {"text", QByteArray("This is not a sound file, only some text in a file named like one.")},
        {"truncated header", kelvo_test::soundFileBytes(samples, 1).left(20)},
        {"FLAC", kelvo_test::soundFileBytes(samples, 1, 44100, SF_FORMAT_FLAC | SF_FORMAT_PCM_16)},
        {"IMA ADPCM", kelvo_test::soundFileBytes(samples, 1, 44100, SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(AudioInputStream::fromBytes(c.bytes), AudioException);
    }
}

TEST(AudioInputStreamTest, ReadsFilesByPathAndRefusesMissingOnes)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("tone.aiff");
    kelvo_test::writeSoundFile(path, kelvo_test::ramp(10), 1, 8000, SF_FORMAT_AIFF | SF_FORMAT_PCM_16);
    const auto stream = AudioInputStream::fromFile(path);
    EXPECT_EQ(stream->getFormat().sampleRate, 8000);
    // Ten mono 16-bit frames make 20 bytes; the AIFF header is not part of the data.
    EXPECT_EQ(stream->readAll().size(), 20);
    EXPECT_THROW(AudioInputStream::fromFile(dir.filePath("missing.wav")), AudioException);
}
