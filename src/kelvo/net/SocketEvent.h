#pragma once

#include "kelvo/util/Event.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

namespace libs::kelvo::net {

class Socket;
class SocketListener;

// One outcome of the socket layer, due at once. A queued event holds its
// source socket, so a queued report never outlives the socket it names.
class SocketEvent : public util::Event {
public:
    static constexpr int32_t UNKNOWN_EVENT = 0;
    static constexpr int32_t INVALID_PORT = 1;
    static constexpr int32_t UNKNOWN_HOST = 2;
    static constexpr int32_t CONNECT_FAILED = 3;
    static constexpr int32_t LISTEN_FAILED = 4;
    static constexpr int32_t ACCEPT_FAILED = 5;
    static constexpr int32_t SEND_FAILED = 6;
    static constexpr int32_t RECEIVE_FAILED = 7;
    static constexpr int32_t CONNECTED = 8;
    static constexpr int32_t DISCONNECTED = 9;
    static constexpr int32_t DATA_SENT = 10;
    static constexpr int32_t DATA_RECEIVED = 11;
    static constexpr int32_t INVALID_PACKET = 12;
    // A listening socket's acceptance began to wait for descriptors (see
    // ServerSocket::setDescriptorReserve); once for each such spell.
    static constexpr int32_t OUT_OF_DESCRIPTORS = 13;

    SocketEvent(int32_t id, std::shared_ptr<Socket> source, SocketListener* listener, std::optional<QString> data,
                std::optional<QString> host, int32_t port);
    // A socket's report of itself: it takes hold of `source` only as the
    // dispatcher queues it, and is dropped there when the socket is being
    // destroyed. So the reporting thread (mostly the socket's own I/O
    // thread) never keeps the socket alive by itself, and dropping the last
    // reference stops a socket even in the middle of a report.
    SocketEvent(int32_t id, Socket& source, SocketListener* listener, std::optional<QString> data,
                std::optional<QString> host, int32_t port);

    // The source as the socket it is; getSource() gives the same object untyped.
    const std::shared_ptr<Socket>& getSocket() const { return socket_; }
    const std::optional<QString>& getData() const { return data_; }
    const std::optional<QString>& getHost() const { return host_; }
    int32_t getPort() const { return port_; }

    QString toString() const;
    // The constant's name of an id ("DATA_SENT"), or "UNKNOWN_EVENT".
    static QString idName(int32_t id);

protected:
    bool admit() override;
    void deliver(const std::shared_ptr<util::Event>& self) override;

private:
    std::shared_ptr<Socket> socket_;
    std::weak_ptr<Socket> pending_; // a report's source, until it is queued
    SocketListener* const listener_;
    const std::optional<QString> data_;
    const std::optional<QString> host_;
    const int32_t port_;
};

} // namespace libs::kelvo::net
