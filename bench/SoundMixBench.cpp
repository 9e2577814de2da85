// The sound mixer: 64 playing clips mixed against a plain loop summing the
// same samples, the mixer's cost as a fraction of real time, and the delay
// from BufferedSound::play() to its first sample reaching the device callback.
#include "kelvo/sfx/AudioSystem.h"
#include "kelvo/sfx/BufferedSound.h"
#include "kelvo/sfx/Clip.h"
#include "kelvo/sfx/SoundManager.h"
#include "kelvo/util/Debugger.h"

#include "support/Figures.h"

#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

using namespace libs::kelvo::sfx;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int RATE = 44100;
constexpr int CHANNELS = 2;
constexpr int BLOCK = 1024;
constexpr int CLIPS = 64;
constexpr int CLIP_FRAMES = RATE; // one second each

std::vector<std::int16_t> noise(int frames, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> sample(-600, 600); // 64 of them stay mostly unclipped
    std::vector<std::int16_t> samples(static_cast<std::size_t>(frames) * CHANNELS);
    for (auto& s : samples) {
        s = static_cast<std::int16_t>(sample(random));
    }
    return samples;
}

// The same job without the mixer: sum the clips' float samples times the gain
// into an accumulator and write it out as 16-bit samples, block by block.
double plainSeconds(const std::vector<std::vector<float>>& clips, float gain, std::vector<std::int16_t>& out)
{
    std::vector<float> acc(static_cast<std::size_t>(BLOCK) * CHANNELS);
    const auto start = Clock::now();
    for (int frame = 0; frame < CLIP_FRAMES; frame += BLOCK) {
        const int n = std::min(BLOCK, CLIP_FRAMES - frame) * CHANNELS;
        std::fill(acc.begin(), acc.begin() + n, 0.0f);
        for (const auto& clip : clips) {
            const float* source = clip.data() + static_cast<std::size_t>(frame) * CHANNELS;
            for (int i = 0; i < n; ++i) {
                acc[i] += source[i] * gain;
            }
        }
        std::int16_t* o = out.data() + static_cast<std::size_t>(frame) * CHANNELS;
        for (int i = 0; i < n; ++i) {
            o[i] = static_cast<std::int16_t>(std::lrintf(std::clamp(acc[i] * 32768.0f, -32768.0f, 32767.0f)));
        }
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double mixerSeconds(AudioSystem& system, std::vector<std::unique_ptr<Clip>>& clips, std::vector<std::int16_t>& out)
{
    for (auto& clip : clips) {
        clip->setFramePosition(0);
        clip->start();
    }
    const auto start = Clock::now();
    for (int frame = 0; frame < CLIP_FRAMES; frame += BLOCK) {
        const int n = std::min(BLOCK, CLIP_FRAMES - frame);
        const auto block = system.render(n);
        std::memcpy(out.data() + static_cast<std::size_t>(frame) * CHANNELS, block.data(), block.size() * 2);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    system.waitForNotifications();
    return seconds;
}

void mixing()
{
    const auto system = AudioSystem::createVirtual(RATE, CHANNELS, BLOCK);
    const AudioFormat format{AudioFormat::Encoding::PCM_SIGNED, RATE, 16, CHANNELS, false};
    const float decibels = -6.0f;
    const float gain = static_cast<float>(std::pow(10.0, decibels / 20.0));
    std::vector<std::unique_ptr<Clip>> clips;
    std::vector<std::vector<float>> plain;
    for (int c = 0; c < CLIPS; ++c) {
        const auto samples = noise(CLIP_FRAMES, static_cast<unsigned>(c + 1));
        clips.push_back(system->openClip(format, reinterpret_cast<const char*>(samples.data()),
                                         static_cast<std::int64_t>(samples.size() * 2)));
        clips.back()->setGain(decibels);
        std::vector<float> values(samples.size());
        std::transform(samples.begin(), samples.end(), values.begin(), [](std::int16_t s) { return s / 32768.0f; });
        plain.push_back(std::move(values));
    }
    std::vector<std::int16_t> mixed(static_cast<std::size_t>(CLIP_FRAMES) * CHANNELS);
    std::vector<std::int16_t> summed(mixed.size());
    double bestMixer = 1e9;
    double bestPlain = 1e9;
    for (int round = 0; round < 15; ++round) {
        bestMixer = std::min(bestMixer, mixerSeconds(*system, clips, mixed));
        bestPlain = std::min(bestPlain, plainSeconds(plain, gain, summed));
    }
    const bool same = std::equal(mixed.begin(), mixed.end(), summed.begin(),
                                 [](std::int16_t a, std::int16_t b) { return std::abs(a - b) <= 1; });
    if (!same) {
        std::fprintf(stderr, "SoundMixBench: the mixer's output differs from the plain sum\n");
        std::exit(1);
    }
    // Throughput in seconds of audio per second; the ratio is the mixer's share of the plain loop's speed.
    kelvo_bench::figure("sound_mix_64_clips", 1.0 / bestMixer, "x real time", "plain_sum_64_clips", 1.0 / bestPlain);
    kelvo_bench::figure("plain_sum_64_clips", 1.0 / bestPlain, "x real time");
    kelvo_bench::figure("sound_mix_64_clips_cost", bestMixer * 100.0, "% of real time");
}

// A 0.5-second WAV file of a steady tone, written by hand.
void writeWav(const QString& path)
{
    const std::vector<std::int16_t> samples(static_cast<std::size_t>(RATE / 2), 3000);
    const auto le32 = [](QByteArray& b, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b.append(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    const auto le16 = [](QByteArray& b, std::uint16_t v) {
        b.append(static_cast<char>(v & 0xFF));
        b.append(static_cast<char>(v >> 8));
    };
    const auto dataBytes = static_cast<std::uint32_t>(samples.size() * 2);
    QByteArray wav("RIFF");
    le32(wav, 36 + dataBytes);
    wav.append("WAVEfmt ");
    le32(wav, 16);
    le16(wav, 1); // PCM
    le16(wav, 1); // mono
    le32(wav, RATE);
    le32(wav, RATE * 2);
    le16(wav, 2);
    le16(wav, 16);
    wav.append("data");
    le32(wav, dataBytes);
    wav.append(reinterpret_cast<const char*>(samples.data()), static_cast<qsizetype>(dataBytes));
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(wav);
}

void startDelay()
{
    // A machine without a sound card measures through SDL's dummy driver,
    // which calls back at the pace of a real device.
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    constexpr int bufferFrames = 512;
    const auto system = AudioSystem::openDevice(RATE, CHANNELS, bufferFrames);
    AudioSystem::setDefault(system);
    QTemporaryDir dir;
    writeWav(dir.filePath("tone.wav"));
    libs::kelvo::util::Debugger::setBasePath(dir.path());
    SoundManager::setSoundVolume(1.0);
    BufferedSound sound("tone.wav");
    std::mt19937 random(7);
    std::uniform_int_distribution<int> pause(0, 12000);
    std::vector<double> delays;
    std::uint64_t mostCallbacks = 0;
    for (int i = 0; i < 300; ++i) {
        // Plays land at every phase of the device's period.
        std::this_thread::sleep_for(std::chrono::microseconds(pause(random)));
        const std::uint64_t before = system->getFramePosition();
        const auto start = Clock::now();
        sound.play();
        while (sound.getPosition() == 0 && Clock::now() - start < std::chrono::seconds(1)) {}
        const auto now = Clock::now();
        // Callbacks begun since play(): 1 when the very next one took the clip.
        const std::uint64_t callbacks = (system->getFramePosition() - before + bufferFrames - 1) / bufferFrames;
        mostCallbacks = std::max(mostCallbacks, callbacks);
        delays.push_back(std::chrono::duration<double, std::milli>(now - start).count());
        sound.stop();
    }
    const double buffer = 1000.0 * bufferFrames / RATE;
    const char* output = system->getOutput() == AudioSystem::Output::DEVICE ? "device" : "null output";
    std::printf("sound start delay measured through the %s (SDL_AUDIODRIVER=%s)\n", output,
                std::getenv("SDL_AUDIODRIVER"));
    kelvo_bench::figure("sound_start_delay_median", kelvo_bench::quantile(delays, 0.5), "ms", "device_buffer", buffer);
    kelvo_bench::figure("sound_start_delay_p99", kelvo_bench::quantile(delays, 0.99), "ms", "device_buffer", buffer);
    kelvo_bench::figure("device_buffer", buffer, "ms");
    // The device's own period varies (the dummy driver sleeps between calls),
    // so the bound in time is checked in callbacks: never a buffer late.
    kelvo_bench::figure("sound_start_callbacks_max", static_cast<double>(mostCallbacks), "device callbacks");
    AudioSystem::setDefault(nullptr);
}

} // namespace

int main()
{
    mixing();
    startDelay();
    return 0;
}
