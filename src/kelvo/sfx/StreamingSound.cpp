#include "kelvo/sfx/StreamingSound.h"

#include "kelvo/sfx/AudioException.h"
#include "kelvo/sfx/AudioSystem.h"
#include "kelvo/sfx/SoundEvent.h"
#include "kelvo/sfx/SoundManager.h"
#include "kelvo/sfx/SourceDataLine.h"
#include "detail/StreamSink.h"
#include "detail/StreamSource.h"
#include "kelvo/util/Clock.h"
#include "kelvo/util/Debugger.h"

#include <chrono>

namespace libs::kelvo::sfx {

using detail::StreamSource;
using util::Debugger;

namespace {

void pause() {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

} // namespace

// The worker's line as the sources see it: writes go through while the sound
// plays and stop as soon as it is asked to do something else.
class StreamingSound::Sink : public detail::StreamSink {
public:
    explicit Sink(StreamingSound& owner) : sound(owner) {}

    std::int64_t write(const char* data, std::int64_t bytes) override {
        return playing() ? sound.line->write(data, bytes) : 0;
    }

    bool playing() const override { return sound.soundState.load() == PLAYING; }

private:
    StreamingSound& sound;
};

StreamingSound::StreamingSound(
    const QString& file, const QString& name, SourceFactory makeSource, bool keepDeadline)
    : Sound(file), className(name), factory(std::move(makeSource)), deadlineOutlivesWorker(keepDeadline) {}

StreamingSound::~StreamingSound() {
    close();
    std::lock_guard lock(threadMutex);
    if (thread.joinable()) {
        thread.join();
    }
}

bool StreamingSound::isPlaying() const {
    return soundState.load() != CLOSED;
}

void StreamingSound::play() {
    loop(1);
}

void StreamingSound::loop(std::int32_t n) {
    // Taken up by the worker when it starts playing, so the count always
    // belongs to the playback that this request starts.
    requestedLoops.store(n > 0 ? n : 0);
    std::int32_t state = CLOSED;
    if (soundState.compare_exchange_strong(state, STOPPED)) {
        std::lock_guard lock(threadMutex);
        if (thread.joinable()) {
            thread.join(); // the last worker has written CLOSED and is returning
        }
        thread = std::thread(&StreamingSound::run, this);
        return;
    }
    state = STOPPED;
    soundState.compare_exchange_strong(state, PLAY);
}

void StreamingSound::stop() {
    // Under the line's lock, so the flush that cuts a blocking write short
    // comes before the worker's own stop.
    std::lock_guard lock(lineMutex);
    std::int32_t state = PLAYING;
    if (soundState.compare_exchange_strong(state, STOP) && line) {
        line->flush();
    }
}

void StreamingSound::close() {
    std::lock_guard lock(lineMutex);
    std::int32_t state = soundState.load();
    while (state != CLOSED && state != CLOSE && !soundState.compare_exchange_weak(state, CLOSE)) {
    }
    if (state != CLOSED && line) {
        line->close(); // a write or drain under way returns, and a running line reports its stop
    }
}

void StreamingSound::update(const LineEvent& event) {
    if (event.getType() != LineEvent::Type::STOP) {
        return;
    }
    if (event.getLine() != currentLine.load()) {
        // A line of an earlier playback: its stop is told, the playback now under way goes on.
        report(SoundEvent::SOUND_STOPPED);
        return;
    }
    std::int32_t state = soundState.load();
    while ((state == ENDING || state == STOPPING) && !soundState.compare_exchange_weak(state, STOPPED)) {
    }
    report(state == ENDING ? SoundEvent::SOUND_ENDED : SoundEvent::SOUND_STOPPED);
}

std::int32_t StreamingSound::getSoundState() const {
    return soundState.load();
}

std::int64_t StreamingSound::getCloseTime() const {
    return closeTime.load();
}

bool StreamingSound::advance(std::int32_t from, std::int32_t to) {
    return soundState.compare_exchange_strong(from, to);
}

void StreamingSound::run() {
    Debugger::println(className + " thread started (" + getSourceFile() + ").", Debugger::DEBUG);
    if (!deadlineOutlivesWorker) {
        closeTime.store(0);
    }
    const std::unique_ptr<StreamSource> source = factory(getSourceFile());
    Sink sink(*this);
    bool setUpDone = false;
    while (soundState.load() != CLOSE) {
        try {
            if (!setUpDone) {
                setUpDone = true;
                setUp(*source);
            } else {
                pass(*source, sink);
            }
        } catch (const std::exception& failure) {
            // A failure that a close() caused (its line closed under a write) is no news.
            if (soundState.exchange(CLOSE) != CLOSE) {
                Debugger::printStackTrace(failure, Debugger::DEBUG);
            }
        }
    }
    cleanUp(source.get());
}

void StreamingSound::setUp(StreamSource& source) {
    if (!source.open()) {
        return; // unreadable headers: idle in STOPPED until the close deadline
    }
    const AudioFormat format = source.format();
    if (!format.isPlayable()) {
        throw AudioException("No line for the format " + format.toString().toStdString() + ".");
    }
    auto opened = AudioSystem::getDefault()->openSourceDataLine(format);
    opened->addLineListener(this);
    {
        std::lock_guard lock(lineMutex);
        line = std::move(opened);
        currentLine.store(line.get());
    }
    startPlaying();
}

void StreamingSound::startPlaying() {
    // The gain before the start: a refused gain leaves the line silent and unstarted.
    line->setGain(SoundManager::toGain(SoundManager::getMusicVolume()));
    // A play that came while the worker was setting up is this very start;
    // a stop or close that came stands.
    std::int32_t state = soundState.load();
    while ((state == STOPPED || state == PLAY) && !soundState.compare_exchange_weak(state, PLAYING)) {
    }
    if (state != STOPPED && state != PLAY) {
        return;
    }
    loops.store(requestedLoops.load());
    line->start();
    report(SoundEvent::SOUND_STARTED);
}

void StreamingSound::pass(StreamSource& source, Sink& sink) {
    switch (soundState.load()) {
    case STOPPED: {
        const std::int64_t now = util::Clock::steadyTimeMillis();
        const std::int64_t deadline = closeTime.load();
        if (deadline == 0) {
            closeTime.store(now + IDLE_CLOSE_MS);
        } else if (deadline < now) {
            advance(STOPPED, CLOSE);
        }
        pause();
        break;
    }
    case PLAY:
        if (!line) {
            throw AudioException("No line to play on.");
        }
        closeTime.store(0);
        if (!source.open()) {
            soundState.store(CLOSE);
            break;
        }
        startPlaying();
        break;
    case PLAYING:
        switch (source.pass(sink)) {
        case StreamSource::Pass::CLOSE:
            soundState.store(CLOSE);
            return;
        case StreamSource::Pass::END:
            endOfStream(source);
            break;
        case StreamSource::Pass::MORE:
            break;
        }
        if (soundState.load() == PLAYING) {
            source.readAhead();
        }
        pause();
        break;
    case ENDING:
        line->drain();
        if (soundState.load() == ENDING) {
            line->stop(); // its notification moves the state on
        }
        pause();
        break;
    case STOP: {
        std::unique_lock lock(lineMutex);
        if (!advance(STOP, STOPPING)) {
            break;
        }
        lock.unlock();
        const bool wasRunning = line->isRunning();
        line->stop();
        line->flush();
        if (!wasRunning && advance(STOPPING, STOPPED)) {
            report(SoundEvent::SOUND_STOPPED); // no notification comes from a line already stopped
        }
        break;
    }
    case STOPPING:
        pause();
        break;
    default:
        break;
    }
}

void StreamingSound::endOfStream(StreamSource& source) {
    if (soundState.load() != PLAYING) {
        return; // a stop or close that came during the pass stands
    }
    // 0 passes left means without end.
    const std::int32_t left = loops.load();
    if (left == 1) {
        loops.store(0);
        advance(PLAYING, ENDING);
        return;
    }
    loops.store(left > 1 ? left - 1 : 0);
    if (!source.open()) {
        soundState.store(CLOSE);
        return;
    }
    report(SoundEvent::SOUND_LOOPED);
}

void StreamingSound::cleanUp(StreamSource* source) {
    if (source != nullptr) {
        try {
            source->close();
        } catch (const std::exception& failure) {
            Debugger::printStackTrace(failure, Debugger::DEBUG);
        }
    }
    std::unique_ptr<SourceDataLine> closing;
    {
        std::lock_guard lock(lineMutex);
        closing = std::move(line);
    }
    if (closing) {
        closing->close();
        // The stop that closing a running line reports is delivered while
        // the line is still there to deliver it.
        closing->getSystem()->waitForNotifications();
        closing.reset();
    }
    currentLine.store(nullptr);
    Debugger::println(className + " thread stopped (" + getSourceFile() + ").", Debugger::DEBUG);
    soundState.store(CLOSED);
}

} // namespace libs::kelvo::sfx
