#pragma once

// Helpers of the end-to-end tests: the real server program as a child
// process in a data directory of its own, and game clients that talk to it
// over loopback with the project's client socket.

#include "kelvo/net/ClientSocket.h"
#include "kelvo/net/SocketEvent.h"
#include "kelvo/net/SocketListener.h"
#include "kelvo/util/EventDispatcher.h"

#include "client/ClientRequests.h"
#include "client/Eventually.h"
#include "client/ServerChild.h"

#include <QRegularExpression>
#include <QString>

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
using tarvik::client::EVENTUALLY;

// How long a client waits for something that must not come.
constexpr auto QUIET = 400ms;

// Where the test servers listen: loopback only.
inline const QString LOOPBACK = QStringLiteral("127.0.0.1");

// One client connection: sends message texts and hands out what the server
// sends back, one message at a time, until the connection closes.
class GameClient : public libs::kelvo::net::SocketListener {
public:
    // Connects and waits for the connection; isConnected() tells the outcome.
    explicit GameClient(int port) : socket_(ClientSocket::create(dispatcher_, this))
    {
        socket_->connect(LOOPBACK, port);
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
        case SocketEvent::CONNECTED: connected_ = true; break;
        case SocketEvent::DATA_RECEIVED: received_.push_back(event->getData().value_or(QString())); break;
        case SocketEvent::DATA_SENT: ++written_; break;
        case SocketEvent::CONNECT_FAILED:
        case SocketEvent::DISCONNECTED: closed_ = true; break;
        default: break;
        }
        changed_.notify_all();
    }

    bool isConnected()
    {
        std::lock_guard lock(mutex_);
        return connected_ && !closed_;
    }

    void send(const QString& text) { socket_->send(text); }
    // Sends the text and waits until it is written to the connection: what
    // another client sends afterwards reaches the server later. False when
    // it was not written in time.
    bool sendWritten(const QString& text)
    {
        std::unique_lock lock(mutex_);
        const uint64_t before = written_;
        lock.unlock();
        socket_->send(text);
        lock.lock();
        return changed_.wait_for(lock, EVENTUALLY, [&] { return written_ > before || closed_; }) && written_ > before;
    }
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
    static QString passwordHash(const QString& password)
    {
        return tarvik::client::ClientRequests::passwordHash(password);
    }
    QString loginProof(const QString& password) const
    {
        return tarvik::client::ClientRequests::loginProof(passwordHash(password), sessionID_);
    }

private:
    libs::kelvo::util::EventDispatcher dispatcher_;
    std::shared_ptr<ClientSocket> socket_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<QString> received_;
    bool connected_ = false;
    bool closed_ = false;
    uint64_t written_ = 0;
    QString sessionID_;
};

// The server program on the port the system gives it, in an empty data
// directory. Stopping it (or destroying this) kills the child by its
// process id.
class ServerProcess : public tarvik::client::ServerChild {
public:
    ServerProcess() : ServerChild(QStringLiteral(TARVIK_SERVER_BINARY)) {}
    void stop() { kill(); }
};

} // namespace tarvik_test
