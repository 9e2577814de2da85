#include "kelvo/sfx/Sound.h"

#include "kelvo/sfx/SoundEvent.h"
#include "kelvo/sfx/SoundListener.h"
#include "kelvo/util/ListenerList.h"

namespace libs::kelvo::sfx {

namespace ListenerList = util::ListenerList;

Sound::Sound(const QString& fileName) : file_(fileName) {}

Sound::~Sound() = default;

QString Sound::toString() const
{
    return file_;
}

QString Sound::getSourceFile() const
{
    return file_;
}

void Sound::addSoundListener(SoundListener* listener)
{
    std::lock_guard lock(listenersMutex_);
    ListenerList::addOnce(listeners_, listener);
}

void Sound::removeSoundListener(SoundListener* listener)
{
    std::lock_guard lock(listenersMutex_);
    ListenerList::remove(listeners_, listener);
}

void Sound::processSoundEvent(const SoundEvent& event)
{
    for (SoundListener* listener : ListenerList::snapshot(listenersMutex_, listeners_)) {
        listener->handleSoundEvent(event);
    }
}

void Sound::report(int id)
{
    processSoundEvent(SoundEvent(id, this));
}

} // namespace libs::kelvo::sfx
