#pragma once

// Helpers of the end-to-end tests: the real server program as a child
// process in a data directory of its own, and game clients that talk to it
// over loopback with the project's client socket.

#include "kelvo/net/ClientSocket.h"
#include "kelvo/net/SocketEvent.h"
#include "kelvo/net/SocketListener.h"
#include "kelvo/util/EventDispatcher.h"
#include "kelvo/util/SecureHash.h"

#include "../kelvo/net/NetFixture.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace tarvik_test {

using namespace std::chrono_literals;
using libs::kelvo::net::ClientSocket;
using libs::kelvo::net::SocketEvent;

// Only a broken server makes a test wait this long.
constexpr auto EVENTUALLY = 5s;
// How long a client waits for something that must not come.
constexpr auto QUIET = 400ms;

// One client connection: sends message texts and hands out what the server
// sends back, one message at a time, until the connection closes.
class GameClient : public libs::kelvo::net::SocketListener {
public:
    // Connects and waits for the connection; isConnected() tells the outcome.
    explicit GameClient(int port)
        : socket_(ClientSocket::create(dispatcher_, this))
    {
        socket_->connect(QStringLiteral("127.0.0.1"), port);
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, EVENTUALLY, [this] { return connected_ || closed_; });
    }
    ~GameClient() override
    {
        socket_.reset();
        dispatcher_.interrupt();
        dispatcher_.join();
    }

    void handleSocketEvent(const std::shared_ptr<SocketEvent>& event) override
    {
        std::lock_guard lock(mutex_);
        switch (event->getID()) {
        case SocketEvent::CONNECTED:
            connected_ = true;
            break;
        case SocketEvent::DATA_RECEIVED:
            received_.push_back(event->getData().value_or(QString()));
            break;
        case SocketEvent::CONNECT_FAILED:
        case SocketEvent::DISCONNECTED:
            closed_ = true;
            break;
        default:
            break;
        }
        changed_.notify_all();
    }

    bool isConnected()
    {
        std::lock_guard lock(mutex_);
        return connected_ && !closed_;
    }

    void send(const QString& text) { socket_->send(text); }
    void disconnect() { socket_->disconnect(); }

    // The next message from the server; none when the connection closed
    // first or `wait` passed.
    std::optional<QString> receive(std::chrono::milliseconds wait = EVENTUALLY)
    {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, wait, [this] { return !received_.empty() || closed_; });
        if (received_.empty())
            return std::nullopt;
        QString text = received_.front();
        received_.pop_front();
        return text;
    }

    // True when the connection closed in time with no message left unread.
    bool closesWithoutMessage()
    {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, EVENTUALLY, [this] { return !received_.empty() || closed_; });
        return closed_ && received_.empty();
    }
    bool waitClosed()
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, EVENTUALLY, [this] { return closed_; });
    }

    // "sesinit": keeps and returns the session id; empty without an answer.
    QString sesinit()
    {
        send(QStringLiteral("<msg id=\"sesinit\"/>"));
        noteSessionID(receive().value_or(QString()));
        return sessionID_;
    }
    // Keeps the session id when the reply is the one to "sesinit".
    void noteSessionID(const QString& reply)
    {
        static const QRegularExpression form(QStringLiteral("^<msg id=\"sesinit\" sesid=\"([0-9TM]{19})\"/>$"));
        const QRegularExpressionMatch match = form.match(reply);
        if (match.hasMatch())
            sessionID_ = match.captured(1);
    }
    const QString& sessionID() const { return sessionID_; }

    // The password as the client sends it to create an account, and its
    // login proof for this connection's session id.
    static QString passwordHash(const QString& password) { return libs::kelvo::util::SecureHash::createHash(password).value(); }
    QString loginProof(const QString& password) const
    {
        return libs::kelvo::util::SecureHash::createHash(passwordHash(password), sessionID_).value();
    }

private:
    libs::kelvo::util::EventDispatcher dispatcher_;
    std::shared_ptr<ClientSocket> socket_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<QString> received_;
    bool connected_ = false;
    bool closed_ = false;
    QString sessionID_;
};

// Everything in the log files of that directory, oldest first.
inline QString readLogs(const QString& directory)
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

// The server program on a free loopback port in an empty data directory.
// Stopping it (or destroying this) kills the child by its process id.
class ServerProcess {
public:
    ServerProcess() = default;
    ~ServerProcess() { stop(); }
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    // Starts the server with the options and "-port" and waits until it
    // answers a client. A port that turns out to be taken is given up for
    // another. False when no attempt worked.
    bool start(const QStringList& options = {})
    {
        for (int attempt = 0; attempt < 5; ++attempt) {
            port_ = kelvo_test::freePort();
            // A fresh data directory, so that no log of an earlier attempt misleads.
            directory_ = std::make_unique<QTemporaryDir>();
            process_.setWorkingDirectory(directory_->path());
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
            process_.setProcessEnvironment(environment);
            process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            process_.setStandardOutputFile(QProcess::nullDevice());
            process_.start(QStringLiteral(TARVIK_SERVER_BINARY), options + QStringList{QStringLiteral("-port"), QString::number(port_)});
            if (!process_.waitForStarted(int(std::chrono::milliseconds(EVENTUALLY).count())))
                return false;
            if (answers())
                return true;
            stop();
        }
        return false;
    }

    // Kills the child, if it runs.
    void stop()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(int(std::chrono::milliseconds(EVENTUALLY).count()));
        }
    }

    int port() const { return port_; }
    bool isRunning() const { return process_.state() == QProcess::Running; }
    QString dataPath(const QString& name) const { return directory_->filePath(name); }

    // Everything in the server's log files so far.
    QString log() const { return readLogs(dataPath(QStringLiteral("logs"))); }
    // Waits until the log holds the text.
    bool logShows(const QString& text) const
    {
        const auto deadline = std::chrono::steady_clock::now() + EVENTUALLY;
        while (!log().contains(text)) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }

private:
    // True once a client gets a session id from this server; false when it
    // reports a failed listen, or dies, before one does.
    bool answers()
    {
        const auto deadline = std::chrono::steady_clock::now() + EVENTUALLY;
        while (std::chrono::steady_clock::now() < deadline && isRunning()) {
            if (log().contains(QStringLiteral("Listen failed")))
                return false;
            GameClient probe(port_);
            if (probe.isConnected() && !probe.sesinit().isEmpty())
                return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    std::unique_ptr<QTemporaryDir> directory_ = std::make_unique<QTemporaryDir>();
    QProcess process_;
    int port_ = 0;
};

} // namespace tarvik_test
