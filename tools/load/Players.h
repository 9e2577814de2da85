#pragma once

// Players for the load tests and the stress benchmark: one logged in with a
// hero on a connection of its own, and a crowd that only pings.

#include "client/WireClient.h"
#include "load/LoadRun.h"

#include <QString>

#include <chrono>
#include <functional>
#include <memory>

namespace tarvik::load {

// A hero document of about `size` characters.
QString heroOfSize(const QString& name, qsizetype size);

// A logged-in player with the hero, on a connection of its own; none when
// that failed.
std::unique_ptr<client::WireClient> player(const QString& host, int port, const QString& name, const QString& hero);

// Well-behaved clients that only ping, for `duration` or as long as
// `started` takes, which runs when they are logged in. A ping without its
// reply for half a minute is an error: only a broken server is that slow.
LoadFigures pingers(const QString& host, int port, int clients, std::chrono::milliseconds duration,
                    std::function<void(int)> started = {});

} // namespace tarvik::load
