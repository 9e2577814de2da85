#include "kelvo/xml/XMLTree.h"

#include "kelvo/util/Debugger.h"
#include "kelvo/util/Decimal.h"
#include "kelvo/xml/XMLNode.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <utility>

namespace libs::kelvo::xml {

using util::Debugger;

namespace {

// Characters below 128 that addEntities replaces by a named entity.
constexpr std::array<bool, 128> ESCAPED = [] {
    std::array<bool, 128> table{};
    table[u'"'] = table[u'&'] = table[u'<'] = table[u'>'] = table[u'='] = true;
    return table;
}();

inline bool needsEntity(char16_t c)
{
    return c >= 128 || ESCAPED[c];
}

void appendEntity(QString& out, char16_t c)
{
    switch (c) {
    case u'"': out.append(u"&quot;"); return;
    case u'&': out.append(u"&amp;"); return;
    case u'<': out.append(u"&lt;"); return;
    case u'>': out.append(u"&gt;"); return;
    case u'=': out.append(u"&equal;"); return;
    default: break;
    }
    // "&#" + decimal code + ";", at most 8 characters.
    char16_t buffer[8];
    char16_t* end = buffer + 8;
    char16_t* p = end;
    *--p = u';';
    unsigned code = c;
    do {
        *--p = char16_t(u'0' + code % 10);
        code /= 10;
    } while (code != 0);
    *--p = u'#';
    *--p = u'&';
    out.append(reinterpret_cast<const QChar*>(p), end - p);
}

std::optional<QString> failEntities(QStringView text)
{
    Debugger::println(QStringLiteral("XMLTree.parseEntities failed to parse:\n") + text.toString(), Debugger::ERROR);
    return std::nullopt;
}

// Resolves the entity between '&' and ';' (both excluded); appends its
// character, or nothing for an unknown name. False when it is malformed.
bool appendResolved(QString& out, QStringView entity)
{
    if (!entity.isEmpty() && entity.front() == u'#') {
        const auto code = util::Decimal::parseInt(entity.mid(1));
        if (!code)
            return false;
        out.append(QChar(char16_t(uint32_t(*code) & 0xFFFF)));
        return true;
    }
    if (entity == u"quot")
        out.append(u'"');
    else if (entity == u"amp")
        out.append(u'&');
    else if (entity == u"lt")
        out.append(u'<');
    else if (entity == u"gt")
        out.append(u'>');
    else if (entity == u"equal")
        out.append(u'=');
    return true;
}

} // namespace

QString XMLTree::addEntities(const QString& text)
{
    const char16_t* const begin = reinterpret_cast<const char16_t*>(text.constData());
    const char16_t* const end = begin + text.size();
    const char16_t* p = begin;
    while (p != end && !needsEntity(*p))
        ++p;
    if (p == end)
        return text; // nothing to escape: share, do not copy
    QString out;
    out.reserve(text.size() + text.size() / 8 + 16);
    appendEntities(out, text);
    return out;
}

void XMLTree::appendEntities(QString& out, QStringView text)
{
    const char16_t* const end = text.utf16() + text.size();
    const char16_t* run = text.utf16();
    for (const char16_t* p = run; p != end; ++p) {
        if (!needsEntity(*p))
            continue;
        out.append(reinterpret_cast<const QChar*>(run), p - run);
        appendEntity(out, *p);
        run = p + 1;
    }
    out.append(reinterpret_cast<const QChar*>(run), end - run);
}

std::optional<QString> XMLTree::parseEntities(const QString& text)
{
    if (!text.contains(u'&'))
        return text; // nothing to resolve: share, do not copy
    return parseEntities(QStringView(text));
}

std::optional<QString> XMLTree::parseEntities(QStringView text)
{
    qsizetype amp = text.indexOf(u'&');
    if (amp < 0)
        return text.toString();

    QString out;
    out.reserve(text.size());
    qsizetype run = 0;
    while (amp >= 0) {
        out.append(text.mid(run, amp - run));
        // The first ';' anywhere after the '&' ends the entity, however far.
        const qsizetype semicolon = text.indexOf(u';', amp + 1);
        if (semicolon < 0 || !appendResolved(out, text.mid(amp + 1, semicolon - amp - 1)))
            return failEntities(text);
        run = semicolon + 1;
        amp = text.indexOf(u'&', run);
    }
    out.append(text.mid(run));
    return out;
}

namespace {

// Character classes of the parser: which characters end a run in which
// state. Everything from 128 up is ordinary.
enum : uint8_t {
    STOP_LT = 1,        // '<'
    STOP_GT = 2,        // '>'
    STOP_QUOTE = 4,     // '"'
    STOP_TAG_NAME = 8,  // ' ', '/', '>', line feed
    STOP_ATTR_NAME = 16 // '=', line feed
};

constexpr std::array<uint8_t, 128> CLASSES = [] {
    std::array<uint8_t, 128> table{};
    table[u'<'] |= STOP_LT;
    table[u'>'] |= STOP_GT | STOP_TAG_NAME;
    table[u'"'] |= STOP_QUOTE;
    table[u' '] |= STOP_TAG_NAME;
    table[u'/'] |= STOP_TAG_NAME;
    table[u'\n'] |= STOP_TAG_NAME | STOP_ATTR_NAME;
    table[u'='] |= STOP_ATTR_NAME;
    return table;
}();

template <uint8_t Stop>
inline const char16_t* scan(const char16_t* p, const char16_t* end)
{
    while (p != end && (*p >= 128 || !(CLASSES[*p] & Stop)))
        ++p;
    return p;
}

// Element and attribute names come from a small vocabulary that every
// document of the process repeats. The first few thousand short names are
// kept for the life of the process and handed out as texts over that
// storage, which copies without allocating or reference counting. The table
// never grows past its slots, so names from outside cannot make it grow
// without bound; names that find no slot are allocated as usual.
// Any thread.
class NameTable {
public:
    static QString get(QStringView span)
    {
        if (span.isEmpty() || span.size() > MAX_LENGTH)
            return span.toString();
        uint32_t hash = 2166136261u;
        for (const QChar c : span)
            hash = (hash ^ c.unicode()) * 16777619u;
        for (size_t probe = 0; probe < PROBES; ++probe) {
            std::atomic<const Name*>& slot = slots_[(hash + probe) % SLOTS];
            const Name* name = slot.load(std::memory_order_acquire);
            if (!name) {
                if (count_.load(std::memory_order_relaxed) >= MAX_NAMES)
                    break;
                auto fresh = std::make_unique<Name>();
                fresh->size = span.size();
                std::copy(span.utf16(), span.utf16() + span.size(), fresh->chars.begin());
                if (slot.compare_exchange_strong(name, fresh.get(), std::memory_order_acq_rel,
                                                 std::memory_order_acquire)) {
                    count_.fetch_add(1, std::memory_order_relaxed);
                    name = fresh.release();
                }
            }
            if (name->size == span.size() && std::equal(span.utf16(), span.utf16() + span.size(), name->chars.begin()))
                return QString::fromRawData(reinterpret_cast<const QChar*>(name->chars.data()), name->size);
        }
        return span.toString();
    }

private:
    static constexpr qsizetype MAX_LENGTH = 24;
    static constexpr size_t SLOTS = 4096;
    static constexpr size_t MAX_NAMES = SLOTS / 2;
    static constexpr size_t PROBES = 8;

    struct Name {
        qsizetype size = 0;
        std::array<char16_t, MAX_LENGTH + 1> chars{}; // zero-terminated
    };

    static inline std::array<std::atomic<const Name*>, SLOTS> slots_{};
    static inline std::atomic<size_t> count_{0};
};

// Names, and short values and texts, repeat all through a document ("true",
// small counts): share one copy of each recent span instead of allocating it
// again. Spans longer than the limit are not worth the hashing.
template <size_t Entries, qsizetype Limit>
class SpanCache {
public:
    // The span as a name, shared with its earlier equals when it is short.
    // The reference stays good until the next call.
    const QString& name(QStringView span)
    {
        if (span.size() > Limit) {
            long_ = span.toString();
            return long_;
        }
        bool plain = true;
        Entry& entry = entryOf(span, plain);
        if (!matches(entry.raw, span)) {
            entry.raw = NameTable::get(span);
            entry.resolved.reset();
        }
        return entry.raw;
    }

    // The span with its entities resolved; none when one is malformed. Only
    // resolved texts are kept, so a malformed span is reported every time.
    std::optional<QString> resolved(QStringView span)
    {
        if (span.size() > Limit)
            return XMLTree::parseEntities(span);
        bool plain = true;
        Entry& entry = entryOf(span, plain);
        if (matches(entry.raw, span))
            return entry.resolved ? *entry.resolved : entry.raw;
        if (plain) {
            entry.raw = span.toString();
            entry.resolved.reset();
            return entry.raw;
        }
        std::optional<QString> value = XMLTree::parseEntities(span);
        if (value) {
            entry.raw = span.toString();
            entry.resolved = *value;
        }
        return value;
    }

    // Drops the last long name, which may be as large as a document.
    void forgetLong() { long_ = QString(); }

private:
    struct Entry {
        QString raw;
        // The text with its entities resolved, when it differs from raw.
        std::optional<QString> resolved;
    };

    static bool matches(const QString& raw, QStringView span)
    {
        if (raw.size() != span.size() || raw.isNull())
            return false;
        const char16_t* a = reinterpret_cast<const char16_t*>(raw.constData());
        const char16_t* b = span.utf16();
        for (qsizetype i = 0; i < span.size(); ++i) {
            if (a[i] != b[i])
                return false;
        }
        return true;
    }

    // The span's entry; `plain` turns false when the span holds an '&'.
    Entry& entryOf(QStringView span, bool& plain)
    {
        uint32_t hash = 2166136261u;
        const char16_t* const chars = span.utf16();
        for (qsizetype i = 0; i < span.size(); ++i) {
            plain = plain && chars[i] != u'&';
            hash = (hash ^ chars[i]) * 16777619u;
        }
        return entries_[(hash ^ (hash >> 16)) % Entries];
    }

    std::array<Entry, Entries> entries_;
    QString long_;
};

// What the parser keeps between documents on one thread: the caches, and the
// buffers it would otherwise allocate again for every short message.
struct ParserWorkspace {
    SpanCache<128, 24> names;
    SpanCache<256, 16> values;
    // The children of the open elements, innermost last, and where each open
    // element's own begin: an element takes its children in one allocation
    // of the right size when it closes.
    std::vector<std::shared_ptr<XMLNode>> children;
    std::vector<size_t> open;
    // The attributes of the start tag being read.
    std::vector<XMLAttribute> attributes;
    QString pieces;
    bool busy = false;
};

} // namespace

// The one-pass state machine that reads a document. Runs of ordinary
// characters are taken as spans of the input instead of one at a time.
class XMLParser {
public:
    explicit XMLParser(QStringView text);
    ~XMLParser();
    XMLParser(const XMLParser&) = delete;
    XMLParser& operator=(const XMLParser&) = delete;

    std::shared_ptr<XMLNode> parse();

private:
    // The thread's workspace, or one of this parser's own when the thread's
    // is in use.
    static ParserWorkspace& borrow(std::unique_ptr<ParserWorkspace>& own);
    // Creates the element whose start tag has just been read, with its
    // attributes.
    void makeElement();
    // Closes the innermost open element; END_OF_DATA when that was the root.
    int endElement();
    // A name read as one or more runs (line feeds inside names are dropped).
    void collect(const char16_t* runEnd);
    // The reference stays good until the next name is taken.
    const QString& takeName(const char16_t* runEnd);
    std::shared_ptr<XMLNode> finish();

    const char16_t* const begin_;
    const char16_t* const end_;
    std::shared_ptr<XMLNode> root_;
    XMLNode* current_ = nullptr;
    std::unique_ptr<ParserWorkspace> own_;
    ParserWorkspace& work_;
    std::vector<std::shared_ptr<XMLNode>>& children_;
    std::vector<size_t>& open_;
    std::vector<XMLAttribute>& attributes_;
    const char16_t* run_ = nullptr;
    bool pieced_ = false;
    // The start tag being read: its element is made once its attribute
    // count is known.
    bool pending_ = false;
    QString pendingName_;
};

XMLParser::XMLParser(QStringView text)
    : begin_(text.utf16()), end_(text.utf16() + text.size()), work_(borrow(own_)), children_(work_.children),
      open_(work_.open), attributes_(work_.attributes)
{
}

XMLParser::~XMLParser()
{
    // A rejected document's open elements go now; buffers that a deep or
    // long document made large are given back rather than kept per thread.
    constexpr size_t KEEP = 4096;
    children_.clear();
    open_.clear();
    attributes_.clear();
    if (children_.capacity() > KEEP)
        std::vector<std::shared_ptr<XMLNode>>().swap(children_);
    if (open_.capacity() > KEEP)
        std::vector<size_t>().swap(open_);
    if (attributes_.capacity() > KEEP)
        std::vector<XMLAttribute>().swap(attributes_);
    work_.pieces = QString();
    work_.names.forgetLong();
    work_.busy = false;
}

ParserWorkspace& XMLParser::borrow(std::unique_ptr<ParserWorkspace>& own)
{
    thread_local ParserWorkspace shared;
    if (!shared.busy) {
        shared.busy = true;
        return shared;
    }
    own = std::make_unique<ParserWorkspace>();
    own->busy = true;
    return *own;
}

std::shared_ptr<XMLNode> XMLParser::finish()
{
    if (pending_)
        makeElement();
    while (!open_.empty())
        endElement();
    return std::move(root_);
}

void XMLParser::makeElement()
{
    pending_ = false;
    auto node = XMLNode::makeWithRoom(attributes_.size(), std::move(pendingName_));
    pendingName_ = QString();
    for (XMLAttribute& attribute : attributes_)
        node->attributes_.emplaceBack(std::move(attribute));
    attributes_.clear();
    XMLNode* raw = node.get();
    if (!current_) {
        root_ = std::move(node);
    } else {
        current_->linkFresh(raw);
        children_.push_back(std::move(node));
    }
    open_.push_back(children_.size());
    current_ = raw;
}

int XMLParser::endElement()
{
    if (open_.empty())
        return XMLTree::END_OF_DATA;
    const auto first = children_.begin() + std::ptrdiff_t(open_.back());
    open_.pop_back();
    current_->adoptFresh(first, children_.end());
    children_.erase(first, children_.end());
    if (!current_->parent_)
        return XMLTree::END_OF_DATA;
    current_ = current_->parent_;
    return XMLTree::TAG_CLOSE;
}

void XMLParser::collect(const char16_t* runEnd)
{
    if (!pieced_) {
        work_.pieces.clear();
        pieced_ = true;
    }
    work_.pieces.append(reinterpret_cast<const QChar*>(run_), runEnd - run_);
}

const QString& XMLParser::takeName(const char16_t* runEnd)
{
    if (!pieced_)
        return work_.names.name(QStringView(run_, runEnd));
    collect(runEnd);
    pieced_ = false;
    return work_.names.name(work_.pieces);
}

std::shared_ptr<XMLNode> XMLParser::parse()
{
    int state = XMLTree::PRE_TAG;
    const char16_t* p = begin_;
    const char16_t* const end = end_;
    const QString* attributeName = nullptr;
    const char16_t* valueBegin = nullptr;
    const char16_t* valueEnd = nullptr;
    const char16_t* textBegin = nullptr;

    while (p != end) {
        switch (state) {
        case XMLTree::PRE_TAG:
        case XMLTree::TAG_CLOSE:
            p = scan<STOP_LT>(p, end);
            if (p != end) {
                ++p;
                state = XMLTree::TAG_OPEN;
            }
            break;
        case XMLTree::TAG_OPEN: {
            const char16_t c = *p++;
            if (c == u'\n')
                break;
            if (c == u'/') {
                // An end tag ends whatever element is open; its name is not read.
                p = scan<STOP_GT>(p, end);
                if (p == end)
                    return finish();
                ++p;
                state = endElement();
            } else {
                run_ = p - 1;
                pieced_ = false;
                state = XMLTree::TAG_NAME;
            }
            break;
        }
        case XMLTree::TAG_NAME: {
            const char16_t* q = scan<STOP_TAG_NAME>(p, end);
            if (q == end)
                return finish();
            p = q + 1;
            if (*q == u'\n') {
                collect(q);
                run_ = p;
                break;
            }
            pendingName_ = takeName(q);
            pending_ = true;
            if (*q == u' ') {
                state = XMLTree::TAG_SPACE;
            } else if (*q == u'/') {
                makeElement();
                state = XMLTree::TAG_SLASH;
            } else {
                makeElement();
                state = XMLTree::ELEM_DATA;
                textBegin = p;
            }
            break;
        }
        case XMLTree::TAG_SPACE: {
            const char16_t c = *p++;
            if (c == u'\n' || c == u' ')
                break;
            if (c == u'/') {
                makeElement();
                state = XMLTree::TAG_SLASH;
            } else {
                run_ = p - 1;
                pieced_ = false;
                state = XMLTree::ATTR_NAME;
            }
            break;
        }
        case XMLTree::TAG_SLASH:
            if (*p++ != u'\n')
                state = endElement();
            break;
        case XMLTree::ATTR_NAME: {
            const char16_t* q = scan<STOP_ATTR_NAME>(p, end);
            if (q == end)
                return finish();
            p = q + 1;
            if (*q == u'\n') {
                collect(q);
                run_ = p;
                break;
            }
            attributeName = &takeName(q);
            state = XMLTree::ATTR_EQUAL;
            break;
        }
        case XMLTree::ATTR_EQUAL:
            p = scan<STOP_QUOTE>(p, end);
            if (p != end) {
                ++p;
                state = XMLTree::ATTR_1ST_QUOTE;
            }
            break;
        case XMLTree::ATTR_1ST_QUOTE: {
            // A line feed right after the opening quote is dropped.
            const char16_t c = *p++;
            if (c == u'\n')
                break;
            valueBegin = p - 1;
            if (c == u'"') {
                valueEnd = valueBegin;
                state = XMLTree::ATTR_2ND_QUOTE;
            } else {
                state = XMLTree::ATTR_VALUE;
            }
            break;
        }
        case XMLTree::ATTR_VALUE:
            p = scan<STOP_QUOTE>(p, end);
            if (p != end) {
                valueEnd = p++;
                state = XMLTree::ATTR_2ND_QUOTE;
            }
            break;
        case XMLTree::ATTR_2ND_QUOTE: {
            const char16_t c = *p++;
            if (c == u'\n')
                break;
            attributes_.emplace_back(*attributeName, work_.values.resolved(QStringView(valueBegin, valueEnd)));
            if (c == u' ') {
                state = XMLTree::TAG_SPACE; // more attributes may follow
                break;
            }
            makeElement();
            if (c == u'/') {
                state = XMLTree::TAG_SLASH;
            } else if (c == u'>') {
                state = XMLTree::ELEM_DATA;
                textBegin = p;
            } else {
                return nullptr; // rejected: the partial tree goes with root_
            }
            break;
        }
        case XMLTree::ELEM_DATA: {
            const char16_t* q = scan<STOP_LT>(p, end);
            if (q == end)
                return finish();
            // Text counts only when an end tag follows directly.
            if (q + 1 != end && q[1] == u'/')
                current_->data_ = work_.values.resolved(QStringView(textBegin, q));
            p = q + 1;
            state = XMLTree::TAG_OPEN;
            break;
        }
        default: // END_OF_DATA: the rest is ignored
            return finish();
        }
    }
    return finish();
}

namespace {

// The document walk from `start`: a node, its subtree, then its following
// siblings around the start node's ring, with an explicit stack of (sibling to
// resume at, first node of its ring). Stops at the first node `visit` accepts.
template <typename Visit>
XMLNode* walk(XMLNode* start, Visit&& visit)
{
    if (!start)
        return nullptr;
    std::vector<std::pair<XMLNode*, XMLNode*>> resume;
    XMLNode* current = start;
    XMLNode* ringStart = start;
    for (;;) {
        if (visit(current))
            return current;
        XMLNode* child = current->getChild();
        if (current->getNext() != ringStart) {
            if (child) {
                resume.emplace_back(current->getNext(), ringStart);
                current = ringStart = child;
            } else {
                current = current->getNext();
            }
        } else if (child) {
            current = ringStart = child;
        } else {
            if (resume.empty())
                return nullptr;
            std::tie(current, ringStart) = resume.back();
            resume.pop_back();
        }
    }
}

std::vector<XMLNode*> collectNodes(XMLNode* start, auto&& accept)
{
    std::vector<XMLNode*> nodes;
    walk(start, [&](XMLNode* node) {
        if (accept(node))
            nodes.push_back(node);
        return false;
    });
    return nodes;
}

} // namespace

XMLTree::XMLTree() = default;

XMLTree::XMLTree(QStringView text)
{
    if (!text.isEmpty())
        root_ = XMLParser(text).parse();
}

XMLTree::XMLTree(const QString& text) : XMLTree(QStringView(text)) {}

XMLTree::XMLTree(const XMLTree& tree) : root_(tree.root_ ? std::make_shared<XMLNode>(*tree.root_) : nullptr) {}

XMLTree& XMLTree::operator=(const XMLTree& tree)
{
    if (this != &tree)
        root_ = tree.root_ ? std::make_shared<XMLNode>(*tree.root_) : nullptr;
    return *this;
}

XMLTree::XMLTree(XMLTree&&) noexcept = default;
XMLTree& XMLTree::operator=(XMLTree&&) noexcept = default;

XMLTree::XMLTree(const XMLNode& node) : root_(std::make_shared<XMLNode>(node)) {}

XMLTree::~XMLTree() = default;

QString XMLTree::toString() const
{
    QString out;
    if (!root_)
        return out;
    // The elements with children that are still open, each with the first
    // node of its ring; the open element at index i has depth i.
    std::vector<std::pair<XMLNode*, XMLNode*>> open;
    XMLNode* current = root_.get();
    XMLNode* ringStart = current;
    for (;;) {
        current->appendTo(out, int(open.size()));
        out += u'\n';
        if (current->child_) {
            open.emplace_back(current, ringStart);
            current = ringStart = current->child_;
            continue;
        }
        XMLNode* next = current->next_;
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
            ringStart = elementRing;
            next = element->next_;
        }
        current = next;
    }
}

XMLNode* XMLTree::findNode(const QString& name) const
{
    return walk(root_.get(), [&](XMLNode* node) { return node->getName() == name; });
}

XMLNode* XMLTree::findNodeByAttribute(const QString& name, const QString& value) const
{
    return findNodeByAttribute(root_.get(), name, value);
}

XMLNode* XMLTree::findNodeByAttribute(XMLNode* start, const QString& name, const QString& value)
{
    return walk(start, [&](XMLNode* node) { return node->getAttribute(name) == value; });
}

std::vector<XMLNode*> XMLTree::listNodesByName(const QString& name) const
{
    return listNodesByName(root_.get(), name);
}

std::vector<XMLNode*> XMLTree::listNodesByName(XMLNode* start, const QString& name)
{
    return collectNodes(start, [&](XMLNode* node) { return node->getName() == name; });
}

std::vector<XMLNode*> XMLTree::listNodesByAttribute(const QString& name, const QString& value) const
{
    return listNodesByAttribute(root_.get(), name, value);
}

std::vector<XMLNode*> XMLTree::listNodesByAttribute(XMLNode* start, const QString& name, const QString& value)
{
    return collectNodes(start, [&](XMLNode* node) { return node->getAttribute(name) == value; });
}

std::vector<XMLNode*> XMLTree::toVector() const
{
    return collectNodes(root_.get(), [](XMLNode*) { return true; });
}

void XMLTree::sortChildrenByAttribute(const QString& name, bool descending)
{
    sortChildrenByAttribute(root_.get(), name, descending);
}

void XMLTree::sortChildrenByAttribute(XMLNode* start, const QString& name, bool descending)
{
    walk(start, [&](XMLNode* node) {
        if (node->getChild())
            node->sortChildrenByAttribute(name, descending);
        return false;
    });
}

void XMLTree::sortChildrenByNameAndAttribute(const QString& name, bool descending)
{
    sortChildrenByNameAndAttribute(root_.get(), name, descending);
}

void XMLTree::sortChildrenByNameAndAttribute(XMLNode* start, const QString& name, bool descending)
{
    walk(start, [&](XMLNode* node) {
        if (node->getChild())
            node->sortChildrenByNameAndAttribute(name, descending);
        return false;
    });
}

} // namespace libs::kelvo::xml
