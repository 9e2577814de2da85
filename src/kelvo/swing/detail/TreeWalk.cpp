/*
 * Walks one subtree without recursion by keeping a stack with one level per depth; each level
 * holds the current node, the first child of its parent (where the sibling ring closes) and the
 * next met sibling, found ahead of time. The first next() yields the start node. Each later call
 * goes into the first met child of a node that opens, or else moves the deepest level that has a
 * met sibling, popping the levels that have none. describe() reads the whole stack. node(),
 * depth() and describe() need a next() that returned true first.
 */
#include "TreeWalk.h"

#include "kelvo/swing/TreeObject.h"
#include "kelvo/swing/TreeRow.h"
#include "kelvo/xml/XMLNode.h"

namespace libs::kelvo::swing {

using xml::XMLNode;

TreeWalk::TreeWalk(XMLNode* start, Mode mode, bool filtered) : start_(start), mode_(mode), filtered_(filtered) {}

TreeObject* TreeWalk::objectOf(const XMLNode* node)
{
    return dynamic_cast<TreeObject*>(node->getObject());
}

bool TreeWalk::isExpanded(const XMLNode* node)
{
    const TreeObject* object = objectOf(node);
    return object != nullptr && object->isExpanded();
}

bool TreeWalk::isVisible(const XMLNode* node)
{
    const TreeObject* object = objectOf(node);
    return object == nullptr || object->isVisible();
}

bool TreeWalk::meets(const XMLNode* node) const
{
    // An unfiltered SHOWN walk meets every node as well. A node that is not met is never pushed,
    // so its whole subtree is skipped.
    return mode_ == Mode::EVERY || !filtered_ || isVisible(node);
}

bool TreeWalk::opens(const XMLNode* node) const
{
    // In SHOWN mode a node without view state counts as collapsed, so the walk does not enter it.
    return node->getChild() != nullptr && (mode_ == Mode::EVERY || isExpanded(node));
}

XMLNode* TreeWalk::firstMet(XMLNode* from, XMLNode* ringStart) const
{
    // Siblings form a ring back to the first child, so the search stops on reaching it; when
    // `from` already is `ringStart`, as with an only child, the result is null at once.
    for (XMLNode* node = from; node != ringStart; node = node->getNext())
        if (meets(node))
            return node;
    return nullptr;
}

bool TreeWalk::next()
{
    // started_ is set even when the start is not met, so later calls find an empty path and return
    // false.
    if (!started_) {
        started_ = true;
        if (start_ == nullptr || !meets(start_))
            return false;
        // The start's level has no next sibling, so popping it ends the walk without leaving the
        // subtree.
        path_.push_back({start_, start_, nullptr});
        return true;
    }
    if (path_.empty())
        return false;
    XMLNode* current = path_.back().node;
    if (opens(current)) {
        XMLNode* first = current->getChild();
        // If the first child is not met, the search goes on from its next sibling around the ring,
        // stopping before the first child again.
        XMLNode* child = meets(first) ? first : firstMet(first->getNext(), first);
        if (child != nullptr) {
            path_.push_back({child, first, firstMet(child->getNext(), first)});
            return true;
        }
    }
    while (!path_.empty()) {
        Level& level = path_.back();
        if (level.nextMet != nullptr) {
            level.node = level.nextMet;
            // The next met sibling is looked up now, so describe() can tell whether more siblings
            // follow the current node.
            level.nextMet = firstMet(level.node->getNext(), level.ringStart);
            return true;
        }
        path_.pop_back();
    }
    return false;
}

void TreeWalk::describe(TreeRow& row) const
{
    row.node = node();
    row.depth = depth();
    row.moreSiblings.assign(path_.size(), false);
    // Entry 0 stays false because the start node's level never moves to a sibling.
    for (size_t level = 1; level < path_.size(); ++level)
        row.moreSiblings[level] = path_[level].nextMet != nullptr;
}

} // namespace libs::kelvo::swing
