/*
 * Builds documents from text or from a copy of a root, prints them, forwards entity escaping, and
 * runs every search, list and sort over one iterative walk. The walk visits a node, its subtree,
 * then the rest of its sibling ring, keeping pending siblings on a heap stack instead of
 * recursing. Finds stop at the first node the visitor accepts; lists and sorts use a visitor that
 * always declines, so every node is seen.
 */
#include "kelvo/xml/XMLTree.h"

#include "kelvo/xml/XMLNode.h"
#include "detail/Entities.h"
#include "detail/Parser.h"
#include "detail/Writer.h"

#include <utility>
#include <vector>

namespace libs::kelvo::xml {

namespace {

// The document walk from `start`: a node, its subtree, then its following
// siblings around the start node's ring, with an explicit stack of (sibling to
// resume at, first node of its ring). Stops at the first node `visit` accepts.
template <typename Visit>
XMLNode* walk(XMLNode* start, Visit&& visit)
{
    // A null start, such as a tree without root, walks nothing and finds none.
    if (!start)
        return nullptr;
    // Each entry holds a sibling still to visit and the first node of its ring, which marks where
    // that ring ends.
    std::vector<std::pair<XMLNode*, XMLNode*>> resume;
    XMLNode* current = start;
    XMLNode* ringStart = start;
    for (;;) {
        // The visitor runs before the child link is read, so a sort that reorders this node's
        // children has the walk descend in the new order.
        if (visit(current))
            return current;
        XMLNode* child = current->getChild();
        // Coming back to ringStart means current is the last of its ring; a node in no ring links
        // to itself, so a lone start walks only its subtree.
        if (current->getNext() != ringStart) {
            if (child) {
                resume.emplace_back(current->getNext(), ringStart);
                current = ringStart = child;
            } else {
                current = current->getNext();
            }
        } else if (child) {
            // The last sibling descends without pushing, so a chain of single children keeps the
            // stack empty.
            current = ringStart = child;
        } else {
            if (resume.empty())
                return nullptr;
            std::tie(current, ringStart) = resume.back();
            resume.pop_back();
        }
    }
}

std::vector<XMLNode*> collectNodes(XMLNode* start, auto&& accept)
{
    std::vector<XMLNode*> nodes;
    walk(start, [&](XMLNode* node) {
        if (accept(node))
            nodes.push_back(node);
        return false;
    });
    return nodes;
}

} // namespace

XMLTree::XMLTree() = default;

XMLTree::XMLTree(QStringView text)
{
    if (!text.isEmpty())
        root_ = detail::Parser(text).parse();
}

XMLTree::XMLTree(const QString& text) : XMLTree(QStringView(text)) {}

// A tree without root copies as a tree without root.
XMLTree::XMLTree(const XMLTree& tree) : root_(tree.root_ ? std::make_shared<XMLNode>(*tree.root_) : nullptr) {}

XMLTree& XMLTree::operator=(const XMLTree& tree)
{
    // Without this check, self-assignment would replace the root by a copy and could free nodes
    // that callers still point into.
    if (this != &tree)
        root_ = tree.root_ ? std::make_shared<XMLNode>(*tree.root_) : nullptr;
    return *this;
}

XMLTree::XMLTree(XMLTree&&) noexcept = default;
XMLTree& XMLTree::operator=(XMLTree&&) noexcept = default;

XMLTree::XMLTree(const XMLNode& node) : root_(std::make_shared<XMLNode>(node)) {}

XMLTree::~XMLTree() = default;

QString XMLTree::toString() const
{
    // A root set from a listed node prints its siblings after it, as ever.
    return root_ ? detail::Writer::print(*root_, true) : QString();
}

QString XMLTree::toString(const XMLNode& root)
{
    // false leaves out the node's ring, matching what a copied root would print.
    return detail::Writer::print(root, false);
}

QString XMLTree::addEntities(const QString& text)
{
    return detail::Entities::add(text);
}

std::optional<QString> XMLTree::parseEntities(const QString& text)
{
    return detail::Entities::parse(text);
}

std::optional<QString> XMLTree::parseEntities(QStringView text)
{
    return detail::Entities::parse(text);
}

XMLNode* XMLTree::findNode(const QString& name) const
{
    // An empty optional name never equals the text, so unnamed nodes never match.
    return walk(root_.get(), [&](XMLNode* node) { return node->getName() == name; });
}

XMLNode* XMLTree::findNodeByAttribute(const QString& name, const QString& value) const
{
    return findNodeByAttribute(root_.get(), name, value);
}

XMLNode* XMLTree::findNodeByAttribute(XMLNode* start, const QString& name, const QString& value)
{
    // A missing attribute gives none, which never equals value, so only nodes that carry the
    // attribute match.
    return walk(start, [&](XMLNode* node) { return node->getAttribute(name) == value; });
}

std::vector<XMLNode*> XMLTree::listNodesByName(const QString& name) const
{
    return listNodesByName(root_.get(), name);
}

std::vector<XMLNode*> XMLTree::listNodesByName(XMLNode* start, const QString& name)
{
    return collectNodes(start, [&](XMLNode* node) { return node->getName() == name; });
}

std::vector<XMLNode*> XMLTree::listNodesByAttribute(const QString& name, const QString& value) const
{
    return listNodesByAttribute(root_.get(), name, value);
}

std::vector<XMLNode*> XMLTree::listNodesByAttribute(XMLNode* start, const QString& name, const QString& value)
{
    return collectNodes(start, [&](XMLNode* node) { return node->getAttribute(name) == value; });
}

std::vector<XMLNode*> XMLTree::toVector() const
{
    return collectNodes(root_.get(), [](XMLNode*) { return true; });
}

void XMLTree::sortChildrenByAttribute(const QString& name, bool descending)
{
    sortChildrenByAttribute(root_.get(), name, descending);
}

void XMLTree::sortChildrenByAttribute(XMLNode* start, const QString& name, bool descending)
{
    // Nodes with children are sorted as they are visited; the walk then descends into their
    // children in the sorted order.
    walk(start, [&](XMLNode* node) {
        if (node->getChild())
            node->sortChildrenByAttribute(name, descending);
        return false;
    });
}

void XMLTree::sortChildrenByNameAndAttribute(const QString& name, bool descending)
{
    sortChildrenByNameAndAttribute(root_.get(), name, descending);
}

void XMLTree::sortChildrenByNameAndAttribute(XMLNode* start, const QString& name, bool descending)
{
    walk(start, [&](XMLNode* node) {
        if (node->getChild())
            node->sortChildrenByNameAndAttribute(name, descending);
        return false;
    });
}

} // namespace libs::kelvo::xml
