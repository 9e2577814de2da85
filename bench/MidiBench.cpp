// The MIDI sequencer: how closely note-ons land on their ticks while a song
// renders (offline, and on the system clock in real time), and rendering a
// three-minute, sixteen-channel song offline through the player against a
// plain loop of FluidSynth calls that plays the same events (the baseline).
#include "kelvo/sfx/MidiPlayer.h"
#include "kelvo/sfx/MidiSequence.h"
#include "kelvo/sfx/detail/Synthesizer.h"

#include "support/Figures.h"

#include <fluidsynth.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using libs::kelvo::sfx::MidiEvent;
using libs::kelvo::sfx::MidiNote;
using libs::kelvo::sfx::MidiPlayer;
using libs::kelvo::sfx::MidiSequence;
using libs::kelvo::sfx::detail::Synthesizer;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int RATE = Synthesizer::SAMPLE_RATE;
constexpr int BLOCK = 1024;
constexpr int SONG_TICKS = 1440; // three minutes at 120 quarters a minute
constexpr double FRAMES_PER_TICK = RATE * 0.5 / 4;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Sixteen instruments, an eighth note on each channel every other tick,
// keys from a fixed pseudo-random walk, drums on the percussion channel.
void compose(MidiPlayer& player, int ticks)
{
    uint32_t seed = 12345;
    const auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    for (int slot = 0; slot < 16; ++slot) {
        player.setInstrument(slot, static_cast<int>((slot * 8 + 1) % 128));
        auto* track = player.getMidiTrack(slot);
        track->setLength(ticks);
        for (int tick = slot % 2; tick < ticks; tick += 2) {
            const int key = slot == MidiPlayer::PERC_CHANNEL ? static_cast<int>(next() % 47)
                                                             : 24 + static_cast<int>(next() % 36);
            track->addNote(std::make_shared<MidiNote>(key, tick, 2, 40 + static_cast<int>(next() % 60)));
        }
    }
}

std::unique_ptr<Synthesizer> openSynthesizer()
{
    auto synthesizer = Synthesizer::open();
    if (!synthesizer || !synthesizer->loadSoundbank(Synthesizer::DEFAULT_SOUNDBANK)) {
        std::fprintf(stderr, "no synthesizer\n");
        std::exit(1);
    }
    return synthesizer;
}

// The same events as the sequencer plays them, with FluidSynth called
// directly: render up to each event's frame, then send it.
double renderPlainly(const MidiSequence& sequence, int64_t totalFrames)
{
    std::vector<MidiEvent> events;
    for (const auto& track : sequence.getTracks())
        events.insert(events.end(), track.begin(), track.end());
    std::stable_sort(events.begin(), events.end(), [](const auto& a, const auto& b) { return a.tick < b.tick; });
    const auto synthesizer = openSynthesizer();
    fluid_synth_t* synth = synthesizer->handle();
    std::vector<int16_t> buffer(2 * BLOCK);
    const auto start = Clock::now();
    int64_t frame = 0;
    const auto renderTo = [&](int64_t until) {
        while (frame < until) {
            const int count = static_cast<int>(std::min<int64_t>(BLOCK, until - frame));
            fluid_synth_write_s16(synth, count, buffer.data(), 0, 2, buffer.data(), 1, 2);
            frame += count;
        }
    };
    for (const auto& event : events) {
        renderTo(std::llround(static_cast<double>(event.tick) * FRAMES_PER_TICK));
        const auto& m = event.message;
        if (m.isMeta())
            continue;
        switch (m.getCommand()) {
        case 0x80: fluid_synth_noteoff(synth, m.getChannel(), m.getData1()); break;
        case 0x90: fluid_synth_noteon(synth, m.getChannel(), m.getData1(), m.getData2()); break;
        case 0xB0: fluid_synth_cc(synth, m.getChannel(), m.getData1(), m.getData2()); break;
        case 0xC0: fluid_synth_program_change(synth, m.getChannel(), m.getData1()); break;
        case 0xE0: fluid_synth_pitch_bend(synth, m.getChannel(), m.getData1() | (m.getData2() << 7)); break;
        default: break;
        }
    }
    renderTo(totalFrames);
    return secondsSince(start);
}

struct PlayerRun {
    double seconds;
    int64_t frames;
    std::vector<double> errorsMillis;             // note-on frame against its tick
    std::shared_ptr<const MidiSequence> sequence; // what was played, for the baseline
};

PlayerRun renderThroughPlayer()
{
    MidiPlayer player(16, MidiPlayer::offlineSetup());
    compose(player, SONG_TICKS);
    PlayerRun run{0, 0, {}, nullptr};
    run.errorsMillis.reserve(16 * SONG_TICKS / 2);
    auto* sequencer = player.getSequencer();
    sequencer->setEventObserver([&run](const MidiEvent& event, int64_t frame) {
        if (event.message.getCommand() == MidiPlayer::NOTE_ON)
            run.errorsMillis.push_back(
                std::abs(static_cast<double>(frame) - static_cast<double>(event.tick) * FRAMES_PER_TICK) * 1000.0
                / RATE);
    });
    std::vector<int16_t> buffer(2 * BLOCK);
    const auto start = Clock::now();
    player.play();
    run.sequence = sequencer->getSequence();
    while (sequencer->isRunning())
        sequencer->render(buffer.data(), BLOCK);
    run.seconds = secondsSince(start);
    run.frames = sequencer->getFramePosition();
    return run;
}

// Ten seconds of the song on the system clock: when each note-on reaches the
// synthesizer against when its tick falls, around their usual offset (the
// output renders ahead by its lead). The first quarter second is left out:
// the output fills its lead at once there, as a device fills its buffer.
std::vector<double> realTimeSpread()
{
    MidiPlayer player(16);
    compose(player, 80);
    std::mutex mutex;
    std::vector<double> offsets;
    Clock::time_point start;
    player.getSequencer()->setEventObserver([&](const MidiEvent& event, int64_t) {
        if (event.message.getCommand() != MidiPlayer::NOTE_ON)
            return;
        const double due = static_cast<double>(event.tick) * 125.0;
        if (due < 250.0)
            return;
        const double now = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        const std::lock_guard lock(mutex);
        offsets.push_back(now - due);
    });
    start = Clock::now();
    player.play();
    while (player.isPlaying())
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    player.close();
    const double median = kelvo_bench::quantile(offsets, 0.5);
    std::vector<double> spread;
    for (double offset : offsets)
        spread.push_back(std::abs(offset - median));
    return spread;
}

} // namespace

int main()
{
    double best = 1e9, bestBaseline = 1e9;
    PlayerRun last{};
    for (int round = 0; round < 3; ++round) {
        last = renderThroughPlayer();
        best = std::min(best, last.seconds);
        bestBaseline = std::min(bestBaseline, renderPlainly(*last.sequence, last.frames));
    }
    const double songSeconds = static_cast<double>(last.frames) / RATE;
    kelvo_bench::figure("midi offline render, 3 min 16 channels (x real time)", songSeconds / best, "x",
                        "fluidsynth plain loop", songSeconds / bestBaseline);
    kelvo_bench::figure("midi note-on error offline, median", kelvo_bench::quantile(last.errorsMillis, 0.5), "ms");
    kelvo_bench::figure("midi note-on error offline, p99", kelvo_bench::quantile(last.errorsMillis, 0.99), "ms");
    const auto spread = realTimeSpread();
    kelvo_bench::figure("midi note-on spread in real time, median", kelvo_bench::quantile(spread, 0.5), "ms");
    kelvo_bench::figure("midi note-on spread in real time, p99", kelvo_bench::quantile(spread, 0.99), "ms");
    return 0;
}
