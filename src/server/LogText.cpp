/*
 * Prepares client text for the server log: escape scans to the first character that needs escaping
 * and returns the text untouched if there is none, otherwise copying the clean prefix and escaping
 * the rest; indent adds a blank after each line break that has text behind it.
 */
#include "server/LogText.h"

namespace tarvik::server {

namespace {

bool needsEscape(QChar c)
{
    const char16_t code = c.unicode();
    // C0 controls, the backslash, the range 0x7f to 0x9f, and U+2028 and U+2029.
    return code < 0x20 || code == u'\\' || (code >= 0x7f && code < 0xa0) || code == 0x2028 || code == 0x2029;
}

void appendEscaped(QString& out, QChar c)
{
    switch (c.unicode()) {
    case u'\\': out += QStringLiteral("\\\\"); return;
    case u'\n': out += QStringLiteral("\\n"); return;
    case u'\r': out += QStringLiteral("\\r"); return;
    case u'\t': out += QStringLiteral("\\t"); return;
    default: break;
    }
    out += QStringLiteral("\\u") + QStringLiteral("%1").arg(int(c.unicode()), 4, 16, QLatin1Char('0'));
}

// What some viewer or other shows as the end of a line.
bool isLineBreak(const QString& text, qsizetype i)
{
    switch (text[i].unicode()) {
    case u'\n':
    case u'\v':
    case u'\f':
    case 0x85:
    case 0x2028:
    case 0x2029: return true;
    // A carriage return directly before a line feed is not a break itself, so "\r\n" gets a single
    // blank after the feed.
    case u'\r': return i + 1 == text.size() || text[i + 1] != u'\n';
    default: return false;
    }
}

} // namespace

QString LogText::escape(const QString& text)
{
    qsizetype first = 0;
    while (first < text.size() && !needsEscape(text[first]))
        ++first;
    if (first == text.size())
        return text;
    QString out = text.left(first);
    out.reserve(text.size() + 16);
    for (qsizetype i = first; i < text.size(); ++i) {
        if (needsEscape(text[i]))
            appendEscaped(out, text[i]);
        else
            out += text[i];
    }
    return out;
}

QString LogText::escape(const std::optional<QString>& text)
{
    return text ? escape(*text) : QStringLiteral("null");
}

QString LogText::indent(const QString& text)
{
    const QChar* const chars = text.constData();
    const qsizetype size = text.size();
    QString out;
    qsizetype start = 0; // of the text not yet copied
    // The last character is never looked at, so a trailing break adds no blank: "a\nb" becomes
    // "a\n b", and "a\n" stays as it is.
    for (qsizetype i = 0; i + 1 < size; ++i) {
        const char16_t c = chars[i].unicode();
        // Characters between '\r' and 0x85, both excluded, are never breaks, so they skip the full
        // test.
        if ((c > u'\r' && c < 0x85) || !isLineBreak(text, i))
            continue;
        if (start == 0)
            out.reserve(size + 64);
        out.append(chars + start, i + 1 - start);
        out += u' ';
        start = i + 1;
    }
    // Without any break the text itself is returned, uncopied.
    if (start == 0)
        return text;
    out.append(chars + start, size - start);
    return out;
}

} // namespace tarvik::server
