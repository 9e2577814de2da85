#include "kelvo/xml/TextPool.h"

#include "kelvo/xml/InternTable.h"
#include "kelvo/xml/XMLTree.h"

#include <algorithm>

namespace libs::kelvo::xml {

TextPool::~TextPool()
{
    retire();
}

void TextPool::retire()
{
    if (!buffer_)
        return;
    // The references taken ahead and not used, and the pool's own.
    if (buffer_->ref_.fetchAndAddOrdered(-(reserved_ + 1)) == reserved_ + 1)
        QTypedArrayData<char16_t>::deallocate(buffer_);
    buffer_ = nullptr;
}

std::optional<QString> TextPool::take(QStringView span, qsizetype room)
{
    if (span.size() <= SHORT_CHARS && !span.isEmpty()) {
        bool plain = true;
        for (const QChar c : span)
            plain = plain && c != u'&';
        if (plain) {
            if (const char16_t* kept = InternTable::values().find(span))
                return InternTable::wrap(kept, span.size());
        }
    }
    const qsizetype needed = span.size() + 1; // the text and its terminating zero
    if (needed > LONG_CHARS)
        return XMLTree::parseEntities(span);
    if (capacity_ - used_ < needed) {
        retire();
        capacity_ = std::clamp(room, needed, BUFFER_CHARS);
        const auto [header, chars] = QTypedArrayData<char16_t>::allocate(capacity_);
        buffer_ = header;
        chars_ = chars;
        used_ = 0;
        // Each text takes at least one character, so the buffer can never
        // hand out more texts than it has characters: counting them all in
        // now, while no one else sees the buffer, spares an atomic increment
        // per text.
        reserved_ = int(capacity_);
        buffer_->ref_.storeRelaxed(reserved_ + 1);
    }
    char16_t* const at = chars_ + used_;
    const qsizetype size = XMLTree::resolveEntities(span, at);
    if (size < 0)
        return XMLTree::failEntities(span);
    at[size] = u'\0'; // QString::utf16() hands out its characters as they are
    used_ += size + 1;
    --reserved_;
    return QString(QString::DataPointer(static_cast<QTypedArrayData<char16_t>*>(buffer_), at, size));
}

} // namespace libs::kelvo::xml
