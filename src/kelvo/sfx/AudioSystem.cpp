#include "kelvo/sfx/AudioSystem.h"

#include "kelvo/sfx/AudioException.h"
#include "kelvo/sfx/AudioInputStream.h"
#include "kelvo/sfx/Clip.h"
#include "kelvo/sfx/SourceDataLine.h"
#include "kelvo/util/Debugger.h"
#include "detail/Converter.h"
#include "detail/DeviceThread.h"
#include "detail/Engine.h"
#include "detail/Voice.h"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace libs::kelvo::sfx {

using util::Debugger;

namespace {

std::mutex defaultMutex;
std::atomic<bool> toldNullOutput{false};

// The default lives as long as the process: sounds held in static places may
// still play while the program ends.
std::shared_ptr<AudioSystem>& defaultSystem()
{
    static auto* system = new std::shared_ptr<AudioSystem>();
    return *system;
}

void tellNullOutput(const QString& reason)
{
    if (!toldNullOutput.exchange(true)) {
        Debugger::println("Sound output: no sound device (" + reason + "); sounds play into nothing.", Debugger::DEBUG);
    }
}

void sdlCallback(void* userdata, Uint8* stream, int length)
{
    auto* engine = static_cast<detail::Engine*>(userdata);
    const int frameBytes = static_cast<int>(sizeof(std::int16_t)) * engine->channelCount();
    engine->render(reinterpret_cast<std::int16_t*>(stream), length / frameBytes);
}

} // namespace

struct AudioSystem::Backend {
    SDL_AudioDeviceID device = 0;
    std::thread nullThread;
    std::atomic<bool> nullRunning{false};
    std::mutex renderMutex;
};

AudioSystem::AudioSystem(Output kind, int sampleRate, int channels, int bufferFrames)
    : output_(kind)
    , mixer_(std::make_shared<detail::Engine>(sampleRate, channels, bufferFrames))
    , backend_(std::make_unique<Backend>())
{
    mixer_->start(mixer_);
}

AudioSystem::~AudioSystem()
{
    // Plain waits for the mixer's thread (the device's callback, the null
    // output's thread): it mixes under the engine's voice lock, a lock held
    // for that alone, runs no program code and never waits for another
    // thread, so it cannot wait for this one; it is done within a buffer's time.
    if (backend_->device != 0) {
        const SDL_AudioDeviceID device = backend_->device;
        detail::DeviceThread::run([device] {
            SDL_CloseAudioDevice(device); // waits for a callback in progress
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
        });
    }
    if (backend_->nullThread.joinable()) {
        backend_->nullRunning.store(false);
        backend_->nullThread.join();
    }
    mixer_->shutdown();
}

std::shared_ptr<AudioSystem> AudioSystem::getDefault()
{
    std::lock_guard lock(defaultMutex);
    auto& system = defaultSystem();
    if (!system) {
        system = openDevice();
    }
    return system;
}

void AudioSystem::setDefault(std::shared_ptr<AudioSystem> system)
{
    std::shared_ptr<AudioSystem> previous;
    std::lock_guard lock(defaultMutex);
    previous = std::exchange(defaultSystem(), std::move(system));
}

std::shared_ptr<AudioSystem> AudioSystem::openDevice(int sampleRate, int channels, int bufferFrames)
{
    std::shared_ptr<AudioSystem> system(new AudioSystem(Output::DEVICE, sampleRate, channels, bufferFrames));
    SDL_AudioSpec wanted{};
    wanted.freq = sampleRate;
    wanted.format = AUDIO_S16SYS;
    wanted.channels = static_cast<Uint8>(channels);
    wanted.samples = static_cast<Uint16>(bufferFrames);
    wanted.callback = sdlCallback;
    wanted.userdata = system->mixer_.get();
    SDL_AudioDeviceID device = 0;
    std::string failure;
    detail::DeviceThread::run([&] {
        // SDL would turn SIGINT and SIGTERM into quit events that only an SDL
        // event loop reads: a program that plays sound could then no longer be
        // interrupted or terminated. Its signals stay the program's own.
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
            failure = SDL_GetError();
            return;
        }
        SDL_AudioSpec obtained{};
        // No changes allowed: SDL converts to the device's own format behind the callback.
        device = SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0);
        if (device == 0) {
            failure = SDL_GetError();
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
            return;
        }
        system->backend_->device = device; // from here the system closes it
        SDL_PauseAudioDevice(device, 0);
    });
    if (device == 0) {
        tellNullOutput(QString::fromStdString(failure));
        return openNullOutput(sampleRate, channels, bufferFrames);
    }
    return system;
}

std::shared_ptr<AudioSystem> AudioSystem::openNullOutput(int sampleRate, int channels, int bufferFrames)
{
    std::shared_ptr<AudioSystem> system(new AudioSystem(Output::NULL_OUTPUT, sampleRate, channels, bufferFrames));
    Backend& b = *system->backend_;
    b.nullRunning.store(true);
    detail::Engine* engine = system->mixer_.get();
    b.nullThread = std::thread([engine, &b, sampleRate, channels, bufferFrames] {
        // Mixes one buffer per buffer's worth of time, so clips end and
        // writers and drainers move on as with a device.
        std::vector<std::int16_t> discard(static_cast<std::size_t>(bufferFrames) * static_cast<std::size_t>(channels));
        const auto period = std::chrono::nanoseconds(1'000'000'000LL * bufferFrames / sampleRate);
        auto next = std::chrono::steady_clock::now();
        while (b.nullRunning.load()) {
            engine->render(discard.data(), bufferFrames);
            next += period;
            std::this_thread::sleep_until(next);
        }
    });
    return system;
}

std::shared_ptr<AudioSystem> AudioSystem::createVirtual(int sampleRate, int channels, int bufferFrames)
{
    return std::shared_ptr<AudioSystem>(new AudioSystem(Output::VIRTUAL, sampleRate, channels, bufferFrames));
}

AudioSystem::Output AudioSystem::getOutput() const
{
    return output_;
}

int AudioSystem::getSampleRate() const
{
    return mixer_->sampleRate();
}

int AudioSystem::getChannels() const
{
    return mixer_->channelCount();
}

int AudioSystem::getBufferFrames() const
{
    return mixer_->bufferFrames();
}

std::uint64_t AudioSystem::getFramePosition() const
{
    return mixer_->framesRendered();
}

detail::Engine& AudioSystem::engine()
{
    return *mixer_;
}

std::unique_ptr<Clip> AudioSystem::openClip(AudioInputStream& stream)
{
    const AudioFormat format = stream.getFormat();
    if (!format.isPlayable()) {
        throw AudioException("No clip for the format " + format.toString().toStdString() + ".");
    }
    const QByteArray data = stream.readAll();
    return openClip(format, data.constData(), data.size());
}

std::unique_ptr<Clip> AudioSystem::openClip(const AudioFormat& format, const char* data, std::int64_t bytes)
{
    if (bytes < 0 || (bytes > 0 && data == nullptr)) {
        throw AudioException("No clip data.");
    }
    detail::Converter converter(format, getChannels(), getSampleRate());
    auto voice = std::make_shared<detail::Voice>(detail::Voice::Kind::CLIP, format, getChannels());
    const std::int64_t frameSize = format.getFrameSize();
    voice->sourceFrames = bytes / frameSize;
    converter.put(data, bytes);
    converter.finish(voice->samples);
    voice->frames = static_cast<std::int64_t>(voice->samples.size()) / getChannels();
    mixer_->add(voice);
    return std::unique_ptr<Clip>(new Clip(shared_from_this(), voice));
}

std::unique_ptr<SourceDataLine> AudioSystem::openSourceDataLine(const AudioFormat& format, int bufferBytes)
{
    auto converter = std::make_unique<detail::Converter>(format, getChannels(), getSampleRate());
    auto voice = std::make_shared<detail::Voice>(detail::Voice::Kind::STREAM, format, getChannels());
    voice->converter = std::move(converter);
    const int frameSize = format.getFrameSize();
    if (bufferBytes <= 0) {
        bufferBytes = std::max(1, format.sampleRate / 2) * frameSize;
    }
    bufferBytes = std::max(frameSize, bufferBytes - bufferBytes % frameSize);
    voice->bufferBytes = bufferBytes;
    voice->ringFrames = std::max<std::int64_t>(1, voice->toOutputFrames(bufferBytes / frameSize, getSampleRate()));
    voice->ring = std::make_unique<float[]>(static_cast<std::size_t>(voice->ringFrames * getChannels()));
    mixer_->add(voice);
    return std::unique_ptr<SourceDataLine>(new SourceDataLine(shared_from_this(), voice));
}

std::vector<std::int16_t> AudioSystem::render(int frames)
{
    if (output_ != Output::VIRTUAL || frames <= 0) {
        return {};
    }
    std::lock_guard lock(backend_->renderMutex);
    std::vector<std::int16_t> out(static_cast<std::size_t>(frames) * static_cast<std::size_t>(getChannels()));
    mixer_->render(out.data(), frames);
    return out;
}

void AudioSystem::waitForNotifications()
{
    // Held for the wait: on the GUI thread a queued call it serves may let
    // the system go, whose end then ends the wait too.
    const std::shared_ptr<detail::Engine> mixer = mixer_;
    mixer->waitForNotifications();
}

} // namespace libs::kelvo::sfx
