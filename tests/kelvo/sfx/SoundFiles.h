#pragma once

// Sound files the sound tests write for themselves with libsndfile.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <sndfile.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

namespace kelvo_test {

// Writes 16-bit samples (interleaved) as a sound file of the given libsndfile
// format at `path`; the samples are converted to the file's encoding.
inline void writeSoundFile(const QString& path, const std::vector<std::int16_t>& samples, int channels,
                           int rate = 44100, int format = SF_FORMAT_WAV | SF_FORMAT_PCM_16)
{
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* file = sf_open(path.toLocal8Bit().constData(), SFM_WRITE, &info);
    if (file == nullptr) {
        throw std::runtime_error(std::string("test sound file not written: ") + sf_strerror(nullptr));
    }
    const sf_count_t frames = static_cast<sf_count_t>(samples.size()) / channels;
    const int subtype = format & SF_FORMAT_SUBMASK;
    if (subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE) {
        // Float files hold samples in -1..1.
        std::vector<float> values;
        for (std::int16_t sample : samples) {
            values.push_back(static_cast<float>(sample) / 32768.0f);
        }
        sf_writef_float(file, values.data(), frames);
    } else {
        sf_writef_short(file, samples.data(), frames);
    }
    sf_close(file);
}

// The same as bytes.
inline QByteArray soundFileBytes(const std::vector<std::int16_t>& samples, int channels, int rate = 44100,
                                 int format = SF_FORMAT_WAV | SF_FORMAT_PCM_16)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("sound");
    writeSoundFile(path, samples, channels, rate, format);
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

// A ramp of `frames` distinct, non-zero samples per channel.
inline std::vector<std::int16_t> ramp(int frames, int channels = 1, int start = 1, int step = 7)
{
    std::vector<std::int16_t> samples;
    for (int f = 0; f < frames; ++f) {
        for (int c = 0; c < channels; ++c) {
            samples.push_back(static_cast<std::int16_t>((start + f * step + c * 1000) % 30000 + 1));
        }
    }
    return samples;
}

} // namespace kelvo_test
