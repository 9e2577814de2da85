#include "kelvo/util/SecureHash.h"

#include <QByteArray>
#include <QCryptographicHash>

#include <algorithm>

namespace libs::kelvo::util {

namespace {

constexpr qsizetype DIGEST_TEXT_LENGTH = 40;

// One byte per character; none when a surrogate pair makes the text one
// character shorter in the byte form than it is in 16-bit units.
std::optional<QByteArray> latin1Bytes(const QString& text)
{
    const qsizetype size = text.size();
    QByteArray bytes(size, Qt::Uninitialized);
    const QChar* chars = text.constData();
    char* out = bytes.data();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t c = chars[i].unicode();
        if (c < 256) {
            out[i] = static_cast<char>(c);
            continue;
        }
        if (QChar::isHighSurrogate(c) && i + 1 < size && chars[i + 1].isLowSurrogate())
            return std::nullopt;
        out[i] = '?';
    }
    return bytes;
}

bool isHexDigit(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F');
}

} // namespace

std::optional<QString> SecureHash::createHash(const std::optional<QString>& text)
{
    if (!text)
        return std::nullopt;
    const auto bytes = latin1Bytes(*text);
    if (!bytes)
        return std::nullopt;
    return QString::fromLatin1(QCryptographicHash::hash(*bytes, QCryptographicHash::Sha1).toHex());
}

std::optional<QString> SecureHash::createHash(const std::optional<QString>& a, const std::optional<QString>& b)
{
    if (!a || !b)
        return std::nullopt;
    const qsizetype common = std::min(a->size(), b->size());
    QString mixed;
    mixed.reserve(a->size() + b->size());
    for (qsizetype i = 0; i < common; ++i) {
        mixed += a->at(i);
        mixed += b->at(i);
    }
    mixed += QStringView(a->size() > common ? *a : *b).mid(common);
    return createHash(mixed);
}

bool SecureHash::isSecureHash(const std::optional<QString>& text)
{
    return text && text->size() == DIGEST_TEXT_LENGTH && std::all_of(text->begin(), text->end(), isHexDigit);
}

std::optional<QString> SecureHash::createDividedHash(const std::optional<QString>& text, int32_t step, bool upper)
{
    if (!text || step < 1 || step > 10)
        return std::nullopt;
    const auto hash = createHash(text);
    if (!hash || hash->size() != DIGEST_TEXT_LENGTH)
        return std::nullopt;
    QString divided;
    for (qsizetype i = 0; i < DIGEST_TEXT_LENGTH / step; ++i)
        divided += hash->at(i * step);
    return upper ? divided.toUpper() : divided;
}

} // namespace libs::kelvo::util
