/*
 * Makes a streaming sound that reads its file through a PCM source and clears its idle deadline
 * with each new worker.
 */
#include "kelvo/sfx/StreamedSound.h"

#include "detail/PcmSource.h"

namespace libs::kelvo::sfx {

StreamedSound::StreamedSound(const QString& file)
    : StreamingSound(
        file, QStringLiteral("StreamedSound"),
        [](const QString& name) { return std::make_unique<detail::PcmSource>(name); }, false)
{}

} // namespace libs::kelvo::sfx
