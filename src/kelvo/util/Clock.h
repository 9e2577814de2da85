#pragma once

#include <QtGlobal>

namespace libs::kelvo::util {

// The process's sources of time. Timers, identifiers, the server log and the
// status window all read time through here, so tests can put a clock of their
// own in place of the system's.
class Clock {
public:
    virtual ~Clock() = default;

    // A clock of the program's own answers the time and does nothing else:
    // it destroys nothing, so its readers need no call frame.
    // Milliseconds since the Unix epoch (the wall clock; may jump).
    // unframed: an override only answers the time
    virtual qint64 wallMillis() const;
    // Milliseconds on a monotonic clock with an arbitrary origin.
    // unframed: an override only answers the time
    virtual qint64 steadyMillis() const;

    // any thread
    static const Clock& get();
    static qint64 currentTimeMillis() { return get().wallMillis(); }
    static qint64 steadyTimeMillis() { return get().steadyMillis(); }

    // Replaces the process's clock; nullptr restores the system clock. The
    // caller keeps the clock alive while it is installed. Meant for tests,
    // before the threads that read it start or while they are quiet.
    static void install(const Clock* clock);
};

} // namespace libs::kelvo::util
