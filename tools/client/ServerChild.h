#pragma once

// The server program as a child process: in a data directory of its own
// (a temporary one unless given), on a free loopback port, with its
// diagnostics discarded. Only this child is ever signalled, by its process
// id.

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <functional>
#include <memory>

namespace tarvik::client {

class ServerChild {
public:
    explicit ServerChild(QString program);
    ~ServerChild();
    ServerChild(const ServerChild&) = delete;
    ServerChild& operator=(const ServerChild&) = delete;

    // A port that nothing listened on a moment ago, out of the system's
    // range for outgoing connections and out of other test processes' way;
    // each call gives another of this process's ports.
    static int freePort();

    // The descriptor limits (soft, hard; -1: none) of the children started
    // from now on, as an operator's `ulimit -n` or `prlimit` would set them.
    void setDescriptorLimit(qint64 soft, qint64 hard);

    // Starts the server with the options and "-port" in a new temporary
    // data directory, or in `directory` when given, and waits until it
    // answers a client. A port that turns out to be taken is given up for
    // another. False when no attempt worked.
    bool start(const QStringList& options = {}, const QString& directory = {});
    // Kills it when it runs, then starts it again with the same options on
    // the data directory it had.
    bool restart();
    // Ends the child with SIGKILL and waits for it, if it runs.
    void kill();

    bool isRunning() const { return process_.state() == QProcess::Running; }
    qint64 pid() const { return process_.processId(); }
    int port() const { return port_; }
    QString directory() const { return directory_; }
    QString dataPath(const QString& name) const;

    // Everything in the log files of that directory, oldest first.
    static QString readLogs(const QString& directory);
    // Everything in the server's log files so far.
    QString log() const;
    // Waits until the log holds the text.
    bool logShows(const QString& text) const;
    // Waits, `wait` at most, until the log satisfies `shows`; returns the log
    // as last read, which fails `shows` when the wait ran out.
    QString logWhen(const std::function<bool(const QString&)>& shows, std::chrono::milliseconds wait) const;

private:
    bool launch(const QStringList& options);
    // True once a client gets a session id; false when the server reports a
    // failed listen (more than `failedBefore` in the log), or dies, before
    // that.
    bool answers(qsizetype failedBefore) const;

    const QString program_;
    std::unique_ptr<QTemporaryDir> temporary_;
    QString directory_;
    QProcess process_;
    QStringList options_;
    int port_ = 0;
    qint64 softDescriptors_ = 0; // 0: as this process has them
    qint64 hardDescriptors_ = 0;
};

} // namespace tarvik::client
