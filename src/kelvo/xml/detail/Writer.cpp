/*
 * Writes an element tree as indented text without recursion. print walks the nodes depth-first: it
 * follows child_ down and next_ around each ring of siblings, and it keeps a stack of the open
 * elements, each paired with the ring start it was entered from. appendElement writes one
 * element's line. An element with children gets only its start tag from appendElement, and print
 * writes its closing line once the ring of its children has wrapped back to its start. The stack's
 * size is the depth, which sets the indentation.
 */
#include "Writer.h"

#include "kelvo/xml/XMLAttribute.h"
#include "kelvo/xml/XMLNode.h"
#include "Entities.h"

#include <utility>
#include <vector>

namespace libs::kelvo::xml::detail {

void Writer::appendElement(QString& out, const XMLNode& node, int depth)
{
    // A node without a name is written with an empty tag name. The static empty string lets `name`
    // be a reference in both cases.
    static const QString NO_NAME;
    const QString& name = node.name_ ? *node.name_ : NO_NAME;
    for (int i = 0; i < depth; ++i)
        out += u"  ";
    out += u'<';
    out += name;
    for (const XMLAttribute& attribute : node.attributes_) {
        // An attribute without a value is left out entirely, its name included.
        if (!attribute.getValue())
            continue;
        out += u' ';
        if (attribute.getName())
            out += *attribute.getName();
        out += u"=\"";
        Entities::append(out, *attribute.getValue());
        out += u'"';
    }
    // For an element with children only the open tag is written, and print adds the closing line
    // later. Its data, if any, is not written.
    if (node.child_) {
        out += u'>';
    } else if (node.data_) {
        out += u'>';
        Entities::append(out, *node.data_);
        out += u"</";
        out += name;
        out += u'>';
    } else {
        out += u"/>";
    }
}

QString Writer::print(const XMLNode& root, bool withSiblings)
{
    QString out;
    // The elements with children that are still open, each with the first
    // node of its ring; the open element at index i has depth i.
    std::vector<std::pair<const XMLNode*, const XMLNode*>> open;
    const XMLNode* current = &root;
    const XMLNode* ringStart = current;
    for (;;) {
        appendElement(out, *current, int(open.size()));
        out += u'\n';
        if (current->child_) {
            open.emplace_back(current, ringStart);
            current = ringStart = current->child_;
            continue;
        }
        // Without siblings, a root that has no children is the whole output.
        if (open.empty() && !withSiblings)
            return out;
        const XMLNode* next = current->next_;
        // The loop can close several levels in one step. Take root R with children A and B, where
        // the ring runs A→B→A. After B is written, next is A, which is the ring start, so R is
        // popped and "</R>" is written. Then next becomes R->next_, and without siblings the
        // output ends there.
        while (next == ringStart) {
            if (open.empty())
                return out;
            const auto [element, elementRing] = open.back();
            open.pop_back();
            for (size_t i = 0; i < open.size(); ++i)
                out += u"  ";
            out += u"</";
            if (element->name_)
                out += *element->name_;
            out += u">\n";
            if (open.empty() && !withSiblings)
                return out;
            // The closed element's own ring start is restored, so its next sibling is checked
            // against the ring it belongs to.
            ringStart = elementRing;
            next = element->next_;
        }
        current = next;
    }
}

} // namespace libs::kelvo::xml::detail
