#pragma once

// Many game clients against one server: each connects, creates an account,
// logs in with the proof and makes a hero, then all of them run a mix of
// requests for a given time, one request in flight per client. Measures
// requests per second, errors and latency per request kind, and how many
// replies the least served client got.

#include <QString>
#include <QStringList>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

namespace tarvik::load {

enum class RequestKind { PING, HEROSAVE, HEROLOAD, CONFDATASAVE, BROADCAST };
constexpr size_t KIND_COUNT = 5;

struct LoadOptions {
    QString host = QStringLiteral("127.0.0.1");
    int port = 45678;
    int clients = 256;
    std::chrono::milliseconds duration{10000};
    // Relative weights of the request kinds, in RequestKind order.
    std::array<int, KIND_COUNT> mix{40, 20, 20, 15, 5};
    // A request without its reply for this long counts as an error and
    // ends that client. When the time is up no request goes out any more,
    // and the run waits this long at most for the replies still due.
    std::chrono::milliseconds replyTimeout{10000};
    // How long the clients may take to log in before the run starts
    // without the late ones.
    std::chrono::milliseconds loginTimeout{60000};
    // Client threads; each serves its share of the clients with poll().
    int threads = 4;
    // Called on the calling thread about once a second with a progress line.
    std::function<void(const QString&)> progress;
    // Called on the calling thread once the clients are logged in, before
    // the run's first request, with the number logged in.
    std::function<void(int)> ready;
    // Called on the calling thread when the run begins (the clients' first
    // requests may already be out), with the number of clients logged in.
    std::function<void(int)> started;
};

struct KindFigures {
    QString name;
    uint64_t requests = 0; // answered (for "broadcast": sent)
    uint64_t errors = 0;
    uint64_t samples = 0; // latencies measured (for "broadcast": own lines relayed back)
    double medianMs = 0;
    double p99Ms = 0;
    double p999Ms = 0;
};

struct LoadFigures {
    int clients = 0;
    int loggedIn = 0;
    double seconds = 0;
    uint64_t requests = 0; // those sent in the time, answered before or after its end
    double requestsPerSecond = 0;
    uint64_t errors = 0;
    double medianMs = 0;
    double p99Ms = 0; // over every measured request
    std::vector<KindFigures> kinds;
    // The fewest replies any one client got (0 for one that never logged
    // in); chat lines have no reply of their own.
    uint64_t fewestAnswers = 0;
    uint64_t chatLines = 0;   // relayed chat lines received by all clients
    QStringList errorSamples; // the first few errors, as texts

    // "requests/s: X, errors: Y, p99 ms: Z"
    QString summary() const;
    // One line per request kind.
    QStringList report() const;
};

class LoadRun {
public:
    static QString kindName(RequestKind kind);
    // Blocks for the login phase and the run.
    static LoadFigures run(const LoadOptions& options);
};

} // namespace tarvik::load
