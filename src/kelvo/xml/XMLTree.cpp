#include "kelvo/xml/XMLTree.h"

#include "kelvo/util/Debugger.h"
#include "kelvo/util/Decimal.h"
#include "detail/InternTable.h"
#include "detail/NodeArena.h"
#include "detail/TextPool.h"
#include "kelvo/xml/XMLNode.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <utility>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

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

// The character of the entity between '&' and ';' (both excluded), or
// nothing for an unknown name; false when it is malformed.
bool resolveEntity(QStringView entity, char16_t*& out)
{
    if (!entity.isEmpty() && entity.front() == u'#') {
        const auto code = util::Decimal::parseInt(entity.mid(1));
        if (!code)
            return false;
        *out++ = char16_t(uint32_t(*code) & 0xFFFF);
        return true;
    }
    if (entity == u"quot")
        *out++ = u'"';
    else if (entity == u"amp")
        *out++ = u'&';
    else if (entity == u"lt")
        *out++ = u'<';
    else if (entity == u"gt")
        *out++ = u'>';
    else if (entity == u"equal")
        *out++ = u'=';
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
    QString out(text.size(), Qt::Uninitialized);
    const qsizetype size = resolveEntities(text, reinterpret_cast<char16_t*>(out.data()));
    if (size < 0)
        return failEntities(text);
    out.truncate(size);
    if (size < text.size() / 2)
        out.squeeze(); // a long text of entities leaves much room behind
    return out;
}

qsizetype XMLTree::resolveEntities(QStringView text, char16_t* out)
{
    const char16_t* const end = text.utf16() + text.size();
    const char16_t* p = text.utf16();
    char16_t* const start = out;
    for (;;) {
        const char16_t* const amp = std::find(p, end, u'&');
        out = std::copy(p, amp, out);
        if (amp == end)
            return out - start;
        // The first ';' anywhere after the '&' ends the entity, however far.
        const char16_t* const semicolon = std::find(amp + 1, end, u';');
        if (semicolon == end || !resolveEntity(QStringView(amp + 1, semicolon), out))
            return -1;
        p = semicolon + 1;
    }
}

std::optional<QString> XMLTree::failEntities(QStringView text)
{
    Debugger::println(QStringLiteral("XMLTree.parseEntities failed to parse:\n") + text.toString(), Debugger::ERROR);
    return std::nullopt;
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

// How far ahead of a start tag's name the parser counts its attributes, to
// make the element's room for them at once: a bound, so that a document of
// start tags that never end costs no pass over the rest of it per tag.
constexpr qsizetype ATTRIBUTE_LOOKAHEAD = 512;

} // namespace

// The one-pass state machine that reads a document. Runs of ordinary
// characters are taken as spans of the input instead of one at a time.
class XMLParser {
public:
    explicit XMLParser(QStringView text);
    XMLParser(const XMLParser&) = delete;
    XMLParser& operator=(const XMLParser&) = delete;

    std::shared_ptr<XMLNode> parse();

private:
    // What the nodes of the text can take at most.
    static size_t boundBytes(QStringView text);
    // The number of attributes that seem to follow, by the quotes up to the
    // end of the start tag.
    size_t countAttributes(const char16_t* p) const;
    // Creates the element whose name has just been read, with room for that
    // many attributes, as the new innermost open element.
    void makeElement(const char16_t* nameEnd, size_t attributes);
    // Closes the innermost open element; END_OF_DATA when that was the root.
    int endElement();
    // A name read as one or more runs (line feeds inside names are dropped).
    void collect(const char16_t* runEnd);
    // Good until the next name is read.
    QStringView takeName(const char16_t* runEnd);
    // A value or text of the document, with its entities resolved, built
    // in `out`; none when an entity is malformed.
    void take(const char16_t* begin, const char16_t* end, std::optional<QString>& out)
    {
        texts_.take(QStringView(begin, end), end_ - begin, out);
    }
    std::shared_ptr<XMLNode> finish();

    const char16_t* const begin_;
    const char16_t* const end_;
    std::shared_ptr<XMLNode> root_;
    XMLNode* current_ = nullptr;
    const char16_t* run_ = nullptr;
    bool pieced_ = false;
    // A name's runs so far, when a line feed split it.
    QString pieces_;
    TextPool texts_;
    // Where the document's nodes are made.
    NodeArena arena_;
};

XMLParser::XMLParser(QStringView text)
    : begin_(text.utf16()), end_(text.utf16() + text.size()), arena_(boundBytes(text))
{
}

size_t XMLParser::boundBytes(QStringView text)
{
    // A long text is not counted: that would cost a pass over it, and the
    // arena's chunks are small beside what its nodes take anyway.
    constexpr qsizetype COUNTED = 16 * 1024;
    if (text.size() > COUNTED)
        return SIZE_MAX;
    // Every element begins at a '<' and every attribute takes two '"'.
    size_t angles = 0;
    size_t quotes = 0;
    const char16_t* const end = text.utf16() + text.size();
    for (const char16_t* p = text.utf16(); p != end; ++p) {
        angles += *p == u'<';
        quotes += *p == u'"';
    }
    return XMLNode::boundBytes(angles, quotes / 2);
}

std::shared_ptr<XMLNode> XMLParser::finish()
{
    return std::move(root_);
}

size_t XMLParser::countAttributes(const char16_t* p) const
{
    // The count ends at the end of the tag, or at the next '<', which a tag
    // that never ends would otherwise share with the tags after it.
    const char16_t* const end = p + std::min<qsizetype>(end_ - p, ATTRIBUTE_LOOKAHEAD);
    size_t quotes = 0;
#ifdef __SSE2__
    // Eight characters at a time: a start tag is read here once more before
    // the parser reads it for good. Each lane counts its quotes down by one.
    const __m128i close = _mm_set1_epi16(short(u'>'));
    const __m128i open = _mm_set1_epi16(short(u'<'));
    const __m128i quote = _mm_set1_epi16(short(u'"'));
    __m128i counts = _mm_setzero_si128();
    for (; end - p >= 8; p += 8) {
        const __m128i chars = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        if (_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi16(chars, close), _mm_cmpeq_epi16(chars, open))))
            break; // the end of the tag is among them: counted one by one
        counts = _mm_sub_epi16(counts, _mm_cmpeq_epi16(chars, quote));
    }
    alignas(16) uint16_t lanes[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), counts);
    for (const uint16_t lane : lanes)
        quotes += lane;
#endif
    for (; p != end && *p != u'>' && *p != u'<'; ++p)
        quotes += *p == u'"';
    return quotes / 2;
}

void XMLParser::makeElement(const char16_t* nameEnd, size_t attributes)
{
    current_ = XMLNode::makeParsed(arena_, takeName(nameEnd), attributes, current_, root_);
}

int XMLParser::endElement()
{
    // An end tag with no element open, or the root's, ends the document.
    if (!current_ || current_ == root_.get())
        return XMLTree::END_OF_DATA;
    current_ = current_->parent_;
    return XMLTree::TAG_CLOSE;
}

void XMLParser::collect(const char16_t* runEnd)
{
    if (!pieced_) {
        pieces_.clear();
        pieced_ = true;
    }
    pieces_.append(reinterpret_cast<const QChar*>(run_), runEnd - run_);
}

QStringView XMLParser::takeName(const char16_t* runEnd)
{
    if (!pieced_)
        return QStringView(run_, runEnd);
    collect(runEnd);
    pieced_ = false;
    return pieces_;
}

std::shared_ptr<XMLNode> XMLParser::parse()
{
    int state = XMLTree::PRE_TAG;
    const char16_t* p = begin_;
    const char16_t* const end = end_;
    // The attribute's name, good until the next name is read: made a text
    // only with its value, so that both are built where they are kept.
    QStringView attributeName;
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
            if (*q == u' ') {
                makeElement(q, countAttributes(p));
                state = XMLTree::TAG_SPACE;
            } else if (*q == u'/') {
                makeElement(q, 0);
                state = XMLTree::TAG_SLASH;
            } else {
                makeElement(q, 0);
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
            attributeName = takeName(q);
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
            XMLAttribute& attribute = current_->attributes_.emplaceBack();
            InternTable::names().emplaceText(attribute.name_, attributeName);
            take(valueBegin, valueEnd, attribute.value_);
            if (c == u' ') {
                state = XMLTree::TAG_SPACE; // more attributes may follow
            } else if (c == u'/') {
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
                take(textBegin, q, current_->data_);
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
    // A root set from a listed node prints its siblings after it, as ever.
    return root_ ? print(*root_, true) : QString();
}

QString XMLTree::toString(const XMLNode& root)
{
    return print(root, false);
}

QString XMLTree::print(const XMLNode& root, bool withSiblings)
{
    QString out;
    // The elements with children that are still open, each with the first
    // node of its ring; the open element at index i has depth i.
    std::vector<std::pair<const XMLNode*, const XMLNode*>> open;
    const XMLNode* current = &root;
    const XMLNode* ringStart = current;
    for (;;) {
        current->appendTo(out, int(open.size()));
        out += u'\n';
        if (current->child_) {
            open.emplace_back(current, ringStart);
            current = ringStart = current->child_;
            continue;
        }
        if (open.empty() && !withSiblings)
            return out;
        const XMLNode* next = current->next_;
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
