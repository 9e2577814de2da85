/*
 * Turns attributes into text in two ways: the member toString writes this attribute's own name and
 * its escaped value, while the static overloads build a leading blank plus name="value" from a
 * name and a value of several types, with the value unescaped and empty text when the name is
 * none. Two helpers join texts with commas and split them back.
 */
#include "kelvo/xml/XMLAttribute.h"

#include "kelvo/xml/XMLTree.h"
#include "detail/DoubleText.h"

namespace libs::kelvo::xml {

QString XMLAttribute::toString() const
{
    // A name of none writes as empty text, so the result then begins with the equals sign.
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
    return name ? attributeText(*name, detail::DoubleText::format(value)) : QString();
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
    // Example: "a,,b,," splits into a, empty, b, empty, empty; the loop drops the last two and
    // keeps the inner empty piece.
    while (!pieces.isEmpty() && pieces.back().isEmpty())
        pieces.removeLast();
    return pieces;
}

} // namespace libs::kelvo::xml
