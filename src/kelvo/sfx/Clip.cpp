/*
 * Gives a clip its lengths and positions in its own frames and microseconds; the play position
 * lives in the shared voice, and each read or write converts it with the system's sample rate and
 * clamps it to the clip's length.
 */
#include "kelvo/sfx/Clip.h"

#include "kelvo/sfx/AudioSystem.h"
#include "detail/Voice.h"

#include <algorithm>

namespace libs::kelvo::sfx {

Clip::Clip(std::shared_ptr<AudioSystem> owner, std::shared_ptr<detail::Voice> state)
    : Line(std::move(owner), std::move(state))
{}

Clip::~Clip() = default;

std::int64_t Clip::getFrameLength() const
{
    return voice_->sourceFrames;
}

std::int64_t Clip::getMicrosecondLength() const
{
    // Long double keeps frames times a million from overflowing 64 bits; 22050 frames at 22050 Hz
    // give 1000000.
    return static_cast<std::int64_t>(static_cast<long double>(voice_->sourceFrames) * 1000000
                                     / voice_->format.sampleRate);
}

std::int64_t Clip::getFramePosition() const
{
    const std::int64_t own = voice_->toOwnFrames(voice_->position.load(), system_->getSampleRate());
    return std::min(own, voice_->sourceFrames);
}

std::int64_t Clip::getMicrosecondPosition() const
{
    return static_cast<std::int64_t>(static_cast<long double>(getFramePosition()) * 1000000
                                     / voice_->format.sampleRate);
}

void Clip::setFramePosition(std::int64_t frame)
{
    frame = std::clamp<std::int64_t>(frame, 0, voice_->sourceFrames);
    // The converted frame is also capped at voice_->frames.
    voice_->position.store(std::min(voice_->toOutputFrames(frame, system_->getSampleRate()), voice_->frames));
}

void Clip::setMicrosecondPosition(std::int64_t microseconds)
{
    microseconds = std::clamp<std::int64_t>(microseconds, 0, getMicrosecondLength());
    // Rounds to the nearest frame: 500000 µs at 44100 Hz gives 22050.
    setFramePosition(
        static_cast<std::int64_t>(static_cast<long double>(microseconds) * voice_->format.sampleRate / 1000000 + 0.5L));
}

} // namespace libs::kelvo::sfx
