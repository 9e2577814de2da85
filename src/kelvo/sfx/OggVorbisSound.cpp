/*
 * Builds an Ogg Vorbis streaming sound whose factory makes a detail::OggVorbisSource for each
 * name.
 */
#include "kelvo/sfx/OggVorbisSound.h"

#include "detail/OggVorbisSource.h"

namespace libs::kelvo::sfx {

OggVorbisSound::OggVorbisSound(const QString& file)
    : StreamingSound(
        file, QStringLiteral("OggVorbisSound"),
        [](const QString& name) { return std::make_unique<detail::OggVorbisSource>(name); }, true)
{}

} // namespace libs::kelvo::sfx
