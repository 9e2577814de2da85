#include "kelvo/sfx/Clip.h"

#include "kelvo/sfx/AudioSystem.h"
#include "detail/Voice.h"

#include <algorithm>

namespace libs::kelvo::sfx {

Clip::Clip(std::shared_ptr<AudioSystem> owner, std::shared_ptr<detail::Voice> state)
    : Line(std::move(owner), std::move(state)) {}

Clip::~Clip() = default;

std::int64_t Clip::getFrameLength() const {
    return voice->sourceFrames;
}

std::int64_t Clip::getMicrosecondLength() const {
    return static_cast<std::int64_t>(static_cast<long double>(voice->sourceFrames) * 1000000 / voice->format.sampleRate);
}

std::int64_t Clip::getFramePosition() const {
    const std::int64_t own = voice->toOwnFrames(voice->position.load(), system->getSampleRate());
    return std::min(own, voice->sourceFrames);
}

std::int64_t Clip::getMicrosecondPosition() const {
    return static_cast<std::int64_t>(static_cast<long double>(getFramePosition()) * 1000000 / voice->format.sampleRate);
}

void Clip::setFramePosition(std::int64_t frame) {
    frame = std::clamp<std::int64_t>(frame, 0, voice->sourceFrames);
    voice->position.store(std::min(voice->toOutputFrames(frame, system->getSampleRate()), voice->frames));
}

void Clip::setMicrosecondPosition(std::int64_t microseconds) {
    microseconds = std::clamp<std::int64_t>(microseconds, 0, getMicrosecondLength());
    setFramePosition(static_cast<std::int64_t>(
        static_cast<long double>(microseconds) * voice->format.sampleRate / 1000000 + 0.5L));
}

} // namespace libs::kelvo::sfx
