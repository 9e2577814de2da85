// Round trip of a logged-in client's "ping" through the real server program
// (framing, dispatcher, session, server log), against the minimal poll()
// echo server in the same run.
#include "client/ServerChild.h"
#include "client/WireClient.h"
#include "kelvo/net/Protocol.h"

#include "support/Figures.h"
#include "support/RoundTrips.h"

#include <cstdio>

using libs::kelvo::net::Protocol;
using tarvik::client::ServerChild;
using tarvik::client::WireClient;

int main()
{
    const QByteArray ping = Protocol::encodeBytes(QStringLiteral("<msg id=\"ping\"/>"));

    std::vector<double> baseline;
    {
        kelvo_bench::PollEchoServer echo;
        const int fd = kelvo_bench::connectLoopback(echo.port());
        baseline = kelvo_bench::roundTrips(fd, ping);
        ::close(fd);
    }

    ServerChild server(QStringLiteral(TARVIK_SERVER_BINARY));
    if (!server.start()) {
        std::fprintf(stderr, "ServerBench: the server did not start\n");
        return 1;
    }
    WireClient client;
    if (!client.connect(QStringLiteral("127.0.0.1"), server.port())
        || !client.logIn(QStringLiteral("bench"), QStringLiteral("bench password"), true)) {
        std::fprintf(stderr, "ServerBench: could not log in\n");
        return 1;
    }
    kelvo_bench::roundTrips(client.descriptor(), ping, 200); // warm-up
    const std::vector<double> ours = kelvo_bench::roundTrips(client.descriptor(), ping);
    client.close();
    server.kill();
    if (ours.empty())
        return 1;

    kelvo_bench::figure("server_ping_median", kelvo_bench::quantile(ours, 0.5), "us", "poll_echo_median",
                        kelvo_bench::quantile(baseline, 0.5));
    kelvo_bench::figure("server_ping_p99", kelvo_bench::quantile(ours, 0.99), "us", "poll_echo_p99",
                        kelvo_bench::quantile(baseline, 0.99));
    return 0;
}
