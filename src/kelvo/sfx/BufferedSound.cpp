#include "kelvo/sfx/BufferedSound.h"

#include "kelvo/sfx/AudioException.h"
#include "kelvo/sfx/AudioInputStream.h"
#include "kelvo/sfx/AudioSystem.h"
#include "kelvo/sfx/Clip.h"
#include "kelvo/sfx/SoundEvent.h"
#include "kelvo/sfx/SoundManager.h"
#include "kelvo/util/Debugger.h"
#include "kelvo/util/FileManager.h"
#include "detail/LineAccess.h"

namespace libs::kelvo::sfx {

using util::Debugger;
using util::FileManager;

BufferedSound::BufferedSound(const QString& file) : Sound(file)
{
    const std::optional<QByteArray> bytes = FileManager::readBinaryFile(file);
    if (!bytes) {
        throw AudioException("Can't read " + file.toStdString());
    }
    const auto stream = AudioInputStream::fromBytes(*bytes);
    clip_ = AudioSystem::getDefault()->openClip(*stream);
    clip_->addLineListener(&relay_);
}

BufferedSound::~BufferedSound()
{
    // No notification may reach this sound once its destruction has begun,
    // nor one still be under way when the clip goes: a removal that gave up
    // to break a cycle of waits leaves its call running, and that call uses
    // the clip.
    detail::LineAccess::detach(*clip_, relay_);
}

bool BufferedSound::isPlaying() const
{
    return clip_->isRunning();
}

std::int64_t BufferedSound::getLength() const
{
    return clip_->getMicrosecondLength() / 1000;
}

std::int64_t BufferedSound::getPosition() const
{
    return clip_->getMicrosecondPosition() / 1000;
}

void BufferedSound::setPosition(std::int64_t ms)
{
    clip_->setMicrosecondPosition(ms * 1000);
}

std::int32_t BufferedSound::getLoops() const
{
    return loops_.load();
}

void BufferedSound::play()
{
    loop(1);
}

void BufferedSound::startClip()
{
    clip_->setGain(SoundManager::toGain(SoundManager::getSoundVolume()));
    clip_->setFramePosition(0);
    clip_->start();
}

void BufferedSound::loop(std::int32_t n)
{
    // The count is in place before the clip can end; a start that fails puts
    // back the count of the playback that goes on.
    const std::int32_t previous = loops_.exchange(n > 0 ? n : 1);
    try {
        startClip();
    } catch (const std::exception& failure) {
        loops_.store(previous);
        Debugger::printStackTrace(failure, Debugger::DEBUG);
        return;
    }
    report(SoundEvent::SOUND_STARTED);
}

void BufferedSound::stop()
{
    // Zeroed even between passes, so the restart under way ends too.
    loops_.store(0);
    if (clip_->isRunning()) {
        clip_->stop();
    }
}

void BufferedSound::close()
{
    try {
        clip_->close();
    } catch (const std::exception& failure) {
        Debugger::printStackTrace(failure, Debugger::DEBUG);
    }
}

void BufferedSound::update(const LineEvent& event)
{
    if (event.getType() != LineEvent::Type::STOP) {
        return;
    }
    std::int32_t current = loops_.load();
    do {
        if (current <= 0) {
            return; // stopped by hand
        }
    } while (!loops_.compare_exchange_weak(current, current - 1));
    if (current == 1) {
        report(clip_->getMicrosecondPosition() == 0 ? SoundEvent::SOUND_ENDED : SoundEvent::SOUND_STOPPED);
        return;
    }
    try {
        startClip();
    } catch (const std::exception& failure) {
        loops_.store(0);
        Debugger::printStackTrace(failure, Debugger::DEBUG);
        return;
    }
    if (loops_.load() == 0) {
        clip_->stop(); // stop() came while this pass was being restarted
        return;
    }
    report(SoundEvent::SOUND_LOOPED);
}

} // namespace libs::kelvo::sfx
