#pragma once

#include "kelvo/sfx/SoundEvent.h"

namespace libs::kelvo::sfx {

// Receives a sound's reports on the thread that raises them: SOUND_STARTED on
// the caller's (or a streamed sound's worker), the others on the audio system's
// notification thread.
class SoundListener {
public:
    virtual ~SoundListener() = default;
    virtual void handleSoundEvent(const SoundEvent& event) = 0;
};

} // namespace libs::kelvo::sfx
