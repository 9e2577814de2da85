#include "TextPool.h"

#include <QtGlobal>

#include <algorithm>

// The pool builds QStrings over its own buffers from Qt 6's shared string data
// (QArrayData and its reference count): a later major version must be looked
// at again.
static_assert(QT_VERSION_MAJOR == 6);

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

void TextPool::refill(qsizetype needed, qsizetype room)
{
    retire();
    capacity_ = std::clamp(room, needed, BUFFER_CHARS);
    const auto [header, chars] = QTypedArrayData<char16_t>::allocate(capacity_);
    buffer_ = header;
    chars_ = chars;
    used_ = 0;
    // Each text takes at least one character, so the buffer can never hand
    // out more texts than it has characters: counting them all in now, while
    // no one else sees the buffer, spares an atomic increment per text.
    reserved_ = int(capacity_);
    buffer_->ref_.storeRelaxed(reserved_ + 1);
}

} // namespace libs::kelvo::xml
