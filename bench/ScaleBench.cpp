// The server program at the sizes a popular server reaches, in one run
// (tools/load/ScaleRun.h): ping p50 and p99 beside 100 and beside 10,000
// sessions and their ratio; a chat storm of 20 players x 2 lines/s at
// 10,000 sessions (lines relayed against lines offered, a chatter's round
// trip at the storm's start and end, an uninvolved player's ping); accepts
// per second on an empty server and beside 16,000 sessions; and the
// server's processor time at rest beside 5,000 sessions that stopped
// reading. Each figure beside its goal. Needs about 19,000 descriptors:
// bench/scale.sh raises the limit.
#include "client/ServerChild.h"
#include "load/ScaleRun.h"

#include <cstdio>

using tarvik::client::ServerChild;
using tarvik::load::ScaleFigures;
using tarvik::load::ScaleOptions;
using tarvik::load::ScaleRun;

int main()
{
    ScaleOptions options;
    const int64_t limit = ScaleRun::raiseDescriptorLimit(); // before the server starts: it inherits the limit
    const int needed = options.crowd + options.burst + options.chatters + 64;
    if (limit < needed) {
        std::fprintf(stderr, "ScaleBench: skipped: %lld descriptors allowed, %d needed (raise the hard limit)\n",
                     static_cast<long long>(limit), needed);
        return 0;
    }
    ServerChild server(QStringLiteral(TARVIK_SERVER_BINARY));
    if (!server.start({QStringLiteral("-max"), QString::number(needed)})) {
        std::fprintf(stderr, "ScaleBench: the server did not start\n");
        return 1;
    }
    options.port = server.port();
    options.serverPid = server.pid();
    options.progress = [](const QString& line) { std::fprintf(stderr, "ScaleBench: %s\n", qPrintable(line)); };
    const ScaleFigures figures = ScaleRun::run(options);
    for (const QString& line : figures.report(options))
        std::printf("%s\n", qPrintable(line));
    return figures.completed ? 0 : 1;
}
