#pragma once

#include "kelvo/util/ListenerList.h"

#include <QString>

#include <mutex>
#include <vector>

namespace libs::kelvo::sfx {

class SoundEvent;
class SoundListener;

// What every sound shares: its file name (also its text form) and its
// listeners. The listener list is thread-safe; a delivery calls, in order, the
// listeners registered when the event was raised, so a listener may add or
// remove listeners, itself included, from its handler.
class Sound {
public:
    explicit Sound(const QString& file);
    virtual ~Sound();
    Sound(const Sound&) = delete;
    Sound& operator=(const Sound&) = delete;

    // Any thread.
    QString toString() const;
    QString getSourceFile() const;

    // None and a listener already present are ignored. Any thread.
    void addSoundListener(SoundListener* listener);
    // None is ignored. Any thread. No call of the listener begins after it.
    // On a thread that is not delivering a listener list it also waits for
    // a call in progress elsewhere (on the GUI thread serving queued calls),
    // so the listener may be deleted right after; inside a delivery (a
    // sound's listener, say) it returns at once, and a call on another
    // thread may still be running (see util::ListenerList).
    void removeSoundListener(SoundListener* listener);
    // Calls handleSoundEvent on each listener in list order. Any thread.
    void processSoundEvent(const SoundEvent& event);

protected:
    // Reports an event of this sound to the listeners. False when one of them
    // destroyed the sound: the caller then touches nothing of it any more.
    bool report(int id);

private:
    const QString file_;
    util::ListenerList<SoundListener> listeners_;
};

} // namespace libs::kelvo::sfx
