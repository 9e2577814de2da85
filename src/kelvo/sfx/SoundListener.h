#pragma once

#include "kelvo/sfx/SoundEvent.h"

namespace libs::kelvo::sfx {

// Receives a sound's reports on the thread that raises them: SOUND_STARTED on
// the caller's (or a streamed sound's worker), the others on the audio system's
// notification thread. A SOUND_STARTED listener may destroy the widget or the
// effect that played the sound: it then touches nothing of itself.
class SoundListener {
public:
    virtual ~SoundListener() = default;
    virtual void handleSoundEvent(const SoundEvent& event) = 0;
};

} // namespace libs::kelvo::sfx
