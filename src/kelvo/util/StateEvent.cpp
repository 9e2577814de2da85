/*
 * Renders a StateEvent as text, turning its id into the constant's name and each state into its
 * name or "null".
 */
#include "kelvo/util/StateEvent.h"

#include "kelvo/util/State.h"

namespace libs::kelvo::util {

namespace {

QString idName(int32_t id)
{
    switch (id) {
    case StateEvent::STATE_CHANGED: return QStringLiteral("STATE_CHANGED");
    case StateEvent::STATE_ENTERED: return QStringLiteral("STATE_ENTERED");
    case StateEvent::STATE_EXITED: return QStringLiteral("STATE_EXITED");
    // Any id outside the three constants, UNKNOWN_EVENT included, prints as UNKNOWN_EVENT.
    default: return QStringLiteral("UNKNOWN_EVENT");
    }
}

} // namespace

QString StateEvent::toString() const
{
    return QStringLiteral("StateEvent (id=") + idName(id_) + QStringLiteral(", source=") + State::nameOf(source_)
        + QStringLiteral(", opposite=") + State::nameOf(opposite_) + QStringLiteral(")\n");
}

} // namespace libs::kelvo::util
