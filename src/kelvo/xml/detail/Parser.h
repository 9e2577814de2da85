#pragma once

#include "NodeArena.h"
#include "TextPool.h"

#include <QString>
#include <QStringView>

#include <cstddef>
#include <memory>
#include <optional>

namespace libs::kelvo::xml {

class XMLNode;

namespace detail {

// The one-pass state machine that reads a document. Runs of ordinary
// characters are taken as spans of the input instead of one at a time.
// One thread at a time.
class Parser {
public:
    explicit Parser(QStringView text);
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;

    // The document's root; none when the text holds no element or is
    // rejected.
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
    // in `out`; none when an entity is malformed. `owner` names the
    // attribute or element it belongs to. Forced inline, as is
    // TextPool::take: left to itself the compiler makes both calls, which
    // costs the parse of a large document some 5%.
    [[gnu::always_inline]] void take(const char16_t* begin, const char16_t* end, std::optional<QString>& out,
                                     QStringView owner)
    {
        texts_.take(QStringView(begin, end), end_ - begin, out, owner);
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

} // namespace detail

} // namespace libs::kelvo::xml
