// Ogg Vorbis decoding: a 10-minute file (encoded here with libvorbisenc)
// decoded by the streamed sound's decoder against a bare libvorbis decode
// loop doing the same job (pages, packets, samples converted to 16-bit) on
// the same file, and the share of a core that a sound's worker takes while
// it streams that file in real time.
#include "kelvo/sfx/AudioSystem.h"
#include "kelvo/sfx/OggVorbisSound.h"
#include "kelvo/sfx/SoundEvent.h"
#include "kelvo/sfx/SoundListener.h"
#include "kelvo/sfx/detail/OggVorbisSource.h"
#include "kelvo/sfx/detail/StreamSink.h"

#include "support/Figures.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <ogg/ogg.h>
#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace libs::kelvo::sfx;
using Clock = std::chrono::steady_clock;

namespace {

// 600 s at 44100 Hz gives 26,460,000 stereo frames in the file.
constexpr int RATE = 44100;
constexpr int CHANNELS = 2;
constexpr double SECONDS = 600.0;

// A page is written to the file as its header followed directly by its body.
void appendPage(QFile& out, const ogg_page& page)
{
    out.write(reinterpret_cast<const char*>(page.header), page.header_len);
    out.write(reinterpret_cast<const char*>(page.body), page.body_len);
}

// Ten minutes of two slowly gliding tones with a little noise, at about 128 kbit/s.
void encode(const QString& path)
{
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly)) {
        std::fprintf(stderr, "OggVorbisBench: cannot write %s\n", qPrintable(path));
        std::exit(1);
    }
    vorbis_info info{};
    vorbis_info_init(&info);
    // Variable bitrate at quality 0.4.
    vorbis_encode_init_vbr(&info, CHANNELS, RATE, 0.4f);
    vorbis_comment comment{};
    vorbis_comment_init(&comment);
    vorbis_comment_add_tag(&comment, "TITLE", "bench");
    vorbis_dsp_state dsp{};
    vorbis_analysis_init(&dsp, &info);
    vorbis_block block{};
    vorbis_block_init(&dsp, &block);
    ogg_stream_state stream{};
    ogg_stream_init(&stream, 1);
    ogg_packet headers[3]{};
    // The three header packets are flushed onto pages of their own before any audio is written.
    vorbis_analysis_headerout(&dsp, &comment, &headers[0], &headers[1], &headers[2]);
    ogg_page page{};
    for (ogg_packet& h : headers) {
        ogg_stream_packetin(&stream, &h);
    }
    while (ogg_stream_flush(&stream, &page) != 0) {
        appendPage(out, page);
    }
    std::mt19937 random(5);
    std::uniform_real_distribution<float> noise(-0.02f, 0.02f);
    // 600 times 44100, which is 26,460,000 samples per channel.
    const long total = static_cast<long>(SECONDS * RATE);
    double phase[2] = {0, 0};
    ogg_packet packet{};
    // The loop runs once more when at equals total. Then n is 0, and vorbis_analysis_wrote with 0
    // marks the end of the stream; at then steps by 1 so the loop ends. Chunks are 4096 samples,
    // so 6459 full chunks are followed by one of 3936.
    for (long at = 0; at <= total;) {
        const long n = std::min(4096L, total - at);
        if (n > 0) {
            float** buffer = vorbis_analysis_buffer(&dsp, static_cast<int>(n));
            for (long j = 0; j < n; ++j) {
                const double t = static_cast<double>(at + j) / RATE;
                for (int c = 0; c < CHANNELS; ++c) {
                    // The left channel centres on 220 Hz and the right on 440 Hz, each gliding by
                    // up to 40 Hz with sin(0.3 t). Summing the phase keeps the wave continuous
                    // while its frequency changes.
                    phase[c] += 2 * M_PI * (220.0 * (c + 1) + 40.0 * std::sin(t * 0.3)) / RATE;
                    buffer[c][j] = 0.4f * static_cast<float>(std::sin(phase[c])) + noise(random);
                }
            }
        }
        vorbis_analysis_wrote(&dsp, static_cast<int>(n));
        // After each write, every ready block is analysed and every packet the bitrate stage
        // releases is packed into pages, until nothing is left pending.
        while (vorbis_analysis_blockout(&dsp, &block) == 1) {
            vorbis_analysis(&block, nullptr);
            vorbis_bitrate_addblock(&block);
            while (vorbis_bitrate_flushpacket(&dsp, &packet) != 0) {
                ogg_stream_packetin(&stream, &packet);
                while (ogg_stream_pageout(&stream, &page) != 0) {
                    appendPage(out, page);
                }
            }
        }
        at += n > 0 ? n : 1;
    }
    // Flushes the last, partly filled page.
    while (ogg_stream_flush(&stream, &page) != 0) {
        appendPage(out, page);
    }
    ogg_stream_clear(&stream);
    vorbis_block_clear(&block);
    vorbis_dsp_clear(&dsp);
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
}

// What both decoders produce, summed up so they can be compared.
struct Output {
    // Frame count plus a hash that depends on order, so both outputs match only if every sample
    // agrees in value and position.
    std::int64_t frames = 0;
    std::uint64_t hash = 0;
    void add(const std::int16_t* samples, std::int64_t count)
    {
        for (std::int64_t i = 0; i < count; ++i) {
            // Cast to unsigned 16 bits so negative samples add their bit pattern without sign
            // extension.
            hash = hash * 1099511628211ULL + static_cast<std::uint16_t>(samples[i]);
        }
    }
};

class CountingSink : public detail::StreamSink {
public:
    // Takes interleaved 16-bit samples and accepts every byte it is given. 4096 bytes are 2048
    // samples, or 1024 stereo frames.
    std::int64_t write(const char* data, std::int64_t bytes) override
    {
        output.add(reinterpret_cast<const std::int16_t*>(data), bytes / 2);
        output.frames += bytes / (2 * CHANNELS);
        return bytes;
    }
    // Always reports playing, so the source never stops for the sink.
    bool playing() const override { return true; }
    Output output;
};

// The time includes opening the file through the factory. The source is passed until it stops
// reporting MORE, reading ahead between passes, and a failed open exits the process.
double decoderSeconds(const QString& path, Output& out)
{
    const auto start = Clock::now();
    detail::OggVorbisSource source([&path]() -> std::unique_ptr<QIODevice> {
        auto file = std::make_unique<QFile>(path);
        file->open(QIODevice::ReadOnly);
        return file;
    });
    CountingSink sink;
    if (!source.open()) {
        std::exit(1);
    }
    while (source.pass(sink) == detail::StreamSource::Pass::MORE) {
        source.readAhead();
    }
    source.close();
    out = sink.output;
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The plain way: libvorbis's own decode loop over the file, read in large
// chunks, each page's packets decoded and converted at once.
double bareSeconds(const QString& path, Output& out)
{
    const auto start = Clock::now();
    std::FILE* file = std::fopen(qPrintable(path), "rb");
    ogg_sync_state sync{};
    ogg_stream_state stream{};
    ogg_page page{};
    ogg_packet packet{};
    vorbis_info info{};
    vorbis_comment comment{};
    vorbis_dsp_state dsp{};
    vorbis_block block{};
    ogg_sync_init(&sync);
    vorbis_info_init(&info);
    vorbis_comment_init(&comment);
    int headers = 0;
    bool streamStarted = false;
    std::vector<std::int16_t> converted(8192);
    Output result;
    for (;;) {
        // Reads 64 KiB at a time into the sync layer's buffer.
        char* room = ogg_sync_buffer(&sync, 65536);
        const size_t n = std::fread(room, 1, 65536, file);
        ogg_sync_wrote(&sync, static_cast<long>(n));
        while (ogg_sync_pageout(&sync, &page) == 1) {
            // The stream takes the serial number of the first page it meets.
            if (!streamStarted) {
                ogg_stream_init(&stream, ogg_page_serialno(&page));
                streamStarted = true;
            }
            ogg_stream_pagein(&stream, &page);
            while (ogg_stream_packetout(&stream, &packet) == 1) {
                // The first three packets are headers. The synthesis state and block are set up
                // only once the third one has been read.
                if (headers < 3) {
                    vorbis_synthesis_headerin(&info, &comment, &packet);
                    if (++headers == 3) {
                        vorbis_synthesis_init(&dsp, &info);
                        vorbis_block_init(&dsp, &block);
                    }
                    continue;
                }
                // Only packets that synthesize into a block are added, and each addition is
                // followed by draining all the samples that are ready.
                if (vorbis_synthesis(&block, &packet) == 0) {
                    vorbis_synthesis_blockin(&dsp, &block);
                }
                float** pcm = nullptr;
                for (int ready; (ready = vorbis_synthesis_pcmout(&dsp, &pcm)) > 0;) {
                    // Interleaves the channels: sample j of channel c goes to j*2+c, so j 3 on the
                    // right channel lands at 7. toSample is the decoder's own conversion, so the
                    // two hashes can match.
                    converted.resize(static_cast<size_t>(ready) * CHANNELS);
                    for (int c = 0; c < CHANNELS; ++c) {
                        for (int j = 0; j < ready; ++j)
                            converted[static_cast<size_t>(j * CHANNELS + c)] =
                                detail::OggVorbisSource::toSample(pcm[c][j]);
                    }
                    result.add(converted.data(), static_cast<std::int64_t>(ready) * CHANNELS);
                    result.frames += ready;
                    // Tells libvorbis how many frames were taken, so the next pcmout call returns
                    // only new ones.
                    vorbis_synthesis_read(&dsp, ready);
                }
            }
        }
        // A read of zero bytes ends the loop, but only after the pages already in the buffer have
        // been processed.
        if (n == 0) {
            break;
        }
    }
    std::fclose(file);
    vorbis_block_clear(&block);
    vorbis_dsp_clear(&dsp);
    ogg_stream_clear(&stream);
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
    ogg_sync_clear(&sync);
    out = result;
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Each entry under /proc/self/task is the id of one thread of this process.
std::set<std::string> tasks()
{
    std::set<std::string> ids;
    for (const QString& name : QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        ids.insert(name.toStdString());
    }
    return ids;
}

// Nanoseconds a thread of this process has run, from the scheduler's count.
double runSeconds(const std::string& task)
{
    // Reads the first schedstat field, the nanoseconds the thread has run, and returns it in
    // seconds. If nothing can be read, it returns 0.
    std::ifstream in("/proc/self/task/" + task + "/schedstat");
    double ns = 0;
    in >> ns;
    return ns / 1e9;
}

class Started : public SoundListener {
public:
    // Raises the flag when the sound reports that it started. The polling loop in workerShare
    // reads that flag.
    void handleSoundEvent(const SoundEvent& event) override
    {
        if (event.getID() == SoundEvent::SOUND_STARTED) {
            started = true;
        }
    }
    std::atomic<bool> started{false};
};

// The worker's share of a core while it streams the file through an output
// that plays in real time (the null output: no device needed).
double workerShare(const QString& path, double measureSeconds)
{
    // The null output uses the file's rate and channels; it is set before the thread snapshot
    // below.
    AudioSystem::setDefault(AudioSystem::openNullOutput(RATE, CHANNELS));
    // Taken before the sound exists, so any thread not in this set belongs to the sound.
    const auto before = tasks();
    Started listener;
    double share = 0;
    {
        OggVorbisSound sound(path);
        sound.addSoundListener(&listener);
        sound.play();
        while (!listener.started) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::string worker;
        // If more than one new thread turns up, the last one in set order is chosen.
        for (const auto& task : tasks()) {
            if (!before.contains(task)) {
                worker = task;
            }
        }
        // Past the first half second, in which the line's buffer is filled at full speed.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        // CPU time before the measured window begins.
        const double ran = runSeconds(worker);
        const auto start = Clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(measureSeconds));
        // CPU seconds over wall seconds: 0.3 s of run time in 10 s of wall time gives 0.03, shown
        // later as 3%.
        share = (runSeconds(worker) - ran) / std::chrono::duration<double>(Clock::now() - start).count();
        sound.close();
    }
    // Clears the default output again once the sound has been closed.
    AudioSystem::setDefault(nullptr);
    return share;
}

} // namespace

int main()
{
    // The directory and the encoded file are removed when dir is destroyed.
    QTemporaryDir dir;
    const QString path = dir.filePath("ten-minutes.ogg");
    const auto encodeStart = Clock::now();
    encode(path);
    std::fprintf(stderr, "OggVorbisBench: encoded %.0f s of audio (%lld bytes) in %.1f s\n", SECONDS,
                 static_cast<long long>(QFile(path).size()),
                 std::chrono::duration<double>(Clock::now() - encodeStart).count());

    double bestDecoder = 1e9;
    double bestBare = 1e9;
    Output decoded;
    Output bare;
    // The best of five rounds counts for each decoder, while decoded and bare keep the output of
    // the last round.
    for (int round = 0; round < 5; ++round) {
        bestDecoder = std::min(bestDecoder, decoderSeconds(path, decoded));
        bestBare = std::min(bestBare, bareSeconds(path, bare));
    }
    // If the outputs differ, the run exits with 1 before any figure is printed.
    if (decoded.frames != bare.frames || decoded.hash != bare.hash) {
        std::fprintf(stderr, "OggVorbisBench: the decoders differ (%lld and %lld frames)\n",
                     static_cast<long long>(decoded.frames), static_cast<long long>(bare.frames));
        return 1;
    }
    // Throughput in seconds of audio per second; the ratio is the decoder's share of the bare loop's speed.
    kelvo_bench::figure("ogg_vorbis_decode_10min", SECONDS / bestDecoder, "x real time", "bare_libvorbis_decode_10min",
                        SECONDS / bestBare);
    kelvo_bench::figure("bare_libvorbis_decode_10min", SECONDS / bestBare, "x real time");

    // The worker against the bare decode's own cost per second of audio.
    const double share = workerShare(path, 10.0);
    // The bare loop's CPU per second of audio: 6 s for 600 s of audio gives 1% of a core.
    kelvo_bench::figure("ogg_vorbis_worker_cpu_streaming", share * 100.0, "% of a core", "bare_libvorbis_decode_cpu",
                        bestBare / SECONDS * 100.0);
    kelvo_bench::figure("bare_libvorbis_decode_cpu", bestBare / SECONDS * 100.0, "% of a core");
    return 0;
}
