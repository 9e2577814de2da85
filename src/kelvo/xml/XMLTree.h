#pragma once

#include <QString>
#include <QStringView>

#include <optional>

namespace libs::kelvo::xml {

// A document of the XML-like format: its root element, the parser, the writer
// and the entity escaping shared with the message framing.
class XMLTree {
public:
    // The text with every character of the entity table replaced by its
    // entity. Any thread.
    static QString addEntities(const QString& text);
    // The text with its entities resolved; none (after a line in the
    // diagnostics log) when an entity is malformed. Any thread.
    static std::optional<QString> parseEntities(const QString& text);
    static std::optional<QString> parseEntities(QStringView text);
};

} // namespace libs::kelvo::xml
