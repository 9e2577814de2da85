/*
 * Converts a line's sample bytes to interleaved floats at the output's channel count and rate
 * through an SDL audio stream. put() feeds whole frames, take() drains what is ready, and finish()
 * flushes the tail and then resets through clear(). When the rates differ, finish() pads with
 * silence and sizes its output to the rounded expected frame count, so a resampled tail comes out
 * neither short nor long.
 */
#include "Converter.h"

#include "kelvo/sfx/AudioException.h"

#include <SDL.h>

#include <algorithm>
#include <mutex>
#include <optional>

namespace libs::kelvo::sfx::detail {

namespace {

// Gives nothing for an unplayable format or an encoding not listed, so the constructor throws;
// signed sizes other than 8 and 16 map to 32-bit, and unsigned sizes other than 8 map to 16-bit.
std::optional<SDL_AudioFormat> sdlFormat(const AudioFormat& format)
{
    if (!format.isPlayable()) {
        return std::nullopt;
    }
    const bool big = format.bigEndian;
    switch (format.encoding) {
    case AudioFormat::Encoding::PCM_SIGNED:
        if (format.sampleSizeInBits == 8)
            return AUDIO_S8;
        if (format.sampleSizeInBits == 16)
            return big ? AUDIO_S16MSB : AUDIO_S16LSB;
        return big ? AUDIO_S32MSB : AUDIO_S32LSB;
    case AudioFormat::Encoding::PCM_UNSIGNED:
        if (format.sampleSizeInBits == 8)
            return AUDIO_U8;
        return big ? AUDIO_U16MSB : AUDIO_U16LSB;
    case AudioFormat::Encoding::PCM_FLOAT: return big ? AUDIO_F32MSB : AUDIO_F32LSB;
    default: return std::nullopt;
    }
}

// Input frames of silence that push SDL's held-back frames out.
constexpr std::int64_t PADDING_FRAMES = 1024;

} // namespace

Converter::Converter(const AudioFormat& lineFormat, int outputChannels, int outputRate)
    : stream_(nullptr)
    , format_(lineFormat)
    , channels_(outputChannels)
    , rate_(outputRate)
{
    const auto source = sdlFormat(format_);
    if (!source) {
        throw AudioException("No line for the format " + format_.toString().toStdString() + ".");
    }
    // SDL's first set-up of a converter is not safe from two threads at once.
    static std::mutex creating;
    std::lock_guard lock(creating);
    stream_ = SDL_NewAudioStream(*source, static_cast<Uint8>(format_.channels), format_.sampleRate, AUDIO_F32SYS,
                                 static_cast<Uint8>(channels_), rate_);
    if (stream_ == nullptr) {
        throw AudioException("No line for the format " + format_.toString().toStdString() + ": " + SDL_GetError());
    }
    if (format_.sampleRate != rate_) {
        // The padding scales with the rate ratio, rounded up. For example, 44,100 Hz in and 22,050
        // Hz out gives 2 × 1024 = 2048 frames, while any upsampling gives 1024 frames.
        const std::int64_t padding = PADDING_FRAMES * std::max(1, (format_.sampleRate + rate_ - 1) / rate_);
        // Zero bytes are silence for signed and float samples.
        silence_.assign(static_cast<std::size_t>(padding * format_.getFrameSize()), 0);
        if (format_.encoding == AudioFormat::Encoding::PCM_UNSIGNED) {
            // Unsigned silence is the middle value: 0x80 or 0x8000.
            const int bytes = format_.sampleSizeInBits / 8;
            for (std::size_t i = 0; i < silence_.size(); i += static_cast<std::size_t>(bytes)) {
                // For 16-bit little-endian samples, 0x8000 puts 0x80 in the second byte; for 8-bit
                // and big-endian samples, it goes in the first.
                silence_[i + (bytes == 1 || format_.bigEndian ? 0 : 1)] = static_cast<char>(0x80);
            }
        }
    }
}

Converter::~Converter()
{
    SDL_FreeAudioStream(stream_);
}

void Converter::put(const char* data, std::int64_t bytes)
{
    const std::int64_t frameSize = format_.getFrameSize();
    // A trailing part frame is dropped: with 4-byte frames, 10 bytes become 8.
    bytes -= bytes % frameSize;
    // SDL counts in ints: big data goes in pieces.
    const std::int64_t piece = (std::int64_t{1} << 24) - (std::int64_t{1} << 24) % frameSize;
    for (std::int64_t offset = 0; offset < bytes; offset += piece) {
        const int n = static_cast<int>(std::min(piece, bytes - offset));
        if (SDL_AudioStreamPut(stream_, data + offset, n) != 0) {
            throw AudioException(std::string("Sample data could not be converted: ") + SDL_GetError());
        }
    }
    // Counts only the whole frames put, which finish() uses to know how many output frames to
    // expect.
    framesIn_ += bytes / frameSize;
}

void Converter::take(std::vector<float>& into)
{
    for (int available = SDL_AudioStreamAvailable(stream_); available > 0;
         available = SDL_AudioStreamAvailable(stream_)) {
        const std::size_t at = into.size();
        // Grows by the bytes reported, then trims to the bytes actually got.
        into.resize(at + static_cast<std::size_t>(available) / sizeof(float));
        const int got = SDL_AudioStreamGet(stream_, into.data() + at, available);
        if (got < 0) {
            into.resize(at);
            throw AudioException(std::string("Sample data could not be converted: ") + SDL_GetError());
        }
        into.resize(at + static_cast<std::size_t>(got) / sizeof(float));
        // Counted in output frames: 4096 bytes over 2 channels are 512 frames.
        framesOut_ += got / static_cast<int>(sizeof(float)) / channels_;
        // Stops when a get yields nothing although bytes were reported, so the loop cannot spin.
        if (got == 0) {
            break;
        }
    }
}

void Converter::finish(std::vector<float>& into)
{
    // With equal rates no padding was built, and a plain flush releases every frame.
    if (silence_.empty()) {
        if (SDL_AudioStreamFlush(stream_) != 0) {
            throw AudioException(std::string("Sample data could not be converted: ") + SDL_GetError());
        }
        take(into);
    } else {
        // The rounded expected frame count: for example, 1000 frames at 44,100 Hz in and 48,000 Hz
        // out give (48,000,000 + 22,050) / 44,100 = 1088.
        const std::int64_t expected = (framesIn_ * rate_ + format_.sampleRate / 2) / format_.sampleRate;
        // When earlier takes already passed the expected count, nothing more is kept.
        const std::int64_t wanted = std::max<std::int64_t>(0, expected - framesOut_);
        const std::size_t at = into.size();
        if (SDL_AudioStreamPut(stream_, silence_.data(), static_cast<int>(silence_.size())) != 0
            || SDL_AudioStreamFlush(stream_) != 0) {
            throw AudioException(std::string("Sample data could not be converted: ") + SDL_GetError());
        }
        take(into);
        // Cuts the padding's output beyond the wanted frames or fills any shortfall with zeros, so
        // this call adds exactly `wanted` frames.
        into.resize(at + static_cast<std::size_t>(wanted * channels_), 0.0f);
    }
    // Resets the stream and both counts so the next data starts a fresh expectation.
    clear();
}

void Converter::clear()
{
    // Drops whatever the stream still holds, so the counts restart from zero with it.
    SDL_AudioStreamClear(stream_);
    framesIn_ = 0;
    framesOut_ = 0;
}

} // namespace libs::kelvo::sfx::detail
