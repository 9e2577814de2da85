#include "kelvo/sfx/SoundManager.h"

#include "kelvo/sfx/BufferedSound.h"
#include "kelvo/util/Debugger.h"

#include <atomic>
#include <cmath>
#include <mutex>
#include <vector>

namespace libs::kelvo::sfx {

using util::Debugger;

namespace {

// A cache entry: the sound and the name it was asked for by.
struct SoundMap {
    std::shared_ptr<BufferedSound> sound;
    QString file;
};

constexpr double START_VOLUME = 0.5;

struct Instance {
    std::mutex mutex; // the cache and the slots
    std::vector<SoundMap> sounds;
    std::shared_ptr<BufferedSound> defaults[4];
    std::atomic<double> soundVolume{START_VOLUME};
    std::atomic<double> musicVolume{START_VOLUME};
    std::atomic<bool> muted{false};
};

// Lives as long as the process: sounds may still report while it ends.
Instance& instance() {
    static auto* state = new Instance();
    return *state;
}

std::shared_ptr<BufferedSound> lookup(const std::optional<QString>& file) {
    if (!file) {
        return nullptr;
    }
    Instance& state = instance();
    std::lock_guard lock(state.mutex);
    for (const SoundMap& entry : state.sounds) {
        if (entry.file == *file) {
            return entry.sound;
        }
    }
    return nullptr;
}

double clampVolume(double volume) {
    if (std::isnan(volume) || volume < 0.0) {
        return 0.0;
    }
    return volume > 1.0 ? 1.0 : volume;
}

} // namespace

std::shared_ptr<BufferedSound> SoundManager::getDefaultSound(DefaultSound slot) {
    Instance& state = instance();
    std::lock_guard lock(state.mutex);
    return state.defaults[slot];
}

void SoundManager::setDefaultSound(DefaultSound slot, std::shared_ptr<BufferedSound> sound) {
    Instance& state = instance();
    std::lock_guard lock(state.mutex);
    state.defaults[slot] = std::move(sound);
}

std::shared_ptr<BufferedSound> SoundManager::loadManagedSound(const std::optional<QString>& file) {
    if (!file) {
        return nullptr;
    }
    if (auto cached = lookup(file)) {
        return cached;
    }
    auto sound = loadSound(*file);
    if (sound) {
        Instance& state = instance();
        std::lock_guard lock(state.mutex);
        state.sounds.push_back(SoundMap{sound, *file});
    }
    return sound;
}

bool SoundManager::unloadManagedSound(const std::optional<QString>& file) {
    if (!file) {
        return false;
    }
    std::shared_ptr<BufferedSound> sound;
    {
        Instance& state = instance();
        std::lock_guard lock(state.mutex);
        for (auto entry = state.sounds.begin(); entry != state.sounds.end(); ++entry) {
            if (entry->file == *file) {
                sound = std::move(entry->sound);
                state.sounds.erase(entry);
                break;
            }
        }
    }
    if (!sound) {
        return false;
    }
    sound->close();
    return true;
}

std::shared_ptr<BufferedSound> SoundManager::loadSound(const QString& file) {
    try {
        return std::make_shared<BufferedSound>(file);
    } catch (const std::exception& failure) {
        Debugger::println("SoundManager.loadSound: Can't read input file " + file, Debugger::DEBUG);
        Debugger::printStackTrace(failure, Debugger::FLOOD);
        return nullptr;
    }
}

void SoundManager::saveSound(const std::shared_ptr<BufferedSound>&, const QString&) {}

bool SoundManager::isManagedSoundPlaying(const std::optional<QString>& file) {
    const auto sound = lookup(file);
    return sound && sound->isPlaying();
}

void SoundManager::playManagedSound(const QString& file) {
    if (const auto sound = loadManagedSound(file)) {
        Debugger::println("SoundManager.playManagedSound plays " + file, Debugger::DEBUG);
        sound->play();
    } else {
        Debugger::println("SoundManager.playManagedSound failed to play " + file, Debugger::DEBUG);
    }
}

void SoundManager::loopManagedSound(const QString& file) {
    if (const auto sound = loadManagedSound(file)) {
        Debugger::println("SoundManager.loopManagedSound loops " + file, Debugger::DEBUG);
        sound->loop(LOOP_FOREVER);
    } else {
        Debugger::println("SoundManager.loopManagedSound failed to loop " + file, Debugger::DEBUG);
    }
}

void SoundManager::stopManagedSound(const QString& file) {
    if (const auto sound = loadManagedSound(file)) {
        Debugger::println("SoundManager.stopManagedSound stops " + file, Debugger::DEBUG);
        sound->stop();
    }
}

double SoundManager::getSoundVolume() {
    return instance().muted.load() ? 0.0 : instance().soundVolume.load();
}

double SoundManager::getMusicVolume() {
    return instance().muted.load() ? 0.0 : instance().musicVolume.load();
}

void SoundManager::setSoundVolume(double volume) {
    instance().soundVolume.store(clampVolume(volume));
}

void SoundManager::setMusicVolume(double volume) {
    instance().musicVolume.store(clampVolume(volume));
}

bool SoundManager::isMuted() {
    return instance().muted.load();
}

void SoundManager::setMuted(bool muted) {
    instance().muted.store(muted);
}

float SoundManager::toGain(double volume) {
    return static_cast<float>(20.0 * std::log(volume) / std::log(10.0));
}

void SoundManager::reset() {
    std::vector<SoundMap> dropped;
    {
        Instance& state = instance();
        std::lock_guard lock(state.mutex);
        dropped.swap(state.sounds);
        for (auto& slot : state.defaults) {
            slot.reset();
        }
        state.soundVolume.store(START_VOLUME);
        state.musicVolume.store(START_VOLUME);
        state.muted.store(false);
    }
    for (const SoundMap& entry : dropped) {
        entry.sound->close();
    }
}

} // namespace libs::kelvo::sfx
