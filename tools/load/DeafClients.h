#pragma once

// Players that ask for their large hero again and again and never read the
// replies: the server must hold back rather than build every reply.

#include "client/WireClient.h"

#include <QString>

#include <chrono>
#include <memory>
#include <vector>

namespace tarvik::load {

class DeafClients {
public:
    // Logs in up to `count` players ("deaf0", ...), each with a hero of
    // about `heroSize` characters; stops at the first that cannot.
    DeafClients(const QString& host, int port, int count, qsizetype heroSize);

    // How many logged in.
    int size() const { return int(clients_.size()); }

    // Each pipelines `requests` "heroload" requests; false when a send
    // failed. Small requests: they all fit in the system's buffers, so no
    // send waits.
    bool askForHeroes(int requests);

    // Waits, `wait` at most, until a reply has begun to arrive on every
    // connection (seen without reading it); how many have one.
    int repliesBegun(std::chrono::milliseconds wait) const;

private:
    std::vector<std::unique_ptr<client::WireClient>> clients_;
};

} // namespace tarvik::load
