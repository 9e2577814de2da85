#include "kelvo/xml/XMLAttribute.h"

#include "kelvo/xml/XMLTree.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

namespace libs::kelvo::xml {

QString XMLAttribute::toString() const
{
    QString out = name_.value_or(QString());
    out += u"=\"";
    if (value_)
        out += XMLTree::addEntities(*value_);
    out += u'"';
    return out;
}

namespace {

QString attributeText(const QString& name, const QString& value)
{
    return QStringLiteral(" ") + name + QStringLiteral("=\"") + value + QStringLiteral("\"");
}

QString doubleToString(double value)
{
    if (std::isnan(value))
        return QStringLiteral("NaN");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
    if (value == 0)
        return std::signbit(value) ? QStringLiteral("-0.0") : QStringLiteral("0.0");

    // The shortest round-trip digits, as d.ddde±x, then laid out again.
    char buffer[64];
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

} // namespace

QString XMLAttribute::toString(const std::optional<QString>& name, const std::optional<QString>& value)
{
    if (!name || !value)
        return QString();
    return attributeText(*name, *value);
}

QString XMLAttribute::toString(const std::optional<QString>& name, bool value)
{
    return name ? attributeText(*name, value ? QStringLiteral("true") : QStringLiteral("false")) : QString();
}

QString XMLAttribute::toString(const std::optional<QString>& name, int32_t value)
{
    return name ? attributeText(*name, QString::number(value)) : QString();
}

QString XMLAttribute::toString(const std::optional<QString>& name, double value)
{
    return name ? attributeText(*name, doubleToString(value)) : QString();
}

QString XMLAttribute::vectorToString(const std::optional<QStringList>& texts)
{
    return texts ? texts->join(u',') : QString();
}

QStringList XMLAttribute::stringToVector(const std::optional<QString>& text)
{
    QStringList pieces;
    if (!text || text->isEmpty())
        return pieces;
    pieces = text->split(u',');
    while (!pieces.isEmpty() && pieces.back().isEmpty())
        pieces.removeLast();
    return pieces;
}

} // namespace libs::kelvo::xml
