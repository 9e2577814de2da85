#pragma once

#include <QString>
#include <QStringView>

#include <optional>

namespace libs::kelvo::xml::detail {

// The entities of the document format: the escaping of the writer and of
// XMLTree::addEntities, and the resolving that XMLTree::parseEntities and
// the parser's texts share.
// Any thread.
class Entities {
public:
    Entities() = delete;

    // XMLTree::addEntities.
    static QString add(const QString& text);
    // addEntities, appended to `out`.
    static void append(QString& out, QStringView text);
    // XMLTree::parseEntities. `owner` names what the text is the value of
    // (an attribute, an element), when it is one.
    static std::optional<QString> parse(const QString& text);
    static std::optional<QString> parse(QStringView text, QStringView owner = {});
    // Writes the text with its entities resolved to `out`, which has room
    // for the text as it is (resolving never lengthens it), and gives the
    // length written; -1 when an entity is malformed.
    static qsizetype resolve(QStringView text, char16_t* out);
    // Reports the text that failed to resolve in the diagnostics output;
    // none. The report shows an excerpt, or the mask when the text names a
    // secret or its owner is one (util::LogText); a few reports a second at
    // most are written.
    static std::optional<QString> fail(QStringView text, QStringView owner = {});
};

} // namespace libs::kelvo::xml::detail
