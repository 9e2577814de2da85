/*
 * Two loops that run on the caller's thread until `running` clears: one opens connections on a
 * fixed schedule and resets each at once, the other keeps connecting as a newcomer, asks for a
 * session, and records whether and how fast it was answered.
 */
#include "load/Storm.h"

#include "client/WireClient.h"

#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace tarvik::load {

using client::WireClient;

void churnConnections(const QString& host, int port, int perSecond, const std::atomic<bool>& running,
                      std::atomic<long>& churned)
{
    const auto start = std::chrono::steady_clock::now();
    for (long n = 0; running; ++n) {
        // The n-th open is due n/perSecond seconds after start, e.g. 500 a second puts n=3 at 6000
        // µs, so slow opens do not lower the rate.
        std::this_thread::sleep_until(start + std::chrono::microseconds(n * 1000000 / perSecond));
        const int fd = WireClient::openConnection(host, port);
        // A failed open uses up its slot but is not counted.
        if (fd < 0)
            continue;
        // Reset rather than closed: no port waits in TIME_WAIT.
        const linger reset{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        ::close(fd);
        ++churned;
    }
}

void askAsNewcomers(const QString& host, int port, std::chrono::milliseconds wait, const std::atomic<bool>& running,
                    Newcomers& seen)
{
    while (running) {
        const auto asked = std::chrono::steady_clock::now();
        WireClient newcomer;
        if (!newcomer.connect(host, port) || !newcomer.sesinit(wait)) {
            // Retried at once, without the 200 ms pause.
            ++seen.unanswered;
            continue;
        }
        ++seen.answered;
        const long ms = long(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked).count());
        if (ms > seen.slowestMs)
            seen.slowestMs = ms;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

} // namespace tarvik::load
