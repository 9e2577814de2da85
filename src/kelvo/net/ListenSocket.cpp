#include "kelvo/net/ListenSocket.h"

#include "kelvo/net/ServerSocket.h"
#include "kelvo/net/SocketEvent.h"
#include "detail/Wakeup.h"
#include "detail/WorkList.h"

#include <sys/epoll.h>

namespace libs::kelvo::net {

ListenSocket::ListenSocket(Channel channel, ServerSocket& server, std::shared_ptr<WorkList> work, QString host,
                           int32_t port, int32_t msgBufSize)
    : Socket(server.dispatcher_, server.listener_, msgBufSize)
    , connection_(*this, std::move(channel))
    , server_(server.weak_from_this())
    , work_(std::move(work))
{
    setAddress(std::move(host), port);
    serveOneAtATime();
    data_.open();
    setStatus(CONNECTED);
}

std::shared_ptr<ServerSocket> ListenSocket::getSocket() const
{
    return std::static_pointer_cast<ServerSocket>(server_.lock());
}

void ListenSocket::announce()
{
    post(SocketEvent::CONNECTED);
}

bool ListenSocket::proceed(int64_t now)
{
    const int32_t current = status();
    if (current == DISCONNECTING) {
        close(true);
        return true;
    }
    if (current == CONNECTED) {
        connection_.sendStep(now);
        connection_.receiveStep();
    }
    return false;
}

void ListenSocket::close(bool report)
{
    if (watchedBy_ >= 0) {
        epoll_event none{};
        ::epoll_ctl(watchedBy_, EPOLL_CTL_DEL, connection_.descriptor(), &none);
        watchedBy_ = -1;
    }
    connection_.close(report);
}

void ListenSocket::wake()
{
    // Listed once until the I/O thread takes it; that thread clears the mark
    // (an exchange, so that it sees the work of every wake that found it set).
    if (!listedForWork_.exchange(true, std::memory_order_acq_rel))
        work_->add(weak_from_this());
}

// Writing a reply costs a system call either way: the wake-up of a sleeping
// I/O thread, or the write itself. The write also spares the thread's turn
// and its report.
bool ListenSocket::sendNow(const QByteArray& framed, const QString& text)
{
    return work_->wakeup().isSleeping() && connection_.sendNow(framed, text);
}

QString ListenSocket::toString() const
{
    return connectionText();
}

} // namespace libs::kelvo::net
