#include "kelvo/net/detail/Wakeup.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace libs::kelvo::net {

Wakeup::Wakeup()
    : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{
}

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

} // namespace libs::kelvo::net
