#pragma once

#include "kelvo/net/Channel.h"
#include "kelvo/net/Socket.h"
#include "kelvo/net/SocketThread.h"

#include <memory>
#include <mutex>

namespace libs::kelvo::net {

class Wakeup;

// The outgoing side of the TCP layer: connects to a host and port and
// exchanges framed messages with the peer on an I/O thread of its own,
// reporting every outcome as a SocketEvent, as an accepted connection does.
// Can connect again once it is disconnected.
class ClientSocket : public Socket {
public:
    static std::shared_ptr<ClientSocket> create(util::EventDispatcher& dispatcher, SocketListener* listener,
                                                int32_t msgBufSize = 1048576);
    // Closes the connection without reports and joins the I/O thread.
    ~ClientSocket() override;

    // any thread. Only while disconnected. Resolves the host on the calling
    // thread, starts connecting and starts the I/O thread, which reports
    // CONNECTED or CONNECT_FAILED.
    void connect(const std::optional<QString>& host, int32_t port);

    // any thread
    QString toString() const override;

protected:
    void wake() override;

private:
    friend class SocketThread;

    ClientSocket(util::EventDispatcher& dispatcher, SocketListener* listener, int32_t msgBufSize);
    void orphan();

    // I/O thread only.
    void run();
    bool finishConnecting();

    Channel channel_;                    // handed from connect to the I/O thread
    const std::shared_ptr<Wakeup> wakeup_;
    std::mutex controlMutex_;            // one connect at a time
    SocketThread thread_;
};

} // namespace libs::kelvo::net
