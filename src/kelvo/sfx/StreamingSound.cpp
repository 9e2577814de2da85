#include "kelvo/sfx/StreamingSound.h"

#include "kelvo/sfx/AudioException.h"
#include "kelvo/sfx/AudioSystem.h"
#include "kelvo/sfx/SoundEvent.h"
#include "kelvo/sfx/SoundManager.h"
#include "kelvo/sfx/SourceDataLine.h"
#include "kelvo/util/Clock.h"
#include "kelvo/util/Debugger.h"
#include "detail/Engine.h"
#include "detail/StreamSink.h"
#include "detail/StreamSource.h"

#include <chrono>

namespace libs::kelvo::sfx {

using detail::StreamSource;
using util::Debugger;

namespace {

void pause()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void closeQuietly(StreamSource& source)
{
    try {
        source.close();
    } catch (const std::exception& failure) {
        Debugger::printStackTrace(failure, Debugger::DEBUG);
    }
}

} // namespace

// The worker's line as the sources see it: writes go through while the sound
// plays and stop as soon as it is asked to do something else.
class StreamingSound::Sink : public detail::StreamSink {
public:
    explicit Sink(StreamingSound& owner) : sound_(owner) {}

    std::int64_t write(const char* data, std::int64_t bytes) override
    {
        return playing() ? sound_.line_->write(data, bytes) : 0;
    }

    bool playing() const override { return sound_.soundState_.load() == PLAYING; }

private:
    StreamingSound& sound_;
};

StreamingSound::StreamingSound(const QString& file, const QString& name, SourceFactory makeSource, bool keepDeadline)
    : Sound(file)
    , className_(name)
    , factory_(std::move(makeSource))
    , deadlineOutlivesWorker_(keepDeadline)
{}

StreamingSound::~StreamingSound()
{
    // From here the worker no longer waits for its line's notifications: this
    // may run in one of those deliveries, or in one that they queue behind.
    alive_->store(false);
    std::shared_ptr<AudioSystem> waitedOn;
    {
        std::lock_guard lock(lineMutex_);
        destroying_.store(true);
        if (line_) {
            waitedOn = line_->getSystem();
        }
    }
    if (waitedOn) {
        waitedOn->engine().releaseWaiters();
    }
    close();
    bool onWorker = false;
    std::thread worker;
    std::shared_ptr<util::Latch> workerEnded;
    {
        std::lock_guard lock(threadMutex_);
        if (thread_.joinable()) {
            onWorker = thread_.get_id() == std::this_thread::get_id();
            if (onWorker) {
                thread_.detach(); // the worker ends by itself once its report has returned
            } else {
                worker = std::move(thread_);
                workerEnded = std::move(workerEnded_);
            }
        }
    }
    if (worker.joinable()) {
        // Its last report may be under way, and may wait for this thread.
        workerEnded->wait(worker.get_id());
        worker.join();
    }
    std::unique_ptr<SourceDataLine> line;
    {
        std::lock_guard lock(lineMutex_);
        line = std::move(line_);
    }
    if (line) {
        line->close();
        // The stop of a running line is reported while the line is there to
        // deliver it; on the notification thread this returns at once, and
        // so it does when that thread waits for this one (this runs in a
        // listener's call on a worker that the notification thread joins):
        // the stop is then not reported.
        line->getSystem()->engine().waitForNotificationsUnlessCycle();
        line.reset();
    }
    if (onWorker) {
        Debugger::println(className_ + " thread stopped (" + getSourceFile() + ").", Debugger::DEBUG);
    }
}

bool StreamingSound::isPlaying() const
{
    return stateOf(soundState_.load()) != CLOSED;
}

void StreamingSound::play()
{
    loop(1);
}

void StreamingSound::loop(std::int32_t n)
{
    std::int32_t word = soundState_.load();
    std::int32_t next = 0;
    do {
        switch (stateOf(word)) {
        case CLOSED: next = STOPPED | SETTING_UP; break;
        // While its stop or end is told, a play waits for that report: no
        // SOUND_STARTED may come before it.
        case STOPPED: next = (word & TELLING) != 0 ? word | THEN_PLAY : PLAY; break;
        case PLAY: next = PLAY; break; // a stop asked meanwhile is withdrawn
        case STOP:
        case STOPPING: next = word | THEN_PLAY; break;
        default: return; // playing, ending or closing
        }
        // Taken up by the worker when it starts playing, so the count always
        // belongs to the playback that this request starts.
        requestedLoops_.store(n > 0 ? n : 0);
    } while (!soundState_.compare_exchange_weak(word, next));
    if (stateOf(word) == CLOSED) {
        startWorker();
    }
}

void StreamingSound::startWorker()
{
    auto ended = std::make_shared<util::Latch>();
    std::lock_guard lock(threadMutex_);
    std::thread last = std::move(thread_);
    std::shared_ptr<util::Latch> lastEnded = std::move(workerEnded_);
    workerEnded_ = ended;
    // The last worker has written CLOSED: it reports nothing more and only
    // returns. The new one joins it, so the caller waits for nothing here.
    // The latch is the thread's own too: a worker whose sound a listener
    // destroyed still sets it.
    thread_ = std::thread([this, ended, last = std::move(last), lastEnded = std::move(lastEnded)]() mutable {
        if (last.joinable()) {
            lastEnded->wait(last.get_id());
            last.join();
        }
        run();
        ended->set();
    });
}

void StreamingSound::stop()
{
    // Under the line's lock, so the flush that cuts a blocking write short
    // comes before the worker's own stop.
    std::lock_guard lock(lineMutex_);
    std::int32_t word = soundState_.load();
    std::int32_t next = 0;
    do {
        switch (stateOf(word)) {
        case PLAYING: next = STOP; break;
        // Starting: it stops once started.
        case PLAY: next = word | THEN_STOP; break;
        case STOPPED: next = (word & SETTING_UP) != 0 ? word | THEN_STOP : word & ~THEN_PLAY; break;
        // Stopping: a play asked meanwhile is withdrawn.
        case STOP:
        case STOPPING: next = word & ~THEN_PLAY; break;
        default: return; // closed, ending or closing
        }
        if (next == word) {
            return;
        }
    } while (!soundState_.compare_exchange_weak(word, next));
    if (stateOf(word) == PLAYING && line_) {
        line_->flush();
    }
}

void StreamingSound::close()
{
    std::lock_guard lock(lineMutex_);
    std::int32_t state = soundState_.load();
    while (state != CLOSED && state != CLOSE && !soundState_.compare_exchange_weak(state, CLOSE)) {}
    if (state != CLOSED && line_) {
        line_->close(); // a write or drain under way returns, and a running line reports its stop
    }
}

void StreamingSound::relayed(const LineEvent& event)
{
    StreamingSound::update(event);
}

void StreamingSound::update(const LineEvent& event)
{
    if (event.getType() != LineEvent::Type::STOP) {
        return;
    }
    if (event.getLine() != currentLine_.load()) {
        // A line of an earlier playback: its stop is told, the playback now under way goes on.
        report(SoundEvent::SOUND_STOPPED);
        return;
    }
    std::int32_t word = soundState_.load();
    while ((stateOf(word) == ENDING || stateOf(word) == STOPPING)
           && !soundState_.compare_exchange_weak(word, STOPPED | TELLING | (word & THEN_PLAY))) {}
    tellStopped(word);
}

bool StreamingSound::tellStopped(std::int32_t from)
{
    const int id = stateOf(from) == ENDING ? SoundEvent::SOUND_ENDED : SoundEvent::SOUND_STOPPED;
    if (stateOf(from) != ENDING && stateOf(from) != STOPPING) {
        return report(id); // nothing moved on here, so nothing is being told
    }
    // A listener that throws may have destroyed the sound first; its own
    // token says so.
    const std::shared_ptr<std::atomic<bool>> alive = alive_;
    bool lives = false;
    try {
        lives = report(id);
    } catch (...) {
        if (alive->load()) {
            toldStopped();
        }
        throw;
    }
    if (lives) {
        toldStopped();
    }
    return lives;
}

void StreamingSound::toldStopped()
{
    // A play asked while the sound stopped starts once its stop has been
    // told, unless a stop or close came after it, also from a listener.
    std::int32_t word = soundState_.load();
    while (stateOf(word) == STOPPED && (word & TELLING) != 0
           && !soundState_.compare_exchange_weak(word, (word & THEN_PLAY) != 0 ? PLAY : STOPPED)) {}
}

std::int32_t StreamingSound::getSoundState() const
{
    return stateOf(soundState_.load());
}

std::int64_t StreamingSound::getCloseTime() const
{
    return closeTime_.load();
}

std::int32_t StreamingSound::advance(std::int32_t from, std::int32_t to)
{
    std::int32_t word = soundState_.load();
    while (stateOf(word) == from && !soundState_.compare_exchange_weak(word, to | (word & THEN_PLAY))) {}
    return word;
}

void StreamingSound::run()
{
    Debugger::println(className_ + " thread started (" + getSourceFile() + ").", Debugger::DEBUG);
    if (!deadlineOutlivesWorker_) {
        closeTime_.store(0);
    }
    const std::unique_ptr<StreamSource> source = factory_(getSourceFile());
    Sink sink(*this);
    bool setUpDone = false;
    while (soundState_.load() != CLOSE) {
        try {
            bool soundLives = true;
            if (!setUpDone) {
                setUpDone = true;
                soundLives = setUp(*source);
            } else {
                soundLives = pass(*source, sink);
            }
            if (!soundLives) {
                closeQuietly(*source);
                return;
            }
        } catch (const std::exception& failure) {
            // A failure that a close() caused (its line closed under a write) is no news.
            if (soundState_.exchange(CLOSE) != CLOSE) {
                Debugger::printStackTrace(failure, Debugger::DEBUG);
            }
        }
    }
    cleanUp(source.get());
}

bool StreamingSound::setUp(StreamSource& source)
{
    if (!source.open()) {
        // Unreadable headers: idle in STOPPED until the close deadline, with
        // nothing started for a stop to stop.
        std::int32_t word = soundState_.load();
        while ((word & SETTING_UP) != 0 && !soundState_.compare_exchange_weak(word, STOPPED)) {}
        return true;
    }
    const AudioFormat format = source.format();
    if (!format.isPlayable()) {
        throw AudioException("No line for the format " + format.toString().toStdString() + ".");
    }
    auto opened = AudioSystem::getDefault()->openSourceDataLine(format);
    opened->addLineListener(&relay_);
    {
        std::lock_guard lock(lineMutex_);
        line_ = std::move(opened);
        currentLine_.store(line_.get());
    }
    return startPlaying();
}

bool StreamingSound::startPlaying()
{
    // The gain before the start: a refused gain leaves the line silent and unstarted.
    line_->setGain(SoundManager::toGain(SoundManager::getMusicVolume()));
    // A play that came while the worker was setting up is this very start;
    // a stop that came meanwhile follows it, and a close stands.
    std::int32_t word = soundState_.load();
    std::int32_t next = 0;
    do {
        if (stateOf(word) != PLAY && (word & SETTING_UP) == 0) {
            return true;
        }
        next = (word & THEN_STOP) != 0 ? STOP : PLAYING;
    } while (!soundState_.compare_exchange_weak(word, next));
    loops_.store(requestedLoops_.load());
    line_->start();
    return report(SoundEvent::SOUND_STARTED);
}

bool StreamingSound::pass(StreamSource& source, Sink& sink)
{
    const std::int32_t word = soundState_.load();
    switch (stateOf(word)) {
    case STOPPED: {
        if ((word & TELLING) != 0) {
            pause(); // its stop is being told; a play may wait for that
            break;
        }
        const std::int64_t now = util::Clock::steadyTimeMillis();
        const std::int64_t deadline = closeTime_.load();
        if (deadline == 0) {
            closeTime_.store(now + IDLE_CLOSE_MS);
        } else if (deadline < now) {
            std::int32_t idle = STOPPED;
            soundState_.compare_exchange_strong(idle, CLOSE);
        }
        pause();
        break;
    }
    case PLAY:
        if (!line_) {
            throw AudioException("No line to play on.");
        }
        closeTime_.store(0);
        if (!source.open()) {
            soundState_.store(CLOSE);
            break;
        }
        return startPlaying();
    case PLAYING:
        switch (source.pass(sink)) {
        case StreamSource::Pass::CLOSE: soundState_.store(CLOSE); return true;
        case StreamSource::Pass::END:
            if (!endOfStream(source)) {
                return false;
            }
            break;
        case StreamSource::Pass::MORE: break;
        }
        if (soundState_.load() == PLAYING) {
            source.readAhead();
        }
        pause();
        break;
    case ENDING:
        line_->drain();
        if (soundState_.load() == ENDING) {
            line_->stop(); // its notification moves the state on
        }
        pause();
        break;
    case STOP: {
        std::unique_lock lock(lineMutex_);
        if (stateOf(advance(STOP, STOPPING)) != STOP) {
            break;
        }
        lock.unlock();
        const bool wasRunning = line_->isRunning();
        line_->stop();
        line_->flush();
        if (!wasRunning) {
            // No notification comes from a line already stopped.
            const std::int32_t from = advance(STOPPING, STOPPED | TELLING);
            if (stateOf(from) == STOPPING) {
                return tellStopped(from);
            }
        }
        break;
    }
    case STOPPING: pause(); break;
    default: break;
    }
    return true;
}

bool StreamingSound::endOfStream(StreamSource& source)
{
    if (soundState_.load() != PLAYING) {
        return true; // a stop or close that came during the pass stands
    }
    // 0 passes left means without end.
    const std::int32_t left = loops_.load();
    if (left == 1) {
        loops_.store(0);
        std::int32_t playing = PLAYING;
        soundState_.compare_exchange_strong(playing, ENDING);
        return true;
    }
    loops_.store(left > 1 ? left - 1 : 0);
    if (!source.open()) {
        soundState_.store(CLOSE);
        return true;
    }
    return report(SoundEvent::SOUND_LOOPED);
}

void StreamingSound::cleanUp(StreamSource* source)
{
    if (source != nullptr) {
        closeQuietly(*source);
    }
    // The line stays in line_ while the worker waits, so that the destructor
    // finds the system whose wait it gives up.
    SourceDataLine* line = nullptr;
    {
        std::lock_guard lock(lineMutex_);
        line = line_.get();
    }
    if (line != nullptr) {
        line->close();
        // The stop that closing a running line reports is delivered while
        // the line is still there to deliver it. Once the destructor has
        // begun it may be that delivery, so the destructor waits instead.
        line->getSystem()->engine().waitForNotifications(destroying_);
    }
    std::unique_ptr<SourceDataLine> closing;
    {
        std::lock_guard lock(lineMutex_);
        if (!destroying_.load()) {
            closing = std::move(line_);
        }
    }
    closing.reset();
    currentLine_.store(nullptr);
    Debugger::println(className_ + " thread stopped (" + getSourceFile() + ").", Debugger::DEBUG);
    soundState_.store(CLOSED);
}

} // namespace libs::kelvo::sfx
