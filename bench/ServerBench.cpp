// Round trip of a logged-in client's "ping" through the real server program
// (framing, dispatcher, session, server log), against the minimal poll()
// echo server in the same run.
#include "kelvo/net/Protocol.h"
#include "kelvo/util/SecureHash.h"

#include "support/Figures.h"
#include "support/RoundTrips.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>

using libs::kelvo::net::Protocol;
using libs::kelvo::util::SecureHash;

namespace {

const QString PING = QStringLiteral("<msg id=\"ping\"/>");
const QString VERSION = QStringLiteral("Version 1.06 (140112)");

int freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// Sends the message and returns the first message that comes back.
std::optional<QString> exchange(int fd, const QString& text)
{
    const QByteArray bytes = Protocol::encodeBytes(text);
    if (::send(fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) != bytes.size())
        return std::nullopt;
    Protocol protocol;
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return std::nullopt;
        if (std::optional<QStringList> messages = protocol.decode(buffer, size_t(n)))
            return messages->front();
    }
}

// The text of an attribute of a reply.
QString attribute(const QString& reply, const QString& name)
{
    const qsizetype start = reply.indexOf(name + QStringLiteral("=\""));
    if (start < 0)
        return QString();
    const qsizetype from = start + name.size() + 2;
    return reply.mid(from, reply.indexOf(u'"', from) - from);
}

// A client of the server on `port`, logged in; -1 when that failed.
int loggedInClient(int port)
{
    int fd = -1;
    std::optional<QString> sesinit;
    for (int attempt = 0; attempt < 200 && !sesinit; ++attempt) {
        if (fd >= 0)
            ::close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        fd = kelvo_bench::connectLoopback(port);
        timeval timeout{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        sesinit = exchange(fd, QStringLiteral("<msg id=\"sesinit\"/>"));
    }
    const QString hash = SecureHash::createHash(QStringLiteral("bench password")).value();
    const QString sesid = sesinit ? attribute(*sesinit, QStringLiteral("sesid")) : QString();
    const std::optional<QString> created = exchange(
        fd, QStringLiteral("<msg id=\"usercreate\" username=\"bench\" password=\"%1\" version=\"%2\"/>").arg(hash, VERSION));
    const QString proof = SecureHash::createHash(hash, sesid).value();
    const std::optional<QString> login = exchange(
        fd, QStringLiteral("<msg id=\"seslogin\" username=\"bench\" password=\"%1\" version=\"%2\"/>").arg(proof, VERSION));
    if (!created || !login || attribute(*login, QStringLiteral("userid")).isEmpty()) {
        std::fprintf(stderr, "ServerBench: could not log in\n");
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

int main()
{
    const QByteArray ping = Protocol::encodeBytes(PING);

    std::vector<double> baseline;
    {
        kelvo_bench::PollEchoServer echo;
        const int fd = kelvo_bench::connectLoopback(echo.port());
        baseline = kelvo_bench::roundTrips(fd, ping);
        ::close(fd);
    }

    QTemporaryDir data;
    QProcess server;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    server.setProcessEnvironment(environment);
    server.setWorkingDirectory(data.path());
    server.setStandardOutputFile(QProcess::nullDevice());
    server.setStandardErrorFile(QProcess::nullDevice());
    const int port = freePort();
    server.start(QStringLiteral(TARVIK_SERVER_BINARY), {QStringLiteral("-port"), QString::number(port)});
    if (!server.waitForStarted()) {
        std::fprintf(stderr, "ServerBench: the server did not start\n");
        return 1;
    }
    const int fd = loggedInClient(port);
    std::vector<double> ours;
    if (fd >= 0) {
        kelvo_bench::roundTrips(fd, ping, 200); // warm-up
        ours = kelvo_bench::roundTrips(fd, ping);
        ::close(fd);
    }
    server.kill();
    server.waitForFinished();
    if (ours.empty())
        return 1;

    kelvo_bench::figure("server_ping_median", kelvo_bench::quantile(ours, 0.5), "us", "poll_echo_median",
                        kelvo_bench::quantile(baseline, 0.5));
    kelvo_bench::figure("server_ping_p99", kelvo_bench::quantile(ours, 0.99), "us", "poll_echo_p99",
                        kelvo_bench::quantile(baseline, 0.99));
    return 0;
}
