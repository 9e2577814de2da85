/*
 * Builds small Ogg Vorbis files in memory and takes them apart page by page. tone makes
 * interleaved sine samples, and encodeOgg feeds them through libvorbisenc and libogg as shaped by
 * OggOptions. splitPages turns a file into raw pages for a test to edit, and joinPages reassembles
 * them. Every libogg and libvorbis state is created and cleared within one call, so the helpers
 * share no state.
 */
#pragma once

// Ogg Vorbis files the sound tests encode for themselves with libvorbisenc,
// and the page surgery that damages them.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <ogg/ogg.h>
#include <vorbis/vorbisenc.h>

#include <cmath>
#include <functional>
#include <stdexcept>
#include <vector>

namespace kelvo_test {

struct OggOptions {
    int channels = 1;
    int rate = 44100;
    float quality = 0.1f;
    QStringList comments;
    bool endOfStream = true; // the last page carries the end-of-stream flag
    // Serial number passed to ogg_stream_init; every page of the stream carries it.
    int serial = 1;
    // When false, the comment and setup headers share the second page. When true, the comment
    // header is flushed onto a page alone and setup follows on the next one.
    bool setupOnItsOwnPage = false;
    // Changes a header packet (0 identification, 1 comment, 2 setup) before it is paged.
    std::function<void(int index, std::vector<unsigned char>& packet)> changeHeader;
};

// `frames` frames of a sine per channel (each channel its own pitch), at `amplitude`.
inline std::vector<float> tone(int frames, int channels = 1, float amplitude = 0.5f)
{
    // Channel c advances 0.05 * (c + 1) radians per frame, so the second channel runs at twice the
    // first's pitch. Samples go out frame by frame, all channels of a frame together.
    std::vector<float> samples;
    samples.reserve(static_cast<std::size_t>(frames) * static_cast<std::size_t>(channels));
    for (int f = 0; f < frames; ++f) {
        for (int c = 0; c < channels; ++c) {
            samples.push_back(amplitude * static_cast<float>(std::sin(f * 0.05 * (c + 1))));
        }
    }
    return samples;
}

namespace ogg_detail {
// libogg keeps a page's header and body in separate buffers, so both are appended in turn.
inline void appendPage(QByteArray& out, const ogg_page& page)
{
    out.append(reinterpret_cast<const char*>(page.header), page.header_len);
    out.append(reinterpret_cast<const char*>(page.body), page.body_len);
}
} // namespace ogg_detail

// Encodes interleaved samples (-1..1) as an Ogg Vorbis file.
inline QByteArray encodeOgg(const std::vector<float>& samples, const OggOptions& options = {})
{
    vorbis_info info{};
    vorbis_info_init(&info);
    if (vorbis_encode_init_vbr(&info, options.channels, options.rate, options.quality) != 0) {
        throw std::runtime_error("test Ogg file not encoded: no encoder set-up");
    }
    vorbis_comment comment{};
    vorbis_comment_init(&comment);
    for (const QString& text : options.comments) {
        vorbis_comment_add(&comment, text.toUtf8().constData());
    }
    vorbis_dsp_state dsp{};
    vorbis_analysis_init(&dsp, &info);
    vorbis_block block{};
    vorbis_block_init(&dsp, &block);
    ogg_stream_state stream{};
    ogg_stream_init(&stream, options.serial);

    QByteArray out;
    ogg_page page{};
    ogg_packet headers[3]{};
    vorbis_analysis_headerout(&dsp, &comment, &headers[0], &headers[1], &headers[2]);
    // Each header is copied so that changeHeader may edit or resize it; the packet is then pointed
    // at that copy before it goes into the stream.
    std::vector<std::vector<unsigned char>> kept(3);
    for (int i = 0; i < 3; ++i) {
        kept[i].assign(headers[i].packet, headers[i].packet + headers[i].bytes);
        if (options.changeHeader) {
            options.changeHeader(i, kept[i]);
        }
        headers[i].packet = kept[i].data();
        headers[i].bytes = static_cast<long>(kept[i].size());
        ogg_stream_packetin(&stream, &headers[i]);
        // The identification header is always flushed onto a page of its own first. The setup
        // header's flush closes the header pages, so audio data never shares a page with them.
        if (i == 0 || (i == 1 && options.setupOnItsOwnPage) || i == 2) {
            while (ogg_stream_flush(&stream, &page) != 0) {
                ogg_detail::appendPage(out, page);
            }
        }
    }

    const int channels = options.channels;
    // Whole frames only: integer division drops a trailing partial frame.
    const long frames = static_cast<long>(samples.size()) / channels;
    // Pulls each finished block through analysis and the bitrate manager and pages out full pages
    // as they fill. With endOfStream false, the flag is cleared on every packet so no page carries
    // it.
    auto drain = [&] {
        ogg_packet packet{};
        while (vorbis_analysis_blockout(&dsp, &block) == 1) {
            vorbis_analysis(&block, nullptr);
            vorbis_bitrate_addblock(&block);
            while (vorbis_bitrate_flushpacket(&dsp, &packet) != 0) {
                if (!options.endOfStream) {
                    packet.e_o_s = 0;
                }
                ogg_stream_packetin(&stream, &packet);
                while (ogg_stream_pageout(&stream, &page) != 0) {
                    ogg_detail::appendPage(out, page);
                }
            }
        }
    };
    // Feeds at most 1024 frames per analysis buffer, splitting the interleaved input into one
    // array per channel. 3000 frames go in as 1024, 1024 and 952.
    for (long at = 0; at < frames;) {
        const long n = std::min(1024L, frames - at);
        float** buffer = vorbis_analysis_buffer(&dsp, static_cast<int>(n));
        for (long j = 0; j < n; ++j) {
            for (int c = 0; c < channels; ++c) {
                buffer[c][j] = samples[static_cast<std::size_t>((at + j) * channels + c)];
            }
        }
        vorbis_analysis_wrote(&dsp, static_cast<int>(n));
        drain();
        at += n;
    }
    // Writing zero frames tells the encoder the input has ended, so drain emits the last packets
    // and the final flush writes the partly filled last page.
    vorbis_analysis_wrote(&dsp, 0);
    drain();
    while (ogg_stream_flush(&stream, &page) != 0) {
        ogg_detail::appendPage(out, page);
    }

    ogg_stream_clear(&stream);
    vorbis_block_clear(&block);
    vorbis_dsp_clear(&dsp);
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
    return out;
}

// The pages of an Ogg file, each header and body as bytes.
struct OggPage {
    QByteArray header;
    QByteArray body;
};

inline std::vector<OggPage> splitPages(const QByteArray& file)
{
    ogg_sync_state sync{};
    ogg_sync_init(&sync);
    // The whole file goes into one sync buffer. pageout returns -1 after skipping bytes that are
    // no page, which this loop passes over, and 0 once no complete page is left.
    char* room = ogg_sync_buffer(&sync, file.size());
    std::copy(file.begin(), file.end(), room);
    ogg_sync_wrote(&sync, file.size());
    std::vector<OggPage> pages;
    ogg_page page{};
    for (int got; (got = ogg_sync_pageout(&sync, &page)) != 0;) {
        if (got == 1) {
            // The bytes are copied because page points into the sync buffer that ogg_sync_clear
            // frees.
            pages.push_back({QByteArray(reinterpret_cast<const char*>(page.header), page.header_len),
                             QByteArray(reinterpret_cast<const char*>(page.body), page.body_len)});
        }
    }
    ogg_sync_clear(&sync);
    return pages;
}

// The pages again as a file, each checksum made anew (so changed pages pass it).
inline QByteArray joinPages(std::vector<OggPage> pages)
{
    // The pages are taken by value so their QByteArrays give writable pointers, since
    // ogg_page_checksum_set writes the checksum into each header.
    QByteArray out;
    for (OggPage& p : pages) {
        ogg_page page{};
        page.header = reinterpret_cast<unsigned char*>(p.header.data());
        page.header_len = p.header.size();
        page.body = reinterpret_cast<unsigned char*>(p.body.data());
        page.body_len = p.body.size();
        ogg_page_checksum_set(&page);
        ogg_detail::appendPage(out, page);
    }
    return out;
}

} // namespace kelvo_test
