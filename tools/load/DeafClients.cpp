/*
 * Keeps a set of logged-in connections that send "heroload" requests and never read. poll() then
 * shows whether replies have begun to arrive, without taking any bytes off the sockets.
 */
#include "load/DeafClients.h"

#include "load/Players.h"

#include <poll.h>

#include <algorithm>
#include <thread>

namespace tarvik::load {

using namespace std::chrono_literals;

DeafClients::DeafClients(const QString& host, int port, int count, qsizetype heroSize)
{
    for (int i = 0; i < count; ++i) {
        std::unique_ptr<client::WireClient> deaf =
            player(host, port, QStringLiteral("deaf%1").arg(i), heroOfSize(QStringLiteral("Deaf%1").arg(i), heroSize));
        // A failed login ends the loop, so clients_ holds only the players before the first
        // failure, and size() may be below `count`.
        if (!deaf)
            return;
        clients_.push_back(std::move(deaf));
    }
}

bool DeafClients::askForHeroes(int requests)
{
    // Stops at the first failed send, so later clients are never asked.
    for (auto& client : clients_)
        for (int n = 0; n < requests; ++n)
            if (!client->send(QStringLiteral("<msg id=\"heroload\"/>")))
                return false;
    return true;
}

int DeafClients::repliesBegun(std::chrono::milliseconds wait) const
{
    std::vector<pollfd> waiting;
    for (const auto& client : clients_)
        waiting.push_back({client->descriptor(), POLLIN, 0});
    const auto deadline = std::chrono::steady_clock::now() + wait;
    // poll() with a zero timeout only samples readiness. Since nothing is read, a socket that was
    // readable stays readable in later rounds. With no clients, 0 equals size() and the call
    // returns at once.
    for (;;) {
        ::poll(waiting.data(), waiting.size(), 0);
        const int replying = int(
            std::count_if(waiting.begin(), waiting.end(), [](const pollfd& entry) { return entry.revents & POLLIN; }));
        if (replying == size() || std::chrono::steady_clock::now() >= deadline)
            return replying;
        std::this_thread::sleep_for(20ms);
    }
}

} // namespace tarvik::load
