#pragma once

#include "kelvo/sfx/AudioFormat.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace libs::kelvo::sfx {

class AudioInputStream;
class Clip;
class SourceDataLine;
namespace detail {
class Engine;
}

// One sound output: a mixer of clips and streaming lines, the output it feeds,
// and the notification thread that delivers the lines' STOP events.
// Outputs: the sound device through SDL (the driver picked by SDL_AUDIODRIVER),
// the null output (plays into nothing at the pace of real time; used when no
// device opens), and the virtual output, which mixes only when render() is
// called, for exact tests.
// Output samples are 16-bit signed, interleaved, at the system's rate and
// channels; each line's data is converted to that by SDL audio streams.
// A system lives while any of its lines or a caller holds it.
class AudioSystem : public std::enable_shared_from_this<AudioSystem> {
public:
    enum class Output { DEVICE, NULL_OUTPUT, VIRTUAL };

    static constexpr int DEFAULT_SAMPLE_RATE = 44100;
    static constexpr int DEFAULT_CHANNELS = 2;
    static constexpr int DEFAULT_BUFFER_FRAMES = 1024;

    // The system the sounds play through; opened by openDevice() on first use.
    // Any thread.
    static std::shared_ptr<AudioSystem> getDefault();
    // Lines opened before keep playing through their own system. Any thread.
    static void setDefault(std::shared_ptr<AudioSystem> system);

    // The SDL sound device; when none opens, the null output, which the log
    // mentions once per process (at DEBUG). Never fails. Any thread: SDL's
    // audio set-up, and the device's closing when the system ends, run on
    // one thread of the library's that lives as long as the process, so
    // nothing of them stays with a thread that ends (a streamed sound's
    // worker, a frame loop, a thread of the program's).
    static std::shared_ptr<AudioSystem> openDevice(int sampleRate = DEFAULT_SAMPLE_RATE,
                                                   int channels = DEFAULT_CHANNELS,
                                                   int bufferFrames = DEFAULT_BUFFER_FRAMES);
    // Any thread.
    static std::shared_ptr<AudioSystem> openNullOutput(int sampleRate = DEFAULT_SAMPLE_RATE,
                                                       int channels = DEFAULT_CHANNELS,
                                                       int bufferFrames = DEFAULT_BUFFER_FRAMES);
    // Any thread.
    static std::shared_ptr<AudioSystem> createVirtual(int sampleRate = DEFAULT_SAMPLE_RATE,
                                                      int channels = DEFAULT_CHANNELS,
                                                      int bufferFrames = DEFAULT_BUFFER_FRAMES);

    // Stops the output and the notification thread.
    ~AudioSystem();
    AudioSystem(const AudioSystem&) = delete;
    AudioSystem& operator=(const AudioSystem&) = delete;

    Output getOutput() const;
    int getSampleRate() const;
    int getChannels() const;
    // Frames the output asks for at a time (the device buffer).
    int getBufferFrames() const;

    // A clip holding every frame left in the stream, in the stream's format.
    // Throws AudioException when the format has no line (isPlayable() false) or
    // the system has no room for another line. Any thread.
    std::unique_ptr<Clip> openClip(AudioInputStream& stream);
    std::unique_ptr<Clip> openClip(const AudioFormat& format, const char* data, std::int64_t bytes);
    // A streaming line; a buffer size of 0 or less means half a second.
    // Throws like openClip. Any thread.
    std::unique_ptr<SourceDataLine> openSourceDataLine(const AudioFormat& format, int bufferBytes = 0);

    // Frames the output has asked the mixer for since it opened. Any thread.
    std::uint64_t getFramePosition() const;

    // Virtual output only (empty otherwise): mixes the next `frames` frames now
    // and returns them. Any thread, one at a time.
    std::vector<std::int16_t> render(int frames);

    // Waits until every STOP raised so far has been delivered. Any thread but
    // the notification thread (where it returns at once). On the GUI thread
    // it serves queued calls meanwhile; one of them may let the system go,
    // which ends the wait, touching nothing of it.
    void waitForNotifications();

    // The mixing engine (library internal).
    detail::Engine& engine();

private:
    struct Backend;
    AudioSystem(Output output, int sampleRate, int channels, int bufferFrames);

    Output output_;
    std::shared_ptr<detail::Engine> mixer_;
    std::unique_ptr<Backend> backend_;
};

} // namespace libs::kelvo::sfx
