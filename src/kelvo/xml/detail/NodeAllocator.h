#pragma once

#include <QString>
#include <QStringView>

#include <cstddef>
#include <memory>
#include <optional>

namespace libs::kelvo::xml {

class NodeArena;
class XMLNode;

namespace detail {

// Makes nodes whose shared block carries room for their attributes behind
// the node, so that a parsed or copied element with attributes costs one
// allocation instead of two; a parsed document's nodes come from its arena.
class NodeAllocator {
public:
    NodeAllocator() = delete;

    // A node with room for `attributes` attributes in its own allocation.
    static std::shared_ptr<XMLNode> make(size_t attributes, std::optional<QString> name);
    // The parser's new element: made in the arena, then appended to the
    // parent or, without one, handed over as the root.
    // Only while no one else sees the document's nodes.
    static XMLNode* makeParsed(NodeArena& arena, QStringView name, size_t attributes, XMLNode* parent,
                               std::shared_ptr<XMLNode>& root);
    // At least the arena bytes of that many elements and attributes.
    static size_t boundBytes(size_t elements, size_t attributes);

private:
    // A node without name, with room for `attributes` attributes, from the
    // arena when there is one.
    static std::shared_ptr<XMLNode> makeEmpty(size_t attributes, NodeArena* arena);
};

} // namespace detail

} // namespace libs::kelvo::xml
