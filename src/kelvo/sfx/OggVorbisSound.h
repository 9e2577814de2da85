#pragma once

#include "kelvo/sfx/StreamingSound.h"

namespace libs::kelvo::sfx {

// An Ogg Vorbis file played while it is decoded, one Ogg page at a time, to
// 16-bit PCM; music, at the music volume, taken as it starts (muting as for
// StreamedSound). A file whose headers cannot be read
// logs why at ERROR and never plays. A further stream chained after the first
// is not played: the sound closes at its first page.
// Unlike a PCM sound's, the idle close deadline stays with the sound until it
// plays again from a stop.
class OggVorbisSound : public StreamingSound {
public:
    // Opens nothing yet. Any thread.
    explicit OggVorbisSound(const QString& file);
};

} // namespace libs::kelvo::sfx
