// tarvik-load: many game clients against a server, with figures.
//
//   tarvik-load [--host H] [--port P] [--clients N] [--seconds S]
//   tarvik-load --scale [--host H --port P --pid PID]
//
// --scale runs the server at its limits instead (ScaleRun.h): 100, 10,000
// and 16,000 sessions from several loopback addresses, a chat storm and
// 5,000 sessions that stop reading; it raises its descriptor limit to the
// hard limit and needs about 19,000 (`ulimit -Hn`). Given a running
// server's PID it also measures that server's processor time at rest.
//
// Without --port it starts the server program found beside itself on a
// port the system gives it, in a temporary data directory, and kills it at
// the end.
// Progress goes to standard error once a second; the figures go to standard
// output, the last line being "requests/s: X, errors: Y, p99 ms: Z".

#include "client/ServerChild.h"
#include "kelvo/util/Decimal.h"
#include "load/LoadRun.h"
#include "load/ScaleRun.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <cstdio>
#include <memory>

using libs::kelvo::util::Decimal;
using tarvik::client::ServerChild;
using tarvik::load::LoadFigures;
using tarvik::load::LoadOptions;
using tarvik::load::LoadRun;
using tarvik::load::ScaleFigures;
using tarvik::load::ScaleOptions;
using tarvik::load::ScaleRun;

namespace {

int usage()
{
    std::fprintf(stderr,
                 "usage: tarvik-load [--host H] [--port P] [--clients N] [--seconds S]\n"
                 "       tarvik-load --scale [--host H --port P --pid PID]\n");
    return 2;
}

void print(FILE* stream, const QString& line)
{
    std::fprintf(stream, "%s\n", line.toLocal8Bit().constData());
    std::fflush(stream);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    LoadOptions options;
    bool ownServer = true;
    bool scale = false;
    int64_t serverPid = 0;
    QStringList words = QCoreApplication::arguments().mid(1);
    if (words.removeAll(QStringLiteral("--scale")) > 0)
        scale = true;
    for (qsizetype i = 0; i < words.size(); i += 2) {
        if (i + 1 >= words.size())
            return usage();
        const QString& name = words[i];
        const QString& value = words[i + 1];
        const std::optional<int32_t> number = Decimal::parseInt(value);
        if (name == QLatin1String("--host")) {
            options.host = value;
        } else if (name == QLatin1String("--port") && number && *number > 0 && *number <= 65535) {
            options.port = *number;
            ownServer = false;
        } else if (name == QLatin1String("--pid") && number && *number > 0) {
            serverPid = *number;
        } else if (name == QLatin1String("--clients") && number && *number > 0) {
            options.clients = *number;
        } else if (name == QLatin1String("--seconds") && number && *number > 0) {
            options.duration = std::chrono::seconds(*number);
        } else {
            return usage();
        }
    }

    const ScaleOptions scaleOptions;
    if (scale) // before the server starts: it inherits the limit
        ScaleRun::raiseDescriptorLimit();
    std::unique_ptr<ServerChild> server;
    if (ownServer) {
        const QString program = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("tarvik-server"));
        if (!QFileInfo(program).isExecutable()) {
            print(stderr, QStringLiteral("tarvik-load: no server program at ") + program);
            return 1;
        }
        server = std::make_unique<ServerChild>(program);
        const int max = scale ? scaleOptions.crowd + scaleOptions.burst + scaleOptions.chatters + 64
                              : std::max(256, options.clients);
        if (!server->start({QStringLiteral("-max"), QString::number(max)})) {
            print(stderr, QStringLiteral("tarvik-load: the server did not start"));
            return 1;
        }
        options.host = QStringLiteral("127.0.0.1");
        options.port = server->port();
        print(stderr,
              QStringLiteral("tarvik-load: started the server on port %1 in %2")
                  .arg(server->port())
                  .arg(server->directory()));
    }

    options.progress = [](const QString& line) { print(stderr, QStringLiteral("tarvik-load: ") + line); };
    if (scale) {
        ScaleOptions run = scaleOptions;
        run.host = options.host;
        run.port = options.port;
        run.serverPid = server ? server->pid() : serverPid;
        run.progress = options.progress;
        const ScaleFigures figures = ScaleRun::run(run);
        if (server && !server->isRunning())
            print(stderr, QStringLiteral("tarvik-load: the server died during the run"));
        for (const QString& line : figures.report(run))
            print(stdout, line);
        return figures.completed ? 0 : 1;
    }
    const LoadFigures figures = LoadRun::run(options);
    if (server && !server->isRunning())
        print(stderr, QStringLiteral("tarvik-load: the server died during the run"));
    for (const QString& line : figures.report())
        print(stdout, line);
    print(stdout, figures.summary());
    return figures.loggedIn > 0 ? 0 : 1;
}
