// Feeds arbitrary text to the document parser and everything that reads the
// tree it builds. Bytes are taken as Latin-1 characters; the parser's
// special characters are all ASCII.
#include "kelvo/xml/XMLNode.h"
#include "kelvo/xml/XMLTree.h"

#include <QString>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

using libs::kelvo::xml::XMLNode;
using libs::kelvo::xml::XMLTree;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromLatin1(reinterpret_cast<const char*>(data), qsizetype(size));

    const auto resolved = XMLTree::parseEntities(text);
    if (XMLTree::parseEntities(XMLTree::addEntities(text)) != text)
        std::abort();

    XMLTree tree(text);
    if (!tree.getRoot())
        return 0;
    const QString written = tree.toString();
    const XMLTree copy(tree);
    if (copy.toString() != written)
        std::abort();
    // What the writer wrote reads back to the same elements, as long as no
    // name holds a character the format cannot carry in a name and no value
    // begins with a line feed.
    const XMLTree reread(written);
    const auto nodes = tree.toVector();
    const auto plain = [](const std::optional<QString>& name) {
        return !name || std::all_of(name->begin(), name->end(), [](QChar c) {
            return c.isLetterOrNumber() || c == u'_' || c == u'-' || c == u'.' || c == u':';
        });
    };
    const bool plainNames = std::all_of(nodes.begin(), nodes.end(), [&](const XMLNode* node) {
        if (!plain(node->getName()))
            return false;
        const auto attributes = node->getAttributes();
        return !attributes || std::all_of(attributes->begin(), attributes->end(), [&](const auto& a) {
            return plain(a.getName()) && !a.getValue().value_or(QString()).startsWith(u'\n');
        });
    });
    if (plainNames && (!reread.getRoot() || reread.toString() != written))
        std::abort();
    tree.sortChildrenByNameAndAttribute(QStringLiteral("id"));
    tree.getRoot()->reverseChildren();
    (void)resolved;
    return 0;
}
