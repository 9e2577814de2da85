/*
 * Derives facts about a sample layout: bytes per frame, whether it is integer PCM, whether it can
 * be played, a readable description, and the host's byte order.
 */
#include "kelvo/sfx/AudioFormat.h"

#include <bit>

namespace libs::kelvo::sfx {

int AudioFormat::getFrameSize() const
{
    // Partial bytes round up: 24-bit stereo gives 2 * ((24 + 7) / 8) = 6 bytes per frame.
    return channels * ((sampleSizeInBits + 7) / 8);
}

bool AudioFormat::isPcm() const
{
    return encoding == Encoding::PCM_SIGNED || encoding == Encoding::PCM_UNSIGNED;
}

bool AudioFormat::isPlayable() const
{
    // Rate and channel limits come first; then each encoding allows only certain sample sizes, and
    // ULAW and ALAW are never playable.
    if (sampleRate <= 0 || sampleRate > 384000 || channels < 1 || channels > 8) {
        return false;
    }
    switch (encoding) {
    case Encoding::PCM_SIGNED: return sampleSizeInBits == 8 || sampleSizeInBits == 16 || sampleSizeInBits == 32;
    case Encoding::PCM_UNSIGNED: return sampleSizeInBits == 8 || sampleSizeInBits == 16;
    case Encoding::PCM_FLOAT: return sampleSizeInBits == 32;
    default: return false;
    }
}

QString AudioFormat::toString() const
{
    // Indexed by the enum's value, so the names must stay in the enum's declaration order.
    static const char* const names[] = {"PCM_SIGNED", "PCM_UNSIGNED", "PCM_FLOAT", "ULAW", "ALAW"};
    return QString("%1 %2 Hz, %3 bit, %4 channel(s), %5")
        .arg(QString::fromLatin1(names[static_cast<int>(encoding)]))
        .arg(sampleRate)
        .arg(sampleSizeInBits)
        .arg(channels)
        .arg(bigEndian ? QStringLiteral("big-endian") : QStringLiteral("little-endian"));
}

bool AudioFormat::nativeBigEndian()
{
    return std::endian::native == std::endian::big;
}

} // namespace libs::kelvo::sfx
