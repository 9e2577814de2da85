#include "kelvo/xml/NodeArena.h"

#include <algorithm>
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

struct NodeArena::Chunk {
    Chunk* older;
    size_t size;
    // The chunk's bytes follow.
};

namespace {

// Chunks of the standard size whose documents are gone, kept for the next
// documents: handing them back to the system and faulting fresh pages in
// for the next parse costs more than the parse itself. At most KEPT of them.
class ChunkCache {
public:
    static constexpr size_t KEPT = 256;

    template <typename Chunk>
    Chunk* take()
    {
        std::lock_guard lock(mutex_);
        auto* chunk = static_cast<Chunk*>(free_);
        if (chunk) {
            free_ = chunk->older;
            --count_;
        }
        return chunk;
    }

    // False when the cache is full.
    template <typename Chunk>
    bool give(Chunk* chunk)
    {
        std::lock_guard lock(mutex_);
        if (count_ == KEPT)
            return false;
        chunk->older = static_cast<Chunk*>(free_);
        free_ = chunk;
        ++count_;
        return true;
    }

private:
    std::mutex mutex_;
    void* free_ = nullptr;
    size_t count_ = 0;
};

ChunkCache& chunkCache()
{
    // Never destroyed: arenas may die during the process's exit.
    static ChunkCache* cache = new ChunkCache;
    return *cache;
}

} // namespace

NodeArena* NodeArena::create(size_t expectedBytes)
{
    return new NodeArena(expectedBytes);
}

NodeArena::NodeArena(size_t expectedBytes) : expected_(expectedBytes) {}

NodeArena::~NodeArena()
{
    while (chunks_) {
        Chunk* older = chunks_->older;
        if (chunks_->size != CHUNK_BYTES || !chunkCache().give(chunks_))
            ::operator delete(chunks_);
        chunks_ = older;
    }
}

void* NodeArena::allocate(size_t bytes)
{
    bytes = aligned(bytes);
    if (size_t(end_ - next_) < bytes) {
        // The bound may be exceeded only by a caller that estimated wrong;
        // such a request still gets a chunk of its own size.
        const size_t size = std::max(bytes, std::min(expected_, CHUNK_BYTES));
        static_assert(sizeof(Chunk) % ALIGN == 0);
        Chunk* chunk = size == CHUNK_BYTES ? chunkCache().take<Chunk>() : nullptr;
        if (!chunk) {
            chunk = static_cast<Chunk*>(::operator new(sizeof(Chunk) + size));
            chunk->size = size;
        }
        chunk->older = chunks_;
        chunks_ = chunk;
        next_ = reinterpret_cast<char*>(chunk + 1);
        end_ = next_ + size;
    }
    void* at = next_;
    next_ += bytes;
    expected_ -= std::min(expected_, bytes);
    // Only this thread sees the arena while it allocates: no atomic
    // increment needed.
    holders_.store(holders_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    return at;
}

void NodeArena::release()
{
    if (holders_.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete this;
}

} // namespace libs::kelvo::xml
