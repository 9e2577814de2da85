// The framing decoder fed arbitrary bytes in arbitrary splits, and the
// encoder's output fed back in arbitrary splits.
#include "kelvo/net/Protocol.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using libs::kelvo::net::Protocol;

namespace {

// Feeds `wire` in pieces whose lengths come from `splits`; checks what the
// decoder promises about its results and returns every message.
QStringList feed(Protocol& protocol, const QByteArray& wire, const uint8_t* splits, size_t splitCount)
{
    QStringList all;
    bool failed = false;
    size_t next = 0;
    for (qsizetype at = 0; at < wire.size();) {
        const qsizetype piece = splitCount ? 1 + splits[next++ % splitCount] * 37 % 300 : wire.size();
        const auto messages = protocol.decode(wire.mid(at, piece));
        at += piece;
        if (!messages)
            continue;
        if (failed || messages->isEmpty())
            std::abort(); // nothing may come after an error, and no empty list
        for (qsizetype i = 0; i < messages->size(); ++i) {
            const QString& message = (*messages)[i];
            if (!message.startsWith(QLatin1String("<msg ")))
                std::abort();
            if (message.startsWith(QLatin1String("<msg id=\"invalid\" error=\""))) {
                if (i + 1 != messages->size())
                    std::abort(); // an error is always the last entry
                failed = true;
            }
        }
        all += *messages;
    }
    return all;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const size_t splitCount = data[0] % 16;
    if (size < 1 + splitCount)
        return 0;
    const uint8_t* splits = data + 1;
    const char* payload = reinterpret_cast<const char*>(data + 1 + splitCount);
    const size_t payloadSize = size - 1 - splitCount;

    Protocol raw(1024);
    feed(raw, QByteArray(payload, static_cast<qsizetype>(payloadSize)), splits, splitCount);

    // Any text framed by the encoder comes back whole when it is a message.
    const QString text = QStringLiteral("<msg ") + QString::fromUtf8(payload, static_cast<qsizetype>(payloadSize));
    Protocol framed;
    const QStringList back = feed(framed, Protocol::encodeBytes(text), splits, splitCount);
    if (back.size() != 1 || back.front() != text)
        std::abort();
    return 0;
}
