#pragma once

#include <QString>
#include <QStringView>

#include <memory>
#include <optional>
#include <vector>

namespace libs::kelvo::xml {

class XMLNode;

// A document of the XML-like format: its root element, the parser, the writer,
// the entity escaping shared with the message framing, and the searches and
// sorts over the document in document order. None of them recurses per level.
class XMLTree {
public:
    // States of the parser.
    static constexpr int PRE_TAG = 0;
    static constexpr int TAG_OPEN = 1;
    static constexpr int TAG_NAME = 2;
    static constexpr int TAG_SPACE = 3;
    static constexpr int TAG_SLASH = 4;
    static constexpr int TAG_CLOSE = 5;
    static constexpr int ATTR_NAME = 6;
    static constexpr int ATTR_EQUAL = 7;
    static constexpr int ATTR_1ST_QUOTE = 8;
    static constexpr int ATTR_VALUE = 9;
    static constexpr int ATTR_2ND_QUOTE = 10;
    static constexpr int ELEM_DATA = 11;
    static constexpr int END_OF_DATA = 12;
    static constexpr int PARSE_ERROR = 13;

    // A document without root.
    XMLTree();
    // Parses the text; an empty or rejected text gives no root.
    explicit XMLTree(QStringView text);
    explicit XMLTree(const QString& text);
    // A deep copy of the tree's root.
    XMLTree(const XMLTree& tree);
    XMLTree& operator=(const XMLTree& tree);
    XMLTree(XMLTree&&) noexcept;
    XMLTree& operator=(XMLTree&&) noexcept;
    // A deep copy of the node as root (its siblings are not copied).
    explicit XMLTree(const XMLNode& node);
    ~XMLTree();

    const std::shared_ptr<XMLNode>& getRoot() const { return root_; }
    // Takes the node itself; the previous root is given up, not destroyed,
    // when someone else holds it.
    void setRoot(std::shared_ptr<XMLNode> node) { root_ = std::move(node); }

    // The whole document, one element a line, each line ended by a line
    // feed; the empty text without root.
    QString toString() const;
    // The same for the node as root, without its siblings: what a copy of it
    // as a tree's root would print, without the copy.
    static QString toString(const XMLNode& root);

    // The text with every character of the entity table replaced by its
    // entity. Any thread.
    static QString addEntities(const QString& text);
    // The text with its entities resolved; none (after a line in the
    // diagnostics log) when an entity is malformed. Any thread.
    static std::optional<QString> parseEntities(const QString& text);
    static std::optional<QString> parseEntities(QStringView text);

    // Searches and lists over the walk in document order: a node, its
    // subtree, then its following siblings around its whole ring. The forms
    // without a start node walk from the root.
    XMLNode* findNode(const QString& name) const;
    XMLNode* findNodeByAttribute(const QString& name, const QString& value) const;
    static XMLNode* findNodeByAttribute(XMLNode* start, const QString& name, const QString& value);
    std::vector<XMLNode*> listNodesByName(const QString& name) const;
    static std::vector<XMLNode*> listNodesByName(XMLNode* start, const QString& name);
    std::vector<XMLNode*> listNodesByAttribute(const QString& name, const QString& value) const;
    static std::vector<XMLNode*> listNodesByAttribute(XMLNode* start, const QString& name, const QString& value);
    std::vector<XMLNode*> toVector() const;

    // Sorts the children of every node of the walk, each node before its
    // children are visited.
    void sortChildrenByAttribute(const QString& name, bool descending = false);
    static void sortChildrenByAttribute(XMLNode* start, const QString& name, bool descending = false);
    void sortChildrenByNameAndAttribute(const QString& name, bool descending = false);
    static void sortChildrenByNameAndAttribute(XMLNode* start, const QString& name, bool descending = false);

private:
    std::shared_ptr<XMLNode> root_;
};

} // namespace libs::kelvo::xml
