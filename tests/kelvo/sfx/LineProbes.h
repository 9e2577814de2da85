#pragma once

// Helpers of the audio-layer tests: clips and writes from 16-bit samples, and
// listeners that count or wait for a line's STOP notifications.

#include "kelvo/sfx/AudioSystem.h"
#include "kelvo/sfx/Clip.h"
#include "kelvo/sfx/LineListener.h"
#include "kelvo/sfx/SourceDataLine.h"

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace kelvo_test {

inline const libs::kelvo::sfx::AudioFormat MONO_16{libs::kelvo::sfx::AudioFormat::Encoding::PCM_SIGNED, 44100, 16, 1,
                                                   false};

inline std::unique_ptr<libs::kelvo::sfx::Clip> clipOf(libs::kelvo::sfx::AudioSystem& system,
                                                      const std::vector<std::int16_t>& samples,
                                                      const libs::kelvo::sfx::AudioFormat& format = MONO_16)
{
    return system.openClip(format, reinterpret_cast<const char*>(samples.data()),
                           static_cast<std::int64_t>(samples.size() * sizeof(std::int16_t)));
}

inline std::int64_t writeTo(libs::kelvo::sfx::SourceDataLine& line, const std::vector<std::int16_t>& samples)
{
    return line.write(reinterpret_cast<const char*>(samples.data()),
                      static_cast<std::int64_t>(samples.size() * sizeof(std::int16_t)));
}

// Counts the STOP notifications of a line and where they were delivered.
class StopCounter : public libs::kelvo::sfx::LineListener {
public:
    void update(const libs::kelvo::sfx::LineEvent& event) override
    {
        if (event.getType() == libs::kelvo::sfx::LineEvent::Type::STOP) {
            thread = std::this_thread::get_id();
            line = event.getLine();
            stops.fetch_add(1);
        }
    }
    std::atomic<int> stops{0};
    std::thread::id thread;
    libs::kelvo::sfx::Line* line = nullptr;
};

// Starts the clip on a live output and waits, ten seconds at most, for the
// STOP of its end; true when it came.
inline bool playsToItsEnd(libs::kelvo::sfx::Clip& clip)
{
    struct Ended : libs::kelvo::sfx::LineListener {
        std::promise<void> ended;
        void update(const libs::kelvo::sfx::LineEvent&) override { ended.set_value(); }
    } listener;
    auto ended = listener.ended.get_future();
    clip.addLineListener(&listener);
    clip.start();
    const bool came = ended.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    clip.removeLineListener(&listener);
    return came;
}

} // namespace kelvo_test
