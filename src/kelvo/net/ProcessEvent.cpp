/*
 * Renders a ProcessEvent as one line of text, naming its id, data and source.
 */
#include "kelvo/net/ProcessEvent.h"

#include "kelvo/net/ShellProcess.h"

namespace libs::kelvo::util {

namespace {

QString idName(int32_t id)
{
    switch (id) {
    case ProcessEvent::STARTED: return QStringLiteral("STARTED");
    case ProcessEvent::STOPPED: return QStringLiteral("STOPPED");
    case ProcessEvent::LINE_READ: return QStringLiteral("LINE_READ");
    // An id outside the three constants is shown as its decimal number, so unknown ids still
    // print.
    default: return QString::number(id);
    }
}

} // namespace

QString ProcessEvent::toString() const
{
    return QStringLiteral("ProcessEvent (id=") + idName(id_) + QStringLiteral(", data=[") + data_
        + QStringLiteral("], src=[") + (source_ ? source_->toString() : QStringLiteral("null")) + QStringLiteral("])");
}

} // namespace libs::kelvo::util
