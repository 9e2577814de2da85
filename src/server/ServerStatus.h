#pragma once

#include <cstdint>

namespace tarvik::server {

// What the status canvas reads of the server. It reads from its own repaint
// thread, so every query must be safe to call while the dispatcher thread
// changes the server.
class ServerStatus {
public:
    virtual ~ServerStatus() = default;

    // any thread: the live sessions.
    virtual int32_t getSessions() const = 0;
    // any thread: the most sessions that may exist at once.
    virtual int32_t getMaxSessions() const = 0;
    // any thread: whether the shutdown countdown runs.
    virtual bool isShuttingDown() const = 0;
    // any thread: whole seconds left of the countdown; 0 when none runs.
    virtual int32_t getShutdownTime() const = 0;
};

} // namespace tarvik::server
