#include "kelvo/sfx/SoundEvent.h"

#include "kelvo/sfx/Sound.h"

namespace libs::kelvo::sfx {

SoundEvent::SoundEvent(std::int32_t eventId, Sound* eventSource) : id(eventId), source(eventSource) {}

std::int32_t SoundEvent::getID() const {
    return id;
}

Sound* SoundEvent::getSource() const {
    return source;
}

QString SoundEvent::toString() const {
    static const char* const names[] = {"UNKNOWN_EVENT", "SOUND_STARTED", "SOUND_STOPPED", "SOUND_LOOPED", "SOUND_ENDED"};
    const char* name = id >= SOUND_STARTED && id <= SOUND_ENDED ? names[id] : names[UNKNOWN_EVENT];
    const QString src = source != nullptr ? source->toString() : QStringLiteral("null");
    return "SoundEvent (id=" + QString::fromLatin1(name) + ", src=" + src + ")";
}

} // namespace libs::kelvo::sfx
