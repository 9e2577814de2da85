#pragma once

// What the store's source files share: the attribute names of account
// records and hero entries, and walking and printing their nodes.

#include "server/Database.h"

#include "kelvo/xml/XMLNode.h"
#include "kelvo/xml/XMLTree.h"

#include <QString>

namespace tarvik::server::detail {

using libs::kelvo::xml::XMLNode;
using libs::kelvo::xml::XMLTree;

inline const QString USERNAME = QStringLiteral("username");
inline const QString USERID = QStringLiteral("userid");
inline const QString PASSWORD = QStringLiteral("password");
inline const QString NAME = QStringLiteral("name");

inline bool isDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

// Calls visit with each child of the node, first to last.
template <typename Visit>
void forEachChild(const XMLNode& parent, Visit&& visit)
{
    XMLNode* const first = parent.getChild();
    if (!first)
        return;
    XMLNode* node = first;
    do {
        XMLNode* const next = node->getNext();
        visit(node);
        node = next;
    } while (node != first);
}

// The document's text with the password digests of its root and of the
// root's children masked: a digest is all the login proof needs.
inline QString maskedText(const XMLNode& document)
{
    const XMLTree copy(document);
    XMLNode* const root = copy.getRoot().get();
    const auto mask = [](XMLNode* node) {
        if (node->getAttribute(PASSWORD))
            node->setAttribute(PASSWORD, Database::PASSWORD_MASK);
    };
    mask(root);
    forEachChild(*root, mask);
    return copy.toString();
}

} // namespace tarvik::server::detail
