#pragma once

#include "kelvo/sfx/MidiMessage.h"
#include "kelvo/sfx/MidiSequencer.h"

#include <QString>

#include <cstdint>
#include <memory>

struct _fluid_hashtable_t;
struct _fluid_synth_t;

namespace libs::kelvo::sfx::detail {

// The software synthesizer (FluidSynth): takes channel messages and renders
// 16-bit stereo frames at SAMPLE_RATE. FluidSynth guards its own state, so
// messages may come from any thread while another renders.
class Synthesizer {
public:
    static constexpr int SAMPLE_RATE = MidiSequencer::SAMPLE_RATE;
    // The General MIDI bank used when no "soundbank.gm" is given.
    static const QString DEFAULT_SOUNDBANK;

    // Opens a synthesizer without instruments; none when FluidSynth cannot
    // make one.
    static std::unique_ptr<Synthesizer> open();
    Synthesizer(const Synthesizer&) = delete;
    Synthesizer& operator=(const Synthesizer&) = delete;
    ~Synthesizer();

    // Replaces the loaded instruments with those of the SoundFont file; false
    // when the file is no soundbank or cannot be loaded.
    bool loadSoundbank(const QString& path);
    bool hasSoundbank() const { return soundbank_ >= 0; }

    // Plays a channel message at once; meta events are not for the synthesizer.
    void send(const MidiMessage& message);
    // Puts every sounding note into its release, pedal or not.
    void releaseAll();
    // Writes `frames` interleaved stereo frames (left first) to `out`.
    void render(int16_t* out, int frames);
    int activeVoices() const;

    // For rendering loops that talk to FluidSynth directly.
    _fluid_synth_t* handle() const { return synth_; }

private:
    Synthesizer(_fluid_hashtable_t* settings, _fluid_synth_t* synth);

    _fluid_hashtable_t* settings_ = nullptr;
    _fluid_synth_t* synth_ = nullptr;
    int soundbank_ = -1;
};

} // namespace libs::kelvo::sfx::detail
