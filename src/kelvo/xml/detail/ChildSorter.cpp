/*
 * Reorders a node's children by selection sort on the ring links themselves: smallest finds the
 * lowest remaining value and swapInRing moves that child into the current position. byAttribute
 * fills every position from one set of candidates; byNameAndAttribute restricts each position to
 * the element name that its sorted name list assigns there.
 */
#include "ChildSorter.h"

#include "kelvo/util/Ring.h"
#include "kelvo/xml/XMLNode.h"
#include "TextOrder.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace libs::kelvo::xml::detail {

XMLNode* ChildSorter::smallest(const XMLNode& parent, XMLNode* from, const QString& attribute,
                               const QString* elementName)
{
    XMLNode* const last = parent.child_->prev_;
    XMLNode* best = nullptr;
    std::optional<QString> bestValue;
    for (XMLNode* node = from;; node = node->next_) {
        if (!elementName || node->name_ == *elementName) {
            std::optional<QString> value = node->getAttribute(attribute);
            // Strict less keeps the earlier child when values are equal; children without the
            // attribute are never chosen, so a result of none means every remaining child lacks
            // it.
            if (value && (!best || TextOrder::compare(*value, *bestValue) < 0)) {
                best = node;
                bestValue = std::move(value);
            }
        }
        if (node == last)
            return best;
    }
}

void ChildSorter::swapInRing(XMLNode* a, XMLNode* b)
{
    util::swapInRing(a, b, &XMLNode::next_, &XMLNode::prev_);
}

void ChildSorter::byAttribute(XMLNode& parent, const QString& name, bool descending)
{
    if (parent.child_) {
        if (XMLNode* m = smallest(parent, parent.child_, name, nullptr)) {
            parent.child_ = m; // a rotation, not a reordering
            const int n = parent.countChildren();
            XMLNode* cur = m->next_;
            // n - 2 steps fill positions 1 to n - 2 and leave the last child in place; once no
            // remaining child has the attribute, cur only advances.
            for (int i = 0; i < n - 2; ++i) {
                XMLNode* s = smallest(parent, cur, name, nullptr);
                if (s && s != cur) {
                    swapInRing(cur, s);
                    // After the swap, s stands where cur stood, so the next position is the one
                    // after s.
                    cur = s->next_;
                } else {
                    cur = cur->next_;
                }
            }
        }
    }
    if (descending)
        parent.reverseChildren();
}

void ChildSorter::byNameAndAttribute(XMLNode& parent, const QString& name, bool descending)
{
    if (!parent.child_)
        return;
    // The element names of the children that have the attribute, kept in
    // ascending order as they come (a new entry goes behind its equals).
    std::vector<QString> names;
    XMLNode* node = parent.child_;
    do {
        if (node->name_ && node->getAttribute(name)) {
            const auto at =
                std::upper_bound(names.begin(), names.end(), *node->name_,
                                 [](const QString& a, const QString& b) { return TextOrder::compare(a, b) < 0; });
            // Duplicates are kept, one entry per child, so names[i] is the element name of the
            // child that belongs at position i; e.g. children a(x=2), b(x=1), a(x=1) give a, a, b.
            names.insert(at, *node->name_);
        }
        node = node->next_;
    } while (node != parent.child_);
    if (names.empty())
        return;
    // Reversing changes only the order of the groups; within a group smallest still picks
    // ascending values.
    if (descending)
        std::reverse(names.begin(), names.end());

    XMLNode* m = smallest(parent, parent.child_, name, &names.front());
    parent.child_ = m;
    XMLNode* cur = m->next_;
    for (size_t i = 1; i + 1 < names.size(); ++i) {
        XMLNode* s = smallest(parent, cur, name, &names[i]);
        if (s && s != cur) {
            swapInRing(cur, s);
            cur = s->next_;
        } else {
            cur = cur->next_;
        }
    }
}

} // namespace libs::kelvo::xml::detail
