#pragma once

// The server at the sizes a popular one reaches, in one run: the ping of a
// logged-in player beside 100 and beside 10,000 sessions; a chat storm of a
// few players at 10,000 sessions; how fast connections are accepted on an
// empty server and beside 16,000; and what the server spends at rest beside
// 5,000 connections that stopped reading. The sessions come from several
// loopback addresses (127.0.0.1 to 127.0.0.8), so no address runs out of
// ports; the process needs descriptors for every one of them.

#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <functional>

namespace tarvik::load {

struct ScaleOptions {
    QString host = QStringLiteral("127.0.0.1"); // IPv4, loopback for several source addresses
    int port = 45678;
    // The server process, for its processor time at rest (0: not measured).
    int64_t serverPid = 0;
    int fewSessions = 100;
    int sessions = 10000;
    int crowd = 16000; // sessions beside which acceptance is measured
    int burst = 2000;  // connections of one acceptance measure
    int deaf = 5000;   // sessions that stop reading
    int chatters = 20; // players of the storm, each 2 lines a second
    std::chrono::seconds storm{20};
    std::chrono::seconds pingRound{3};
    // Called on the calling thread with a progress line.
    std::function<void(const QString&)> progress;
};

struct ScaleFigures {
    bool completed = false;
    QString failure; // why the run stopped, when it did

    double pingFewP50Ms = 0;
    double pingFewP99Ms = 0;
    double pingManyP50Ms = 0;
    double pingManyP99Ms = 0;

    double linesOffered = 0;     // per second
    double linesRelayed = 0;     // per second, as one chatter received them during the storm
    double lastLineAfterS = 0;   // the last line's arrival after the storm's end
    uint64_t linesLost = 0;      // storm lines that one chatter never received
    double roundTripStartMs = 0; // a chatter's own line back, the storm's first seconds (p50)
    double roundTripEndMs = 0;   // and its last seconds
    double stormPingP50Ms = 0;   // an uninvolved player meanwhile
    double stormPingP99Ms = 0;

    double acceptsEmpty = 0; // connections accepted and served per second
    double acceptsCrowd = 0;

    double restingCpuPercent = -1;     // of one core, the whole server process
    double restingNetworkPercent = -1; // its network thread (the one waiting in epoll)
    double restingPingP50Ms = 0;

    // One line per figure, its goal beside it.
    QStringList report(const ScaleOptions& options) const;
};

class ScaleRun {
public:
    // Raises this process's descriptor limit to its hard limit; the limit
    // now in force.
    static int64_t raiseDescriptorLimit();
    // Blocks for the whole run (a few minutes).
    static ScaleFigures run(const ScaleOptions& options);
};

} // namespace tarvik::load
