#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace libs::kelvo::net {

// The wire framing of one connection. A message text is escaped to 7-bit
// characters with the document entities and cut into chunks of at most 126
// characters, each behind one header byte: 127 when more chunks follow,
// otherwise the length of the final chunk.
//
// The decoder keeps the partial message between reads and replaces every
// framing error by an "invalid" message. An error leaves the stream out of
// step, so the decoder then ignores the rest of the connection's bytes.
class Protocol {
public:
    Protocol() : Protocol(DEFAULT_MSG_BUF_SIZE) {}
    // Limits outside getMinMsgBufSize()..getMaxMsgBufSize() give the default.
    explicit Protocol(int32_t msgBufSize);

    static constexpr int32_t getMinMsgBufSize() { return MIN_MSG_BUF_SIZE; }
    static constexpr int32_t getMaxMsgBufSize() { return MAX_MSG_BUF_SIZE; }
    static constexpr int32_t getBufferSize() { return BUFFER_SIZE; }
    static constexpr int32_t getMinSleepTime() { return MIN_SLEEP_TIME; }
    static constexpr int32_t getMaxSleepTime() { return MAX_SLEEP_TIME; }
    int32_t getMsgBufSize() const { return msgBufSize_; }
    // any thread
    int32_t getSleepTime() const { return sleepTime_.load(std::memory_order_relaxed); }
    // any thread; values outside getMinSleepTime()..getMaxSleepTime() are ignored.
    void setSleepTime(int32_t ms);

    // The framed form of a text, one character per byte; none for none.
    // Keeps no state, so any thread may call these.
    static std::optional<QString> encode(const std::optional<QString>& text);
    static QByteArray encodeBytes(const QString& text);
    // The text that encodeBytes framed, read back.
    static QString decodeFramed(const QByteArray& bytes);

    // Feeds the bytes of one read, which follow those of the previous call
    // directly. Returns the messages completed, unescaped once, in order;
    // none when no message was completed. Connection's I/O thread only.
    std::optional<QStringList> decode(const char* bytes, size_t count);
    std::optional<QStringList> decode(const QByteArray& bytes)
    {
        return decode(bytes.constData(), static_cast<size_t>(bytes.size()));
    }

    // The message that stands for framing error 1 (too long), 2 (not a
    // message element) or 3 (bad header byte).
    static QString invalidMessage(int error);

private:
    static constexpr int32_t DEFAULT_MSG_BUF_SIZE = 1048576;
    static constexpr int32_t MIN_MSG_BUF_SIZE = 1024;
    static constexpr int32_t MAX_MSG_BUF_SIZE = 1073741824;
    static constexpr int32_t BUFFER_SIZE = 8192;
    static constexpr int32_t MIN_SLEEP_TIME = 1;
    static constexpr int32_t MAX_SLEEP_TIME = 50;
    static constexpr int32_t CHUNK_SIZE = 126;
    static constexpr int MORE_CHUNKS = 127;

    void complete(QStringList& result);
    void fail(QStringList& result, int error);
    void append(const char* bytes, size_t count);

    const int32_t msgBufSize_;
    std::atomic<int32_t> sleepTime_{MAX_SLEEP_TIME};

    QString message_; // escaped text assembled so far, while assembling_
    bool assembling_ = false;
    bool lastPacket_ = false;
    int32_t expected_ = 0; // characters of the current chunk still to come
    bool failed_ = false;
};

} // namespace libs::kelvo::net
