#pragma once

#include "StreamSource.h"

#include <QIODevice>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace libs::kelvo::sfx::detail {

// An Ogg Vorbis stream decoded with libogg and libvorbis: one Ogg page per
// pass, its audio packets decoded and written as 16-bit signed little-endian
// frames, at most 8192 / channels frames a write. The input is read in chunks
// of INPUT_SIZE bytes. Worker thread only.
class OggVorbisSource : public StreamSource {
public:
    static constexpr int INPUT_SIZE = 8192;
    static constexpr int OUTPUT_SIZE = 16384;

    // Opens the input anew at each open(); throws AudioException when it cannot.
    using Opener = std::function<std::unique_ptr<QIODevice>()>;

    // The sound's file, opened where StreamSource::locate says.
    explicit OggVorbisSource(const QString& file);
    explicit OggVorbisSource(Opener opener);
    ~OggVorbisSource() override;

    // Reads the three Vorbis headers, over as many chunks as they take, and
    // sets up the decoder. False, after a line at ERROR, for input that is not
    // an Ogg Vorbis stream or ends inside its headers; throws AudioException
    // for a damaged comment or setup header or a decoder that cannot be set up.
    bool open() override;
    // 16-bit signed little-endian at the stream's rate and channels.
    AudioFormat format() const override;
    // The next page: END at an end-of-stream page or at the end of the input
    // with no page left, CLOSE at a page whose granule position is 0 (the
    // headers of a further stream).
    Pass pass(StreamSink& sink) override;
    // One more chunk of input.
    void readAhead() override;
    void close() override;

    // Frames a write carries at most: 8192 / channels.
    int getOutputSize() const;

    // A decoded sample as 16-bit: multiplied by 32767, truncated toward zero
    // and clamped to -32768..32767; not a number gives 0.
    static std::int16_t toSample(float value);

private:
    struct Codec;

    enum class Chunk { READ, END, FAILED };

    // Reads one chunk into the page synchroniser.
    Chunk readChunk();
    // One more chunk while the headers are read; false, after the read
    // failure's text or `atEnd` at ERROR, when none came.
    bool moreHeaderInput(const char* atEnd);
    bool readHeaders();
    void decodePacket(StreamSink& sink);
    void release();

    Opener opener_;
    std::unique_ptr<QIODevice> input_;
    std::unique_ptr<Codec> codec_;
    std::vector<std::int16_t> outputBuffer_; // OUTPUT_SIZE bytes of 16-bit little-endian samples
    int outputSize_ = 0;
    bool inputEnded_ = false;
};

} // namespace libs::kelvo::sfx::detail
