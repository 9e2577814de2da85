#pragma once

#include <QChar>
#include <QString>

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace libs::kelvo::util {

// Integer sequences, shuffles and the conversion of integer arrays to and
// from separated text. Random choices come from Random. Any thread.
class ArrayUtils {
public:
    ArrayUtils() = delete;

    // 0, 1, ..., n - 1; none when n <= 0.
    static std::optional<std::vector<int32_t>> getSequentialArray(int32_t n);
    // The same numbers in random order.
    static std::optional<std::vector<int32_t>> getRandomizedArray(int32_t n);
    // Shuffles in place: each position i in turn swaps with a random one from i on.
    static void randomize(std::span<int32_t> array);

    template <typename T>
    static void randomizeObjects(std::vector<T>& list)
    {
        const auto order = getRandomizedArray(static_cast<int32_t>(list.size()));
        if (!order)
            return;
        std::vector<T> shuffled;
        shuffled.reserve(list.size());
        for (const int32_t index : *order)
            shuffled.push_back(std::move(list[static_cast<size_t>(index)]));
        list = std::move(shuffled);
    }

    // The elements in decimal joined by the separator; none for no elements.
    static std::optional<QString> arrayToString(std::span<const int32_t> array, QChar separator);
    // The numbers of a text split at the separator. Empty fields at the end
    // are dropped; a field that is not a decimal integer becomes INT32_MIN.
    // None for none and for a text made only of separators.
    static std::optional<std::vector<int32_t>> stringToArray(const std::optional<QString>& text, QChar separator);
};

} // namespace libs::kelvo::util
