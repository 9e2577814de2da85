/*
 * Builds a TreeEvent's text from a name table indexed by its id, its coordinates, and the node's
 * and panel's own text.
 */
#include "kelvo/swing/TreeEvent.h"

#include "kelvo/swing/TreePanel.h"
#include "kelvo/xml/XMLNode.h"

namespace libs::kelvo::swing {

std::optional<QString> TreeEvent::toString() const
{
    static const char* const names[] = {"UNKNOWN_EVENT", "MENU_TRIGGERED", "NODE_ACCESSED", "NODE_EXPANDED"};
    // The range check keeps names[id_] inside the four-entry table.
    if (id_ < UNKNOWN_EVENT || id_ > NODE_EXPANDED)
        return std::nullopt;
    // A missing node or panel is written as "null".
    const QString null = QStringLiteral("null");
    return QStringLiteral("TreeEvent (id=") + QLatin1String(names[id_]) + QStringLiteral(", x=") + QString::number(x_)
        + QStringLiteral(", y=") + QString::number(y_) + QStringLiteral(", src=")
        + (source_ != nullptr ? source_->toString() : null) + QStringLiteral(", panel=")
        + (panel_ != nullptr ? panel_->toString() : null) + QStringLiteral(")");
}

} // namespace libs::kelvo::swing
