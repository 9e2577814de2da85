#pragma once

#include "kelvo/util/Clock.h"
#include "kelvo/util/Debugger.h"

#include <QString>

#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

namespace libs::kelvo::util {

// Lines of one kind in the diagnostics output, at most so many a second:
// where outside input causes a line (a malformed text from a client, say), a
// flood of that input costs the output a few lines a second and no more.
// The lines left out are counted, and the first line let through after them
// is preceded by one that says how many.
// Any thread.
class LineBudget {
public:
    static constexpr int64_t PERIOD = 1000; // ms

    // `leftOut` is the text of the line that says how many lines were left
    // out, with %1 for their count.
    LineBudget(int32_t perPeriod, QString leftOut) : perPeriod_(perPeriod), leftOut_(std::move(leftOut)) {}
    LineBudget(const LineBudget&) = delete;
    LineBudget& operator=(const LineBudget&) = delete;

    // any thread: writes the text that `line()` makes with Debugger::println
    // at `level`, when that level is written at all and the budget has room;
    // `line` is called only then.
    template <typename Line>
    void println(Line&& line, int level)
    {
        if (!Debugger::passes(level))
            return;
        const std::optional<uint64_t> leftOut = take(Clock::steadyTimeMillis());
        if (!leftOut)
            return;
        if (*leftOut != 0)
            Debugger::println(leftOut_.arg(*leftOut), level);
        Debugger::println(QString(line()), level);
    }

    // any thread: whether a line may go at `now` (steady milliseconds): the
    // number of lines left out since the last one that went, or none when
    // this one is left out too. A period starts with the first line after
    // the last period ended (or after the clock went back).
    std::optional<uint64_t> take(int64_t now);

private:
    const int32_t perPeriod_;
    const QString leftOut_;
    std::mutex mutex_;
    int64_t periodStart_ = 0;
    int32_t used_ = 0; // lines that went in this period
    uint64_t leftOutCount_ = 0;
};

} // namespace libs::kelvo::util
