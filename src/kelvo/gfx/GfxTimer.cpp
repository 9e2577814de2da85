/*
 * Reads and writes the timer's optional action command under commandLock_, the one field the
 * header does not keep atomic.
 */
#include "kelvo/gfx/GfxTimer.h"

namespace libs::kelvo::gfx {

std::optional<QString> GfxTimer::getActionCommand() const
{
    std::lock_guard lock(commandLock_);
    return actionCommand_;
}

void GfxTimer::setActionCommand(const std::optional<QString>& command)
{
    std::lock_guard lock(commandLock_);
    actionCommand_ = command;
}

} // namespace libs::kelvo::gfx
