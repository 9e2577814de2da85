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
    // None is ignored. Any thread. Once it returns on a thread other than
    // one calling the listener, the listener is not called again (a call in
    // progress elsewhere is waited for, on the GUI thread serving queued
    // calls), so it may be deleted right after; except that a
    // removal whose wait would close a cycle (made in a listener's call that
    // the other thread waits for in turn) returns at once, with that call
    // still running (see util::ListenerList).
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
