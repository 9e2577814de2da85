#include "kelvo/sfx/Line.h"

#include "kelvo/sfx/AudioException.h"
#include "kelvo/sfx/AudioSystem.h"
#include "kelvo/util/ListenerList.h"
#include "detail/Engine.h"
#include "detail/Voice.h"

#include <algorithm>
#include <cmath>
#include <sstream>

namespace libs::kelvo::sfx {

Line::Line(std::shared_ptr<AudioSystem> owner, std::shared_ptr<detail::Voice> state)
    : system(std::move(owner)), voice(std::move(state)) {
    std::lock_guard lock(voice->listenersMutex);
    voice->line = this;
}

Line::~Line() {
    {
        std::lock_guard delivery(voice->deliveryMutex);
        std::lock_guard lock(voice->listenersMutex);
        voice->listeners.clear();
        voice->line = nullptr;
    }
    close();
}

const AudioFormat& Line::getFormat() const {
    return voice->format;
}

const std::shared_ptr<AudioSystem>& Line::getSystem() const {
    return system;
}

void Line::addLineListener(LineListener* listener) {
    std::lock_guard lock(voice->listenersMutex);
    util::ListenerList::addOnce(voice->listeners, listener);
}

void Line::removeLineListener(LineListener* listener) {
    std::lock_guard delivery(voice->deliveryMutex);
    std::lock_guard lock(voice->listenersMutex);
    util::ListenerList::remove(voice->listeners, listener);
}

void Line::start() {
    if (!voice->open.load()) {
        throw AudioException("The line is closed.");
    }
    if (voice->running.load()) {
        return;
    }
    voice->running.store(true, std::memory_order_release);
}

void Line::stop() {
    if (voice->running.exchange(false)) {
        system->engine().postStop(voice);
    }
    voice->interrupts.fetch_add(1);
    voice->progress.fetch_add(1);
    voice->progress.notify_all();
}

void Line::close() {
    if (!voice->open.exchange(false)) {
        return;
    }
    if (voice->running.exchange(false)) {
        system->engine().postStop(voice);
    }
    system->engine().remove(voice);
    voice->interrupts.fetch_add(1);
    voice->progress.fetch_add(1);
    voice->progress.notify_all();
}

bool Line::isOpen() const {
    return voice->open.load();
}

bool Line::isRunning() const {
    return voice->running.load();
}

bool Line::isActive() const {
    return isRunning();
}

void Line::setGain(float decibels) {
    if (!std::isfinite(decibels) || decibels < MIN_GAIN || decibels > MAX_GAIN) {
        std::ostringstream text;
        text << "Gain " << decibels << " dB is outside " << MIN_GAIN << " to " << MAX_GAIN << " dB.";
        throw AudioException(text.str());
    }
    voice->gainDecibels.store(decibels);
    voice->gain.store(static_cast<float>(std::pow(10.0, decibels / 20.0)));
}

float Line::getGain() const {
    return voice->gainDecibels.load();
}

} // namespace libs::kelvo::sfx
