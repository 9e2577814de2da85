#pragma once

#include <atomic>
#include <cstddef>

namespace libs::kelvo::xml {

// The storage of the nodes of one document being parsed. A parse allocates
// its nodes from a few large chunks instead of once per node, which is most
// of the cost of reading a large document and of freeing it again.
//
// Each node still has its own reference count and dies on its own; its
// memory stays until the last node of its chunk is gone, when the whole
// chunk goes. Chunks are sized from an upper bound of what the document
// needs and hold at most CHUNK_BYTES unless one node needs more, so a node
// kept from a large document keeps at most a chunk's worth of its
// neighbours.
//
// The arena belongs to the parser: only its thread allocates, and only while
// the document's nodes are seen by no one else. Nodes release their chunk
// from any thread.
class NodeArena {
public:
    static constexpr size_t CHUNK_BYTES = 64 * 1024;

    class Chunk;

    // An arena for at most `expectedBytes` of nodes (SIZE_MAX: unknown).
    explicit NodeArena(size_t expectedBytes);
    NodeArena(const NodeArena&) = delete;
    NodeArena& operator=(const NodeArena&) = delete;
    ~NodeArena();

    // The chunk the next node of at most `bytes` comes from.
    Chunk* chunkFor(size_t bytes);
    // Memory for one node from the chunk that chunkFor() gave for at least
    // as many bytes, 8-byte aligned; the node holds the chunk until it calls
    // release().
    static void* allocate(Chunk* chunk, size_t bytes);
    // Gives up one node's hold. Any thread.
    static void release(Chunk* chunk);

private:
    Chunk* current_ = nullptr;
    // What the document may still ask for, by its bound.
    size_t expected_;
};

} // namespace libs::kelvo::xml
