#pragma once

#include <QString>

namespace libs::kelvo::xml {

class XMLNode;

namespace detail {

// The reorderings of a node's children by an attribute's value: selection
// sorts in text order that relink the ring in place.
// Documents are used by one thread at a time.
class ChildSorter {
public:
    ChildSorter() = delete;

    // XMLNode::sortChildrenByAttribute.
    static void byAttribute(XMLNode& parent, const QString& name, bool descending);
    // XMLNode::sortChildrenByNameAndAttribute.
    static void byNameAndAttribute(XMLNode& parent, const QString& name, bool descending);

private:
    // Among the children from `from` to the last: the one with the smallest
    // value of the attribute (and the given element name, when there is one).
    static XMLNode* smallest(const XMLNode& parent, XMLNode* from, const QString& attribute,
                             const QString* elementName);
    static void swapInRing(XMLNode* a, XMLNode* b);
};

} // namespace detail

} // namespace libs::kelvo::xml
