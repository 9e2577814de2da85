/*
 * Builds the socket layer's reports, names their ids and hands each one to its listener. A report
 * made from a shared pointer holds its socket from the start; a report made from a socket
 * reference keeps only a weak reference until admit() turns it into a strong one. deliver() then
 * calls the listener and, for received data, tells the socket once that message is handled.
 */
#include "kelvo/net/SocketEvent.h"

#include "kelvo/net/Socket.h"
#include "kelvo/net/SocketListener.h"

#include <array>

namespace libs::kelvo::net {

SocketEvent::SocketEvent(int32_t id, std::shared_ptr<Socket> source, SocketListener* listener,
                         std::optional<QString> data, std::optional<QString> host, int32_t port)
    : Event(id, source.get(), listener, 0)
    , socket_(std::move(source))
    , listener_(listener)
    , data_(std::move(data))
    , host_(std::move(host))
    , port_(port)
{}

// weak_from_this() is empty when the socket is not owned by a shared pointer, so admit() later
// refuses such a report.
SocketEvent::SocketEvent(int32_t id, Socket& source, SocketListener* listener, std::optional<QString> data,
                         std::optional<QString> host, int32_t port)
    : Event(id, &source, listener, 0)
    , pending_(source.weak_from_this())
    , listener_(listener)
    , data_(std::move(data))
    , host_(std::move(host))
    , port_(port)
{}

// For example, 13 gives "OUT_OF_DESCRIPTORS", while 14 or -1 give "UNKNOWN_EVENT".
QString SocketEvent::idName(int32_t id)
{
    static const std::array<const char*, 14> names = {
        "UNKNOWN_EVENT", "INVALID_PORT",  "UNKNOWN_HOST",   "CONNECT_FAILED",     "LISTEN_FAILED",
        "ACCEPT_FAILED", "SEND_FAILED",   "RECEIVE_FAILED", "CONNECTED",          "DISCONNECTED",
        "DATA_SENT",     "DATA_RECEIVED", "INVALID_PACKET", "OUT_OF_DESCRIPTORS",
    };
    if (id < 0 || id >= static_cast<int32_t>(names.size()))
        return QString::fromLatin1(names[0]);
    return QString::fromLatin1(names[static_cast<size_t>(id)]);
}

QString SocketEvent::toString() const
{
    // With a source but no host, port 80 reads "localhost:80".
    const QString source = getSource() ? host_.value_or(QStringLiteral("localhost")) + u':' + QString::number(port_)
                                       : QStringLiteral("localhost:null");
    return QStringLiteral("SocketEvent (id=") + idName(getID()) + QStringLiteral(", data=[")
        + data_.value_or(QStringLiteral("null")) + QStringLiteral("], source=[") + source + QStringLiteral("])");
}

// Either the socket is held for good or the weak reference is cleared, so a second call gives the
// same answer without locking again.
bool SocketEvent::admit()
{
    if (socket_ || !getSource())
        return true; // made with its socket in hand, or with none
    socket_ = pending_.lock();
    pending_.reset();
    return socket_ != nullptr;
}

void SocketEvent::deliver(const std::shared_ptr<util::Event>& self)
{
    // The connection reads again once its received messages are handled,
    // even when the listener fails on one.
    struct Handled {
        Socket* socket;
        ~Handled()
        {
            // Null for every id but DATA_RECEIVED, and when no socket is held.
            if (socket)
                socket->messageDelivered();
        }
    } handled{getID() == DATA_RECEIVED ? socket_.get() : nullptr};
    // unframed: an event delivering itself, the last thing it does: the
    // dispatcher holds it, and it holds its socket
    if (listener_)
        listener_->handleSocketEvent(std::static_pointer_cast<SocketEvent>(self));
}

} // namespace libs::kelvo::net
