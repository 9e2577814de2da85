#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace tarvik::server {

// The server's command-line settings. Words are read one by one; a value word
// is read again as a word of its own, so a value that is an option word also
// acts as that option. "-admin" is not among them: the store reads it itself.
class ServerOptions {
public:
    static constexpr int32_t DEFAULT_MAX = 256;
    static constexpr int32_t DEFAULT_PORT = 45678;
    static constexpr int32_t DEFAULT_LEVEL = 1;
    static constexpr int32_t DEFAULT_BLOCK_SIZE = 1024;
    static inline const QString BSIZE_INVALID = QStringLiteral("Argument following -bsize is not valid.");

    int32_t max = DEFAULT_MAX;
    int32_t port = DEFAULT_PORT;
    int32_t level = DEFAULT_LEVEL;
    // The last valid "-bsize", in bytes; none keeps the sockets' default.
    std::optional<int32_t> blockSize;
    // "-debug" or "-flood", whichever came last.
    std::optional<int32_t> debugLevel;
    bool sucker = false;
    bool killem = false;
    // Lines meant for standard error, in order.
    QStringList errors;

    static ServerOptions parse(const QStringList& words);
};

} // namespace tarvik::server
