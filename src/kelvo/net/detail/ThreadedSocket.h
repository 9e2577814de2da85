#pragma once

#include "kelvo/net/Socket.h"
#include "Channel.h"
#include "SocketThread.h"

#include <memory>
#include <mutex>

namespace libs::kelvo::net {

class Wakeup;

// What the client socket and the listening socket share: an I/O thread of
// their own that polls a channel beside a wake-up, started by one control
// call at a time, and the way such a socket dies (joined by its owner, or
// orphaned when the last reference goes on its own thread).
class ThreadedSocket : public Socket {
protected:
    ThreadedSocket(util::EventDispatcher& dispatcher, SocketListener* listener, int32_t msgBufSize);

    // The derived destructor's first step, while the members the I/O thread
    // uses are still alive: closes everything without reports and joins the
    // thread. Never from the I/O thread.
    void stopThread();
    // any thread: cuts the I/O thread's pause short.
    void wake() override;

    Channel channel_; // handed from the control call to the I/O thread
    const std::shared_ptr<Wakeup> wakeup_;
    std::mutex controlMutex_; // one connect or listen at a time
    SocketThread thread_;

private:
    friend class SocketThread;

    // The last reference went on the I/O thread: stop quietly; the thread
    // deletes the socket when it ends.
    void orphan();
};

} // namespace libs::kelvo::net
