#include "kelvo/util/LogText.h"

#include <algorithm>
#include <mutex>

namespace libs::kelvo::util {

namespace {

// A control character, or a character that some viewer shows as the end of
// a line.
bool isControl(char16_t code)
{
    return code < 0x20 || (code >= 0x7f && code < 0xa0) || code == 0x2028 || code == 0x2029;
}

bool needsEscape(char16_t code)
{
    return code == u'\\' || isControl(code);
}

void appendEscaped(QString& out, char16_t code)
{
    switch (code) {
    case u'\\': out += QStringLiteral("\\\\"); return;
    case u'\n': out += QStringLiteral("\\n"); return;
    case u'\r': out += QStringLiteral("\\r"); return;
    case u'\t': out += QStringLiteral("\\t"); return;
    default: break;
    }
    out += QStringLiteral("\\u") + QStringLiteral("%1").arg(int(code), 4, 16, QLatin1Char('0'));
}

// Whether the block form writes the character at `i` otherwise than as it is.
bool changesInBlock(const QChar* chars, qsizetype i, qsizetype size)
{
    const char16_t code = chars[i].unicode();
    if ((code >= 0x20 && code < 0x7f) || !isControl(code) || code == u'\t')
        return false;
    if (code == u'\n')
        return i + 1 < size; // a blank follows it
    return code != u'\r' || i + 1 == size || chars[i + 1] != u'\n';
}

// Read by the failure lines of any thread while a program may set them: never
// destroyed, so that a line written as the process ends finds them still.
std::mutex secretsMutex;
QStringList& secretNames()
{
    static auto* names = new QStringList;
    return *names;
}

} // namespace

QString LogText::escape(const QString& text)
{
    qsizetype first = 0;
    while (first < text.size() && !needsEscape(text[first].unicode()))
        ++first;
    if (first == text.size())
        return text;
    QString out = text.left(first);
    out.reserve(text.size() + 16);
    for (qsizetype i = first; i < text.size(); ++i) {
        if (needsEscape(text[i].unicode()))
            appendEscaped(out, text[i].unicode());
        else
            out += text[i];
    }
    return out;
}

QString LogText::escape(const std::optional<QString>& text)
{
    return text ? escape(*text) : QStringLiteral("null");
}

QString LogText::block(const QString& text)
{
    const QChar* const chars = text.constData();
    const qsizetype size = text.size();
    qsizetype first = 0;
    while (first < size && !changesInBlock(chars, first, size))
        ++first;
    if (first == size)
        return text; // nothing to change: share, do not copy
    QString out;
    out.reserve(size + 64);
    qsizetype start = 0; // of the text not yet copied
    for (qsizetype i = first; i < size; ++i) {
        if (!changesInBlock(chars, i, size))
            continue;
        out.append(chars + start, i - start);
        start = i + 1;
        if (chars[i] == u'\n')
            out += QStringLiteral("\n ");
        else
            appendEscaped(out, chars[i].unicode());
    }
    out.append(chars + start, size - start);
    return out;
}

QString LogText::excerpt(QStringView text, qsizetype limit)
{
    QString out;
    out.reserve(std::min(text.size(), limit) + 32);
    qsizetype i = 0;
    while (i < text.size()) {
        const char16_t code = text[i].unicode();
        // A surrogate pair goes whole or not at all.
        const qsizetype units = QChar::isHighSurrogate(code) && i + 1 < text.size() && text[i + 1].isLowSurrogate() ? 2
                                                                                                                    : 1;
        const qsizetype before = out.size();
        if (needsEscape(code))
            appendEscaped(out, code);
        else
            out.append(text.mid(i, units));
        if (out.size() > limit) {
            out.truncate(before);
            break;
        }
        i += units;
    }
    if (i < text.size())
        out += QStringLiteral(" ... (") + QString::number(text.size()) + QStringLiteral(" characters)");
    return out;
}

void LogText::setSecretNames(const QStringList& names)
{
    QStringList kept;
    for (const QString& name : names) {
        if (!name.isEmpty())
            kept.append(name);
    }
    std::lock_guard lock(secretsMutex);
    secretNames() = kept;
}

bool LogText::namesSecret(QStringView text)
{
    std::lock_guard lock(secretsMutex);
    return std::any_of(secretNames().cbegin(), secretNames().cend(),
                       [text](const QString& name) { return text.contains(name); });
}

bool LogText::isSecret(QStringView name)
{
    if (name.isEmpty())
        return false;
    std::lock_guard lock(secretsMutex);
    return secretNames().contains(name);
}

} // namespace libs::kelvo::util
