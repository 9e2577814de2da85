#include "Parser.h"

#include "kelvo/xml/XMLAttribute.h"
#include "kelvo/xml/XMLNode.h"
#include "kelvo/xml/XMLTree.h"
#include "InternTable.h"
#include "NodeAllocator.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace libs::kelvo::xml::detail {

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

Parser::Parser(QStringView text) : begin_(text.utf16()), end_(text.utf16() + text.size()), arena_(boundBytes(text)) {}

size_t Parser::boundBytes(QStringView text)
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
    return NodeAllocator::boundBytes(angles, quotes / 2);
}

std::shared_ptr<XMLNode> Parser::finish()
{
    return std::move(root_);
}

size_t Parser::countAttributes(const char16_t* p) const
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

void Parser::makeElement(const char16_t* nameEnd, size_t attributes)
{
    current_ = NodeAllocator::makeParsed(arena_, takeName(nameEnd), attributes, current_, root_);
}

int Parser::endElement()
{
    // An end tag with no element open, or the root's, ends the document.
    if (!current_ || current_ == root_.get())
        return XMLTree::END_OF_DATA;
    current_ = current_->parent_;
    return XMLTree::TAG_CLOSE;
}

void Parser::collect(const char16_t* runEnd)
{
    if (!pieced_) {
        pieces_.clear();
        pieced_ = true;
    }
    pieces_.append(reinterpret_cast<const QChar*>(run_), runEnd - run_);
}

QStringView Parser::takeName(const char16_t* runEnd)
{
    if (!pieced_)
        return QStringView(run_, runEnd);
    collect(runEnd);
    pieced_ = false;
    return pieces_;
}

std::shared_ptr<XMLNode> Parser::parse()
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
            take(valueBegin, valueEnd, attribute.value_, attributeName);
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
                take(textBegin, q, current_->data_, current_->name_ ? QStringView(*current_->name_) : QStringView());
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

} // namespace libs::kelvo::xml::detail
