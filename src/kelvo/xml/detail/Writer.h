#pragma once

#include <QString>

namespace libs::kelvo::xml {

class XMLNode;

namespace detail {

// The document text format as written: one element a line, indented by two
// blanks per level of depth, values and texts with their entities. Nothing
// here recurses per level of depth.
class Writer {
public:
    Writer() = delete;

    // Writes the element's line, without its line feed, into `out`.
    static void appendElement(QString& out, const XMLNode& node, int depth);
    // The element and its subtree, each line ended by a line feed; with its
    // siblings, the following siblings around its ring and their subtrees
    // too.
    static QString print(const XMLNode& root, bool withSiblings);
};

} // namespace detail

} // namespace libs::kelvo::xml
