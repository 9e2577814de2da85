#pragma once

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

namespace libs::kelvo::gfx {
class GfxTimerEvent;
class Sequencer;
} // namespace libs::kelvo::gfx

namespace libs::kelvo::sfx {

class BufferedSound;

// The program's shared sound state: the cache of managed sounds (loaded once,
// keyed by the file name exactly as given), the effects and music volumes with
// one mute switch, and the four default effect slots the widgets play; the
// delayed forms of play, loop and stop run as one-shot timers of a Sequencer.
// All operations are static and may be called from any thread.
// Sounds are shared: unloading a name closes its sound but never frees it
// under a slot or a caller that still holds it. The manager lets go of a
// sound outside its lock, so the sound's listeners may use the manager while
// the release waits for them.
class SoundManager {
public:
    enum DefaultSound { DEFAULT_CLICK_SOUND, DEFAULT_CHECK_SOUND, DEFAULT_TYPED_SOUND, DEFAULT_TAB_SOUND };
    // 2^31 - 1 passes: endless in practice.
    static constexpr int LOOP_FOREVER = 2147483647;

    SoundManager() = delete;

    static std::shared_ptr<BufferedSound> getDefaultSound(DefaultSound slot);
    static void setDefaultSound(DefaultSound slot, std::shared_ptr<BufferedSound> sound);

    // The cached sound, loading and caching it on a miss; none when it cannot
    // be loaded. Threads that make the first use of a name at once all get
    // the one sound that was cached.
    static std::shared_ptr<BufferedSound> loadManagedSound(const std::optional<QString>& file);
    // Removes and closes the cached sound; false when the name was not cached.
    static bool unloadManagedSound(const std::optional<QString>& file);
    // A new, uncached sound, or none (logged).
    static std::shared_ptr<BufferedSound> loadSound(const QString& file);
    // Does nothing.
    static void saveSound(const std::shared_ptr<BufferedSound>& sound, const QString& file);
    // Whether the name is cached and its sound plays; never loads.
    static bool isManagedSoundPlaying(const std::optional<QString>& file);

    // The frame-loop surface whose timers run the delayed forms; none at
    // start, and none again once that sequencer is destroyed (the manager
    // keeps only its weak handle). Once setSequencer returns, the manager no
    // longer adds timers to the one it replaced. The pointer got is the
    // caller's to use only while it knows the sequencer lives. any thread
    static gfx::Sequencer* getSequencer();
    static void setSequencer(gfx::Sequencer* sequencer);

    // Play once, loop LOOP_FOREVER times, or stop, now (loading and caching
    // the name first). Each logs what it does at DEBUG. any thread
    static void playManagedSound(const QString& file);
    static void loopManagedSound(const QString& file);
    static void stopManagedSound(const QString& file);
    // The same after `delay` ms: a one-shot timer of the sequencer, with the
    // command "PLAY:", "LOOP:" or "STOP:" + file, runs the immediate form on
    // the frame-loop thread when it stops (a timer removed by hand acts at
    // once). With no sequencer set (or a destroyed one), or a delay of 0 or
    // less, the immediate form runs now; the timers of a sequencer destroyed
    // before they ran out go with it. any thread
    static void playManagedSound(const QString& file, int32_t delay);
    static void loopManagedSound(const QString& file, int32_t delay);
    static void stopManagedSound(const QString& file, int32_t delay);
    // Runs the action of a stopped (TIMER_STOPPED) timer's command; other
    // reports, commands without one of the three prefixes and timers
    // without a command change nothing. frame-loop thread (any thread)
    static void handleGfxTimerEvent(const gfx::GfxTimerEvent& event);

    // The volume (0.0 to 1.0), or 0.0 while muted.
    // A sound takes its volume as it starts (an effect again at each further
    // pass): a change reaches only later starts. So muting leaves a sound
    // that plays at its level (a looping effect stops at its next pass, whose
    // gain the clip refuses), and a sound started while muted, or at a volume
    // too low for the line's gain, does not start at all, nor once unmuted:
    // music stays silent until it is played again. A game's mute switch
    // therefore stops its music on muting and plays it again on unmuting.
    // any thread
    static double getSoundVolume();
    static double getMusicVolume();
    // Stored clamped to 0.0..1.0; not a number stores 0.0.
    static void setSoundVolume(double volume);
    static void setMusicVolume(double volume);
    // The stored volumes are kept while muted.
    static bool isMuted();
    static void setMuted(bool muted);

    // 20 x log10(volume) in decibels, as a line's gain (minus infinity for 0).
    static float toGain(double volume);

    // Empties the cache and the slots and restores the start values, the
    // sequencer none (tests).
    static void reset();
};

} // namespace libs::kelvo::sfx
