#include "client/ServerChild.h"

#include "client/Eventually.h"
#include "client/WireClient.h"

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <thread>

namespace tarvik::client {

using namespace std::chrono_literals;

ServerChild::ServerChild(QString program) : program_(std::move(program)) {}

ServerChild::~ServerChild()
{
    kill();
}

int ServerChild::freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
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

bool ServerChild::launch(const QStringList& options)
{
    port_ = freePort();
    process_.setWorkingDirectory(directory_);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process_.setProcessEnvironment(environment);
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.setStandardOutputFile(QProcess::nullDevice());
    process_.start(program_, options + QStringList{QStringLiteral("-port"), QString::number(port_)});
    if (!process_.waitForStarted(int(EVENTUALLY.count())))
        return false;
    if (answers())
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

bool ServerChild::answers() const
{
    // A restarted server may take long to load a big data directory.
    const auto deadline = std::chrono::steady_clock::now() + 4 * EVENTUALLY;
    while (std::chrono::steady_clock::now() < deadline && isRunning()) {
        // Another server may hold the port: ask only once this one listens.
        if (log().contains(QStringLiteral("Listen failed")))
            return false;
        WireClient probe;
        if (probe.connect(QStringLiteral("127.0.0.1"), port_) && probe.sesinit(1000ms))
            return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

} // namespace tarvik::client
