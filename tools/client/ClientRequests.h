#pragma once

// What a game client says to the server to get in: the request texts of
// the login exchange, the password digest and the login proof, and a look
// at the attributes of a reply. Shared by the load tool, the benchmarks and
// the end-to-end tests, so they all log in the same way.

#include <QString>

#include <optional>

namespace tarvik::client {

class ClientRequests {
public:
    // The oldest client version the server lets in.
    static const QString VERSION;

    // The password as a client sends it to create an account: its digest.
    static QString passwordHash(const QString& password);
    // The login answer for a session id: the digest of the stored password
    // digest interleaved with the session id.
    static QString loginProof(const QString& passwordHash, const QString& sessionID);

    static QString sesinit();
    static QString usercreate(const QString& username, const QString& passwordHash);
    static QString seslogin(const QString& username, const QString& proof);
    // A hero document of about 4 KB (a hero and an inventory) of that level.
    static QString hero(const QString& name, int level);

    // The reply's request id: the value of its first attribute "id".
    static std::optional<QString> replyID(const QString& reply);
    // The value of the reply element's attribute `name`, entities left as
    // they are; none when the element has no such attribute.
    static std::optional<QString> attribute(const QString& reply, const QString& name);
    // True for a reply to the request `id` (by its first attribute).
    static bool isReplyTo(const QString& reply, const QString& id);
};

} // namespace tarvik::client
