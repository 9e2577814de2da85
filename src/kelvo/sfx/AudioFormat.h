#pragma once

#include <QString>

namespace libs::kelvo::sfx {

// The layout of sample data: encoding, rate, sample size, channels and byte order.
// Frames are interleaved, channel 0 first.
struct AudioFormat {
    enum class Encoding { PCM_SIGNED, PCM_UNSIGNED, PCM_FLOAT, ULAW, ALAW };

    Encoding encoding = Encoding::PCM_SIGNED;
    int sampleRate = 44100;
    int sampleSizeInBits = 16;
    int channels = 2;
    bool bigEndian = false;

    // Bytes per frame: channels times the sample size in bytes.
    int getFrameSize() const;
    // Signed or unsigned integer PCM.
    bool isPcm() const;
    // Whether lines and clips can be opened in this format.
    bool isPlayable() const;
    QString toString() const;

    bool operator==(const AudioFormat&) const = default;

    // The host's byte order, for formats that are written in memory.
    static bool nativeBigEndian();
};

} // namespace libs::kelvo::sfx
