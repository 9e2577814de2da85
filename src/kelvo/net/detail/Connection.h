#pragma once

#include "kelvo/net/detail/Channel.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <deque>
#include <limits>
#include <optional>
#include <vector>

namespace libs::kelvo::net {

class Socket;

// The I/O side of one connected socket (accepted or outgoing): its channel,
// the message being written and the receive buffer. Used only by the I/O
// thread that serves the socket.
//
// Writing is paced: the first block of each message goes out at once, each
// further block of the same message one sleep time after the previous one.
// So the block size stays a bandwidth knob while short replies leave
// without delay.
class Connection {
public:
    static constexpr int64_t NEVER = std::numeric_limits<int64_t>::max();

    Connection(Socket& owner, Channel channel);

    // The I/O threads' clock, in milliseconds; independent of the
    // application's replaceable clock.
    static int64_t now();

    // Takes the next queued text when idle and writes one block of the
    // current message when it is due. True when it took or wrote anything.
    bool sendStep(int64_t now);
    // Posts the received messages that may go now, then, when `readable`
    // and none is held back, reads once. True when bytes came.
    bool receiveStep(bool readable);
    // Closes the channel and the socket: drops what is still to be sent,
    // clears the address and reports DISCONNECTED when `report` is set.
    void close(bool report);

    // Bytes queued and of the current message not yet written.
    size_t unsentBytes() const;
    // When this connection next needs a pass (NEVER: only on input).
    int64_t nextDue(int64_t now) const;
    // The system buffer was full: wait until the channel takes bytes again.
    bool wantsWritable() const { return sending_ && waitingWritable_; }
    // Reading is not held back (by messages that still wait for the
    // dispatcher, or for their turn, or by a waiting reply).
    bool wantsReadable() const;
    int descriptor() const { return channel_.descriptor(); }

private:
    bool backlogExceeded() const;
    void finishMessage();
    // Whether one more received message may go to the dispatcher now.
    bool mayHandOn() const;
    void handOn();

    Socket& owner_;
    Channel channel_;
    bool sending_ = false;
    QByteArray sendBuffer_;             // the current message, framed
    qsizetype bytesSent_ = 0;
    int64_t nextWriteDue_ = 0;
    bool waitingWritable_ = false;
    std::vector<char> recvBuffer_;
    std::deque<QString> received_;      // decoded, waiting for their turn
};

} // namespace libs::kelvo::net
