// Throughput of the real server program with 256 logged-in clients, one
// request in flight each: "ping" alone and the request mix of tarvik-load,
// against 256 clients of the minimal poll() echo server in the same run.
#include "client/ServerChild.h"
#include "kelvo/net/Protocol.h"
#include "load/LoadRun.h"

#include "support/Figures.h"
#include "support/RoundTrips.h"

#include <cstdio>

using libs::kelvo::net::Protocol;
using tarvik::client::ServerChild;
using tarvik::load::LoadFigures;
using tarvik::load::LoadOptions;
using tarvik::load::LoadRun;
using namespace std::chrono_literals;

namespace {

constexpr int CLIENTS = 256;
constexpr auto DURATION = 10s;

// One run of the load against a fresh server; none when it failed.
std::optional<LoadFigures> load(const std::array<int, tarvik::load::KIND_COUNT>& mix)
{
    ServerChild server(QStringLiteral(TARVIK_SERVER_BINARY));
    if (!server.start()) {
        std::fprintf(stderr, "LoadBench: the server did not start\n");
        return std::nullopt;
    }
    LoadOptions options;
    options.port = server.port();
    options.clients = CLIENTS;
    options.duration = DURATION;
    options.mix = mix;
    LoadFigures figures = LoadRun::run(options);
    if (figures.loggedIn != CLIENTS || figures.errors != 0) {
        std::fprintf(stderr, "LoadBench: %d of %d clients logged in, %llu errors\n", figures.loggedIn, CLIENTS,
                     static_cast<unsigned long long>(figures.errors));
        for (const QString& line : figures.errorSamples)
            std::fprintf(stderr, "  %s\n", qPrintable(line));
        return std::nullopt;
    }
    return figures;
}

} // namespace

int main()
{
    double echo = 0;
    {
        kelvo_bench::PollEchoServer server;
        echo = kelvo_bench::closedLoopRate(server.port(), Protocol::encodeBytes(QStringLiteral("<msg id=\"ping\"/>")),
                                           CLIENTS, DURATION);
    }
    const std::optional<LoadFigures> pings = load({1, 0, 0, 0, 0});
    const std::optional<LoadFigures> mix = load(LoadOptions().mix);
    if (!pings || !mix)
        return 1;
    kelvo_bench::figure("server_ping_256_clients", pings->requestsPerSecond, "requests/s", "poll_echo_256_clients", echo);
    kelvo_bench::figure("server_ping_256_clients_p99", pings->p99Ms, "ms");
    kelvo_bench::figure("server_mix_256_clients", mix->requestsPerSecond, "requests/s", "poll_echo_256_clients", echo);
    for (const auto& row : mix->kinds) {
        if (row.samples > 0)
            kelvo_bench::figure("server_mix_" + row.name.toStdString() + "_p99", row.p99Ms, "ms");
    }
    kelvo_bench::figure("server_mix_256_clients_p99", mix->p99Ms, "ms");
    return 0;
}
