#pragma once

#include <QStringView>

#include <algorithm>

namespace libs::kelvo::xml::detail {

// The text order of elements and attribute values: the first differing 16-bit
// code decides, a proper prefix sorts first.
// Any thread.
class TextOrder {
public:
    TextOrder() = delete;

    // The difference of the first differing codes, or of the lengths.
    static int compare(QStringView a, QStringView b)
    {
        const qsizetype n = std::min(a.size(), b.size());
        for (qsizetype i = 0; i < n; ++i) {
            if (a[i] != b[i])
                return int(a[i].unicode()) - int(b[i].unicode());
        }
        return int(a.size() - b.size());
    }
};

} // namespace libs::kelvo::xml::detail
