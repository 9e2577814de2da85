/*
 * Keeps a sound's file name and its listener list; events reach the listeners through the list's
 * forEach, and report() builds them from an id.
 */
#include "kelvo/sfx/Sound.h"

#include "kelvo/sfx/SoundEvent.h"
#include "kelvo/sfx/SoundListener.h"

namespace libs::kelvo::sfx {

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
    listeners_.add(listener);
}

void Sound::removeSoundListener(SoundListener* listener)
{
    listeners_.remove(listener);
}

void Sound::processSoundEvent(const SoundEvent& event)
{
    listeners_.forEach([&](SoundListener* listener) { listener->handleSoundEvent(event); });
}

bool Sound::report(int id)
{
    const SoundEvent event(id, this);
    // Returns forEach's result as is: false means a listener destroyed this sound.
    return listeners_.forEach([&](SoundListener* listener) { listener->handleSoundEvent(event); });
}

} // namespace libs::kelvo::sfx
