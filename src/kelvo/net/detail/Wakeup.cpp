#include "Wakeup.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace libs::kelvo::net {

Wakeup::Wakeup() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

Wakeup::~Wakeup()
{
    if (fd_ >= 0)
        ::close(fd_);
}

void Wakeup::signal()
{
    if (fd_ < 0)
        return;
    const uint64_t one = 1;
    // A full counter (EAGAIN) still leaves the descriptor readable.
    [[maybe_unused]] const ssize_t written = ::write(fd_, &one, sizeof one);
}

void Wakeup::drain()
{
    if (fd_ < 0)
        return;
    uint64_t count = 0;
    [[maybe_unused]] const ssize_t read = ::read(fd_, &count, sizeof count);
}

// nudge() and sleep() each store their flag before they read the other's
// (both sequentially consistent): either the nudge sees the sleeper and
// signals, or the sleeper sees the nudge and does not wait.
void Wakeup::nudge()
{
    pending_.store(true);
    if (sleeping_.load())
        signal();
}

int Wakeup::poll(pollfd* fds, size_t count, int timeout)
{
    const int ready = sleep(timeout, [&](int ms) { return ::poll(fds, count, ms); });
    if (fds[0].revents != 0)
        drain();
    return ready;
}

} // namespace libs::kelvo::net
