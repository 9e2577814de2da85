#include "NodeArena.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <new>

namespace libs::kelvo::xml {

namespace {

constexpr size_t ALIGN = 8;

constexpr size_t aligned(size_t bytes)
{
    return (bytes + ALIGN - 1) & ~(ALIGN - 1);
}

} // namespace

class NodeArena::Chunk {
public:
    // The arena's hold and one for each node made in the chunk.
    std::atomic<size_t> holders;
    char* next;
    char* end;
    size_t size;
    // The next chunk in the cache.
    Chunk* older = nullptr;

    char* bytes() { return reinterpret_cast<char*>(this + 1); }
};

namespace {

using Chunk = NodeArena::Chunk;
static_assert(sizeof(Chunk) % ALIGN == 0);

// Chunks of the standard size whose nodes are all gone, kept for the next
// documents: handing them back to the system and faulting fresh pages in
// for the next parse costs more than the parse itself. At most KEPT of them.
class ChunkCache {
public:
    static constexpr size_t KEPT = 256;

    Chunk* take()
    {
        std::lock_guard lock(mutex_);
        Chunk* chunk = free_;
        if (chunk) {
            free_ = chunk->older;
            --count_;
        }
        return chunk;
    }

    // False when the cache is full.
    bool give(Chunk* chunk)
    {
        std::lock_guard lock(mutex_);
        if (count_ == KEPT)
            return false;
        chunk->older = free_;
        free_ = chunk;
        ++count_;
        return true;
    }

private:
    std::mutex mutex_;
    Chunk* free_ = nullptr;
    size_t count_ = 0;
};

ChunkCache& chunkCache()
{
    // Never destroyed: nodes may die during the process's exit.
    static ChunkCache* cache = new ChunkCache;
    return *cache;
}

} // namespace

NodeArena::NodeArena(size_t expectedBytes) : expected_(expectedBytes) {}

NodeArena::~NodeArena()
{
    if (current_)
        release(current_);
}

NodeArena::Chunk* NodeArena::chunkFor(size_t bytes)
{
    bytes = aligned(bytes);
    if (current_ && size_t(current_->end - current_->next) >= bytes)
        return current_;
    if (current_)
        expected_ -= std::min(expected_, size_t(current_->next - current_->bytes()));
    // A bound that proves too small still gives every node a chunk, one of
    // its own size if need be.
    const size_t size = std::max(bytes, std::min(expected_, CHUNK_BYTES));
    Chunk* chunk = size == CHUNK_BYTES ? chunkCache().take() : nullptr;
    if (!chunk) {
        chunk = static_cast<Chunk*>(::operator new(sizeof(Chunk) + size));
        new (chunk) Chunk{};
        chunk->size = size;
    }
    chunk->holders.store(1, std::memory_order_relaxed);
    chunk->next = chunk->bytes();
    chunk->end = chunk->next + size;
    if (current_)
        release(current_);
    current_ = chunk;
    return chunk;
}

void* NodeArena::allocate(Chunk* chunk, size_t bytes)
{
    bytes = aligned(bytes);
    if (size_t(chunk->end - chunk->next) < bytes)
        std::abort(); // chunkFor() was asked for less than the node takes
    void* at = chunk->next;
    chunk->next += bytes;
    // Only the parser's thread sees the chunk while it allocates: no atomic
    // increment needed.
    chunk->holders.store(chunk->holders.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    return at;
}

void NodeArena::release(Chunk* chunk)
{
    if (chunk->holders.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    if (chunk->size != CHUNK_BYTES || !chunkCache().give(chunk)) {
        chunk->~Chunk();
        ::operator delete(chunk);
    }
}

} // namespace libs::kelvo::xml
