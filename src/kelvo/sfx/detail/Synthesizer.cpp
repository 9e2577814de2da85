/*
 * Wraps FluidSynth. open() routes its log once, then creates settings at SAMPLE_RATE and a synth
 * from them. loadSoundbank keeps at most one SoundFont loaded. send translates channel messages
 * into FluidSynth calls, and render writes interleaved stereo frames from the same synth.
 */
#include "Synthesizer.h"

#include "kelvo/util/Debugger.h"

#include <fluidsynth.h>

#include <mutex>

namespace libs::kelvo::sfx::detail {

namespace {

// FluidSynth's messages go to the library's diagnostics log instead of
// standard error.
void logFluid(int level, const char* message, void*)
{
    // Panic and error messages are logged at ERROR, and every lower level at DEBUG.
    const int threshold = level <= FLUID_ERR ? util::Debugger::ERROR : util::Debugger::DEBUG;
    util::Debugger::println(QStringLiteral("FluidSynth: ") + QString::fromLocal8Bit(message), threshold);
}

void routeFluidLog()
{
    // call_once installs the handlers one time only, however many synthesizers are opened and from
    // whichever threads.
    static std::once_flag once;
    std::call_once(once, [] {
        for (int level = FLUID_PANIC; level < LAST_LOG_LEVEL; ++level)
            fluid_set_log_function(level, logFluid, nullptr);
    });
}

} // namespace

const QString Synthesizer::DEFAULT_SOUNDBANK = QStringLiteral("/usr/share/sounds/sf2/TimGM6mb.sf2");

std::unique_ptr<Synthesizer> Synthesizer::open()
{
    routeFluidLog();
    fluid_settings_t* settings = new_fluid_settings();
    if (!settings)
        return nullptr;
    // This must be set before new_fluid_synth, which takes its rate from the settings.
    fluid_settings_setnum(settings, "synth.sample-rate", SAMPLE_RATE);
    fluid_synth_t* synth = new_fluid_synth(settings);
    if (!synth) {
        // The settings would otherwise leak, because no Synthesizer takes ownership of them.
        delete_fluid_settings(settings);
        return nullptr;
    }
    // The constructor is private, so make_unique cannot reach it.
    return std::unique_ptr<Synthesizer>(new Synthesizer(settings, synth));
}

Synthesizer::Synthesizer(fluid_settings_t* settings, fluid_synth_t* synth) : settings_(settings), synth_(synth) {}

Synthesizer::~Synthesizer()
{
    // The synth goes before the settings it was created with.
    if (synth_)
        delete_fluid_synth(synth_);
    if (settings_)
        delete_fluid_settings(settings_);
}

bool Synthesizer::loadSoundbank(const QString& path)
{
    const QByteArray file = path.toLocal8Bit();
    // Checked before unloading, so a file that is not a SoundFont leaves the current bank in
    // place. A failed sfload after the unload leaves no bank at all.
    if (!fluid_is_soundfont(file.constData()))
        return false;
    if (soundbank_ >= 0) {
        fluid_synth_sfunload(synth_, soundbank_, 1);
        soundbank_ = -1;
    }
    const int id = fluid_synth_sfload(synth_, file.constData(), 1);
    if (id == FLUID_FAILED)
        return false;
    soundbank_ = id;
    return true;
}

void Synthesizer::send(const MidiMessage& message)
{
    const int channel = message.getChannel();
    switch (message.getCommand()) {
    case 0x80: fluid_synth_noteoff(synth_, channel, message.getData1()); break;
    case 0x90: fluid_synth_noteon(synth_, channel, message.getData1(), message.getData2()); break;
    case 0xA0: fluid_synth_key_pressure(synth_, channel, message.getData1(), message.getData2()); break;
    case 0xB0: fluid_synth_cc(synth_, channel, message.getData1(), message.getData2()); break;
    case 0xC0: fluid_synth_program_change(synth_, channel, message.getData1()); break;
    case 0xD0: fluid_synth_channel_pressure(synth_, channel, message.getData1()); break;
    // Joins the two 7-bit bytes into a 14-bit bend. For example, data1 0 and data2 64 give 8192,
    // the centre.
    case 0xE0: fluid_synth_pitch_bend(synth_, channel, message.getData1() | (message.getData2() << 7)); break;
    // Other commands, such as system messages, are ignored.
    default: break;
    }
}

// Sets controller 64 (sustain) to 0 on all 16 channels, then sends all notes off to channel -1,
// which covers every channel.
void Synthesizer::releaseAll()
{
    // The pedal would hold released notes on; lift it first.
    for (int channel = 0; channel < 16; ++channel)
        fluid_synth_cc(synth_, channel, 64, 0);
    fluid_synth_all_notes_off(synth_, -1);
}

void Synthesizer::render(int16_t* out, int frames)
{
    // Left goes to offset 0 and right to offset 1, each with a stride of 2 in the same buffer,
    // which interleaves them.
    if (frames > 0)
        fluid_synth_write_s16(synth_, frames, out, 0, 2, out, 1, 2);
}

int Synthesizer::activeVoices() const
{
    return fluid_synth_get_active_voice_count(synth_);
}

} // namespace libs::kelvo::sfx::detail
