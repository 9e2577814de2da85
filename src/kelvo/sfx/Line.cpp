/*
 * Runs the shared line operations on a voice the line shares with the mixing engine: its running
 * and open flags, gain and counters are atomics on the voice, and stop and close hand the STOP to
 * the engine through postStop.
 */
#include "kelvo/sfx/Line.h"

#include "kelvo/sfx/AudioException.h"
#include "kelvo/sfx/AudioSystem.h"
#include "detail/Engine.h"
#include "detail/Voice.h"

#include <cmath>
#include <sstream>

namespace libs::kelvo::sfx {

Line::Line(std::shared_ptr<AudioSystem> owner, std::shared_ptr<detail::Voice> state)
    : system_(std::move(owner))
    , voice_(std::move(state))
{
    // Set under the voice's delivery mutex, so the change is ordered with whatever else holds that
    // mutex.
    const std::lock_guard lock(voice_->deliveryMutex);
    voice_->line = this;
}

Line::~Line()
{
    // Once no delivery is under way none begins, so the clearing waits for nothing.
    voice_->awaitDelivery(system_->engine(), true);
    // unframed: it waits for no delivery, so it serves no queued call
    voice_->listeners.clear();
    // Closing after the listeners are cleared means any STOP this close posts reaches nobody.
    close();
}

const AudioFormat& Line::getFormat() const
{
    return voice_->format;
}

const std::shared_ptr<AudioSystem>& Line::getSystem() const
{
    return system_;
}

void Line::addLineListener(LineListener* listener)
{
    voice_->listeners.add(listener);
}

void Line::removeLineListener(LineListener* listener)
{
    voice_->listeners.remove(listener);
}

void Line::start()
{
    if (!voice_->open.load()) {
        throw AudioException("The line is closed.");
    }
    if (voice_->running.load()) {
        return;
    }
    voice_->running.store(true, std::memory_order_release);
}

void Line::stop()
{
    // The exchange lets only one of several racing stop or close calls post the STOP of a running
    // line.
    if (voice_->running.exchange(false)) {
        system_->engine().postStop(voice_);
    }
    // The counters rise and waiters on progress wake even when the line was not running.
    voice_->interrupts.fetch_add(1);
    voice_->progress.fetch_add(1);
    voice_->progress.notify_all();
}

void Line::close()
{
    // The exchange makes a second or concurrent close return here at once.
    if (!voice_->open.exchange(false)) {
        return;
    }
    if (voice_->running.exchange(false)) {
        system_->engine().postStop(voice_);
    }
    system_->engine().remove(voice_);
    voice_->interrupts.fetch_add(1);
    voice_->progress.fetch_add(1);
    voice_->progress.notify_all();
}

bool Line::isOpen() const
{
    return voice_->open.load();
}

bool Line::isRunning() const
{
    return voice_->running.load();
}

bool Line::isActive() const
{
    return isRunning();
}

void Line::setGain(float decibels)
{
    if (!std::isfinite(decibels) || decibels < MIN_GAIN || decibels > MAX_GAIN) {
        std::ostringstream text;
        text << "Gain " << decibels << " dB is outside " << MIN_GAIN << " to " << MAX_GAIN << " dB.";
        throw AudioException(text.str());
    }
    voice_->gainDecibels.store(decibels);
    // The linear factor is 10^(dB/20): 6.0206 dB gives about 2.0, and -80 dB gives 0.0001.
    voice_->gain.store(static_cast<float>(std::pow(10.0, decibels / 20.0)));
}

float Line::getGain() const
{
    return voice_->gainDecibels.load();
}

} // namespace libs::kelvo::sfx
