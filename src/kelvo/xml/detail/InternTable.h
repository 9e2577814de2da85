#pragma once

#include <QString>
#include <QStringView>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace libs::kelvo::xml {

// Element and attribute names, and short values such as "true" or small
// counts, come from a small vocabulary that every document of the process
// repeats. A table keeps the first few thousand of them for the life of the
// process and hands them out as texts over that storage, which copy and die
// without allocating or reference counting. A table never grows past its
// slots, so texts from outside cannot make it grow without bound, and names
// and values have a table each, so values cannot crowd out names.
// Such a text is zero-terminated, but Qt cannot know: QString::utf16() on it
// makes a copy of its own, which changes the QString it is called on (as for
// any QString::fromRawData text), so it is one more reason for a document to
// be used by one thread at a time.
// Any thread.
class InternTable {
public:
    static constexpr qsizetype MAX_LENGTH = 24;

    static InternTable& names() { return names_; }
    static InternTable& values() { return values_; }

    // The characters kept for the span (zero-terminated, as long as the
    // span); null when it is empty, longer than MAX_LENGTH or finds no slot.
    const char16_t* find(QStringView span);

    // The span as a text over the kept characters when there are any, else
    // as a copy of its own, built in `out`.
    void emplaceText(std::optional<QString>& out, QStringView span)
    {
        if (const char16_t* kept = find(span))
            emplaceKept(out, kept, span.size());
        else
            out.emplace(span.toString());
    }

    // A text over kept characters, built in `out`: it owns nothing, as they
    // live as long as the process.
    static void emplaceKept(std::optional<QString>& out, const char16_t* kept, qsizetype size)
    {
        out.emplace(QString::DataPointer(nullptr, const_cast<char16_t*>(kept), size));
    }

    InternTable(const InternTable&) = delete;
    InternTable& operator=(const InternTable&) = delete;

private:
    static constexpr size_t SLOTS = 4096;
    static constexpr size_t MAX_TEXTS = SLOTS / 2;
    static constexpr size_t PROBES = 8;

    struct Text {
        qsizetype size = 0;
        std::array<char16_t, MAX_LENGTH + 1> chars{}; // zero-terminated
    };

    constexpr explicit InternTable(int index) : index_(index) {}
    // The shared table, behind each thread's cache.
    const char16_t* findShared(QStringView span);

    const int index_;
    std::array<std::atomic<const Text*>, SLOTS> slots_{};
    std::atomic<size_t> count_{0};

    // Built before any code runs and never destroyed, so documents may be
    // read and freed at any time, during the process's exit too.
    static InternTable names_;
    static InternTable values_;
};

} // namespace libs::kelvo::xml
