#pragma once

// What the store's source files share: the attribute names of account
// records and hero entries, and holding, walking and printing their nodes.

#include "server/Database.h"

#include "kelvo/util/LogText.h"
#include "kelvo/xml/XMLAttribute.h"
#include "kelvo/xml/XMLNode.h"
#include "kelvo/xml/XMLTree.h"

#include <QString>

#include <memory>

namespace tarvik::server::detail {

using libs::kelvo::util::LogText;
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

// The node's owning pointer, or none.
inline std::shared_ptr<XMLNode> shared(XMLNode* node)
{
    return node ? node->shared_from_this() : nullptr;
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

// Calls visit(node, depth) with the node (depth 1) and every node below it,
// parents first, until visit returns false; returns whether it went through.
// Follows the links rather than recursing, so no depth is too deep.
// `Node` is XMLNode or const XMLNode.
template <typename Node, typename Visit>
bool walkNodes(Node& root, Visit&& visit)
{
    Node* node = &root;
    int depth = 1;
    for (;;) {
        if (!visit(node, depth))
            return false;
        if (Node* child = node->getChild()) {
            node = child;
            ++depth;
            continue;
        }
        // Up to the nearest node that has a next sibling.
        for (;;) {
            if (node == &root)
                return true;
            Node* const parent = node->getParent();
            if (node->getNext() != parent->getChild()) {
                node = node->getNext();
                break;
            }
            node = parent;
            --depth;
        }
    }
}

// Calls visit with the node and every node below it, parents first.
template <typename Node, typename Visit>
void forEachNode(Node& root, Visit&& visit)
{
    walkNodes(root, [&](Node* node, int) {
        visit(node);
        return true;
    });
}

// Whether the node or one below it has a password attribute.
inline bool carriesPassword(const XMLNode& document)
{
    return !walkNodes(document, [](const XMLNode* node, int) { return !node->getAttribute(PASSWORD); });
}

// The document's text with every password digest in it masked: a digest
// is all the login proof needs.
inline QString maskedText(const XMLNode& document)
{
    const XMLTree copy(document);
    forEachNode(*copy.getRoot(), [](XMLNode* node) {
        if (!node->getAttribute(PASSWORD))
            return;
        // Every attribute of that name, not only the first.
        XMLNode::AttributeTable attributes = node->getAttributes().value_or(XMLNode::AttributeTable());
        for (libs::kelvo::xml::XMLAttribute& attribute : attributes)
            if (attribute.getName() == PASSWORD)
                attribute.setValue(LogText::MASK);
        node->setAttributes(attributes);
    });
    return copy.toString();
}

} // namespace tarvik::server::detail
