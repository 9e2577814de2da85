/*
 * Frames texts for the wire and reads frames back. encodeBytes escapes a text and cuts it into
 * header-led chunks, and decodeFramed undoes that for a whole buffer. decode reads a stream across
 * calls, keeping the header state and the partial message between them. It passes each finished
 * message to complete, and on a framing error it reports through fail and reads nothing more.
 */
#include "kelvo/net/Protocol.h"

#include "kelvo/xml/XMLTree.h"

#include <algorithm>

namespace libs::kelvo::net {

// A limit out of range falls back to the default rather than being clamped, e.g. 512 gives
// 1048576, not 1024.
Protocol::Protocol(int32_t msgBufSize)
    : msgBufSize_(msgBufSize >= MIN_MSG_BUF_SIZE && msgBufSize <= MAX_MSG_BUF_SIZE ? msgBufSize : DEFAULT_MSG_BUF_SIZE)
{}

void Protocol::setSleepTime(int32_t ms)
{
    if (ms >= MIN_SLEEP_TIME && ms <= MAX_SLEEP_TIME)
        sleepTime_.store(ms, std::memory_order_relaxed);
}

QByteArray Protocol::encodeBytes(const QString& text)
{
    const QString escaped = xml::XMLTree::addEntities(text);
    const qsizetype length = escaped.size();
    QByteArray bytes;
    if (length == 0)
        return bytes;
    // One header byte per chunk of up to 126: 300 characters take 303 bytes, with headers 127, 127
    // and 48.
    bytes.resize(length + (length + CHUNK_SIZE - 1) / CHUNK_SIZE);
    char* out = bytes.data();
    const QChar* in = escaped.constData();
    for (qsizetype start = 0; start < length; start += CHUNK_SIZE) {
        const qsizetype chunk = std::min<qsizetype>(CHUNK_SIZE, length - start);
        *out++ = static_cast<char>(start + chunk < length ? MORE_CHUNKS : chunk);
        for (qsizetype i = 0; i < chunk; ++i)
            *out++ = static_cast<char>(in[start + i].unicode());
    }
    return bytes;
}

QString Protocol::decodeFramed(const QByteArray& bytes)
{
    QString escaped;
    escaped.reserve(bytes.size());
    const char* in = bytes.constData();
    const qsizetype size = bytes.size();
    for (qsizetype at = 0; at < size;) {
        const int header = static_cast<unsigned char>(in[at++]);
        // A header that claims more than the buffer holds is cut to the bytes left, so a truncated
        // buffer yields what it has.
        const qsizetype chunk = std::min<qsizetype>(header == MORE_CHUNKS ? CHUNK_SIZE : header, size - at);
        escaped += QLatin1StringView(in + at, chunk);
        at += chunk;
    }
    std::optional<QString> text = xml::XMLTree::parseEntities(escaped);
    // When the entities cannot be resolved, the still-escaped text is returned as it is.
    return text ? std::move(*text) : escaped;
}

std::optional<QString> Protocol::encode(const std::optional<QString>& text)
{
    if (!text)
        return std::nullopt;
    return QString::fromLatin1(encodeBytes(*text));
}

QString Protocol::invalidMessage(int error)
{
    return QStringLiteral("<msg id=\"invalid\" error=\"") + QString::number(error) + QStringLiteral("\"/>");
}

std::optional<QStringList> Protocol::decode(const char* bytes, size_t count)
{
    if (failed_)
        return std::nullopt;
    QStringList result;
    size_t position = 0;
    while (position < count) {
        if (expected_ == 0) {
            if (!assembling_) {
                assembling_ = true;
                message_.resize(0);
            }
            // Read as signed, so 0 and bytes 0x80..0xFF fall into the error branch with code 3.
            const auto header = static_cast<signed char>(bytes[position++]);
            if (header == MORE_CHUNKS) {
                lastPacket_ = false;
                expected_ = CHUNK_SIZE;
            } else if (header >= 1 && header <= CHUNK_SIZE) {
                lastPacket_ = true;
                expected_ = header;
            } else {
                fail(result, 3);
                break;
            }
            continue;
        }
        // A chunk may span reads: this takes what the read holds, and expected_ carries the rest
        // to the next call.
        const size_t take = std::min(static_cast<size_t>(expected_), count - position);
        // The limit counts escaped characters and is checked before appending, e.g. with 1024 a
        // chunk that would reach 1025 fails with error 1.
        if (static_cast<size_t>(message_.size()) + take > static_cast<size_t>(msgBufSize_)) {
            fail(result, 1);
            break;
        }
        append(bytes + position, take);
        position += take;
        expected_ -= static_cast<int32_t>(take);
        // Only a final chunk, whose header gave its length, completes a message; a 127 chunk just
        // leads to the next header.
        if (lastPacket_ && expected_ == 0) {
            complete(result);
            if (failed_)
                break;
        }
    }
    if (result.isEmpty())
        return std::nullopt;
    return result;
}

// Bytes become characters as signed values: 0x80..0xFF give 0xFF80..0xFFFF.
void Protocol::append(const char* bytes, size_t count)
{
    const qsizetype old = message_.size();
    const qsizetype needed = old + static_cast<qsizetype>(count);
    if (message_.capacity() < needed)
        message_.reserve(std::max(needed, 2 * message_.capacity()));
    message_.resize(needed);
    QChar* out = message_.data() + old;
    for (size_t i = 0; i < count; ++i)
        out[i] = QChar(static_cast<char16_t>(static_cast<signed char>(bytes[i])));
}

void Protocol::complete(QStringList& result)
{
    std::optional<QString> text = xml::XMLTree::parseEntities(message_);
    // The unescaped text must begin with "<msg "; anything else is error 2.
    if (!text || !text->startsWith(QLatin1String("<msg "))) {
        fail(result, 2);
        return;
    }
    result.append(std::move(*text));
    assembling_ = false;
    lastPacket_ = false;
    expected_ = 0;
    // The result shares the buffer when there was nothing to resolve.
    message_ = QString();
}

void Protocol::fail(QStringList& result, int error)
{
    result.append(invalidMessage(error));
    assembling_ = false;
    lastPacket_ = false;
    expected_ = 0;
    message_ = QString();
    // Set last: every later decode call returns none at once, since the stream is out of step.
    failed_ = true;
}

} // namespace libs::kelvo::net
