/*
 * Holds an event id and the reporting sound, and renders both as text.
 */
#include "kelvo/sfx/SoundEvent.h"

#include "kelvo/sfx/Sound.h"

namespace libs::kelvo::sfx {

SoundEvent::SoundEvent(std::int32_t eventId, Sound* eventSource) : id_(eventId), source_(eventSource) {}

std::int32_t SoundEvent::getID() const
{
    return id_;
}

Sound* SoundEvent::getSource() const
{
    return source_;
}

QString SoundEvent::toString() const
{
    static const char* const names[] = {"UNKNOWN_EVENT", "SOUND_STARTED", "SOUND_STOPPED", "SOUND_LOOPED",
                                        "SOUND_ENDED"};
    // Ids 1 to 4 index the names directly; any other id, say 7 or -1, shows as UNKNOWN_EVENT, so
    // the table is never read out of range.
    const char* name = id_ >= SOUND_STARTED && id_ <= SOUND_ENDED ? names[id_] : names[UNKNOWN_EVENT];
    const QString src = source_ != nullptr ? source_->toString() : QStringLiteral("null");
    return "SoundEvent (id=" + QString::fromLatin1(name) + ", src=" + src + ")";
}

} // namespace libs::kelvo::sfx
