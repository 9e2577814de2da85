/*
 * Reads sound data from bytes, a file or any seekable Qt device through libsndfile, whose virtual
 * I/O callbacks below send every access to that device. fromDevice() checks the container and
 * looks the encoding up in a table that fixes both the reported AudioFormat and the libsndfile
 * call that read() uses. State owns the device and the libsndfile handle together, and close()
 * releases both.
 */
#include "kelvo/sfx/AudioInputStream.h"

#include "kelvo/sfx/AudioException.h"

#include <QBuffer>
#include <QFile>

#include <sndfile.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace libs::kelvo::sfx {

namespace {

// How the samples are taken out of libsndfile.
enum class ReadMode { RAW, SHORT, INT, FLOAT };

sf_count_t deviceLength(void* user)
{
    return static_cast<QIODevice*>(user)->size();
}

// Turns libsndfile's whence into an absolute position: on a 100-byte device, SEEK_END with offset
// -4 seeks to 96. It returns -1 for a negative target or a refused seek.
sf_count_t deviceSeek(sf_count_t offset, int whence, void* user)
{
    auto* device = static_cast<QIODevice*>(user);
    qint64 target = offset;
    if (whence == SEEK_CUR) {
        target += device->pos();
    } else if (whence == SEEK_END) {
        target += device->size();
    }
    if (target < 0 || !device->seek(target)) {
        return -1;
    }
    return device->pos();
}

sf_count_t deviceRead(void* buffer, sf_count_t count, void* user)
{
    const qint64 n = static_cast<QIODevice*>(user)->read(static_cast<char*>(buffer), count);
    // A device error (-1) is reported as zero bytes read.
    return n < 0 ? 0 : n;
}

sf_count_t deviceWrite(const void*, sf_count_t, void*)
{
    return 0;
}

sf_count_t deviceTell(void* user)
{
    return static_cast<QIODevice*>(user)->pos();
}

// Initialized in the field order of SF_VIRTUAL_IO: length, seek, read, write, tell.
SF_VIRTUAL_IO deviceIo = {deviceLength, deviceSeek, deviceRead, deviceWrite, deviceTell};

// The encodings read, and what they come out as: 8-bit data and the
// companded codes as stored, the rest through libsndfile's conversions.
struct EncodingRead {
    int subtype;
    AudioFormat::Encoding encoding;
    int bits;
    ReadMode mode;
};

// RAW is used only for one-byte samples, whose stored bytes need no byte-order change.
// sf_readf_int scales 24-bit samples to the full int range, which is why they are reported as 32
// bits.
const EncodingRead encodings[] = {
    {SF_FORMAT_PCM_S8, AudioFormat::Encoding::PCM_SIGNED, 8, ReadMode::RAW},
    {SF_FORMAT_PCM_U8, AudioFormat::Encoding::PCM_UNSIGNED, 8, ReadMode::RAW},
    {SF_FORMAT_PCM_16, AudioFormat::Encoding::PCM_SIGNED, 16, ReadMode::SHORT},
    {SF_FORMAT_PCM_24, AudioFormat::Encoding::PCM_SIGNED, 32, ReadMode::INT},
    {SF_FORMAT_PCM_32, AudioFormat::Encoding::PCM_SIGNED, 32, ReadMode::INT},
    {SF_FORMAT_FLOAT, AudioFormat::Encoding::PCM_FLOAT, 32, ReadMode::FLOAT},
    {SF_FORMAT_DOUBLE, AudioFormat::Encoding::PCM_FLOAT, 32, ReadMode::FLOAT},
    {SF_FORMAT_ULAW, AudioFormat::Encoding::ULAW, 8, ReadMode::RAW},
    {SF_FORMAT_ALAW, AudioFormat::Encoding::ALAW, 8, ReadMode::RAW},
};

} // namespace

struct AudioInputStream::State {
    std::unique_ptr<QIODevice> device;
    SNDFILE* file = nullptr;
    SF_INFO info{};
    AudioFormat format;
    ReadMode mode = ReadMode::RAW;
    std::vector<char> scratch;

    // Closes the handle before any member is destroyed; device is declared first, so it is
    // destroyed last and outlives every callback.
    ~State()
    {
        if (file != nullptr) {
            sf_close(file);
        }
    }
};

AudioInputStream::AudioInputStream(std::unique_ptr<State> opened) : state_(std::move(opened)) {}

AudioInputStream::~AudioInputStream() = default;

std::unique_ptr<AudioInputStream> AudioInputStream::fromBytes(const QByteArray& bytes)
{
    // The buffer is left closed; fromDevice() opens it read-only.
    auto buffer = std::make_unique<QBuffer>();
    buffer->setData(bytes);
    return fromDevice(std::move(buffer));
}

std::unique_ptr<AudioInputStream> AudioInputStream::fromFile(const QString& path)
{
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::ReadOnly)) {
        throw AudioException("Can't read " + path.toStdString() + ": " + file->errorString().toStdString());
    }
    return fromDevice(std::move(file));
}

std::unique_ptr<AudioInputStream> AudioInputStream::fromDevice(std::unique_ptr<QIODevice> device)
{
    if (!device) {
        throw AudioException("No audio data.");
    }
    if (!device->isOpen() && !device->open(QIODevice::ReadOnly)) {
        throw AudioException("Can't read the audio data: " + device->errorString().toStdString());
    }
    // libsndfile moves through the data with deviceSeek, which a sequential device cannot serve.
    if (device->isSequential()) {
        throw AudioException("Audio data must be seekable.");
    }
    auto state = std::make_unique<State>();
    state->device = std::move(device);
    // The device pointer is the user data every callback receives. If the open fails, the null
    // handle makes ~State skip sf_close.
    state->file = sf_open_virtual(&deviceIo, SFM_READ, &state->info, state->device.get());
    if (state->file == nullptr) {
        throw AudioException(std::string("Not a sound file that can be read: ") + sf_strerror(nullptr));
    }
    // Containers other than these four are refused even when libsndfile can read them.
    const int container = state->info.format & SF_FORMAT_TYPEMASK;
    if (container != SF_FORMAT_WAV && container != SF_FORMAT_WAVEX && container != SF_FORMAT_AIFF
        && container != SF_FORMAT_AU) {
        throw AudioException("Not a WAV, AIFF or AU sound file.");
    }
    if (state->info.channels < 1 || state->info.samplerate < 1) {
        throw AudioException("A sound file without channels or rate.");
    }
    const auto kind = std::find_if(std::begin(encodings), std::end(encodings), [&](const EncodingRead& e) {
        return e.subtype == (state->info.format & SF_FORMAT_SUBMASK);
    });
    if (kind == std::end(encodings)) {
        throw AudioException("A sound file encoding that can't be read.");
    }
    AudioFormat& format = state->format;
    format.encoding = kind->encoding;
    format.sampleSizeInBits = kind->bits;
    format.sampleRate = state->info.samplerate;
    format.channels = state->info.channels;
    // The short, int and float reads return host-order values, and 8-bit data has no byte order,
    // so the host's order is reported.
    format.bigEndian = AudioFormat::nativeBigEndian();
    state->mode = kind->mode;
    return std::unique_ptr<AudioInputStream>(new AudioInputStream(std::move(state)));
}

const AudioFormat& AudioInputStream::getFormat() const
{
    return state_->format;
}

std::int64_t AudioInputStream::getFrameLength() const
{
    return state_->info.frames;
}

std::int64_t AudioInputStream::read(char* buffer, std::int64_t maxBytes)
{
    if (state_->file == nullptr) {
        throw AudioException("The audio stream is closed.");
    }
    const std::int64_t frameSize = state_->format.getFrameSize();
    // Only whole frames are read: with 16-bit stereo (4-byte frames), a maxBytes of 10 reads 2
    // frames, 8 bytes.
    const std::int64_t frames = std::max<std::int64_t>(0, maxBytes) / frameSize;
    if (frames == 0) {
        return 0;
    }
    const std::int64_t samples = frames * state_->format.channels;
    sf_count_t got = 0;
    if (state_->mode == ReadMode::RAW) {
        // A RAW sample is one byte, so the sample count is the byte count sf_read_raw takes. Its
        // byte result divided by channels gives frames: 3 stereo frames are 6 bytes, and 6 / 2 =
        // 3.
        got = sf_read_raw(state_->file, buffer, samples) / state_->format.channels;
    } else {
        // Through an aligned buffer: the caller's bytes need not be.
        state_->scratch.resize(static_cast<std::size_t>(frames * frameSize));
        // Each mode's sample type is as wide as its format's sample size (2 bytes for SHORT, 4 for
        // INT and FLOAT), so frames * frameSize bytes hold what is read.
        void* scratch = state_->scratch.data();
        if (state_->mode == ReadMode::SHORT) {
            got = sf_readf_short(state_->file, static_cast<short*>(scratch), frames);
        } else if (state_->mode == ReadMode::INT) {
            got = sf_readf_int(state_->file, static_cast<int*>(scratch), frames);
        } else {
            got = sf_readf_float(state_->file, static_cast<float*>(scratch), frames);
        }
        if (got > 0) {
            std::memcpy(buffer, scratch, static_cast<std::size_t>(got * frameSize));
        }
    }
    // The error is checked after the read, since a short count alone can also mean the end of the
    // data.
    if (sf_error(state_->file) != SF_ERR_NO_ERROR) {
        throw AudioException(std::string("The sound file could not be read: ") + sf_strerror(state_->file));
    }
    return std::max<sf_count_t>(got, 0) * frameSize;
}

// Reads 64 KiB blocks into the array's tail and trims each to what arrived; the first read that
// returns 0 ends the loop.
QByteArray AudioInputStream::readAll()
{
    QByteArray all;
    constexpr std::int64_t block = 65536;
    for (;;) {
        const qsizetype at = all.size();
        all.resize(at + block);
        const std::int64_t n = read(all.data() + at, block);
        all.resize(at + n);
        if (n == 0) {
            return all;
        }
    }
}

// The handle is closed before the device its callbacks use; a second call skips sf_close.
void AudioInputStream::close()
{
    if (state_->file != nullptr) {
        sf_close(state_->file);
        state_->file = nullptr;
    }
    if (state_->device) {
        state_->device->close();
    }
}

} // namespace libs::kelvo::sfx
