#pragma once

#include <QtGlobal>

#include <cstdint>
#include <deque>
#include <utility>

namespace tarvik::server {

// How much chat one session may have relayed: no line longer than
// MAX_LINE characters, and no more than MAX_LINES lines or MAX_CHARACTERS
// characters within any WINDOW milliseconds. Only relayed lines count.
//
// dispatcher thread only.
class ChatBudget {
public:
    static constexpr qsizetype MAX_LINE = 1000;
    static constexpr int MAX_LINES = 5;
    static constexpr qsizetype MAX_CHARACTERS = 4000;
    static constexpr int64_t WINDOW = 1000;

    enum class Verdict { RELAYED, TOO_LONG, TOO_FAST };

    // A line of `length` characters at `now` (milliseconds of a steady
    // clock): RELAYED, and counted, when it fits the budget.
    Verdict take(qsizetype length, int64_t now);

private:
    std::deque<std::pair<int64_t, qsizetype>> recent_; // relayed within the window: time, length
    qsizetype characters_ = 0;                         // their sum
};

} // namespace tarvik::server
