#include "NodeAllocator.h"

#include "kelvo/xml/XMLAttribute.h"
#include "kelvo/xml/XMLNode.h"
#include "InternTable.h"
#include "NodeArena.h"

#include <new>
#include <utility>

namespace libs::kelvo::xml::detail {

namespace {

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
    RoomAllocator(const RoomAllocator<U>& other) : room_(other.room_)
                                                 , chunk_(other.chunk_)
    {}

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

// Inline in its two callers: a shared_ptr handed back through memory costs
// a stalled load in the parser's every element.
[[gnu::always_inline]] inline std::shared_ptr<XMLNode> NodeAllocator::makeEmpty(size_t attributes, NodeArena* arena)
{
    Room room{attributes * sizeof(XMLAttribute)};
    NodeArena::Chunk* chunk = arena ? arena->chunkFor(NODE_BLOCK + room.bytes) : nullptr;
    auto node = std::allocate_shared<XMLNode>(RoomAllocator<XMLNode>(&room, chunk));
    if (attributes != 0)
        node->attributes_.useRoom(static_cast<XMLAttribute*>(room.at), attributes);
    return node;
}

std::shared_ptr<XMLNode> NodeAllocator::make(size_t attributes, std::optional<QString> name)
{
    if (attributes == 0)
        return std::make_shared<XMLNode>(std::move(name));
    std::shared_ptr<XMLNode> node = makeEmpty(attributes, nullptr);
    node->name_ = std::move(name);
    return node;
}

XMLNode* NodeAllocator::makeParsed(NodeArena& arena, QStringView name, size_t attributes, XMLNode* parent,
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

size_t NodeAllocator::boundBytes(size_t elements, size_t attributes)
{
    return elements * NODE_BLOCK + attributes * sizeof(XMLAttribute);
}

} // namespace libs::kelvo::xml::detail
