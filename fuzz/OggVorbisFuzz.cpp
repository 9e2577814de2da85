// Damaged Ogg Vorbis data fed to the streamed sound's decoder. The first
// byte picks how the rest damages it:
//   0: the bytes are the file;
//   1: edits of a valid file's packets (headers and audio), paged again by
//      libogg, so the damage passes the page checksums and reaches libvorbis;
//   2: edits of a valid file's bytes, with each page's checksum made anew.
// An edit is four bytes: packet (or, for 2, ignored), offset low, offset
// high, value; a packet byte with its top bit set cuts the packet there
// instead. The valid file is encoded at start-up with libvorbisenc.
#include "kelvo/sfx/AudioException.h"
#include "kelvo/sfx/detail/OggVorbisSource.h"
#include "kelvo/sfx/detail/StreamSink.h"

#include <QBuffer>
#include <QByteArray>

#include <ogg/ogg.h>
#include <vorbis/vorbisenc.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

using libs::kelvo::sfx::AudioException;
using libs::kelvo::sfx::detail::OggVorbisSource;
using libs::kelvo::sfx::detail::StreamSink;
using Pass = libs::kelvo::sfx::detail::StreamSource::Pass;

namespace {

struct Packet {
    std::vector<unsigned char> bytes;
    ogg_int64_t granule = 0;
};

std::vector<Packet> validPackets; // header and audio packets of the valid file
QByteArray validFile;
std::vector<std::pair<int, int>> validPages; // offset and header length of each page

void appendPage(QByteArray& out, const ogg_page& page)
{
    out.append(reinterpret_cast<const char*>(page.header), page.header_len);
    out.append(reinterpret_cast<const char*>(page.body), page.body_len);
}

// Pages packets as an encoder does: the identification header alone on the
// first page, the other two headers after it, audio pages as libogg fills them.
QByteArray pagePackets(const std::vector<Packet>& packets)
{
    ogg_stream_state stream{};
    ogg_stream_init(&stream, 7);
    QByteArray out;
    ogg_page page{};
    for (std::size_t i = 0; i < packets.size(); ++i) {
        ogg_packet packet{};
        packet.packet = const_cast<unsigned char*>(packets[i].bytes.data());
        packet.bytes = static_cast<long>(packets[i].bytes.size());
        packet.b_o_s = i == 0;
        packet.e_o_s = i + 1 == packets.size();
        packet.granulepos = packets[i].granule;
        packet.packetno = static_cast<ogg_int64_t>(i);
        ogg_stream_packetin(&stream, &packet);
        const bool headersDone = i == 0 || i == 2;
        while (headersDone ? ogg_stream_flush(&stream, &page) != 0 : ogg_stream_pageout(&stream, &page) != 0) {
            appendPage(out, page);
        }
    }
    while (ogg_stream_flush(&stream, &page) != 0) {
        appendPage(out, page);
    }
    ogg_stream_clear(&stream);
    return out;
}

void encodeValidFile()
{
    vorbis_info info{};
    vorbis_info_init(&info);
    vorbis_encode_init_vbr(&info, 2, 22050, 0.0f);
    vorbis_comment comment{};
    vorbis_comment_init(&comment);
    vorbis_comment_add_tag(&comment, "TITLE", "fuzz");
    vorbis_dsp_state dsp{};
    vorbis_analysis_init(&dsp, &info);
    vorbis_block block{};
    vorbis_block_init(&dsp, &block);
    ogg_packet headers[3]{};
    vorbis_analysis_headerout(&dsp, &comment, &headers[0], &headers[1], &headers[2]);
    for (const ogg_packet& h : headers) {
        validPackets.push_back({std::vector<unsigned char>(h.packet, h.packet + h.bytes), 0});
    }
    constexpr int FRAMES = 6000;
    float** buffer = vorbis_analysis_buffer(&dsp, FRAMES);
    for (int j = 0; j < FRAMES; ++j) {
        buffer[0][j] = 0.6f * static_cast<float>(std::sin(j * 0.03));
        buffer[1][j] = 0.6f * static_cast<float>(std::sin(j * 0.11));
    }
    vorbis_analysis_wrote(&dsp, FRAMES);
    vorbis_analysis_wrote(&dsp, 0);
    ogg_packet packet{};
    while (vorbis_analysis_blockout(&dsp, &block) == 1) {
        vorbis_analysis(&block, nullptr);
        vorbis_bitrate_addblock(&block);
        while (vorbis_bitrate_flushpacket(&dsp, &packet) != 0) {
            validPackets.push_back(
                {std::vector<unsigned char>(packet.packet, packet.packet + packet.bytes), packet.granulepos});
        }
    }
    vorbis_block_clear(&block);
    vorbis_dsp_clear(&dsp);
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);

    validFile = pagePackets(validPackets);
    ogg_sync_state sync{};
    ogg_sync_init(&sync);
    char* room = ogg_sync_buffer(&sync, validFile.size());
    std::copy(validFile.begin(), validFile.end(), room);
    ogg_sync_wrote(&sync, validFile.size());
    ogg_page page{};
    int at = 0;
    while (ogg_sync_pageout(&sync, &page) == 1) {
        validPages.emplace_back(at, static_cast<int>(page.header_len));
        at += static_cast<int>(page.header_len + page.body_len);
    }
    ogg_sync_clear(&sync);
}

class CheckingSink : public StreamSink {
public:
    explicit CheckingSink(int frameBytes) : frame(frameBytes) {}
    std::int64_t write(const char*, std::int64_t bytes) override
    {
        if (bytes <= 0 || bytes % frame != 0 || bytes > OggVorbisSource::OUTPUT_SIZE) {
            std::abort(); // writes carry whole frames, at most one output buffer
        }
        return bytes;
    }
    bool playing() const override { return true; }

private:
    int frame;
};

void decode(const QByteArray& file)
{
    OggVorbisSource source([&file]() -> std::unique_ptr<QIODevice> {
        auto buffer = std::make_unique<QBuffer>();
        buffer->setData(file);
        buffer->open(QIODevice::ReadOnly);
        return buffer;
    });
    try {
        if (!source.open()) {
            return;
        }
        const int channels = source.format().channels;
        if (channels < 1 || source.getOutputSize() != OggVorbisSource::OUTPUT_SIZE / 2 / channels) {
            std::abort();
        }
        CheckingSink sink(2 * channels);
        for (int pass = 0; pass < 4096; ++pass) {
            if (source.pass(sink) != Pass::MORE) {
                break;
            }
            source.readAhead();
        }
    } catch (const AudioException&) {
        // a refused stream: the sound logs it and closes
    }
    source.close();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    encodeValidFile();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 200000) {
        return 0;
    }
    const int mode = data[0] % 3;
    ++data;
    --size;
    if (mode == 0) {
        decode(QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
        return 0;
    }
    if (mode == 1) {
        std::vector<Packet> packets = validPackets;
        for (size_t i = 0; i + 4 <= size; i += 4) {
            Packet& p = packets[data[i] % 128 % packets.size()];
            const size_t offset = data[i + 1] | (data[i + 2] << 8);
            if ((data[i] & 0x80) != 0) {
                p.bytes.resize(std::min(p.bytes.size(), offset));
            } else if (!p.bytes.empty()) {
                p.bytes[offset % p.bytes.size()] = data[i + 3];
            }
        }
        decode(pagePackets(packets));
        return 0;
    }
    QByteArray file = validFile;
    for (size_t i = 0; i + 4 <= size; i += 4) {
        const size_t offset = data[i + 1] | (data[i + 2] << 8);
        file[static_cast<qsizetype>(offset % static_cast<size_t>(file.size()))] = static_cast<char>(data[i + 3]);
    }
    for (const auto& [at, headerLength] : validPages) {
        ogg_page page{};
        page.header = reinterpret_cast<unsigned char*>(file.data() + at);
        page.header_len = headerLength;
        page.body = page.header + headerLength;
        // The body's length as the (maybe damaged) segment table tells it, within the file.
        long body = 0;
        const int segments = page.header[26];
        for (int s = 0; s < segments && 27 + s < headerLength; ++s) {
            body += page.header[27 + s];
        }
        page.body_len = std::min<long>(body, file.size() - at - headerLength);
        ogg_page_checksum_set(&page);
    }
    decode(file);
    return 0;
}
