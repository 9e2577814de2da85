#pragma once

// The server program as a child process: in a data directory of its own
// (a temporary one unless given), on the port the system gives it, its
// standard error forwarded to this process's and its standard output kept
// in a file of its own. Only this child is ever signalled, by its process id.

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

    // The descriptor limits (soft, hard; -1: none) of the children started
    // from now on, as an operator's `ulimit -n` or `prlimit` would set them.
    void setDescriptorLimit(qint64 soft, qint64 hard);

    // Starts the server with "-port 0" and the options in a new temporary
    // data directory, or in `directory` when given, reads the port the
    // system gave it from the line that says it listens, and waits until it
    // answers a client there: no other process's server can answer for it.
    // Options that name "-port" themselves take that port instead (it may
    // be taken, and the start then fails). False when it did not start.
    // The thread that made this object only, as every call that waits.
    bool start(const QStringList& options = {}, const QString& directory = {});
    // Kills it when it runs, then starts it again with the same options on
    // the data directory it had: on a port the system gives it anew, unless
    // the options name one.
    bool restart();
    // Ends the child with SIGKILL and waits for it, if it runs.
    void kill();

    bool isRunning() const { return process_.state() == QProcess::Running; }
    qint64 pid() const { return process_.processId(); }
    // The port named by the last start's listening line; 0 when it failed.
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
    // The port named by the line the server prints on standard output once
    // it listens; 0 when it ended, or `deadline` passed, before that.
    int listeningPort(std::chrono::steady_clock::time_point deadline);
    // True once a client gets a session id on port_; false when the server
    // ends, or `deadline` passes, before that.
    bool answers(std::chrono::steady_clock::time_point deadline);
    // Waits a moment, or less when the child ends meanwhile.
    void pause();

    const QString program_;
    std::unique_ptr<QTemporaryDir> temporary_;
    // Where the child's standard output goes, read for its listening line;
    // out of the data directory, which tests compare before and after.
    QTemporaryDir output_;
    QString directory_;
    QProcess process_;
    QStringList options_;
    int port_ = 0;
    qint64 softDescriptors_ = 0; // 0: as this process has them
    qint64 hardDescriptors_ = 0;
};

} // namespace tarvik::client
