#include "ThreadedSocket.h"

#include "Wakeup.h"

namespace libs::kelvo::net {

ThreadedSocket::ThreadedSocket(util::EventDispatcher& dispatcher, SocketListener* listener, int32_t msgBufSize)
    : Socket(dispatcher, listener, msgBufSize)
    , wakeup_(std::make_shared<Wakeup>())
{}

void ThreadedSocket::stopThread()
{
    silence();
    Socket::disconnect();
    thread_.join(); // a plain join: the I/O thread waits for no other thread
}

void ThreadedSocket::wake()
{
    wakeup_->nudge();
}

void ThreadedSocket::orphan()
{
    silence();
    thread_.markOrphaned();
}

} // namespace libs::kelvo::net
