/*
 * Decodes an Ogg Vorbis input through libogg and libvorbis. open() gets a fresh device from the
 * opener, then readHeaders builds a new Codec, reads the three Vorbis headers and sets up the
 * decoder. Each pass takes at most one page from the sync buffer and decodes its packets into
 * interleaved 16-bit frames for the sink. readAhead feeds the sync buffer one chunk at a time.
 * Every step after open() works on the shared codec_ state, and pass refuses to run until the
 * decoder's block is set up.
 */
#include "OggVorbisSource.h"

#include "kelvo/sfx/AudioException.h"
#include "kelvo/util/Debugger.h"
#include "StreamSink.h"

#include <QFile>

#include <ogg/ogg.h>
#include <vorbis/codec.h>

#include <algorithm>
#include <bit>
#include <cmath>

namespace libs::kelvo::sfx::detail {

using util::Debugger;

// The libogg and libvorbis states, zeroed, each with a flag saying whether it
// was initialised and so has to be cleared.
struct OggVorbisSource::Codec {
    ogg_sync_state sync{};
    ogg_stream_state stream{};
    ogg_page page{};
    ogg_packet packet{};
    vorbis_info info{};
    vorbis_comment comment{};
    vorbis_dsp_state dsp{};
    vorbis_block block{};
    // Each flag is set right after its init call, so a readHeaders that stops part way leaves the
    // destructor only the states that were set up.
    bool hasSync = false;
    bool hasStream = false;
    bool hasInfo = false;
    bool hasComment = false;
    bool hasDsp = false;
    bool hasBlock = false;

    // Clears in the reverse of the order readHeaders sets up, so the block goes before the dsp
    // state it came from, and that goes before the info it was built on.
    ~Codec()
    {
        if (hasStream) {
            ogg_stream_clear(&stream);
        }
        if (hasBlock) {
            vorbis_block_clear(&block);
        }
        if (hasDsp) {
            vorbis_dsp_clear(&dsp);
        }
        if (hasComment) {
            vorbis_comment_clear(&comment);
        }
        if (hasInfo) {
            vorbis_info_clear(&info);
        }
        if (hasSync) {
            ogg_sync_clear(&sync);
        }
    }
};

namespace {

// A sample as the output buffer holds it: low byte first.
std::int16_t littleEndian(std::int16_t sample)
{
    // On a big-endian host the bytes are swapped, so 0x1234 is stored as 0x3412 and memory holds
    // the low byte first.
    if constexpr (std::endian::native == std::endian::little) {
        return sample;
    } else {
        const auto v = static_cast<std::uint16_t>(sample);
        return static_cast<std::int16_t>(static_cast<std::uint16_t>((v >> 8) | (v << 8)));
    }
}

// Logs at ERROR. Callers in readHeaders then return false instead of throwing.
void fail(const char* text)
{
    Debugger::println(QString::fromLatin1(text), Debugger::ERROR);
}

} // namespace

OggVorbisSource::OggVorbisSource(const QString& file)
    : OggVorbisSource(Opener([file]() -> std::unique_ptr<QIODevice> {
        // The file is located again on each open(), so a reopen reads from the start. A failed
        // open throws, carrying the path and Qt's error text.
        const QString path = locate(file);
        auto in = std::make_unique<QFile>(path);
        if (!in->open(QIODevice::ReadOnly)) {
            throw AudioException("Can't read " + path.toStdString() + ": " + in->errorString().toStdString());
        }
        return in;
    }))
{}

OggVorbisSource::OggVorbisSource(Opener open) : opener_(std::move(open)) {}

OggVorbisSource::~OggVorbisSource() = default;

std::int16_t OggVorbisSource::toSample(float value)
{
    // For example, 0.5 gives 16383.5, which becomes 16383. 1.5 gives 49150.5 and is clamped to
    // 32767, and -2.0 clamps to -32768.
    const double v = static_cast<double>(value) * 32767.0;
    // NaN is caught first because clamp passes it through, and casting NaN to an integer is
    // undefined.
    if (std::isnan(v)) {
        return 0;
    }
    return static_cast<std::int16_t>(std::clamp(v, -32768.0, 32767.0)); // the cast truncates toward zero
}

int OggVorbisSource::getOutputSize() const
{
    return outputSize_;
}

AudioFormat OggVorbisSource::format() const
{
    AudioFormat format;
    format.encoding = AudioFormat::Encoding::PCM_SIGNED;
    format.sampleSizeInBits = 16;
    format.bigEndian = false;
    // Before open() there is no codec, so channels and rate are reported as 0.
    format.channels = codec_ ? codec_->info.channels : 0;
    // libvorbis keeps the rate as a long, so it is capped at the int maximum.
    format.sampleRate = codec_ ? static_cast<int>(std::min<long>(codec_->info.rate, 0x7fffffffL)) : 0;
    return format;
}

void OggVorbisSource::release()
{
    // Destroying the Codec clears every libogg and libvorbis state that was set up.
    codec_.reset();
}

void OggVorbisSource::close()
{
    // The decoder states go before the device they were reading from.
    release();
    if (input_) {
        input_->close();
        input_.reset();
    }
}

bool OggVorbisSource::open()
{
    // A previous device is closed first. The opener may throw AudioException, and then input_
    // stays empty.
    if (input_) {
        input_->close();
        input_.reset();
    }
    input_ = opener_();
    return readHeaders();
}

OggVorbisSource::Chunk OggVorbisSource::readChunk()
{
    // Once a read has returned 0 bytes, END is sticky and the device is not read again.
    if (inputEnded_) {
        return Chunk::END;
    }
    // Asks libogg for room for INPUT_SIZE bytes in its sync buffer. This needs codec_, so it is
    // only valid after readHeaders has started.
    char* room = ogg_sync_buffer(&codec_->sync, INPUT_SIZE);
    if (room == nullptr) {
        throw AudioException("No room for Ogg input.");
    }
    const qint64 n = input_->read(room, INPUT_SIZE);
    // A failed read does not set inputEnded_, so a later read may try again.
    if (n < 0) {
        return Chunk::FAILED;
    }
    if (n == 0) {
        inputEnded_ = true;
        return Chunk::END;
    }
    // Tells libogg how many of the bytes in that room are now valid.
    ogg_sync_wrote(&codec_->sync, static_cast<long>(n));
    return Chunk::READ;
}

bool OggVorbisSource::readHeaders()
{
    // The old codec is released before a new one is made, so reopening never mixes states from two
    // streams.
    release();
    inputEnded_ = false;
    codec_ = std::make_unique<Codec>();
    Codec& c = *codec_;
    ogg_sync_init(&c.sync);
    c.hasSync = true;
    vorbis_info_init(&c.info);
    c.hasInfo = true;
    vorbis_comment_init(&c.comment);
    c.hasComment = true;
    // OUTPUT_SIZE / 2 = 8192 samples, which is 16384 bytes.
    outputBuffer_.assign(OUTPUT_SIZE / 2, 0);

    // The first page, which holds the identification header alone.
    for (;;) {
        // pageout returns 1 for a whole page, 0 when it needs more bytes, and less than 0 on lost
        // sync. At first the buffer is empty, so a chunk is read.
        const int got = ogg_sync_pageout(&c.sync, &c.page);
        if (got == 1) {
            break;
        }
        if (got < 0) {
            fail("Input does not appear to be an Ogg bitstream.");
            return false;
        }
        if (!moreHeaderInput("Input does not appear to be an Ogg bitstream.")) {
            return false;
        }
    }
    // The stream state follows the serial number of the first page, so later pages of other
    // logical streams are refused.
    if (ogg_stream_init(&c.stream, ogg_page_serialno(&c.page)) != 0) {
        throw AudioException("No Ogg stream state.");
    }
    c.hasStream = true;
    if (ogg_stream_pagein(&c.stream, &c.page) < 0) {
        fail("Error reading first page of Ogg data.");
        return false;
    }
    // The identification header must be the first packet of that page.
    if (ogg_stream_packetout(&c.stream, &c.packet) != 1) {
        fail("Error reading initial header packet.");
        return false;
    }
    if (vorbis_synthesis_headerin(&c.info, &c.comment, &c.packet) < 0) {
        fail("Error reading Vorbis audio data.");
        return false;
    }
    // The comment and setup headers, over as many pages and chunks as
    // they take (comments may be large).
    for (int headers = 1; headers < 3;) {
        const int packet = ogg_stream_packetout(&c.stream, &c.packet);
        if (packet == 1) {
            if (vorbis_synthesis_headerin(&c.info, &c.comment, &c.packet) < 0) {
                throw AudioException(headers == 1 ? "Damaged Vorbis comment header." : "Damaged Vorbis setup header.");
            }
            ++headers;
        } else if (packet < 0) {
            fail(headers == 1 ? "Error reading primary header." : "Error reading secondary header.");
            return false;
        } else {
            // A negative pageout (a gap in the data) is ignored here, and the loop tries again.
            const int page = ogg_sync_pageout(&c.sync, &c.page);
            if (page == 1) {
                // A page of another logical stream is refused here and so passed over.
                ogg_stream_pagein(&c.stream, &c.page);
            } else if (page == 0 && !moreHeaderInput("Error reading header.")) {
                return false;
            }
        }
    }
    // One chunk more after the headers, so the first pass has audio bytes to find. END is accepted
    // here.
    if (readChunk() == Chunk::FAILED) {
        Debugger::println(input_->errorString(), Debugger::ERROR);
        return false;
    }

    for (int i = 0; i < c.comment.comments; ++i) {
        // With no length table, each comment is logged as empty.
        const int length = c.comment.comment_lengths != nullptr ? c.comment.comment_lengths[i] : 0;
        Debugger::println("Comment: " + QString::fromUtf8(c.comment.user_comments[i], length), Debugger::FLOOD);
    }
    Debugger::println(QStringLiteral("Bitstream is %1 channel, %2Hz").arg(c.info.channels).arg(c.info.rate),
                      Debugger::FLOOD);
    const QString vendor = c.comment.vendor != nullptr ? QString::fromUtf8(c.comment.vendor) : QString();
    Debugger::println("Encoded by: " + vendor + "\n", Debugger::FLOOD);
    // Checked before the division below, which would otherwise divide by zero.
    if (c.info.channels < 1) {
        throw AudioException("A Vorbis stream without channels.");
    }
    // For stereo this is 16384 / 2 / 2 = 4096 frames, so 8192 samples fill outputBuffer_ exactly.
    // For mono it is 8192 frames.
    outputSize_ = OUTPUT_SIZE / 2 / c.info.channels;

    if (vorbis_synthesis_init(&c.dsp, &c.info) != 0) {
        throw AudioException("The Vorbis decoder could not be set up.");
    }
    c.hasDsp = true;
    if (vorbis_block_init(&c.dsp, &c.block) != 0) {
        throw AudioException("The Vorbis decoder could not be set up.");
    }
    // pass checks hasBlock to know the decoder is ready. A false return from readHeaders leaves it
    // unset.
    c.hasBlock = true;
    return true;
}

StreamSource::Pass OggVorbisSource::pass(StreamSink& sink)
{
    if (!codec_ || !codec_->hasBlock) {
        throw AudioException("The Ogg Vorbis stream is not open.");
    }
    Codec& c = *codec_;
    // Takes one page per call. When no whole page is buffered, MORE is returned and readAhead must
    // supply the bytes.
    const int got = ogg_sync_pageout(&c.sync, &c.page);
    if (got == 0 && inputEnded_) {
        return Pass::END; // the input ended without an end-of-stream page
    }
    if (got != 1) {
        return Pass::MORE;
    }
    ogg_stream_pagein(&c.stream, &c.page);
    // A granule position of 0 marks a header page, such as the start of a chained stream, which
    // this decoder does not follow.
    if (ogg_page_granulepos(&c.page) == 0) {
        return Pass::CLOSE;
    }
    // Packets still in the stream state when the sink stops playing are left undecoded.
    while (sink.playing() && ogg_stream_packetout(&c.stream, &c.packet) == 1) {
        decodePacket(sink);
    }
    return ogg_page_eos(&c.page) != 0 ? Pass::END : Pass::MORE;
}

void OggVorbisSource::decodePacket(StreamSink& sink)
{
    Codec& c = *codec_;
    // vorbis_synthesis decodes the packet into the block, and blockin hands it to the dsp state.
    if (vorbis_synthesis(&c.block, &c.packet) != 0 || vorbis_synthesis_blockin(&c.dsp, &c.block) != 0) {
        return; // a packet that does not decode is skipped
    }
    const int channels = c.info.channels;
    float** pcm = nullptr;
    // pcmout gives the samples ready per channel, one float array per channel. The loop drains
    // them in slices that fit the buffer.
    for (int ready; (ready = vorbis_synthesis_pcmout(&c.dsp, &pcm)) > 0;) {
        const int n = std::min(ready, outputSize_);
        std::int16_t* out = outputBuffer_.data();
        for (int ch = 0; ch < channels; ++ch) {
            const float* samples = pcm[ch];
            for (int j = 0; j < n; ++j) {
                // Interleaves the channels: for stereo, frame j takes out[2j] for left and
                // out[2j+1] for right.
                out[j * channels + ch] = littleEndian(toSample(samples[j]));
            }
        }
        // The byte count is 2 × channels × n. For example, 4096 stereo frames give 16384 bytes.
        sink.write(reinterpret_cast<const char*>(out), 2LL * channels * n);
        // Tells libvorbis that n frames were taken, so the next pcmout returns the rest.
        if (vorbis_synthesis_read(&c.dsp, n) != 0) {
            throw AudioException("The Vorbis decoder lost track of its samples.");
        }
    }
}

void OggVorbisSource::readAhead()
{
    // Does nothing before open(). Reaching the end of input sets inputEnded_ without throwing.
    if (codec_ && readChunk() == Chunk::FAILED) {
        throw AudioException("The Ogg input could not be read: " + input_->errorString().toStdString());
    }
}

bool OggVorbisSource::moreHeaderInput(const char* atEnd)
{
    switch (readChunk()) {
    case Chunk::READ: return true;
    case Chunk::FAILED: Debugger::println(input_->errorString(), Debugger::ERROR); return false;
    // End of input falls through and logs atEnd.
    case Chunk::END: break;
    }
    fail(atEnd);
    return false;
}

} // namespace libs::kelvo::sfx::detail
