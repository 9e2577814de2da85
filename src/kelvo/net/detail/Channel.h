#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>

struct sockaddr;

namespace libs::kelvo::net {

// One owned, non-blocking TCP descriptor and the few system calls the socket
// layer makes on it. Failures come back as values; nothing here posts events.
class Channel {
public:
    // What one read found.
    struct ReadResult {
        enum Kind { BYTES, NOTHING, END, FAILED };
        Kind kind;
        size_t count; // bytes read, for BYTES
    };

    Channel() = default;
    explicit Channel(int fd) : fd_(fd) {}
    ~Channel() { close(); }
    Channel(Channel&& other) noexcept : fd_(other.release()) {}
    Channel& operator=(Channel&& other) noexcept;
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    int descriptor() const { return fd_; }
    int release();
    // A failure to close is of no use to anyone and is ignored.
    void close();

    // Makes the descriptor non-blocking; for connections also sets keep-alive
    // and no-delay. False when the system refused one of them.
    bool makeNonBlocking();
    bool configureConnection();

    // One write that never waits and never raises SIGPIPE: the number of
    // bytes taken (0 when the system buffer is full), or none on failure.
    std::optional<size_t> write(const char* bytes, size_t count);
    // One read that never waits.
    ReadResult read(char* buffer, size_t capacity);

    // A socket address as numeric text, IPv4-mapped IPv6 in dotted form;
    // and its port.
    static QString addressText(const sockaddr* address);
    static int32_t addressPort(const sockaddr* address);

private:
    int fd_ = -1;
};

} // namespace libs::kelvo::net
