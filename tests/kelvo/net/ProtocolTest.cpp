/*
 * Tests Protocol's framing by encoding text and decoding bytes. Encode escapes the text to 7-bit
 * entities and cuts it into chunks of up to 126 characters. Each chunk has a one-byte header: 127
 * means a full chunk with more to follow, and 1 to 126 gives the length of the last chunk. Decode
 * keeps partial input between calls and returns messages only once their last byte arrives. A
 * framing error becomes one invalidMessage code (1 over the limit, 2 bad content, 3 bad header),
 * and later input is ignored.
 */
#include "kelvo/net/Protocol.h"

#include <gtest/gtest.h>

#include <vector>

using libs::kelvo::net::Protocol;

namespace {

// Each int is cut to one char, so values such as 0x80 and 0xFF become single raw bytes for
// building bad headers.
QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values)
        out.append(static_cast<char>(v));
    return out;
}

// A message text whose escaped form is `length` characters long.
QString messageOfEscapedLength(qsizetype length)
{
    // "<" travels as "&lt;", so "<msg " is 8 escaped characters.
    return QStringLiteral("<msg ") + QString(length - 8, u'a');
}

// Feeds `wire` in pieces of `split` bytes; gathers every message returned.
QStringList decodeInPieces(Protocol& protocol, const QByteArray& wire, qsizetype split)
{
    QStringList all;
    // The last piece may be shorter than split. A decode that completes no message gives nullopt
    // and adds nothing.
    for (qsizetype at = 0; at < wire.size(); at += split) {
        if (auto messages = protocol.decode(wire.mid(at, split)))
            all += *messages;
    }
    return all;
}

TEST(ProtocolTest, EncodeCutsTheEscapedTextIntoChunksBehindHeaders)
{
    struct Case {
        qsizetype length;
        std::vector<std::pair<int, qsizetype>> chunks; // header, characters
    };
    // Example: 127 characters give a 127 header with 126 characters, then a 1 header with the last
    // one. Length 0 gives no bytes at all, not even a header.
    const Case cases[] = {
        {0, {}},
        {1, {{1, 1}}},
        {126, {{126, 126}}},
        {127, {{127, 126}, {1, 1}}},
        {252, {{127, 126}, {126, 126}}},
        {253, {{127, 126}, {127, 126}, {1, 1}}},
    };
    for (const Case& c : cases) {
        QString text;
        for (qsizetype i = 0; i < c.length; ++i)
            text += QChar(static_cast<char16_t>(u'a' + i % 26));
        QByteArray expected;
        qsizetype at = 0;
        for (const auto& [header, characters] : c.chunks) {
            expected.append(static_cast<char>(header));
            expected.append(text.mid(at, characters).toLatin1());
            at += characters;
        }
        EXPECT_EQ(Protocol::encodeBytes(text), expected) << "length " << c.length;
        EXPECT_EQ(Protocol::encode(text), QString::fromLatin1(expected)) << "length " << c.length;
    }
    // With no text, encode gives no value rather than an empty string.
    EXPECT_FALSE(Protocol::encode(std::nullopt).has_value());
}

TEST(ProtocolTest, EncodeEscapesToSevenBitEntities)
{
    // The character 233 becomes "&#233;" (6 characters) and '=' becomes "&equal;" (7 characters),
    // so the single chunk's header is 13, or 0x0d.
    EXPECT_EQ(Protocol::encodeBytes(QString(QChar(233)) + u'='), QByteArray("\x0d&#233;&equal;"));
}

TEST(ProtocolTest, RoundTripResolvesEntitiesOnce)
{
    // The "&amp;" already in the text comes back unchanged: decode resolves only the escapes that
    // encode added.
    const QString text = QStringLiteral("<msg id=\"chat\" text=\"&amp; caf\u00e9 \u4e2d\"/>");
    Protocol protocol;
    const auto messages = protocol.decode(Protocol::encodeBytes(text));
    ASSERT_TRUE(messages);
    EXPECT_EQ(*messages, QStringList{text});
}

TEST(ProtocolTest, MessageFedOneBytePerCallComesWithItsLastByte)
{
    const QByteArray wire = Protocol::encodeBytes(messageOfEscapedLength(300));
    Protocol protocol;
    // Every byte but the last leaves the message incomplete, so decode gives nullopt.
    for (qsizetype i = 0; i + 1 < wire.size(); ++i)
        ASSERT_FALSE(protocol.decode(wire.mid(i, 1))) << "byte " << i;
    const auto messages = protocol.decode(wire.right(1));
    ASSERT_TRUE(messages);
    EXPECT_EQ(*messages, QStringList{messageOfEscapedLength(300)});
}

TEST(ProtocolTest, TwoMessagesInOneReadComeInOrder)
{
    Protocol protocol;
    const auto messages = protocol.decode(Protocol::encodeBytes(QStringLiteral("<msg id=\"a\"/>"))
                                          + Protocol::encodeBytes(QStringLiteral("<msg id=\"b\"/>")));
    ASSERT_TRUE(messages);
    EXPECT_EQ(*messages, (QStringList{QStringLiteral("<msg id=\"a\"/>"), QStringLiteral("<msg id=\"b\"/>")}));
}

TEST(ProtocolTest, ContentBytesAreSignExtended)
{
    Protocol protocol;
    // Header 6 covers "<msg " plus one raw byte 0xE9. That byte is taken as a signed char, so it
    // decodes to 0xFFE9, not 0x00E9.
    const auto messages = protocol.decode(QByteArray("\x06<msg \xe9", 7));
    ASSERT_TRUE(messages);
    EXPECT_EQ(*messages, QStringList{QStringLiteral("<msg ") + QChar(0xFFE9)});
}

TEST(ProtocolTest, FramingErrorsGiveInvalidMessagesAndStopTheStream)
{
    const QByteArray good = Protocol::encodeBytes(QStringLiteral("<msg id=\"a\"/>"));
    struct Case {
        const char* name;
        QByteArray wire;
        int error;
    };
    // The 0xFF header comes right after a full 127 chunk. "&#x1;" fails because hex is not taken
    // as a number there.
    const Case cases[] = {
        {"header 0", bytes({0}) + good, 3},
        {"header 0x80", bytes({0x80}) + good, 3},
        {"header 0xFF inside a message", bytes({127}) + QByteArray(126, 'a') + bytes({0xFF}) + good, 3},
        {"no blank after the name", Protocol::encodeBytes(QStringLiteral("<msg/>")) + good, 2},
        {"another element", Protocol::encodeBytes(QStringLiteral("<other id=\"a\"/>")) + good, 2},
        {"entity without ;", bytes({7}) + QByteArray("<msg &a") + good, 2},
        {"numeric entity not a number", bytes({10}) + QByteArray("<msg &#x1;") + good, 2},
    };
    for (const Case& c : cases) {
        Protocol protocol;
        const auto messages = protocol.decode(c.wire);
        ASSERT_TRUE(messages) << c.name;
        EXPECT_EQ(*messages, QStringList{Protocol::invalidMessage(c.error)}) << c.name;
        // Once an error has been reported, even well-formed bytes decode to nothing.
        EXPECT_FALSE(protocol.decode(good)) << c.name << ": bytes after an error are ignored";
    }
    EXPECT_EQ(Protocol::invalidMessage(1), QStringLiteral("<msg id=\"invalid\" error=\"1\"/>"));
}

TEST(ProtocolTest, GoodMessagesBeforeAnErrorInTheSameReadAreKept)
{
    Protocol protocol;
    const QByteArray good = Protocol::encodeBytes(QStringLiteral("<msg id=\"a\"/>"));
    // The first message survives, the zero header yields invalidMessage(3), and the message after
    // it is lost.
    const auto messages = protocol.decode(good + bytes({0}) + good);
    ASSERT_TRUE(messages);
    EXPECT_EQ(*messages, (QStringList{QStringLiteral("<msg id=\"a\"/>"), Protocol::invalidMessage(3)}));
}

TEST(ProtocolTest, LimitCountsEscapedCharactersHoweverTheBytesAreSplit)
{
    // An escaped length of 1048576 is exactly the default limit, and one more is over it. The
    // decoded size is 3 less because "&lt;" (4 characters) becomes "<". Splits of 126 and 127 fall
    // at and beside chunk boundaries, and 2 << 20 exceeds the whole wire.
    const QByteArray atLimit = Protocol::encodeBytes(messageOfEscapedLength(1048576));
    const QByteArray overLimit = Protocol::encodeBytes(messageOfEscapedLength(1048577));
    for (const qsizetype split : {qsizetype(8192), qsizetype(7), qsizetype(126), qsizetype(127), qsizetype(2 << 20)}) {
        Protocol accepting;
        const QStringList accepted = decodeInPieces(accepting, atLimit, split);
        ASSERT_EQ(accepted.size(), 1) << "split " << split;
        EXPECT_EQ(accepted.front().size(), 1048576 - 3) << "split " << split;

        Protocol refusing;
        EXPECT_EQ(decodeInPieces(refusing, overLimit, split), QStringList{Protocol::invalidMessage(1)})
            << "split " << split;
    }
}

TEST(ProtocolTest, LimitIsTakenOnlyWithinItsRange)
{
    const struct {
        int32_t given;
        int32_t taken;
    } cases[] = {{1023, 1048576}, {1024, 1024}, {1073741824, 1073741824}, {1073741825, 1048576}, {-1, 1048576}};
    for (const auto& c : cases)
        EXPECT_EQ(Protocol(c.given).getMsgBufSize(), c.taken) << c.given;

    // An escaped length of 1025 overflows a 1024 limit and gives error code 1.
    Protocol small(1024);
    EXPECT_EQ(decodeInPieces(small, Protocol::encodeBytes(messageOfEscapedLength(1025)), 100),
              QStringList{Protocol::invalidMessage(1)});
}

TEST(ProtocolTest, SleepTimeIsTakenOnlyWithinItsRange)
{
    Protocol protocol;
    // The default is 50. 0 and 51 are ignored, while 1 is kept.
    EXPECT_EQ(protocol.getSleepTime(), 50);
    protocol.setSleepTime(0);
    protocol.setSleepTime(51);
    EXPECT_EQ(protocol.getSleepTime(), 50);
    protocol.setSleepTime(1);
    EXPECT_EQ(protocol.getSleepTime(), 1);
}

} // namespace
