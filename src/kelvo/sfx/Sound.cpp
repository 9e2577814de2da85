#include "kelvo/sfx/Sound.h"

#include "kelvo/sfx/SoundEvent.h"
#include "kelvo/sfx/SoundListener.h"

#include <algorithm>

namespace libs::kelvo::sfx {

Sound::Sound(const QString& fileName) : file(fileName) {}

Sound::~Sound() = default;

QString Sound::toString() const {
    return file;
}

QString Sound::getSourceFile() const {
    return file;
}

void Sound::addSoundListener(SoundListener* listener) {
    if (listener == nullptr) {
        return;
    }
    std::lock_guard lock(listenersMutex);
    if (std::find(listeners.begin(), listeners.end(), listener) == listeners.end()) {
        listeners.push_back(listener);
    }
}

void Sound::removeSoundListener(SoundListener* listener) {
    if (listener == nullptr) {
        return;
    }
    std::lock_guard lock(listenersMutex);
    std::erase(listeners, listener);
}

void Sound::processSoundEvent(const SoundEvent& event) {
    std::vector<SoundListener*> registered;
    {
        std::lock_guard lock(listenersMutex);
        registered = listeners;
    }
    for (SoundListener* listener : registered) {
        listener->handleSoundEvent(event);
    }
}

void Sound::report(int id) {
    processSoundEvent(SoundEvent(id, this));
}

} // namespace libs::kelvo::sfx
