#include "kelvo/util/SecureHash.h"

#include <QByteArray>
#include <QCryptographicHash>

#include <algorithm>
#include <cstring>

namespace libs::kelvo::util {

namespace {

constexpr qsizetype DIGEST_TEXT_LENGTH = 40;

// Digested in blocks, so the one-byte form of a long text never needs to be
// held whole and each block is hashed while it is still in the cache.
constexpr qsizetype BLOCK = 16384;

// Whether one of the "?" of `bytes`, the one-byte form of text[at...],
// stands for the first half of a surrogate pair.
bool holdsSurrogatePair(QStringView text, qsizetype at, const QByteArray& bytes)
{
    const char* begin = bytes.constData();
    const char* end = begin + bytes.size();
    for (auto* mark = static_cast<const char*>(std::memchr(begin, '?', bytes.size())); mark;
         mark = static_cast<const char*>(std::memchr(mark + 1, '?', static_cast<size_t>(end - mark - 1)))) {
        const qsizetype i = at + (mark - begin);
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            return true;
    }
    return false;
}

QString digestText(const QByteArray& digest)
{
    static constexpr char16_t HEX_DIGITS[] = u"0123456789abcdef";
    QString text(digest.size() * 2, Qt::Uninitialized);
    QChar* out = text.data();
    for (const char byte : digest) {
        const auto value = static_cast<unsigned char>(byte);
        *out++ = QChar(HEX_DIGITS[value >> 4]);
        *out++ = QChar(HEX_DIGITS[value & 0x0f]);
    }
    return text;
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
    // toLatin1 writes "?" for every character above 255, each half of a
    // surrogate pair included; only a text with a "?" can hold a pair, which
    // has no one-byte form.
    const QStringView view(*text);
    QCryptographicHash sha1(QCryptographicHash::Sha1);
    for (qsizetype at = 0; at < view.size(); at += BLOCK) {
        const QByteArray bytes = view.mid(at, BLOCK).toLatin1();
        if (holdsSurrogatePair(view, at, bytes))
            return std::nullopt;
        sha1.addData(bytes);
    }
    return digestText(sha1.result());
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
