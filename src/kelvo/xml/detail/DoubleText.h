#pragma once

#include <QString>
#include <QStringView>

#include <optional>

namespace libs::kelvo::xml::detail {

// A double as the text of an attribute value, written and read.
// Any thread.
class DoubleText {
public:
    DoubleText() = delete;

    // The shortest text that reads back the same, always with a fraction
    // digit ("1.0"), in exponent form ("1.0E7", "1.0E-4") from 1e7 upwards
    // and below 1e-3; "NaN", "Infinity" and "-Infinity" otherwise.
    static QString format(double value);
    // Sign, digits with an optional point (at least one digit), optional
    // exponent; characters up to the blank around it are ignored. Too large
    // reads as infinity, too small as zero; none for anything else.
    static std::optional<double> parse(QStringView text);
};

} // namespace libs::kelvo::xml::detail
