#pragma once

#include <atomic>
#include <cstddef>

namespace libs::kelvo::xml {

// The storage of the nodes of one parsed document. A parse allocates every
// node from a few large chunks instead of once per node, which is most of the
// cost of reading a large document and of freeing it again.
//
// Each node still has its own reference count and dies on its own; only its
// memory stays until the last node of the document is gone, when all chunks
// go at once. Chunks are sized from an upper bound of what the document
// needs and never exceed CHUNK_BYTES unless one node does, so a node kept
// from a large document keeps at most a chunk's worth of its neighbours.
class NodeArena {
public:
    static constexpr size_t CHUNK_BYTES = 64 * 1024;

    // An arena for at most `expectedBytes` of nodes (SIZE_MAX: unknown), held
    // by the caller.
    // Any thread.
    static NodeArena* create(size_t expectedBytes);

    NodeArena(const NodeArena&) = delete;
    NodeArena& operator=(const NodeArena&) = delete;

    // Memory for one node, 8-byte aligned; the node holds the arena until it
    // calls release(). Only the thread that created the arena, and only
    // before it shares the nodes.
    void* allocate(size_t bytes);

    // Gives up one hold: the caller's, or a node's. Any thread.
    void release();

private:
    struct Chunk;

    explicit NodeArena(size_t expectedBytes);
    ~NodeArena();

    std::atomic<size_t> holders_{1};
    Chunk* chunks_ = nullptr;
    char* next_ = nullptr;
    char* end_ = nullptr;
    // What the document may still ask for, by its bound.
    size_t expected_;
};

} // namespace libs::kelvo::xml
