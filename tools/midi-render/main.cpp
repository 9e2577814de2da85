// Renders a short composed song offline through the MIDI player and paints
// its waveform (left channel above, right below) into a PNG:
//   midi-render OUT.png [OUT.mid]
// The second path also exports the song as a Standard MIDI File.
#include "kelvo/sfx/MidiPlayer.h"
#include "kelvo/sfx/MidiSequencer.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

using libs::kelvo::sfx::MidiNote;
using libs::kelvo::sfx::MidiPlayer;

namespace {

// Four bars: a piano melody over a bass line, with drums.
void compose(MidiPlayer& player)
{
    constexpr int ticks = 64;
    player.setInstrument(0, 0);
    player.setInstrument(1, 33);
    player.setInstrument(9, 0);
    for (int slot : {0, 1, 9})
        player.getMidiTrack(slot)->setLength(ticks);
    const int melody[] = {36, 40, 43, 48, 47, 43, 40, 43, 41, 45, 48, 53, 52, 48, 45, 48,
                          43, 47, 50, 55, 53, 50, 47, 50, 36, 40, 43, 48, 43, 40, 36, 36};
    for (int i = 0; i < 32; ++i)
        player.getMidiTrack(0)->addNote(std::make_shared<MidiNote>(melody[i], 2 * i, 2, 90));
    const int bass[] = {12, 17, 19, 12};
    for (int bar = 0; bar < 4; ++bar) {
        for (int beat = 0; beat < 4; ++beat)
            player.getMidiTrack(1)->addNote(
                std::make_shared<MidiNote>(bass[bar] + (beat % 2) * 7, 16 * bar + 4 * beat, 3, 100));
    }
    for (int tick = 0; tick < ticks; tick += 2) {
        const int key = tick % 8 == 0 ? 1 : tick % 8 == 4 ? 3 : 7; // kick, snare, closed hi-hat
        player.getMidiTrack(9)->addNote(std::make_shared<MidiNote>(key, tick, 1, key == 7 ? 50 : 100));
    }
}

QImage paint(const std::vector<int16_t>& samples, int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(QColor(0x16, 0x1b, 0x22));
    QPainter painter(&image);
    const size_t frames = samples.size() / 2;
    const int half = height / 2;
    // Scaled to the loudest sample, so a quiet render still fills its lane.
    int peak = 1;
    for (const int16_t sample : samples)
        peak = std::max(peak, std::abs(int{sample}));
    for (int channel = 0; channel < 2; ++channel) {
        const int middle = channel * half + half / 2;
        painter.setPen(QColor(0x30, 0x36, 0x3d));
        painter.drawLine(0, middle, width, middle);
        painter.setPen(channel == 0 ? QColor(0x58, 0xa6, 0xff) : QColor(0x3f, 0xb9, 0x50));
        for (int x = 0; x < width; ++x) {
            const size_t from = frames * static_cast<size_t>(x) / static_cast<size_t>(width);
            const size_t to = std::max(from + 1, frames * static_cast<size_t>(x + 1) / static_cast<size_t>(width));
            int low = 0, high = 0;
            for (size_t f = from; f < to && f < frames; ++f) {
                low = std::min<int>(low, samples[2 * f + static_cast<size_t>(channel)]);
                high = std::max<int>(high, samples[2 * f + static_cast<size_t>(channel)]);
            }
            const double scale = (half / 2 - 4) / static_cast<double>(peak);
            painter.drawLine(x, middle - static_cast<int>(high * scale), x, middle - static_cast<int>(low * scale));
        }
    }
    return image;
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication application(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: midi-render OUT.png [OUT.mid]\n");
        return 2;
    }
    MidiPlayer player(16, MidiPlayer::offlineSetup());
    compose(player);
    if (argc > 2 && !player.exportAsMid(QString::fromLocal8Bit(argv[2]))) {
        std::fprintf(stderr, "cannot write %s\n", argv[2]);
        return 1;
    }
    player.play();
    auto* sequencer = player.getSequencer();
    std::vector<int16_t> samples;
    std::vector<int16_t> block(2 * 1024);
    // The song, then a second for the last notes to fade.
    int tail = libs::kelvo::sfx::MidiSequencer::SAMPLE_RATE / 1024;
    while (sequencer->isRunning() || tail-- > 0) {
        sequencer->render(block.data(), 1024);
        samples.insert(samples.end(), block.begin(), block.end());
    }
    if (!paint(samples, 1200, 300).save(QString::fromLocal8Bit(argv[1]))) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
