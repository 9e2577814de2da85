#include "client/ServerChild.h"

#include "client/Eventually.h"
#include "client/WireClient.h"

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>

#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <thread>

namespace tarvik::client {

using namespace std::chrono_literals;

namespace {

const QString LISTEN_FAILED = QStringLiteral(": Listen failed\n");

} // namespace

ServerChild::ServerChild(QString program) : program_(std::move(program)) {}

ServerChild::~ServerChild()
{
    kill();
}

namespace {

// Test servers take ports below the range the system gives to outgoing
// connections, so no client can take one between the check and the
// server's bind; each process tries the ports of a block of its own, so
// parallel test processes do not meet either.
constexpr int LOWEST_PORT = 10000;
constexpr int HIGHEST_PORT = 32767;
constexpr int BLOCK = 64;

// The first port the system may give to an outgoing connection.
int firstEphemeralPort()
{
    QFile range(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
    if (!range.open(QIODevice::ReadOnly))
        return HIGHEST_PORT + 1;
    const QList<QByteArray> bounds = range.readAll().simplified().split(' ');
    bool ok = false;
    const int first = bounds.value(0).toInt(&ok);
    return ok ? first : HIGHEST_PORT + 1;
}

// The next port of this process's block, in turn.
int nextPort()
{
    static const int base = [] {
        const int top = std::min(HIGHEST_PORT + 1, firstEphemeralPort());
        const int blocks = std::max(1, (top - LOWEST_PORT) / BLOCK);
        return LOWEST_PORT + int(::getpid() % blocks) * BLOCK;
    }();
    static std::atomic<int> next{0};
    return base + next.fetch_add(1, std::memory_order_relaxed) % BLOCK;
}

// Whether a server could bind the port now, as the server binds it.
bool canListen(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(uint16_t(port));
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

} // namespace

int ServerChild::freePort()
{
    for (int tried = 0; tried < BLOCK; ++tried) {
        const int port = nextPort();
        if (canListen(port))
            return port;
    }
    return nextPort();
}

bool ServerChild::start(const QStringList& options, const QString& directory)
{
    options_ = options;
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (directory.isEmpty()) {
            // A fresh directory per attempt, so that no log of an earlier one misleads.
            temporary_ = std::make_unique<QTemporaryDir>();
            directory_ = temporary_->path();
        } else {
            directory_ = directory;
        }
        if (launch(options))
            return true;
    }
    return false;
}

bool ServerChild::restart()
{
    kill();
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (launch(options_))
            return true;
    }
    return false;
}

void ServerChild::setDescriptorLimit(qint64 soft, qint64 hard)
{
    softDescriptors_ = soft;
    hardDescriptors_ = hard;
}

bool ServerChild::launch(const QStringList& options)
{
    port_ = freePort();
    if (softDescriptors_ != 0) {
        const auto limit = [](qint64 value) { return value < 0 ? RLIM_INFINITY : rlim_t(value); };
        const rlimit limits{limit(softDescriptors_), limit(hardDescriptors_)};
        // In the child, between its start and the server's program.
        process_.setChildProcessModifier([limits] { ::setrlimit(RLIMIT_NOFILE, &limits); });
    }
    process_.setWorkingDirectory(directory_);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process_.setProcessEnvironment(environment);
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.setStandardOutputFile(QProcess::nullDevice());
    // A restart keeps the directory: only this attempt's failure counts.
    const qsizetype failedBefore = log().count(LISTEN_FAILED);
    process_.start(program_, options + QStringList{QStringLiteral("-port"), QString::number(port_)});
    if (!process_.waitForStarted(int(EVENTUALLY.count())))
        return false;
    if (answers(failedBefore))
        return true;
    kill();
    return false;
}

void ServerChild::kill()
{
    if (process_.state() == QProcess::NotRunning)
        return;
    const qint64 id = process_.processId();
    if (id > 0)
        ::kill(pid_t(id), SIGKILL);
    process_.waitForFinished(int(EVENTUALLY.count()));
}

QString ServerChild::dataPath(const QString& name) const
{
    return QDir(directory_).filePath(name);
}

QString ServerChild::readLogs(const QString& directory)
{
    QString text;
    const QDir logs(directory);
    for (const QString& name : logs.entryList(QDir::Files, QDir::Name)) {
        QFile file(logs.filePath(name));
        if (file.open(QIODevice::ReadOnly))
            text += QString::fromUtf8(file.readAll());
    }
    return text;
}

QString ServerChild::log() const
{
    return readLogs(dataPath(QStringLiteral("logs")));
}

bool ServerChild::logShows(const QString& text) const
{
    return logWhen([&text](const QString& log) { return log.contains(text); }, EVENTUALLY).contains(text);
}

QString ServerChild::logWhen(const std::function<bool(const QString&)>& shows, std::chrono::milliseconds wait) const
{
    const auto deadline = std::chrono::steady_clock::now() + wait;
    QString text = log();
    while (!shows(text) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
        text = log();
    }
    return text;
}

bool ServerChild::answers(qsizetype failedBefore) const
{
    // A restarted server may take long to load a big data directory.
    const auto deadline = std::chrono::steady_clock::now() + 4 * EVENTUALLY;
    while (std::chrono::steady_clock::now() < deadline && isRunning()) {
        // Another server may hold the port: ask only once this one listens.
        if (log().count(LISTEN_FAILED) > failedBefore)
            return false;
        WireClient probe;
        if (probe.connect(QStringLiteral("127.0.0.1"), port_) && probe.sesinit(1000ms))
            return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

} // namespace tarvik::client
