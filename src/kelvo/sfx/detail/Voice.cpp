/*
 * Sets up a voice's fixed kind, format and output channels. awaitDelivery waits on the voice's
 * delivery lock and condition for the notification thread to finish a delivery, and the frame
 * converters map clip positions between the clip's own rate and the output rate, rounding to the
 * nearest frame.
 */
#include "Voice.h"

#include "Engine.h"

#include <vector>

namespace libs::kelvo::sfx::detail {

Voice::Voice(Kind voiceKind, const AudioFormat& voiceFormat, int outputChannels)
    : kind(voiceKind)
    , format(voiceFormat)
    , channels(outputChannels)
{}

void Voice::awaitDelivery(const Engine& engine, bool detach)
{
    std::unique_lock lock(deliveryMutex);
    // The wait is skipped on the notification thread, which may be delivering this voice itself.
    // Its id is passed along to the wait.
    if (!engine.onNotificationThread())
        deliveryEnded.wait(
            lock, [this] { return !delivering; }, [&] { return std::vector<std::thread::id>{engine.notifierId()}; });
    // Under the lock in which no delivery is under way: none begins after.
    if (detach)
        line = nullptr;
}

std::int64_t Voice::toOutputFrames(std::int64_t ownFrames, int outputRate) const
{
    if (outputRate == format.sampleRate) {
        return ownFrames;
    }
    // Adding 0.5 before truncating rounds to the nearest frame. For example, 22050 own frames at
    // 22050 Hz give exactly 44100 frames at 44100, and 1 frame from 44100 to 48000 gives 1.588,
    // which becomes 1.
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
