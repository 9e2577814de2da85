#pragma once

#include "kelvo/net/Socket.h"

#include "server/ChatBudget.h"

#include "kelvo/xml/XMLTree.h"

#include <QString>

#include <deque>
#include <memory>
#include <optional>

namespace tarvik::server {

class Server;

// The server's side of one client connection: the login state and the
// records of the account it plays, and the client protocol. Attached to its
// connection as the socket's handler object; lives from the connection's
// CONNECTED report to its DISCONNECTED report.
//
// dispatcher thread only, as is everything below.
class Session {
public:
    using XMLNode = libs::kelvo::xml::XMLNode;
    using NodePtr = std::shared_ptr<XMLNode>;

    // Documents nested deeper than this are refused as cheating: writing one
    // costs space in the square of its depth.
    static constexpr int MAX_DOCUMENT_DEPTH = 256;

    // The session id, which is also the login challenge, is made when it
    // is first needed ("sesinit", "usercreate"): a connection that closes
    // at once costs none.
    Session(std::shared_ptr<libs::kelvo::net::Socket> socket, Server& server);

    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    const std::shared_ptr<libs::kelvo::net::Socket>& getSocket() const { return socket_; }
    // None until the session has logged in.
    const std::optional<QString>& getUsername() const { return username_; }
    // The store's own records, shared with it.
    const NodePtr& getUserNode() const { return userNode_; }
    const NodePtr& getHeroNode() const { return heroNode_; }
    // None until the client has asked for it.
    const std::optional<QString>& getSessionID() const { return sessionID_; }
    bool isTerminating() const { return terminating_; }

    // Marks the session terminating and asks its connection to close. May be
    // called again; the socket ignores the repeats.
    void disconnect();

    // Lets go of the account record and hero entry, which the store has
    // removed.
    void forgetAccount();

    // Serves one message of the client, or keeps it behind a deferred one.
    void handleReceiveEvent(const libs::kelvo::xml::XMLTree& tree);

    // A request that needs an identifier while this second's are spent is
    // deferred whole, with the session's later requests behind it, and
    // served again from here once the second has changed. True while some
    // are still deferred.
    bool isDeferred() const { return !deferred_.empty(); }
    void resumeDeferred();

private:
    using Request = void (Session::*)(const XMLNode& message);
    using Attributes = libs::kelvo::net::Socket::Attributes;

    // Before login.
    void sesinit(const XMLNode& message);
    void seslogin(const XMLNode& message);
    void usercreate(const XMLNode& message);
    // After login.
    void ping(const XMLNode& message);
    void seslogout(const XMLNode& message);
    void userdelete(const XMLNode& message);
    void userresetpass(const XMLNode& message);
    void userchangepass(const XMLNode& message);
    void confdatasave(const XMLNode& message);
    void confdataload(const XMLNode& message);
    void herocreate(const XMLNode& message);
    void herodelete(const XMLNode& message);
    void herosave(const XMLNode& message);
    void heroload(const XMLNode& message);
    void herocrown(const XMLNode& message);
    void tempdatasave(const XMLNode& message);
    void mapdatasave(const XMLNode& message);
    void mapdataload(const XMLNode& message);
    void highscorelist(const XMLNode& message);
    void broadcast(const XMLNode& message);

    static Request findRequest(const QString& id, bool loggedIn);
    void serve(const libs::kelvo::xml::XMLTree& tree);
    // Makes the session id when there is none yet; false when none can be
    // made this second, and the request is then deferred.
    bool ensureSessionID(const XMLNode& message);
    void defer(const XMLNode& message);

    // The document a request carries: a copy of the message's first child
    // element as a tree of its own. None when the message breaks the
    // protocol (no child, or one nested too deep); the session is then
    // closed and the request must stop.
    std::optional<libs::kelvo::xml::XMLTree> takeDocument(const XMLNode& message);
    // The highscore entry that a "confdatasave" carries when it names one.
    void addHighscore(const XMLNode& message);

    // Closes the connection without a reply, logging `reason` when given.
    void closeAtOnce(const std::optional<QString>& reason = std::nullopt);
    // A reply of a terminating session is its last (replyAndClose).
    void reply(const QString& id, const Attributes& attributes = {}, const std::optional<QString>& body = std::nullopt);
    // The reply as the connection's last: marks the session terminating;
    // the socket closes the connection once this reply is written.
    void replyAndClose(const QString& id, const Attributes& attributes);

    // The document asked for as the reply's body, or, when there is none,
    // the reply with the error; `closeOnError` closes the connection after it.
    void replyDocument(const QString& id, const std::optional<QString>& document, const QString& error,
                       bool closeOnError = false);
    // The error reply of a store operation that gives none on success.
    void replyResult(const QString& id, const std::optional<QString>& failure);

    const std::shared_ptr<libs::kelvo::net::Socket> socket_;
    Server& server_;
    std::optional<QString> username_;
    std::optional<QString> sessionID_;
    // Requests waiting for the next second, the first one the deferred one.
    std::deque<libs::kelvo::xml::XMLTree> deferred_;
    bool holdingReceived_ = false; // the socket hands on nothing while requests are deferred
    ChatBudget chatBudget_;
    NodePtr userNode_;
    NodePtr heroNode_;
    bool terminating_ = false;
};

} // namespace tarvik::server
