#pragma once

#include "kelvo/xml/XMLAttribute.h"
#include "kelvo/xml/XMLObject.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <utility>
#include <vector>

namespace libs::kelvo::xml {

namespace detail {
class ChildSorter;
class NodeAllocator;
class Parser;
class Writer;
} // namespace detail

// An element: name, ordered attributes (lookups take the first match),
// optional text, an optional payload object and a circular ring of children.
//
// A node owns its children through std::shared_ptr; removing a child hands
// that shared_ptr to the caller, and anyone who must keep a node alive holds
// one too. parent, next and prev are plain links: the links of a node that is
// in no ring point to the node itself. A removed node keeps its parent link,
// which stays valid as long as that parent lives. Nothing here recurses per
// level of depth, destruction included.
//
// The nodes of a parsed document share the memory of their document (see
// NodeArena), and their texts share buffers (see TextPool); each still lives
// and dies on its own.
//
// Documents are used by one thread at a time.
class XMLNode : public std::enable_shared_from_this<XMLNode> {
public:
    using AttributeTable = std::vector<XMLAttribute>;

    XMLNode();
    explicit XMLNode(std::optional<QString> name);
    // A deep copy: attributes, name, text, a Clone of the payload and copies
    // of all children, with no parent and in no ring.
    XMLNode(const XMLNode& node);
    XMLNode& operator=(const XMLNode&) = delete;
    ~XMLNode();

    const std::optional<QString>& getName() const { return name_; }
    void setName(std::optional<QString> name) { name_ = std::move(name); }
    // The element text; none means no text, the empty text is a text.
    const std::optional<QString>& getData() const { return data_; }
    void setData(std::optional<QString> data) { data_ = std::move(data); }
    XMLObject* getObject() const { return object_.get(); }
    void setObject(std::unique_ptr<XMLObject> object) { object_ = std::move(object); }

    XMLNode* getParent() const { return parent_; }
    void setParent(XMLNode* parent) { parent_ = parent; }
    XMLNode* getNext() const { return next_; }
    XMLNode* getPrev() const { return prev_; }
    XMLNode* getChild() const { return child_; }
    // With one of this node's children: makes it the first (the ring
    // rotates). With none: drops every child. With any other node: that node
    // becomes the only child.
    void setChild(const std::shared_ptr<XMLNode>& node);
    // The number of ancestors.
    int getHeight() const;

    // The element's own line in the document text format, indented by two
    // blanks per level of depth, without its line feed.
    QString toString(int depth = 0) const;

    // Text order of toString() against the other text: the difference of the
    // first differing character codes, or of the lengths.
    int compareTo(const XMLNode& node) const;
    int compareTo(const QString& text) const;
    // True when the name equals the text.
    bool equals(const QString& name) const;
    // True when both toString() texts are equal (children are not compared).
    bool equals(const XMLNode& node) const;

    // Attributes. Lookups by name stop at the first match.
    std::optional<QString> getAttribute(const QString& name) const;
    // Optional sign and decimal digits only, 32-bit range; else -2147483648.
    int32_t getIntAttribute(const QString& name) const;
    // The same, or `absent` when the attribute is missing or has no value.
    int32_t getIntAttribute(const QString& name, int32_t absent) const;
    // The same for 64 bits; else -9223372036854775808.
    int64_t getLongAttribute(const QString& name) const;
    // A decimal floating-point number, blanks and control characters around
    // it ignored; else the smallest positive double (not 0).
    double getDoubleAttribute(const QString& name) const;
    // True only for "true", "yes" and "y".
    bool getBooleanAttribute(const QString& name) const;
    // One row per attribute, in order; none when there are no attributes.
    std::optional<AttributeTable> getAttributes() const;
    void addAttribute(std::optional<QString> name, std::optional<QString> value);
    void addAttributes(const std::optional<AttributeTable>& table);
    void setAttributes(const std::optional<AttributeTable>& table);
    // Replaces the first attribute of that name in place; nothing without one.
    void setAttribute(const QString& name, std::optional<QString> value);
    // setAttribute when getAttribute(name) is not none, else addAttribute.
    void setOrAddAttribute(const QString& name, std::optional<QString> value);
    void setAttributeName(const QString& oldName, std::optional<QString> newName);
    // Removes the first attribute of that name and returns its value.
    std::optional<QString> removeAttribute(const QString& name);

    // Children. Positions count from 0 at the first child.
    int countChildren() const;
    // Below 0: the last child; none at or beyond the count.
    XMLNode* getChild(int index) const;
    XMLNode* getLastChild() const;
    // Inserts the node so that it stands at `index`; a negative index or one
    // at or beyond the count appends. A node that is another node's child is
    // taken out of that ring first; this node or one of its ancestors is
    // refused.
    void addChild(std::shared_ptr<XMLNode> node, int index = -1);
    // Unlinks the child and hands it over; its parent link stays, its ring is
    // itself. A node that is not a child of this one changes nothing (none).
    std::shared_ptr<XMLNode> removeChild(XMLNode* node);
    std::shared_ptr<XMLNode> removeChild(const QString& name);
    std::shared_ptr<XMLNode> removeChild(int index);
    std::shared_ptr<XMLNode> removeFirstChild();
    std::shared_ptr<XMLNode> removeLastChild();
    std::shared_ptr<XMLNode> removeChildByAttribute(const std::optional<QString>& name,
                                                    const std::optional<QString>& value);
    // -1 when the node is not a child of this one.
    int indexOf(const XMLNode* node) const;
    XMLNode* findChild(const QString& name) const;
    XMLNode* findChildByAttribute(const std::optional<QString>& name, const std::optional<QString>& value) const;
    // The first child that matches every (names[i], values[i]) pair; none
    // when either list is none or their lengths differ.
    XMLNode* findChildByAttributes(const std::optional<QStringList>& names,
                                   const std::optional<QStringList>& values) const;

    // Reorderings of the children (selection sorts by text order).
    void reverseChildren();
    // Children with the attribute first, ascending by its value; descending
    // reverses the whole order.
    void sortChildrenByAttribute(const QString& name, bool descending = false);
    // Grouped by element name, each group ascending by the attribute.
    void sortChildrenByNameAndAttribute(const QString& name, bool descending = false);

private:
    // Making nodes, reading and writing the text format and sorting children
    // live beside the node in detail/ and work on its links directly.
    friend class detail::ChildSorter;
    friend class detail::NodeAllocator;
    friend class detail::Parser;
    friend class detail::Writer;

    // The attribute table: a vector whose first buffer may be room allocated
    // together with the node, so that a parsed or copied element with
    // attributes costs one allocation instead of two.
    class Attributes {
    public:
        Attributes() = default;
        Attributes(const Attributes&) = delete;
        Attributes& operator=(const Attributes& other);
        ~Attributes();

        // Takes room for `capacity` attributes that outlives the table (an
        // empty table only).
        void useRoom(XMLAttribute* room, size_t capacity);

        XMLAttribute* begin() { return data_; }
        XMLAttribute* end() { return data_ + size_; }
        const XMLAttribute* begin() const { return data_; }
        const XMLAttribute* end() const { return data_ + size_; }
        size_t size() const { return size_; }
        bool empty() const { return size_ == 0; }
        void reserve(size_t capacity);
        template <typename... Args>
        XMLAttribute& emplaceBack(Args&&... args)
        {
            if (size_ == capacity_)
                reserve(capacity_ < 2 ? 4 : capacity_ * 2);
            XMLAttribute* attribute = new (data_ + size_) XMLAttribute(std::forward<Args>(args)...);
            ++size_;
            return *attribute;
        }
        void erase(XMLAttribute* at);
        void clear();

    private:
        XMLAttribute* data_ = nullptr;
        size_t size_ = 0;
        size_t capacity_ = 0;
        XMLAttribute* room_ = nullptr;
    };

    // Appends a fresh node that is in no ring as the last child, without the
    // checks of addChild (parser and copy only).
    void appendFresh(std::shared_ptr<XMLNode> node);
    void linkBefore(XMLNode* node, XMLNode* before);
    void hold(std::shared_ptr<XMLNode> node);
    std::shared_ptr<XMLNode> unlink(XMLNode* node);
    void dropChildren();
    const XMLAttribute* findAttribute(const QString& name) const;

    Attributes attributes_;
    std::unique_ptr<XMLObject> object_;
    XMLNode* parent_ = nullptr;
    XMLNode* child_ = nullptr;
    XMLNode* next_ = this;
    XMLNode* prev_ = this;
    std::optional<QString> name_;
    std::optional<QString> data_;
    // While this node is in a ring: the hold of the node that owns it (kept
    // here so that a node costs no table of children), and that node, which
    // setParent() cannot change.
    std::shared_ptr<XMLNode> held_;
    XMLNode* owner_ = nullptr;
};

} // namespace libs::kelvo::xml
