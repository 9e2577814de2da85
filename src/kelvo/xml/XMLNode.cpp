#include "kelvo/xml/XMLNode.h"

#include "kelvo/util/Decimal.h"
#include "kelvo/util/Ring.h"
#include "detail/InternTable.h"
#include "detail/NodeArena.h"
#include "kelvo/xml/XMLTree.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <utility>

namespace libs::kelvo::xml {

namespace {

// Text order: the first differing 16-bit code decides, a proper prefix sorts
// first. The result is the difference of the codes or of the lengths.
int compareText(QStringView a, QStringView b)
{
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        if (a[i] != b[i])
            return int(a[i].unicode()) - int(b[i].unicode());
    }
    return int(a.size() - b.size());
}

// Sign, digits with an optional point (at least one digit), optional
// exponent; characters up to the blank around it are ignored.
std::optional<double> parseDouble(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text[begin].unicode() <= u' ')
        ++begin;
    while (end > begin && text[end - 1].unicode() <= u' ')
        --end;
    std::string ascii;
    ascii.reserve(size_t(end - begin));
    qsizetype i = begin;
    const auto at = [&](qsizetype k) { return k < end ? text[k].unicode() : char16_t(0); };
    const auto isDigit = [](char16_t c) { return c >= u'0' && c <= u'9'; };
    bool negative = false;
    if (at(i) == u'+' || at(i) == u'-')
        negative = text[i++] == u'-';
    int digits = 0;
    int integerDigits = 0; // significant digits before the point
    for (; isDigit(at(i)); ++i, ++digits) {
        if (integerDigits > 0 || at(i) != u'0')
            ++integerDigits;
        ascii += char(at(i));
    }
    int leadingFractionZeros = 0;
    bool significant = integerDigits > 0;
    if (at(i) == u'.') {
        ascii += '.';
        for (++i; isDigit(at(i)); ++i, ++digits) {
            if (!significant && at(i) == u'0')
                ++leadingFractionZeros;
            else
                significant = true;
            ascii += char(at(i));
        }
    }
    if (digits == 0)
        return std::nullopt;
    long exponent = 0;
    if (at(i) == u'e' || at(i) == u'E') {
        ascii += 'e';
        ++i;
        if (at(i) == u'+' || at(i) == u'-')
            ascii += char(text[i++].unicode());
        if (!isDigit(at(i)))
            return std::nullopt;
        std::string expDigits;
        for (; isDigit(at(i)); ++i)
            expDigits += char(at(i));
        ascii += expDigits;
        exponent = expDigits.size() > 6 ? 1000000 : std::stol(expDigits);
        if (ascii[ascii.size() - expDigits.size() - 1] == '-')
            exponent = -exponent;
    }
    if (i != end)
        return std::nullopt;
    double value = 0;
    const auto result = std::from_chars(ascii.data(), ascii.data() + ascii.size(), value);
    if (result.ec == std::errc::result_out_of_range) {
        // Too large reads as infinity, too small as zero.
        const long magnitude = (integerDigits > 0 ? integerDigits : -leadingFractionZeros) + exponent;
        value = magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (result.ec != std::errc() || result.ptr != ascii.data() + ascii.size()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

// Where the room for attributes behind a node's block is wanted and found.
struct Room {
    size_t bytes;
    void* at = nullptr;
};

// Allocates a shared node's block with room for attributes behind it, from
// the heap or from a chunk of a parsed document's arena, and tells where that
// room begins. Only allocate() reads the Room; the copy the block keeps for
// its deallocation never does, so the Room may be gone then.
template <typename T>
class RoomAllocator {
public:
    using value_type = T;

    RoomAllocator(Room* room, NodeArena::Chunk* chunk) : room_(room), chunk_(chunk) {}
    template <typename U>
    RoomAllocator(const RoomAllocator<U>& other) : room_(other.room_), chunk_(other.chunk_)
    {
    }

    T* allocate(size_t n)
    {
        constexpr size_t ALIGN = alignof(XMLAttribute);
        const size_t blockBytes = (n * sizeof(T) + ALIGN - 1) / ALIGN * ALIGN;
        const size_t bytes = blockBytes + room_->bytes;
        char* block = static_cast<char*>(chunk_ ? NodeArena::allocate(chunk_, bytes) : ::operator new(bytes));
        room_->at = block + blockBytes;
        return reinterpret_cast<T*>(block);
    }
    void deallocate(T* block, size_t)
    {
        if (chunk_)
            NodeArena::release(chunk_);
        else
            ::operator delete(block);
    }

    template <typename U>
    bool operator==(const RoomAllocator<U>& other) const
    {
        return chunk_ == other.chunk_;
    }

private:
    template <typename U>
    friend class RoomAllocator;

    Room* room_;
    NodeArena::Chunk* chunk_;
};

// A node's shared block in an arena, generously: the node itself and what
// its block adds (the counts, the allocator and the padding).
constexpr size_t NODE_BLOCK = sizeof(XMLNode) + 64;

} // namespace

XMLNode::Attributes& XMLNode::Attributes::operator=(const Attributes& other)
{
    if (this == &other)
        return *this;
    clear();
    reserve(other.size_);
    std::uninitialized_copy(other.begin(), other.end(), data_);
    size_ = other.size_;
    return *this;
}

XMLNode::Attributes::~Attributes()
{
    clear();
    if (data_ != room_)
        ::operator delete(data_);
}

void XMLNode::Attributes::useRoom(XMLAttribute* room, size_t capacity)
{
    data_ = room_ = room;
    capacity_ = capacity;
}

void XMLNode::Attributes::reserve(size_t capacity)
{
    if (capacity <= capacity_)
        return;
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
    std::move(at + 1, end(), at);
    --size_;
    std::destroy_at(data_ + size_);
}

void XMLNode::Attributes::clear()
{
    std::destroy(begin(), end());
    size_ = 0;
}

// Inline in its two callers: a shared_ptr handed back through memory costs
// a stalled load in the parser's every element.
[[gnu::always_inline]] inline std::shared_ptr<XMLNode> XMLNode::makeEmpty(size_t attributes, NodeArena* arena)
{
    Room room{attributes * sizeof(XMLAttribute)};
    NodeArena::Chunk* chunk = arena ? arena->chunkFor(NODE_BLOCK + room.bytes) : nullptr;
    auto node = std::allocate_shared<XMLNode>(RoomAllocator<XMLNode>(&room, chunk));
    if (attributes != 0)
        node->attributes_.useRoom(static_cast<XMLAttribute*>(room.at), attributes);
    return node;
}

std::shared_ptr<XMLNode> XMLNode::makeWithRoom(size_t attributes, std::optional<QString> name)
{
    if (attributes == 0)
        return std::make_shared<XMLNode>(std::move(name));
    std::shared_ptr<XMLNode> node = makeEmpty(attributes, nullptr);
    node->name_ = std::move(name);
    return node;
}

XMLNode* XMLNode::makeParsed(NodeArena& arena, QStringView name, size_t attributes, XMLNode* parent,
                             std::shared_ptr<XMLNode>& root)
{
    std::shared_ptr<XMLNode> node = makeEmpty(attributes, &arena);
    XMLNode* raw = node.get();
    InternTable::names().emplaceText(raw->name_, name);
    if (parent)
        parent->appendFresh(std::move(node));
    else
        root = std::move(node);
    return raw;
}

size_t XMLNode::boundBytes(size_t elements, size_t attributes)
{
    return elements * NODE_BLOCK + attributes * sizeof(XMLAttribute);
}

XMLNode::XMLNode() = default;

XMLNode::XMLNode(std::optional<QString> name) : name_(std::move(name)) {}

XMLNode::XMLNode(const XMLNode& node)
    : enable_shared_from_this(), object_(node.object_ ? node.object_->Clone() : nullptr), name_(node.name_),
      data_(node.data_)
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
            auto copy = makeWithRoom(child->attributes_.size(), child->name_);
            copy->attributes_ = child->attributes_;
            copy->data_ = child->data_;
            if (child->object_)
                copy->object_ = child->object_->Clone();
            if (child->child_)
                pending.emplace_back(child, copy.get());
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
        node->owner_ = nullptr;
        const std::shared_ptr<XMLNode> held = std::move(node->held_);
        if (held.use_count() > 1) {
            node->parent_ = nullptr;
            node->next_ = node->prev_ = node;
            return nullptr;
        }
        XMLNode* child = node->child_;
        node->child_ = nullptr;
        return child;
    };
    // Where each unfinished ring goes on, and its last node.
    std::vector<std::pair<XMLNode*, XMLNode*>> open;
    XMLNode* last = node->prev_;
    for (;;) {
        XMLNode* const next = node == last ? nullptr : node->next_;
        if (XMLNode* const child = take(node)) {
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
    if (node->owner_ == this) {
        child_ = node.get();
        node->parent_ = this;
        return;
    }
    std::shared_ptr<XMLNode> keep = node;
    if (node->owner_)
        node->owner_->unlink(node.get());
    dropChildren();
    addChild(std::move(keep));
}

int XMLNode::getHeight() const
{
    int height = 0;
    for (const XMLNode* node = parent_; node; node = node->parent_)
        ++height;
    return height;
}

QString XMLNode::toString(int depth) const
{
    QString out;
    appendTo(out, depth);
    return out;
}

void XMLNode::appendTo(QString& out, int depth) const
{
    static const QString NO_NAME;
    const QString& name = name_ ? *name_ : NO_NAME;
    for (int i = 0; i < depth; ++i)
        out += u"  ";
    out += u'<';
    out += name;
    for (const XMLAttribute& attribute : attributes_) {
        if (!attribute.getValue())
            continue;
        out += u' ';
        if (attribute.getName())
            out += *attribute.getName();
        out += u"=\"";
        XMLTree::appendEntities(out, *attribute.getValue());
        out += u'"';
    }
    if (child_) {
        out += u'>';
    } else if (data_) {
        out += u'>';
        XMLTree::appendEntities(out, *data_);
        out += u"</";
        out += name;
        out += u'>';
    } else {
        out += u"/>";
    }
}

int XMLNode::compareTo(const XMLNode& node) const
{
    return compareText(toString(), node.toString());
}

int XMLNode::compareTo(const QString& text) const
{
    return compareText(toString(), text);
}

bool XMLNode::equals(const QString& name) const
{
    return name_ == name;
}

bool XMLNode::equals(const XMLNode& node) const
{
    return toString() == node.toString();
}

const XMLAttribute* XMLNode::findAttribute(const QString& name) const
{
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
    return getIntAttribute(name, std::numeric_limits<int32_t>::min());
}

int32_t XMLNode::getIntAttribute(const QString& name, int32_t absent) const
{
    const XMLAttribute* attribute = findAttribute(name);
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
    if (attribute && attribute->getValue())
        return parseDouble(*attribute->getValue()).value_or(std::numeric_limits<double>::denorm_min());
    return std::numeric_limits<double>::denorm_min();
}

bool XMLNode::getBooleanAttribute(const QString& name) const
{
    const XMLAttribute* attribute = findAttribute(name);
    if (!attribute || !attribute->getValue())
        return false;
    const QString& value = *attribute->getValue();
    return value == u"true" || value == u"yes" || value == u"y";
}

std::optional<XMLNode::AttributeTable> XMLNode::getAttributes() const
{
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
    auto* attribute = const_cast<XMLAttribute*>(findAttribute(name));
    if (attribute)
        *attribute = XMLAttribute(name, std::move(value));
}

void XMLNode::setOrAddAttribute(const QString& name, std::optional<QString> value)
{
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
    if (index < 0)
        return child_->prev_;
    XMLNode* node = child_;
    for (int i = 0; i < index; ++i) {
        node = node->next_;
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
    raw->owner_ = this;
    raw->held_ = std::move(node);
}

void XMLNode::linkBefore(XMLNode* node, XMLNode* before)
{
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
    return std::move(node->held_);
}

std::shared_ptr<XMLNode> XMLNode::removeChild(XMLNode* node)
{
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
        std::swap(node->next_, node->prev_);
        node = node->prev_; // the old next
    } while (node != child_);
    child_ = child_->next_; // the old last
}

XMLNode* XMLNode::smallest(XMLNode* from, const QString& attribute, const QString* elementName) const
{
    XMLNode* const last = child_->prev_;
    XMLNode* best = nullptr;
    std::optional<QString> bestValue;
    for (XMLNode* node = from;; node = node->next_) {
        if (!elementName || node->name_ == *elementName) {
            std::optional<QString> value = node->getAttribute(attribute);
            if (value && (!best || compareText(*value, *bestValue) < 0)) {
                best = node;
                bestValue = std::move(value);
            }
        }
        if (node == last)
            return best;
    }
}

void XMLNode::swapInRing(XMLNode* a, XMLNode* b)
{
    util::swapInRing(a, b, &XMLNode::next_, &XMLNode::prev_);
}

void XMLNode::sortChildrenByAttribute(const QString& name, bool descending)
{
    if (child_) {
        if (XMLNode* m = smallest(child_, name, nullptr)) {
            child_ = m; // a rotation, not a reordering
            const int n = countChildren();
            XMLNode* cur = m->next_;
            for (int i = 0; i < n - 2; ++i) {
                XMLNode* s = smallest(cur, name, nullptr);
                if (s && s != cur) {
                    swapInRing(cur, s);
                    cur = s->next_;
                } else {
                    cur = cur->next_;
                }
            }
        }
    }
    if (descending)
        reverseChildren();
}

void XMLNode::sortChildrenByNameAndAttribute(const QString& name, bool descending)
{
    if (!child_)
        return;
    // The element names of the children that have the attribute, kept in
    // ascending order as they come (a new entry goes behind its equals).
    std::vector<QString> names;
    XMLNode* node = child_;
    do {
        if (node->name_ && node->getAttribute(name)) {
            const auto at = std::upper_bound(names.begin(), names.end(), *node->name_,
                                             [](const QString& a, const QString& b) { return compareText(a, b) < 0; });
            names.insert(at, *node->name_);
        }
        node = node->next_;
    } while (node != child_);
    if (names.empty())
        return;
    if (descending)
        std::reverse(names.begin(), names.end());

    XMLNode* m = smallest(child_, name, &names.front());
    child_ = m;
    XMLNode* cur = m->next_;
    for (size_t i = 1; i + 1 < names.size(); ++i) {
        XMLNode* s = smallest(cur, name, &names[i]);
        if (s && s != cur) {
            swapInRing(cur, s);
            cur = s->next_;
        } else {
            cur = cur->next_;
        }
    }
}

} // namespace libs::kelvo::xml
