#include "Voice.h"

#include "kelvo/util/WaitRule.h"
#include "Engine.h"

#include <chrono>

namespace libs::kelvo::sfx::detail {

Voice::Voice(Kind voiceKind, const AudioFormat& voiceFormat, int outputChannels)
    : kind(voiceKind)
    , format(voiceFormat)
    , channels(outputChannels)
{}

void Voice::awaitDelivery(const Engine& engine, bool detach)
{
    // Under the lock in which no delivery is under way: none begins after.
    const auto quiet = [&] {
        if (detach)
            line = nullptr;
    };
    if (engine.onNotificationThread()) {
        const std::lock_guard lock(deliveryMutex);
        quiet();
        return;
    }
    util::WaitRule::until(
        [&](std::chrono::milliseconds slice) {
            std::unique_lock lock(deliveryMutex);
            if (!deliveryEnded.wait_for(lock, slice, [&] { return !delivering; }))
                return false;
            quiet();
            return true;
        },
        {engine.notifierId()});
}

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
