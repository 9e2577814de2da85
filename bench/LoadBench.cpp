// Throughput of the real server program with 256 logged-in clients, one
// request in flight each: "ping" alone, against 256 clients of the minimal
// poll() echo server driven by the same client loop, in turns; "ping" alone
// and the request mix through the clients of tarvik-load, with each kind's
// p50 and p99; and one client's hero saves, one after another, against the
// bare durable replacement of a file of the same size (write, fsync,
// rename, fsync of the directory) on the same disk, the two taking turns.
#include "client/ClientRequests.h"
#include "client/ServerChild.h"
#include "client/WireClient.h"
#include "kelvo/net/Protocol.h"
#include "load/LoadRun.h"

#include "support/Figures.h"
#include "support/RoundTrips.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <vector>

using libs::kelvo::net::Protocol;
using tarvik::client::ClientRequests;
using tarvik::client::ServerChild;
using tarvik::client::WireClient;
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

constexpr int PING_ROUNDS = 3;
constexpr auto PING_ROUND = 3s;

// Pings per second of 256 logged-in clients of the server and of 256 clients
// of the poll() echo, driven by the same loop on one thread (a ping is
// answered by the same bytes), in turns; none when the server failed.
std::optional<std::pair<double, double>> samePingClients(const QByteArray& ping)
{
    kelvo_bench::PollEchoServer echo;
    std::vector<int> echoClients;
    for (int i = 0; i < CLIENTS; ++i)
        echoClients.push_back(kelvo_bench::connectLoopback(echo.port()));
    ServerChild server(QStringLiteral(TARVIK_SERVER_BINARY));
    if (!server.start()) {
        std::fprintf(stderr, "LoadBench: the server did not start\n");
        return std::nullopt;
    }
    std::vector<std::unique_ptr<WireClient>> players;
    std::vector<int> playerClients;
    for (int i = 0; i < CLIENTS; ++i) {
        players.push_back(std::make_unique<WireClient>());
        const QString name = QStringLiteral("pinger%1").arg(i);
        if (!players.back()->connect(QStringLiteral("127.0.0.1"), server.port())
            || !players.back()->logIn(name, name, true)) {
            std::fprintf(stderr, "LoadBench: pinging client %d could not log in\n", i);
            return std::nullopt;
        }
        playerClients.push_back(players.back()->descriptor());
    }
    double ours = 0;
    double theirs = 0;
    for (int round = 0; round < PING_ROUNDS; ++round) {
        theirs += kelvo_bench::closedLoopRate(echoClients, ping, PING_ROUND);
        ours += kelvo_bench::closedLoopRate(playerClients, ping, PING_ROUND);
    }
    for (const int fd : echoClients)
        ::close(fd);
    return std::make_pair(ours / PING_ROUNDS, theirs / PING_ROUNDS);
}

constexpr int SAVE_ROUNDS = 3;
constexpr int SAVE_VARIANTS = 16;
constexpr auto SAVE_ROUND = 2s;

// Durable replacements of `path` by `bytes` per second, for `duration`.
double bareSaves(const QString& path, const QByteArray& bytes, std::chrono::milliseconds duration)
{
    const QByteArray target = QFile::encodeName(path);
    const QByteArray temporary = target + ".tmp";
    const QByteArray directory = QFile::encodeName(QFileInfo(path).absolutePath());
    uint64_t saves = 0;
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < duration) {
        const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || ::write(fd, bytes.constData(), size_t(bytes.size())) != bytes.size() || ::fsync(fd) != 0)
            return 0;
        ::close(fd);
        if (::rename(temporary.constData(), target.constData()) != 0)
            return 0;
        const int dir = ::open(directory.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::fsync(dir);
        ::close(dir);
        ++saves;
    }
    return double(saves) / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Hero saves per second of one client against the server and the bare
// loop, each the sum of its turns; none when the server failed.
std::optional<std::pair<double, double>> heroSaves()
{
    ServerChild server(QStringLiteral(TARVIK_SERVER_BINARY));
    WireClient client;
    const QString name = QStringLiteral("Saver");
    if (!server.start() || !client.connect(QStringLiteral("127.0.0.1"), server.port())
        || !client.logIn(QStringLiteral("saver"), QStringLiteral("saver"), true)
        || client.exchange(QStringLiteral("<msg id=\"herocreate\">") + ClientRequests::hero(name, 1)
                           + QStringLiteral("</msg>"))
            != QStringLiteral("<msg id=\"herocreate\"/>")) {
        std::fprintf(stderr, "LoadBench: the saving client could not start\n");
        return std::nullopt;
    }
    // The bare loop writes what the server stored, in a directory beside the
    // account's: the same bytes (the stored form is indented, a page longer
    // than the request) at the same depth.
    QString heroPath;
    for (QDirIterator files(server.dataPath(QStringLiteral(".")), {QStringLiteral("herodata.xml")}, QDir::Files,
                            QDirIterator::Subdirectories);
         files.hasNext();)
        heroPath = files.next();
    QFile stored(heroPath);
    if (heroPath.isEmpty() || !stored.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "LoadBench: the saved hero was not found\n");
        return std::nullopt;
    }
    const QByteArray bytes = stored.readAll();
    const QString bareDirectory = QFileInfo(heroPath).absolutePath() + QStringLiteral("-bare");
    QDir().mkpath(bareDirectory);
    const QString barePath = bareDirectory + QStringLiteral("/herodata.xml");
    // The requests are made and framed before the clock starts, so that the
    // figure is the server's and not the client's: a hero of another level
    // each time, in turn.
    std::vector<QByteArray> requests;
    for (int level = 2; level < 2 + SAVE_VARIANTS; ++level)
        requests.push_back(Protocol::encodeBytes(QStringLiteral("<msg id=\"herosave\">")
                                                 + ClientRequests::hero(name, level) + QStringLiteral("</msg>")));
    const QString saved = QStringLiteral("<msg id=\"herosave\"/>");
    double bare = 0;
    double ours = 0;
    for (int round = 0; round < SAVE_ROUNDS; ++round) {
        bare += bareSaves(barePath, bytes, SAVE_ROUND);
        uint64_t saves = 0;
        const auto start = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - start < SAVE_ROUND) {
            if (!client.sendBytes(requests[saves % requests.size()]) || client.receive() != saved)
                return std::nullopt;
            ++saves;
        }
        ours += double(saves) / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    return std::make_pair(ours / SAVE_ROUNDS, bare / SAVE_ROUNDS);
}

} // namespace

int main()
{
    const QByteArray ping = Protocol::encodeBytes(QStringLiteral("<msg id=\"ping\"/>"));
    const auto pings = samePingClients(ping);
    const std::optional<LoadFigures> loadPings = load({1, 0, 0, 0, 0});
    const std::optional<LoadFigures> mix = load(LoadOptions().mix);
    const auto saves = heroSaves();
    if (!pings || !loadPings || !mix || !saves)
        return 1;
    kelvo_bench::figure("server_ping_256_clients", pings->first, "requests/s", "poll_echo_256_clients", pings->second);
    kelvo_bench::figure("server_ping_256_load_clients", loadPings->requestsPerSecond, "requests/s");
    kelvo_bench::figure("server_ping_256_load_clients_p99", loadPings->p99Ms, "ms");
    kelvo_bench::figure("server_mix_256_clients", mix->requestsPerSecond, "requests/s");
    for (const auto& row : mix->kinds) {
        if (row.samples == 0)
            continue;
        kelvo_bench::figure("server_mix_" + row.name.toStdString() + "_p50", row.medianMs, "ms");
        kelvo_bench::figure("server_mix_" + row.name.toStdString() + "_p99", row.p99Ms, "ms");
    }
    kelvo_bench::figure("server_mix_256_clients_p50", mix->medianMs, "ms");
    kelvo_bench::figure("server_mix_256_clients_p99", mix->p99Ms, "ms");
    kelvo_bench::figure("server_hero_saves_one_client", saves->first, "saves/s", "bare_durable_replace", saves->second);
    return 0;
}
