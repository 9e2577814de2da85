#pragma once

#include "detail/ThreadedSocket.h"

#include <memory>

namespace libs::kelvo::net {

// The outgoing side of the TCP layer: connects to a host and port and
// exchanges framed messages with the peer on an I/O thread of its own,
// reporting every outcome as a SocketEvent, as an accepted connection does.
// Can connect again once it is disconnected.
class ClientSocket final : public ThreadedSocket {
public:
    static std::shared_ptr<ClientSocket> create(util::EventDispatcher& dispatcher, SocketListener* listener,
                                                int32_t msgBufSize = 1048576);
    // Closes the connection without reports and joins the I/O thread.
    ~ClientSocket() override;

    // any thread. Only while disconnected. Resolves the host on the calling
    // thread, starts connecting and starts the I/O thread, which reports
    // CONNECTED or CONNECT_FAILED. Each connection starts with an empty
    // outgoing queue: nothing sent for an earlier one goes out on it.
    void connect(const std::optional<QString>& host, int32_t port);

    // any thread
    QString toString() const override;

private:
    friend class SocketThread;

    using ThreadedSocket::ThreadedSocket; // made through create()

    // I/O thread only.
    void run();
    bool finishConnecting();
};

} // namespace libs::kelvo::net
