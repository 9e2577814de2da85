#include "InternTable.h"

#include <algorithm>
#include <memory>

namespace libs::kelvo::xml {

namespace {

// Each thread remembers the texts it met last in a small cache of its own:
// a hit costs no walk through the shared table, whose slots and texts are
// spread over far more memory.
struct Recent {
    uint64_t head = 0; // the first four characters
    qsizetype size = 0;
    const char16_t* kept = nullptr;
};

constexpr size_t RECENT = 256;
constexpr int TABLES = 2;

thread_local std::array<Recent, RECENT * TABLES> recent;

uint64_t headOf(const char16_t* chars, qsizetype size)
{
    // In registers: a copy through memory would stall the load behind it.
    uint64_t head = 0;
    for (qsizetype i = 0; i < std::min<qsizetype>(size, 4); ++i)
        head |= uint64_t(chars[i]) << (16 * i);
    return head;
}

bool equal(const char16_t* a, const char16_t* b, qsizetype size)
{
    // Short texts: a plain loop beats a call to memcmp.
    for (qsizetype i = 0; i < size; ++i) {
        if (a[i] != b[i])
            return false;
    }
    return true;
}

} // namespace

constinit InternTable InternTable::names_{0};
constinit InternTable InternTable::values_{1};

const char16_t* InternTable::find(QStringView span)
{
    const qsizetype size = span.size();
    if (size == 0 || size > MAX_LENGTH)
        return nullptr;
    const char16_t* const chars = span.utf16();
    const uint64_t head = headOf(chars, size);
    const uint64_t mix = (head ^ uint64_t(size) ^ (uint64_t(chars[size - 1]) << 48)) * 0x9E3779B97F4A7C15ull;
    Recent& entry = recent[size_t(index_) * RECENT + (mix >> 56)];
    if (entry.head == head && entry.size == size && (size <= 4 || equal(chars + 4, entry.kept + 4, size - 4)))
        return entry.kept;
    const char16_t* kept = findShared(span);
    if (kept)
        entry = Recent{head, size, kept};
    return kept;
}

const char16_t* InternTable::findShared(QStringView span)
{
    const char16_t* const chars = span.utf16();
    const qsizetype size = span.size();
    uint32_t hash = 2166136261u;
    for (qsizetype i = 0; i < size; ++i)
        hash = (hash ^ chars[i]) * 16777619u;
    for (size_t probe = 0; probe < PROBES; ++probe) {
        std::atomic<const Text*>& slot = slots_[(hash + probe) % SLOTS];
        const Text* text = slot.load(std::memory_order_acquire);
        if (!text) {
            if (count_.load(std::memory_order_relaxed) >= MAX_TEXTS)
                return nullptr;
            auto fresh = std::make_unique<Text>();
            fresh->size = size;
            std::copy(chars, chars + size, fresh->chars.begin());
            // Another thread may fill the slot first; its text is then
            // compared like any other.
            if (slot.compare_exchange_strong(text, fresh.get(), std::memory_order_acq_rel, std::memory_order_acquire)) {
                count_.fetch_add(1, std::memory_order_relaxed);
                text = fresh.release(); // kept for the life of the process
            }
        }
        if (text->size == size && equal(chars, text->chars.data(), size))
            return text->chars.data();
    }
    return nullptr;
}

} // namespace libs::kelvo::xml
