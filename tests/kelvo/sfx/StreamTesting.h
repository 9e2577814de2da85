#pragma once

// What the streamed-sound tests share: a clock of their own for the idle
// close, access to a sound's state, and waits with a deadline.

#include "kelvo/sfx/StreamingSound.h"

#include "support/CapturedOutput.h"
#include "support/ManualClock.h"
#include "SoundTesting.h"

#include <QFile>

#include <chrono>
#include <functional>
#include <thread>

namespace kelvo_test {

// The reports by short names.
namespace reports {
constexpr int STARTED = libs::kelvo::sfx::SoundEvent::SOUND_STARTED;
constexpr int STOPPED = libs::kelvo::sfx::SoundEvent::SOUND_STOPPED;
constexpr int LOOPED = libs::kelvo::sfx::SoundEvent::SOUND_LOOPED;
constexpr int ENDED = libs::kelvo::sfx::SoundEvent::SOUND_ENDED;
} // namespace reports

// A streamed sound of either kind with its state and close deadline in view.
template <class S>
class Probe : public S {
public:
    using S::CLOSE;
    using S::CLOSED;
    using S::ENDING;
    using S::getCloseTime;
    using S::getSoundState;
    using S::PLAY;
    using S::PLAYING;
    using S::S;
    using S::STOP;
    using S::STOPPED;
    using S::STOPPING;
};

// True once `done` holds, false after `seconds` (a failing test, not a slow one).
inline bool waitFor(const std::function<bool()>& done, double seconds = 30.0)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A file of these bytes at `path`.
inline void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        throw std::runtime_error("test file not written");
    }
}

// Lets a worker take a few turns (for checks that something does not happen).
inline void settle()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
}

// Streamed sounds at full music volume, the idle close on a clock the test
// moves, and the log captured at FLOOD.
class StreamTest : public SoundTest {
protected:
    void SetUp() override
    {
        SoundTest::SetUp();
        libs::kelvo::sfx::SoundManager::setMusicVolume(1.0);
        libs::kelvo::util::Debugger::setDebugLevel(libs::kelvo::util::Debugger::FLOOD);
    }

    // Renders until `done` holds, a few frames at a time; the frames rendered.
    std::vector<std::int16_t> renderUntil(const std::function<bool()>& done, int step = 64, double seconds = 10.0)
    {
        std::vector<std::int16_t> all;
        waitFor(
            [&] {
                if (done()) {
                    return true;
                }
                const auto out = system->render(step);
                all.insert(all.end(), out.begin(), out.end());
                return false;
            },
            seconds);
        return all;
    }

    // The first `n` samples of mono output once sound comes (the worker may
    // not have written yet when a playback has just started).
    std::vector<std::int16_t> firstSound(std::size_t n)
    {
        std::vector<std::int16_t> got;
        waitFor([&] {
            const std::int16_t s = system->render(1).at(0);
            if (!got.empty() || s != 0) {
                got.push_back(s);
            }
            return got.size() >= n;
        });
        return got;
    }

    // Log lines that contain `text`.
    int logged(const QString& text) const
    {
        int n = 0;
        for (const QString& line : log.lines()) {
            n += line.contains(text) ? 1 : 0;
        }
        return n;
    }

    ManualClock clock;
    ManualClock::Installed clockInstalled{clock};
    CapturedOutput log;
};

} // namespace kelvo_test
