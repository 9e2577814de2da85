/*
 * Builds index sequences, shuffles them with Random::uniform, and converts integer arrays to
 * separated decimal text and back. getRandomizedArray chains getSequentialArray and randomize, and
 * stringToArray parses each field with Decimal::parseInt. Empty input gives nullopt, not an empty
 * vector or string.
 */
#include "kelvo/util/ArrayUtils.h"

#include "kelvo/util/Decimal.h"
#include "kelvo/util/Random.h"

#include <QList>
#include <QStringView>

#include <algorithm>
#include <numeric>

namespace libs::kelvo::util {

std::optional<std::vector<int32_t>> ArrayUtils::getSequentialArray(int32_t n)
{
    if (n <= 0)
        return std::nullopt;
    // n is positive here, so the cast to size_t keeps its value.
    std::vector<int32_t> array(static_cast<size_t>(n));
    std::iota(array.begin(), array.end(), 0);
    return array;
}

std::optional<std::vector<int32_t>> ArrayUtils::getRandomizedArray(int32_t n)
{
    auto array = getSequentialArray(n);
    if (array)
        randomize(*array);
    return array;
}

void ArrayUtils::randomize(std::span<int32_t> array)
{
    const size_t length = array.size();
    // An empty or one-element span has nothing to shuffle.
    if (length < 2)
        return;
    for (size_t i = 0; i < length; ++i) {
        const double r = Random::uniform();
        // The bound guards against a source that returns 1.0.
        const size_t j = std::min(length - 1, static_cast<size_t>(r * static_cast<double>(length - i)) + i);
        std::swap(array[i], array[j]);
    }
}

std::optional<QString> ArrayUtils::arrayToString(std::span<const int32_t> array, QChar separator)
{
    if (array.empty())
        return std::nullopt;
    QString text;
    for (size_t i = 0; i < array.size(); ++i) {
        if (i > 0)
            text += separator;
        text += QString::number(array[i]);
    }
    return text;
}

std::optional<std::vector<int32_t>> ArrayUtils::stringToArray(const std::optional<QString>& text, QChar separator)
{
    if (!text)
        return std::nullopt;
    QList<QStringView> fields = QStringView(*text).split(separator, Qt::KeepEmptyParts);
    // Empty text splits into a single empty field, which is kept, so it yields one number and not
    // none. For ",," all three empty fields are dropped, giving none. For "1,,2," only the last
    // empty field goes, and the middle one is parsed.
    if (!text->isEmpty()) {
        while (!fields.isEmpty() && fields.last().isEmpty())
            fields.removeLast();
    }
    if (fields.isEmpty())
        return std::nullopt;
    std::vector<int32_t> numbers;
    numbers.reserve(static_cast<size_t>(fields.size()));
    for (const QStringView field : fields)
        numbers.push_back(Decimal::parseInt(field).value_or(INT32_MIN));
    return numbers;
}

} // namespace libs::kelvo::util
