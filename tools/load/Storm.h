#pragma once

// A storm of connections against a server, and newcomers asking it for a
// session while the storm goes on; shared by the load tests and the stress
// benchmark.

#include <QString>

#include <atomic>
#include <chrono>

namespace tarvik::load {

// Opens and resets connections to the port, at most `perSecond` a second,
// for as long as `running` holds; counts each one opened in `churned`.
void churnConnections(const QString& host, int port, int perSecond, const std::atomic<bool>& running,
                      std::atomic<long>& churned);

// What the newcomers saw.
struct Newcomers {
    std::atomic<int> answered{0};
    std::atomic<int> unanswered{0};
    std::atomic<long> slowestMs{0};
};

// Every 200 ms a new connection asks for a session ("sesinit", waiting at
// most `wait` for it), for as long as `running` holds.
void askAsNewcomers(const QString& host, int port, std::chrono::milliseconds wait, const std::atomic<bool>& running,
                    Newcomers& seen);

} // namespace tarvik::load
