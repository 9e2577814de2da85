#include "kelvo/sfx/SoundManager.h"

#include "kelvo/gfx/GfxTimer.h"
#include "kelvo/gfx/GfxTimerEvent.h"
#include "kelvo/gfx/GfxTimerListener.h"
#include "kelvo/gfx/Sequencer.h"
#include "kelvo/gfx/SequencerHandle.h"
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

// The delayed actions' timers report to the instance.
struct Instance : gfx::GfxTimerListener {
    void handleGfxTimerEvent(const gfx::GfxTimerEvent& event) override { SoundManager::handleGfxTimerEvent(event); }

    std::mutex mutex; // the cache and the slots
    std::vector<SoundMap> sounds;
    std::shared_ptr<BufferedSound> defaults[4];
    std::atomic<double> soundVolume{START_VOLUME};
    std::atomic<double> musicVolume{START_VOLUME};
    std::atomic<bool> muted{false};
    // Held while a timer is added, so that a sequencer unset is no longer
    // used once setSequencer returns. Never held while a sound plays.
    std::mutex sequencerMutex;
    // Weak: a destroyed sequencer counts as none.
    gfx::SequencerHandle sequencer;
};

// Lives as long as the process: sounds may still report while it ends.
Instance& instance()
{
    static auto* state = new Instance();
    return *state;
}

// The cached sound of `file`; the caller holds the state's lock.
std::shared_ptr<BufferedSound> cachedLocked(const Instance& state, const QString& file)
{
    for (const SoundMap& entry : state.sounds) {
        if (entry.file == file) {
            return entry.sound;
        }
    }
    return nullptr;
}

std::shared_ptr<BufferedSound> lookup(const std::optional<QString>& file)
{
    if (!file) {
        return nullptr;
    }
    Instance& state = instance();
    std::lock_guard lock(state.mutex);
    return cachedLocked(state, *file);
}

// Runs `now` at once without a sequencer or a positive delay, else leaves
// "<prefix>file" to a one-shot timer of the sequencer.
void schedule(const QString& prefix, const QString& file, int32_t delay, void (*now)(const QString&))
{
    Instance& state = instance();
    if (delay > 0) {
        std::lock_guard lock(state.sequencerMutex);
        // Held while the timer is added: the sequencer's destructor waits for it.
        if (const auto sequencer = state.sequencer.lock()) {
            auto timer = std::make_shared<gfx::GfxTimer>(&state, delay, true);
            // Before adding: the frame loop may fire it at once.
            timer->setActionCommand(prefix + file);
            sequencer->addGfxTimer(timer);
            return;
        }
    }
    now(file);
}

double clampVolume(double volume)
{
    if (std::isnan(volume) || volume < 0.0) {
        return 0.0;
    }
    return volume > 1.0 ? 1.0 : volume;
}

} // namespace

std::shared_ptr<BufferedSound> SoundManager::getDefaultSound(DefaultSound slot)
{
    Instance& state = instance();
    std::lock_guard lock(state.mutex);
    return state.defaults[slot];
}

void SoundManager::setDefaultSound(DefaultSound slot, std::shared_ptr<BufferedSound> sound)
{
    Instance& state = instance();
    {
        std::lock_guard lock(state.mutex);
        state.defaults[slot].swap(sound);
    }
    // The one before goes outside the lock: dropping a sound waits for its
    // reports, and their listeners may use the manager.
}

std::shared_ptr<BufferedSound> SoundManager::loadManagedSound(const std::optional<QString>& file)
{
    if (!file) {
        return nullptr;
    }
    if (auto cached = lookup(file)) {
        return cached;
    }
    // Loaded outside the lock; a thread that cached the name meanwhile wins,
    // and this copy goes unused, so one name always means one sound.
    auto sound = loadSound(*file);
    if (!sound) {
        return nullptr;
    }
    Instance& state = instance();
    std::lock_guard lock(state.mutex);
    if (auto cached = cachedLocked(state, *file)) {
        return cached;
    }
    state.sounds.push_back(SoundMap{sound, *file});
    return sound;
}

bool SoundManager::unloadManagedSound(const std::optional<QString>& file)
{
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

std::shared_ptr<BufferedSound> SoundManager::loadSound(const QString& file)
{
    try {
        return std::make_shared<BufferedSound>(file);
    } catch (const std::exception& failure) {
        Debugger::println("SoundManager.loadSound: Can't read input file " + file, Debugger::DEBUG);
        Debugger::printStackTrace(failure, Debugger::FLOOD);
        return nullptr;
    }
}

void SoundManager::saveSound(const std::shared_ptr<BufferedSound>&, const QString&) {}

bool SoundManager::isManagedSoundPlaying(const std::optional<QString>& file)
{
    const auto sound = lookup(file);
    return sound && sound->isPlaying();
}

void SoundManager::playManagedSound(const QString& file)
{
    if (const auto sound = loadManagedSound(file)) {
        Debugger::println("SoundManager.playManagedSound plays " + file, Debugger::DEBUG);
        sound->play();
    } else {
        Debugger::println("SoundManager.playManagedSound failed to play " + file, Debugger::DEBUG);
    }
}

void SoundManager::loopManagedSound(const QString& file)
{
    if (const auto sound = loadManagedSound(file)) {
        Debugger::println("SoundManager.loopManagedSound loops " + file, Debugger::DEBUG);
        sound->loop(LOOP_FOREVER);
    } else {
        Debugger::println("SoundManager.loopManagedSound failed to loop " + file, Debugger::DEBUG);
    }
}

void SoundManager::stopManagedSound(const QString& file)
{
    if (const auto sound = loadManagedSound(file)) {
        Debugger::println("SoundManager.stopManagedSound stops " + file, Debugger::DEBUG);
        sound->stop();
    }
}

gfx::Sequencer* SoundManager::getSequencer()
{
    Instance& state = instance();
    std::lock_guard lock(state.sequencerMutex);
    return state.sequencer.lock().get();
}

void SoundManager::setSequencer(gfx::Sequencer* sequencer)
{
    Instance& state = instance();
    std::lock_guard lock(state.sequencerMutex);
    state.sequencer = sequencer != nullptr ? sequencer->weakHandle() : gfx::SequencerHandle();
}

void SoundManager::playManagedSound(const QString& file, int32_t delay)
{
    schedule(QStringLiteral("PLAY:"), file, delay, &SoundManager::playManagedSound);
}

void SoundManager::loopManagedSound(const QString& file, int32_t delay)
{
    schedule(QStringLiteral("LOOP:"), file, delay, &SoundManager::loopManagedSound);
}

void SoundManager::stopManagedSound(const QString& file, int32_t delay)
{
    schedule(QStringLiteral("STOP:"), file, delay, &SoundManager::stopManagedSound);
}

void SoundManager::handleGfxTimerEvent(const gfx::GfxTimerEvent& event)
{
    if (event.getID() != gfx::GfxTimerEvent::TIMER_STOPPED || event.getTimer() == nullptr) {
        return;
    }
    const std::optional<QString> command = event.getTimer()->getActionCommand();
    if (!command) {
        return;
    }
    static const struct {
        QLatin1String prefix;
        void (*action)(const QString&);
    } actions[] = {
        {QLatin1String("PLAY:"), &SoundManager::playManagedSound},
        {QLatin1String("LOOP:"), &SoundManager::loopManagedSound},
        {QLatin1String("STOP:"), &SoundManager::stopManagedSound},
    };
    for (const auto& entry : actions) {
        if (command->startsWith(entry.prefix)) {
            entry.action(command->mid(entry.prefix.size()));
            return;
        }
    }
}

double SoundManager::getSoundVolume()
{
    return instance().muted.load() ? 0.0 : instance().soundVolume.load();
}

double SoundManager::getMusicVolume()
{
    return instance().muted.load() ? 0.0 : instance().musicVolume.load();
}

void SoundManager::setSoundVolume(double volume)
{
    instance().soundVolume.store(clampVolume(volume));
}

void SoundManager::setMusicVolume(double volume)
{
    instance().musicVolume.store(clampVolume(volume));
}

bool SoundManager::isMuted()
{
    return instance().muted.load();
}

void SoundManager::setMuted(bool muted)
{
    instance().muted.store(muted);
}

float SoundManager::toGain(double volume)
{
    return static_cast<float>(20.0 * std::log(volume) / std::log(10.0));
}

void SoundManager::reset()
{
    // Dropped outside the lock, as in setDefaultSound.
    std::vector<SoundMap> dropped;
    decltype(Instance::defaults) defaults;
    {
        Instance& state = instance();
        std::lock_guard lock(state.mutex);
        dropped.swap(state.sounds);
        std::swap(defaults, state.defaults);
        state.soundVolume.store(START_VOLUME);
        state.musicVolume.store(START_VOLUME);
        state.muted.store(false);
    }
    setSequencer(nullptr);
    for (const SoundMap& entry : dropped) {
        entry.sound->close();
    }
}

} // namespace libs::kelvo::sfx
