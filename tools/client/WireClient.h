#pragma once

// A game client on a plain blocking TCP socket: framed messages out, the
// decoded messages of the server back, each wait bounded. It writes whole
// messages at once (no block pacing), so it can also send bytes that no
// well-behaved client would.

#include "client/Eventually.h"
#include "kelvo/net/Protocol.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <deque>
#include <optional>

namespace tarvik::client {

class WireClient {
public:
    WireClient() = default;
    ~WireClient();
    WireClient(const WireClient&) = delete;
    WireClient& operator=(const WireClient&) = delete;

    // A blocking TCP connection to the host with no-delay set; -1 when
    // none could be made.
    static int openConnection(const QString& host, int port);

    // Connects (blocking) with no-delay set; false when that failed.
    bool connect(const QString& host, int port);
    bool isOpen() const { return fd_ >= 0; }
    int descriptor() const { return fd_; }
    // Closes this end; the server sees the end of stream.
    void close();

    // Writes the framed text, or raw bytes; false when the connection broke.
    bool send(const QString& text);
    bool sendBytes(const QByteArray& bytes);

    // The next message of the server; none when the connection closed or
    // nothing came in time.
    std::optional<QString> receive(std::chrono::milliseconds wait = EVENTUALLY);
    // Sends the text and returns the next message, passing over other
    // players' chat lines unless the text is a chat line itself.
    std::optional<QString> exchange(const QString& text, std::chrono::milliseconds wait = EVENTUALLY);
    // True when the server closes the connection within `wait`; messages
    // that come first are dropped.
    bool closedByPeer(std::chrono::milliseconds wait = EVENTUALLY);

    // "sesinit": keeps and returns the session id (none without an answer).
    std::optional<QString> sesinit(std::chrono::milliseconds wait = EVENTUALLY);
    const QString& sessionID() const { return sessionID_; }
    // The whole way in on this connection: "sesinit", "usercreate" when
    // `create`, then "seslogin" with the proof. True when logged in, also
    // when the server answered "sesexit" (it closed an older connection of
    // the user and keeps this one).
    bool logIn(const QString& username, const QString& password, bool create,
               std::chrono::milliseconds wait = EVENTUALLY);

private:
    // Reads what is there within `wait`; false on end of stream or failure.
    bool fill(std::chrono::milliseconds wait);

    int fd_ = -1;
    bool ended_ = false;
    std::optional<libs::kelvo::net::Protocol> decoder_; // a fresh one per connection
    std::deque<QString> received_;
    QString sessionID_;
};

} // namespace tarvik::client
