#pragma once

#include "kelvo/sfx/StreamingSound.h"

namespace libs::kelvo::sfx {

// A PCM sound file (WAV, AIFF, AU of integer PCM) of any length, played while
// it is read in blocks of 65,536 bytes; music, at the music volume, taken as
// it starts: music started while muted does not start (nor when unmuted), and
// muting leaves music that plays at its level. For a mute switch, stop the
// music on muting and play it again on unmuting.
// Other encodings (mu-law, A-law, float) fail to play with
// file + " is not PCM compatible." in the log.
class StreamedSound : public StreamingSound {
public:
    // Opens nothing yet. Any thread.
    explicit StreamedSound(const QString& file);
};

} // namespace libs::kelvo::sfx
