#include "Voice.h"

namespace libs::kelvo::sfx::detail {

Voice::Voice(Kind voiceKind, const AudioFormat& voiceFormat, int outputChannels)
    : kind(voiceKind)
    , format(voiceFormat)
    , channels(outputChannels)
{}

std::int64_t Voice::toOutputFrames(std::int64_t ownFrames, int outputRate) const
{
    if (outputRate == format.sampleRate) {
        return ownFrames;
    }
    return static_cast<std::int64_t>(static_cast<long double>(ownFrames) * outputRate / format.sampleRate + 0.5L);
}

std::int64_t Voice::toOwnFrames(std::int64_t outputFrames, int outputRate) const
{
    if (outputRate == format.sampleRate) {
        return outputFrames;
    }
    return static_cast<std::int64_t>(static_cast<long double>(outputFrames) * format.sampleRate / outputRate + 0.5L);
}

} // namespace libs::kelvo::sfx::detail
