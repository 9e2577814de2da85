#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace libs::kelvo::xml {

namespace detail {
class Parser;
} // namespace detail

// One name and value pair of an element. Either may be none.
class XMLAttribute {
public:
    XMLAttribute() = default;
    XMLAttribute(std::optional<QString> name, std::optional<QString> value)
        : name_(std::move(name))
        , value_(std::move(value))
    {}

    const std::optional<QString>& getName() const { return name_; }
    const std::optional<QString>& getValue() const { return value_; }
    void setName(std::optional<QString> name) { name_ = std::move(name); }
    void setValue(std::optional<QString> value) { value_ = std::move(value); }

    // name="value" with the value escaped; the writer leaves out attributes
    // whose value is none.
    QString toString() const;

    // Ready-made attribute text for callers that assemble element text
    // themselves: a blank, name="value", the value NOT escaped. The empty text
    // when the name (or the text value) is none.
    static QString toString(const std::optional<QString>& name, const std::optional<QString>& value);
    static QString toString(const std::optional<QString>& name, const char* value) = delete;
    static QString toString(const std::optional<QString>& name, bool value);
    static QString toString(const std::optional<QString>& name, int32_t value);
    // The double as the shortest text that reads back the same, always with
    // a fraction digit ("1.0"), in exponent form ("1.0E7", "1.0E-4") from 1e7
    // upwards and below 1e-3.
    static QString toString(const std::optional<QString>& name, double value);

    // Joins with "," between the texts.
    static QString vectorToString(const std::optional<QStringList>& texts);
    // The pieces between commas; empty pieces at the end of the text are
    // dropped, the others kept.
    static QStringList stringToVector(const std::optional<QString>& text);

private:
    // The parser builds names and values in place.
    friend class detail::Parser;

    std::optional<QString> name_;
    std::optional<QString> value_;
};

} // namespace libs::kelvo::xml
