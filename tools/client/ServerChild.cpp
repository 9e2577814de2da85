#include "client/ServerChild.h"

#include "client/Eventually.h"
#include "client/WireClient.h"

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QRegularExpression>

#include <sys/resource.h>

#include <csignal>
#include <thread>

namespace tarvik::client {

using namespace std::chrono_literals;

ServerChild::ServerChild(QString program) : program_(std::move(program)) {}

ServerChild::~ServerChild()
{
    kill();
}

bool ServerChild::start(const QStringList& options, const QString& directory)
{
    options_ = options;
    if (directory.isEmpty()) {
        temporary_ = std::make_unique<QTemporaryDir>();
        directory_ = temporary_->path();
    } else {
        directory_ = directory;
    }
    return launch(options);
}

bool ServerChild::restart()
{
    kill();
    return launch(options_);
}

void ServerChild::setDescriptorLimit(qint64 soft, qint64 hard)
{
    softDescriptors_ = soft;
    hardDescriptors_ = hard;
}

bool ServerChild::launch(const QStringList& options)
{
    port_ = 0;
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
    // A file rather than a pipe: nobody reads a pipe while the server runs,
    // and a full one would hold the server up. Each start begins it anew.
    process_.setStandardOutputFile(output_.filePath(QStringLiteral("standard-output")));
    // The system's port: bound at once, no other process can hold it. A
    // "-port" among the options comes later and wins.
    process_.start(program_, QStringList{QStringLiteral("-port"), QStringLiteral("0")} + options);
    if (!process_.waitForStarted(int(EVENTUALLY.count())))
        return false;
    // A server may take long to load a big data directory.
    const auto deadline = std::chrono::steady_clock::now() + 4 * EVENTUALLY;
    port_ = listeningPort(deadline);
    if (port_ > 0 && answers(deadline))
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

int ServerChild::listeningPort(std::chrono::steady_clock::time_point deadline)
{
    // What the server prints, headless, once it listens.
    static const QRegularExpression listening(QStringLiteral("^Tarvik Server \\(Port: ([0-9]+)\\)$"),
                                              QRegularExpression::MultilineOption);
    QFile output(output_.filePath(QStringLiteral("standard-output")));
    QByteArray printed;
    for (;;) {
        // Unbuffered: each read sees what was written since the last one.
        if (output.isOpen() || output.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
            printed += output.readAll();
        // The first such line: the server prints it before any client can
        // know where to connect, and a client's text never starts a line.
        const QRegularExpressionMatch line = listening.match(QString::fromLocal8Bit(printed));
        if (line.hasMatch())
            return line.captured(1).toInt();
        if (!isRunning() || std::chrono::steady_clock::now() >= deadline)
            return 0;
        pause();
    }
}

bool ServerChild::answers(std::chrono::steady_clock::time_point deadline)
{
    while (isRunning() && std::chrono::steady_clock::now() < deadline) {
        WireClient probe;
        if (probe.connect(QStringLiteral("127.0.0.1"), port_) && probe.sesinit(1000ms))
            return true;
        pause();
    }
    return false;
}

void ServerChild::pause()
{
    // Also takes note of the child's end, which no event loop may be there to see.
    process_.waitForFinished(20);
}

} // namespace tarvik::client
