/*
 * Implements an element node: its attributes, kept in a block that useRoom can supply and reserve
 * replaces with heap storage as it grows, and its children, kept as a circular doubly linked ring
 * entered through child_. Each child is kept alive by a shared_ptr stored in its own held_ field,
 * with owner_ naming the node whose ring it is in; hold sets both, and unlink takes a child out of
 * the ring and hands that shared_ptr back. Copying and destruction walk the subtree with explicit
 * lists rather than recursion. Comparison and equality of whole elements go through their written
 * text.
 */
#include "kelvo/xml/XMLNode.h"

#include "kelvo/util/Decimal.h"
#include "detail/ChildSorter.h"
#include "detail/DoubleText.h"
#include "detail/NodeAllocator.h"
#include "detail/TextOrder.h"
#include "detail/Writer.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <utility>

namespace libs::kelvo::xml {

XMLNode::Attributes& XMLNode::Attributes::operator=(const Attributes& other)
{
    if (this == &other)
        return *this;
    // The old attributes are destroyed first, so the copy below constructs into raw storage;
    // reserve only grows, keeping the current block when it is already big enough.
    clear();
    reserve(other.size_);
    std::uninitialized_copy(other.begin(), other.end(), data_);
    size_ = other.size_;
    return *this;
}

XMLNode::Attributes::~Attributes()
{
    clear();
    // A block handed in by useRoom is not freed here; only one obtained by reserve is deleted.
    if (data_ != room_)
        ::operator delete(data_);
}

void XMLNode::Attributes::useRoom(XMLAttribute* room, size_t capacity)
{
    // Remembering the block in room_ as well is what keeps reserve and the destructor from ever
    // freeing it.
    data_ = room_ = room;
    capacity_ = capacity;
}

void XMLNode::Attributes::reserve(size_t capacity)
{
    if (capacity <= capacity_)
        return;
    // The attributes move into a new block of exactly the asked capacity and the moved-from ones
    // are destroyed before the old block goes.
    auto* data = static_cast<XMLAttribute*>(::operator new(capacity * sizeof(XMLAttribute)));
    std::uninitialized_move(begin(), end(), data);
    std::destroy(begin(), end());
    if (data_ != room_)
        ::operator delete(data_);
    data_ = data;
    capacity_ = capacity;
}

void XMLNode::Attributes::erase(XMLAttribute* at)
{
    // Later attributes shift down by move assignment and the now-surplus last slot is destroyed:
    // erasing the 2nd of 4 moves the 3rd and 4th into slots 2 and 3 and destroys slot 4.
    std::move(at + 1, end(), at);
    --size_;
    std::destroy_at(data_ + size_);
}

void XMLNode::Attributes::clear()
{
    std::destroy(begin(), end());
    size_ = 0;
}

XMLNode::XMLNode() = default;

XMLNode::XMLNode(std::optional<QString> name) : name_(std::move(name)) {}

XMLNode::XMLNode(const XMLNode& node)
    : enable_shared_from_this()
    , object_(node.object_ ? node.object_->Clone() : nullptr)
    , name_(node.name_)
    , data_(node.data_)
{
    attributes_ = node.attributes_;
    // Copies level by level with an explicit list, so depth costs no stack.
    std::vector<std::pair<const XMLNode*, XMLNode*>> pending{{&node, this}};
    while (!pending.empty()) {
        const auto [source, target] = pending.back();
        pending.pop_back();
        const XMLNode* first = source->child_;
        if (!first)
            continue;
        const XMLNode* child = first;
        do {
            // Each child's copy gets its attributes, data and a clone of its object; a child with
            // children of its own is queued with its copy, so that level is filled on a later
            // pass.
            auto copy = detail::NodeAllocator::make(child->attributes_.size(), child->name_);
            copy->attributes_ = child->attributes_;
            copy->data_ = child->data_;
            if (child->object_)
                copy->object_ = child->object_->Clone();
            if (child->child_)
                pending.emplace_back(child, copy.get());
            // appendFresh skips the ancestor and former-owner checks of addChild, which a brand
            // new copy cannot need.
            target->appendFresh(std::move(copy));
            child = child->next_;
        } while (child != first);
    }
}

XMLNode::~XMLNode()
{
    dropChildren();
}

void XMLNode::dropChildren()
{
    XMLNode* node = child_;
    child_ = nullptr;
    if (!node)
        return;
    // A chain of shared_ptr destructors would recurse once per level: the
    // subtree is taken apart with an explicit stack instead, in document
    // order, which is the order a parse laid its nodes out in memory. Each
    // node goes as soon as its links are read, with no children left; nodes
    // that someone else still holds survive with their own subtree, out of
    // any ring and without a parent.
    const auto take = [](XMLNode* node) -> XMLNode* {
        // The nodes that come next usually lie right behind this one, in
        // lines the processor would fetch only once asked for.
        const uintptr_t ahead = reinterpret_cast<uintptr_t>(node) + 1024;
        for (uintptr_t line = 0; line < 4; ++line)
            __builtin_prefetch(reinterpret_cast<const void*>(ahead + line * 64));
        // The holding shared_ptr moves into a local, so the node dies when the lambda returns
        // unless another holder remains; a use count above one means someone else keeps it, so it
        // is detached into a ring of its own and keeps its children.
        node->owner_ = nullptr;
        const std::shared_ptr<XMLNode> held = std::move(node->held_);
        if (held.use_count() > 1) {
            node->parent_ = nullptr;
            node->next_ = node->prev_ = node;
            return nullptr;
        }
        // Its children are taken from it before it dies, so its own destructor finds child_ null
        // and does not recurse.
        XMLNode* child = node->child_;
        node->child_ = nullptr;
        return child;
    };
    // Where each unfinished ring goes on, and its last node.
    std::vector<std::pair<XMLNode*, XMLNode*>> open;
    // The ring is circular, so each ring's walk ends at the node before its entry.
    XMLNode* last = node->prev_;
    for (;;) {
        // next is read before take, because take may destroy node.
        XMLNode* const next = node == last ? nullptr : node->next_;
        if (XMLNode* const child = take(node)) {
            // The rest of the ring is saved before descending so the walk resumes there: with
            // children A(B, C) and D, A goes, (D, D) is saved, B and C go, then D.
            if (next)
                open.emplace_back(next, last);
            node = child;
            last = child->prev_;
        } else if (next) {
            node = next;
        } else if (!open.empty()) {
            std::tie(node, last) = open.back();
            open.pop_back();
        } else {
            return;
        }
    }
}

void XMLNode::setChild(const std::shared_ptr<XMLNode>& node)
{
    if (!node) {
        dropChildren();
        return;
    }
    // A node already held here only becomes the ring's entry, so it comes first and the other
    // children stay.
    if (node->owner_ == this) {
        child_ = node.get();
        node->parent_ = this;
        return;
    }
    // keep holds its own reference across unlink and dropChildren, which release others;
    // afterwards the node is the only child.
    std::shared_ptr<XMLNode> keep = node;
    if (node->owner_)
        node->owner_->unlink(node.get());
    dropChildren();
    addChild(std::move(keep));
}

int XMLNode::getHeight() const
{
    int height = 0;
    // Counts parent links up to the top: a node without a parent gives 0, its child 1.
    for (const XMLNode* node = parent_; node; node = node->parent_)
        ++height;
    return height;
}

QString XMLNode::toString(int depth) const
{
    QString out;
    detail::Writer::appendElement(out, *this, depth);
    return out;
}

int XMLNode::compareTo(const XMLNode& node) const
{
    // Both elements are written out with all their descendants, so the cost grows with the size of
    // both subtrees; equals(node) below works the same way.
    return detail::TextOrder::compare(toString(), node.toString());
}

int XMLNode::compareTo(const QString& text) const
{
    return detail::TextOrder::compare(toString(), text);
}

bool XMLNode::equals(const QString& name) const
{
    // Only the name is compared; a node whose name is none never equals a text.
    return name_ == name;
}

bool XMLNode::equals(const XMLNode& node) const
{
    return toString() == node.toString();
}

const XMLAttribute* XMLNode::findAttribute(const QString& name) const
{
    // Linear search; with duplicate names the first one wins, for every method built on this.
    for (const XMLAttribute& attribute : attributes_) {
        if (attribute.getName() == name)
            return &attribute;
    }
    return nullptr;
}

std::optional<QString> XMLNode::getAttribute(const QString& name) const
{
    const XMLAttribute* attribute = findAttribute(name);
    return attribute ? attribute->getValue() : std::nullopt;
}

int32_t XMLNode::getIntAttribute(const QString& name) const
{
    // An absent attribute reads as INT32_MIN, the same value an unparsable one gives.
    return getIntAttribute(name, std::numeric_limits<int32_t>::min());
}

int32_t XMLNode::getIntAttribute(const QString& name, int32_t absent) const
{
    const XMLAttribute* attribute = findAttribute(name);
    // An attribute present without a value counts as absent, while one whose value does not parse
    // gives INT32_MIN whatever absent says.
    if (attribute && attribute->getValue())
        return util::Decimal::parseInt(*attribute->getValue()).value_or(std::numeric_limits<int32_t>::min());
    return absent;
}

int64_t XMLNode::getLongAttribute(const QString& name) const
{
    const XMLAttribute* attribute = findAttribute(name);
    if (attribute && attribute->getValue())
        return util::Decimal::parseLong(*attribute->getValue()).value_or(std::numeric_limits<int64_t>::min());
    return std::numeric_limits<int64_t>::min();
}

double XMLNode::getDoubleAttribute(const QString& name) const
{
    const XMLAttribute* attribute = findAttribute(name);
    // denorm_min, the smallest positive double, is both the absent and the unparsable result.
    if (attribute && attribute->getValue())
        return detail::DoubleText::parse(*attribute->getValue()).value_or(std::numeric_limits<double>::denorm_min());
    return std::numeric_limits<double>::denorm_min();
}

bool XMLNode::getBooleanAttribute(const QString& name) const
{
    const XMLAttribute* attribute = findAttribute(name);
    if (!attribute || !attribute->getValue())
        return false;
    const QString& value = *attribute->getValue();
    // Only these exact lowercase texts count: "True" or "1" give false.
    return value == u"true" || value == u"yes" || value == u"y";
}

std::optional<XMLNode::AttributeTable> XMLNode::getAttributes() const
{
    // No attributes at all gives none rather than an empty table.
    if (attributes_.empty())
        return std::nullopt;
    return AttributeTable(attributes_.begin(), attributes_.end());
}

void XMLNode::addAttribute(std::optional<QString> name, std::optional<QString> value)
{
    attributes_.emplaceBack(std::move(name), std::move(value));
}

void XMLNode::addAttributes(const std::optional<AttributeTable>& table)
{
    if (!table)
        return;
    // One reserve for the whole table, so the storage grows at most once here.
    attributes_.reserve(attributes_.size() + table->size());
    for (const XMLAttribute& attribute : *table)
        attributes_.emplaceBack(attribute);
}

void XMLNode::setAttributes(const std::optional<AttributeTable>& table)
{
    attributes_.clear();
    addAttributes(table);
}

void XMLNode::setAttribute(const QString& name, std::optional<QString> value)
{
    // Only an existing attribute changes, and it is replaced whole, name included.
    auto* attribute = const_cast<XMLAttribute*>(findAttribute(name));
    if (attribute)
        *attribute = XMLAttribute(name, std::move(value));
}

void XMLNode::setOrAddAttribute(const QString& name, std::optional<QString> value)
{
    // An attribute that exists with a value of none counts as missing here, so a second attribute
    // of that name is added while the first still answers getAttribute.
    if (getAttribute(name))
        setAttribute(name, std::move(value));
    else
        addAttribute(name, std::move(value));
}

void XMLNode::setAttributeName(const QString& oldName, std::optional<QString> newName)
{
    auto* attribute = const_cast<XMLAttribute*>(findAttribute(oldName));
    if (attribute)
        attribute->setName(std::move(newName));
}

std::optional<QString> XMLNode::removeAttribute(const QString& name)
{
    const XMLAttribute* attribute = findAttribute(name);
    if (!attribute)
        return std::nullopt;
    // The value is copied out before erase destroys the attribute; none comes back both when the
    // attribute is missing and when its value was none.
    std::optional<QString> value = attribute->getValue();
    attributes_.erase(const_cast<XMLAttribute*>(attribute));
    return value;
}

int XMLNode::countChildren() const
{
    if (!child_)
        return 0;
    int count = 0;
    const XMLNode* node = child_;
    // Counting walks the whole ring, one step per child.
    do {
        ++count;
        node = node->next_;
    } while (node != child_);
    return count;
}

XMLNode* XMLNode::getChild(int index) const
{
    if (!child_)
        return nullptr;
    // Any negative index gives the last child, the entry's prev.
    if (index < 0)
        return child_->prev_;
    XMLNode* node = child_;
    for (int i = 0; i < index; ++i) {
        node = node->next_;
        // Walking back to the entry means the index is past the end: with three children, 2 gives
        // the third and 3 gives null.
        if (node == child_)
            return nullptr;
    }
    return node;
}

XMLNode* XMLNode::getLastChild() const
{
    return getChild(-1);
}

void XMLNode::hold(std::shared_ptr<XMLNode> node)
{
    XMLNode* raw = node.get();
    // The child keeps itself alive through held_ while owner_ says whose ring it is in; unlink and
    // dropChildren move held_ out again.
    raw->owner_ = this;
    raw->held_ = std::move(node);
}

void XMLNode::linkBefore(XMLNode* node, XMLNode* before)
{
    // Splices node in just ahead of before; ahead of the entry is the ring's end.
    node->next_ = before;
    node->prev_ = before->prev_;
    before->prev_->next_ = node;
    before->prev_ = node;
}

void XMLNode::appendFresh(std::shared_ptr<XMLNode> node)
{
    XMLNode* raw = node.get();
    raw->parent_ = this;
    if (child_)
        linkBefore(raw, child_);
    else
        child_ = raw;
    hold(std::move(node));
}

void XMLNode::addChild(std::shared_ptr<XMLNode> node, int index)
{
    if (!node)
        return;
    // A node may not hold itself or its own ancestor.
    for (const XMLNode* up = this; up; up = up->owner_) {
        if (up == node.get())
            return;
    }
    // Taken from its old ring first, which may be this node's own, so a child can move to another
    // place under the same parent.
    if (node->owner_)
        node->owner_->unlink(node.get());

    XMLNode* raw = node.get();
    raw->parent_ = this;
    if (!child_) {
        raw->next_ = raw->prev_ = raw;
        child_ = raw;
    } else if (index <= 0) {
        linkBefore(raw, child_);
        if (index == 0)
            child_ = raw;
    } else {
        XMLNode* at = child_;
        // Walks index steps from the entry and inserts before the node reached: with A, B, C,
        // index 1 lands between A and B, and index 5 wraps to A and appends after C.
        for (int i = 0; i < index; ++i) {
            at = at->next_;
            if (at == child_)
                break;
        }
        linkBefore(raw, at);
    }
    hold(std::move(node));
}

std::shared_ptr<XMLNode> XMLNode::unlink(XMLNode* node)
{
    // A node linked to itself is the only child, so the ring becomes empty.
    if (node->next_ == node) {
        child_ = nullptr;
    } else {
        if (node == child_)
            child_ = node->next_;
        node->prev_->next_ = node->next_;
        node->next_->prev_ = node->prev_;
    }
    node->next_ = node->prev_ = node;
    node->owner_ = nullptr;
    // The caller gets the node's own reference; dropping it destroys the node unless someone else
    // holds it.
    return std::move(node->held_);
}

std::shared_ptr<XMLNode> XMLNode::removeChild(XMLNode* node)
{
    // Null and nodes held by another node give null and change nothing.
    if (!node || node->owner_ != this)
        return nullptr;
    return unlink(node);
}

std::shared_ptr<XMLNode> XMLNode::removeChild(const QString& name)
{
    return removeChild(findChild(name));
}

std::shared_ptr<XMLNode> XMLNode::removeChild(int index)
{
    return removeChild(getChild(index));
}

std::shared_ptr<XMLNode> XMLNode::removeFirstChild()
{
    return removeChild(0);
}

std::shared_ptr<XMLNode> XMLNode::removeLastChild()
{
    return removeChild(-1);
}

std::shared_ptr<XMLNode> XMLNode::removeChildByAttribute(const std::optional<QString>& name,
                                                         const std::optional<QString>& value)
{
    return removeChild(findChildByAttribute(name, value));
}

int XMLNode::indexOf(const XMLNode* node) const
{
    if (!child_ || !node)
        return -1;
    const XMLNode* at = child_;
    int index = 0;
    for (;;) {
        if (at == node)
            return index;
        at = at->next_;
        // Returning to the entry means the node is not among the children.
        if (at == child_)
            return -1;
        ++index;
    }
}

XMLNode* XMLNode::findChild(const QString& name) const
{
    if (!child_)
        return nullptr;
    XMLNode* node = child_;
    do {
        if (node->name_ == name)
            return node;
        node = node->next_;
    } while (node != child_);
    return nullptr;
}

XMLNode* XMLNode::findChildByAttribute(const std::optional<QString>& name, const std::optional<QString>& value) const
{
    // Both name and value are required; a child whose attribute has no value never matches.
    if (!child_ || !name || !value)
        return nullptr;
    XMLNode* node = child_;
    do {
        if (node->getAttribute(*name) == value)
            return node;
        node = node->next_;
    } while (node != child_);
    return nullptr;
}

XMLNode* XMLNode::findChildByAttributes(const std::optional<QStringList>& names,
                                        const std::optional<QStringList>& values) const
{
    // Each name must match the value at its position; lists of unequal length find nothing, and
    // empty lists match the first child.
    if (!child_ || !names || !values || names->size() != values->size())
        return nullptr;
    XMLNode* node = child_;
    do {
        bool all = true;
        for (qsizetype i = 0; all && i < names->size(); ++i)
            all = node->getAttribute(names->at(i)) == values->at(i);
        if (all)
            return node;
        node = node->next_;
    } while (node != child_);
    return nullptr;
}

void XMLNode::reverseChildren()
{
    if (!child_ || child_->next_ == child_)
        return;
    XMLNode* node = child_;
    do {
        // Swapping both links in every node reverses the ring: A, B, C becomes C, B, A.
        std::swap(node->next_, node->prev_);
        node = node->prev_; // the old next
    } while (node != child_);
    // The old last child is now the old entry's next and becomes the entry.
    child_ = child_->next_; // the old last
}

void XMLNode::sortChildrenByAttribute(const QString& name, bool descending)
{
    detail::ChildSorter::byAttribute(*this, name, descending);
}

void XMLNode::sortChildrenByNameAndAttribute(const QString& name, bool descending)
{
    detail::ChildSorter::byNameAndAttribute(*this, name, descending);
}

} // namespace libs::kelvo::xml
