#include "kelvo/sfx/SourceDataLine.h"

#include "kelvo/sfx/AudioException.h"
#include "kelvo/sfx/AudioSystem.h"
#include "detail/Engine.h"
#include "detail/Voice.h"

#include <algorithm>
#include <cstring>

namespace libs::kelvo::sfx {

namespace {

// The waits of write() and drain() are for the mixer's progress, plain waits
// on an atomic that the mixer bumps as it reads a line and that stop, flush
// and close bump too. The mixer (the device's callback, the null output's
// thread) cannot take part in the library's waits: it must never block, so it
// releases nothing under a guard. Nor need it: it runs no program code and
// never waits for another thread, so it cannot wait for the writer, and it
// reads on within a buffer's time. What else ends such a wait, a stop, flush
// or close on another thread, or the render() of a virtual output, is the
// program's own doing, like a wait on a semaphore of its own.

// Moves the writer's converted frames into the ring, waiting for room. False
// when the line was stopped, flushed or closed meanwhile.
bool push(detail::Voice& v, std::uint32_t interruptsAtStart)
{
    const std::int64_t total = static_cast<std::int64_t>(v.staged.size()) / v.channels;
    std::int64_t done = 0;
    while (done < total) {
        const std::uint32_t seen = v.progress.load(std::memory_order_acquire);
        if (!v.open.load() || v.interrupts.load() != interruptsAtStart) {
            v.staged.clear();
            return false;
        }
        const std::int64_t written = v.writeFrame.load(std::memory_order_relaxed);
        const std::int64_t room = v.ringFrames - (written - v.readFrame.load(std::memory_order_acquire));
        if (room <= 0) {
            v.progress.wait(seen, std::memory_order_acquire);
            continue;
        }
        const std::int64_t n = std::min(room, total - done);
        for (std::int64_t f = 0; f < n; ++f) {
            std::memcpy(v.ring.get() + ((written + f) % v.ringFrames) * v.channels,
                        v.staged.data() + (done + f) * v.channels,
                        sizeof(float) * static_cast<std::size_t>(v.channels));
        }
        v.writeFrame.store(written + n, std::memory_order_release);
        done += n;
    }
    v.staged.clear();
    return true;
}

// A flush since the last write also throws away what the converter holds.
void forgetFlushed(detail::Voice& v)
{
    const std::uint32_t flushes = v.flushes.load();
    if (flushes != v.seenFlushes) {
        v.converter->clear();
        v.staged.clear();
        v.seenFlushes = flushes;
    }
}

} // namespace

SourceDataLine::SourceDataLine(std::shared_ptr<AudioSystem> owner, std::shared_ptr<detail::Voice> state)
    : Line(std::move(owner), std::move(state))
{}

SourceDataLine::~SourceDataLine() = default;

std::int64_t SourceDataLine::write(const char* data, std::int64_t bytes)
{
    if (bytes < 0) {
        throw AudioException("A write of a negative byte count.");
    }
    if (!voice_->open.load()) {
        throw AudioException("The line is closed.");
    }
    const std::int64_t frameSize = voice_->format.getFrameSize();
    bytes -= bytes % frameSize;
    if (bytes == 0) {
        return 0;
    }
    detail::Voice& v = *voice_;
    std::lock_guard lock(v.writeMutex);
    forgetFlushed(v);
    const std::uint32_t interrupts = v.interrupts.load();
    // A quarter of the buffer at a time, so a write never stages much more
    // than the ring can take.
    const std::int64_t chunk = std::max(frameSize, (v.bufferBytes / 4) - (v.bufferBytes / 4) % frameSize);
    std::int64_t taken = 0;
    while (taken < bytes) {
        const std::int64_t n = std::min(chunk, bytes - taken);
        v.converter->put(data + taken, n);
        v.converter->take(v.staged);
        if (!push(v, interrupts)) {
            break;
        }
        taken += n;
    }
    return taken;
}

void SourceDataLine::drain()
{
    detail::Voice& v = *voice_;
    {
        std::lock_guard lock(v.writeMutex);
        forgetFlushed(v);
        if (!v.open.load() || !v.running.load()) {
            return;
        }
        // The converter holds back a few frames for resampling; let them out.
        v.converter->finish(v.staged);
        push(v, v.interrupts.load());
    }
    for (;;) {
        const std::uint32_t seen = v.progress.load(std::memory_order_acquire);
        if (!v.open.load() || !v.running.load()
            || v.readFrame.load(std::memory_order_acquire) == v.writeFrame.load(std::memory_order_acquire)) {
            return;
        }
        v.progress.wait(seen, std::memory_order_acquire);
    }
}

void SourceDataLine::flush()
{
    voice_->flushes.fetch_add(1);
    system_->engine().flush(*voice_);
    voice_->interrupts.fetch_add(1);
    voice_->progress.fetch_add(1);
    voice_->progress.notify_all();
}

int SourceDataLine::getBufferSize() const
{
    return voice_->bufferBytes;
}

std::int64_t SourceDataLine::available() const
{
    const std::int64_t queued = voice_->writeFrame.load() - voice_->readFrame.load();
    const std::int64_t room = voice_->toOwnFrames(voice_->ringFrames - queued, system_->getSampleRate());
    return std::clamp<std::int64_t>(room * voice_->format.getFrameSize(), 0, voice_->bufferBytes);
}

std::int64_t SourceDataLine::getFramePosition() const
{
    return voice_->toOwnFrames(voice_->playedFrames.load(), system_->getSampleRate());
}

} // namespace libs::kelvo::sfx
