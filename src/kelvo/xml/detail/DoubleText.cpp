/*
 * Converts doubles to decimal text and back. format lays out the shortest round-trip digits in
 * plain notation for exponents -3 to 6 and as d.dddEx otherwise. parse accepts only an optional
 * sign, decimal digits with an optional point, and an optional exponent, and it maps overflow to
 * infinity and underflow to zero.
 */
#include "DoubleText.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>

namespace libs::kelvo::xml::detail {

QString DoubleText::format(double value)
{
    if (std::isnan(value))
        return QStringLiteral("NaN");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
    if (value == 0)
        return std::signbit(value) ? QStringLiteral("-0.0") : QStringLiteral("0.0");

    // The shortest round-trip digits, as d.ddde±x, then laid out again.
    char buffer[64];
    // Without a precision, to_chars writes the shortest digits that read back as the same double,
    // e.g. 12345.0 as 1.2345e+04.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const std::string_view text(buffer, result.ptr - buffer);
    const size_t e = text.find('e');
    std::string_view mantissa = text.substr(0, e);
    const int exponent = std::atoi(std::string(text.substr(e + 1)).c_str());
    std::string sign;
    if (mantissa.front() == '-') {
        sign = "-";
        mantissa.remove_prefix(1);
    }
    // These are the digits without the point: 1.2345 gives 12345, and a single digit such as the 1
    // of 1e-03 stays 1.
    std::string digits(1, mantissa.front());
    if (mantissa.size() > 2)
        digits.append(mantissa.substr(2));

    std::string out = sign;
    if (exponent >= 7 || exponent < -3) {
        out += digits.front();
        out += '.';
        out += digits.size() > 1 ? digits.substr(1) : std::string("0");
        out += 'E';
        out += std::to_string(exponent);
    } else if (exponent < 0) {
        out += "0.";
        out.append(size_t(-exponent - 1), '0');
        out += digits;
    } else {
        const size_t integerDigits = size_t(exponent) + 1;
        // 12345 with exponent 4 needs five integer digits, all of them present, so it becomes
        // 12345.0; 1.5e+02 gives digits 15, which pad to 150.0.
        if (digits.size() <= integerDigits) {
            out += digits;
            out.append(integerDigits - digits.size(), '0');
            out += ".0";
        } else {
            out += digits.substr(0, integerDigits);
            out += '.';
            out += digits.substr(integerDigits);
        }
    }
    return QString::fromLatin1(out.data(), qsizetype(out.size()));
}

std::optional<double> DoubleText::parse(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    // Code units up to U+0020, which are blanks and control characters, are trimmed from both
    // ends; the same characters inside the number reject the text.
    while (begin < end && text[begin].unicode() <= u' ')
        ++begin;
    while (end > begin && text[end - 1].unicode() <= u' ')
        --end;
    std::string ascii;
    ascii.reserve(size_t(end - begin));
    qsizetype i = begin;
    const auto at = [&](qsizetype k) { return k < end ? text[k].unicode() : char16_t(0); };
    const auto isDigit = [](char16_t c) { return c >= u'0' && c <= u'9'; };
    bool negative = false;
    // The sign is kept aside and applied at the end, because from_chars does not take a leading
    // plus.
    if (at(i) == u'+' || at(i) == u'-')
        negative = text[i++] == u'-';
    int digits = 0;
    int integerDigits = 0; // significant digits before the point
    for (; isDigit(at(i)); ++i, ++digits) {
        if (integerDigits > 0 || at(i) != u'0')
            ++integerDigits;
        ascii += char(at(i));
    }
    int leadingFractionZeros = 0;
    bool significant = integerDigits > 0;
    if (at(i) == u'.') {
        ascii += '.';
        for (++i; isDigit(at(i)); ++i, ++digits) {
            if (!significant && at(i) == u'0')
                ++leadingFractionZeros;
            else
                significant = true;
            ascii += char(at(i));
        }
    }
    // Text without any mantissa digit, such as ".", "e5" or "inf", is rejected.
    if (digits == 0)
        return std::nullopt;
    long exponent = 0;
    if (at(i) == u'e' || at(i) == u'E') {
        ascii += 'e';
        ++i;
        if (at(i) == u'+' || at(i) == u'-')
            ascii += char(text[i++].unicode());
        if (!isDigit(at(i)))
            return std::nullopt;
        std::string expDigits;
        for (; isDigit(at(i)); ++i)
            expDigits += char(at(i));
        ascii += expDigits;
        // More than six exponent digits saturate this estimate at 1000000, which also keeps stol
        // in range; ascii still keeps all the digits.
        exponent = expDigits.size() > 6 ? 1000000 : std::stol(expDigits);
        if (ascii[ascii.size() - expDigits.size() - 1] == '-')
            exponent = -exponent;
    }
    // Anything left over, as in 1.5x, rejects the whole text.
    if (i != end)
        return std::nullopt;
    double value = 0;
    const auto result = std::from_chars(ascii.data(), ascii.data() + ascii.size(), value);
    if (result.ec == std::errc::result_out_of_range) {
        // Too large reads as infinity, too small as zero.
        const long magnitude = (integerDigits > 0 ? integerDigits : -leadingFractionZeros) + exponent;
        value = magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (result.ec != std::errc() || result.ptr != ascii.data() + ascii.size()) {
        return std::nullopt;
    }
    // The sign applies after the overflow mapping, so -1e400 gives -infinity and -1e-400 gives
    // -0.0.
    return negative ? -value : value;
}

} // namespace libs::kelvo::xml::detail
