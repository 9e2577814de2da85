#pragma once

#include <QString>

#include <cstdint>

namespace libs::kelvo::sfx {

class Sound;

// A sound's report to its listeners; handed over by a direct call, never queued.
class SoundEvent {
public:
    static constexpr std::int32_t UNKNOWN_EVENT = 0;
    static constexpr std::int32_t SOUND_STARTED = 1;
    static constexpr std::int32_t SOUND_STOPPED = 2;
    static constexpr std::int32_t SOUND_LOOPED = 3;
    static constexpr std::int32_t SOUND_ENDED = 4;

    SoundEvent(std::int32_t id, Sound* source);

    std::int32_t getID() const;
    // The reporting sound; valid for the delivery.
    Sound* getSource() const;
    // "SoundEvent (id=SOUND_STARTED, src=" + the sound's file name + ")".
    QString toString() const;

private:
    std::int32_t id_;
    Sound* source_;
};

} // namespace libs::kelvo::sfx
