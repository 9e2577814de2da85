#pragma once

#include "Entities.h"
#include "InternTable.h"

#include <QString>
#include <QStringView>

#include <algorithm>
#include <optional>

namespace libs::kelvo::xml {

// The attribute values and element texts of one document being parsed,
// handed out as QStrings over pieces of a few shared buffers: a document's
// texts then cost no allocation each, and freeing them touches one shared
// count instead of a block per text.
//
// Each text holds a reference to its whole buffer and behaves as any other
// QString (changing it makes a copy when the buffer is shared). A buffer
// lives as long as a text taken from it; buffers hold at most BUFFER_CHARS
// characters, so a text kept from a large document keeps at most that much
// of its neighbours, and texts longer than LONG_CHARS get their own storage.
// Texts of up to SHORT_CHARS characters ("true", small counts) come from the
// process's table of repeated values when it has them.
// One thread at a time.
class TextPool {
public:
    static constexpr qsizetype BUFFER_CHARS = 4 * 1024;
    static constexpr qsizetype LONG_CHARS = BUFFER_CHARS / 4;
    static constexpr qsizetype SHORT_CHARS = 4;

    TextPool() = default;
    TextPool(const TextPool&) = delete;
    TextPool& operator=(const TextPool&) = delete;
    ~TextPool();

    // The span with its entities resolved, built in `out`; `out` stays none
    // when an entity is malformed, which is reported with `owner`, the name
    // of the attribute or element the span belongs to. `room` bounds the
    // characters that this and all later calls still take together, one
    // more for each text; a new buffer is sized by it. Inline, as it runs
    // for every value of a document.
    [[gnu::always_inline]] void take(QStringView span, qsizetype room, std::optional<QString>& out, QStringView owner)
    {
        const qsizetype size = span.size();
        const char16_t* const chars = span.utf16();
        if (size <= SHORT_CHARS && size > 0 && std::find(chars, chars + size, u'&') == chars + size) {
            if (const char16_t* kept = InternTable::values().find(span)) {
                InternTable::emplaceKept(out, kept, size);
                return;
            }
        }
        if (size + 1 > LONG_CHARS) {
            out = detail::Entities::parse(span, owner);
            return;
        }
        if (capacity_ - used_ < size + 1)
            refill(size + 1, room);
        char16_t* const at = chars_ + used_;
        const qsizetype resolved = detail::Entities::resolve(span, at);
        if (resolved < 0) {
            out = detail::Entities::fail(span, owner);
            return;
        }
        at[resolved] = u'\0'; // QString::utf16() hands out its characters as they are
        used_ += resolved + 1;
        --reserved_;
        out.emplace(QString::DataPointer(static_cast<QTypedArrayData<char16_t>*>(buffer_), at, resolved));
    }

private:
    // Starts a new buffer with room for at least `needed` characters.
    void refill(qsizetype needed, qsizetype room);
    // Gives up the pool's hold on the current buffer.
    void retire();

    QArrayData* buffer_ = nullptr;
    char16_t* chars_ = nullptr;
    qsizetype used_ = 0;
    qsizetype capacity_ = 0;
    // References to the buffer taken ahead for texts not yet handed out.
    int reserved_ = 0;
};

} // namespace libs::kelvo::xml
