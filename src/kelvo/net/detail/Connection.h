#pragma once

#include "Channel.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstdint>
#include <deque>
#include <limits>
#include <mutex>
#include <optional>
#include <vector>

namespace libs::kelvo::net {

class Socket;

// The I/O side of one connected socket (accepted or outgoing): its channel,
// the message being written and the receive buffer. Used by the I/O thread
// that serves the socket; only sendNow() may be called from other threads.
//
// Writing is paced: the first block of each message goes out at once, each
// further block of the same message one sleep time after the previous one.
// So the block size stays a bandwidth knob while short replies leave
// without delay.
//
// A message queued as the last (MessageQueue::Message::closeAfter) closes
// the connection once it is written whole, as disconnect() does; a failed
// write closes it anyway.
//
// The message being written belongs to whoever started it: the I/O thread
// taking it from the queue, or sendNow() writing it straight away, each
// under `startMutex_`; once `sending_` is set only the I/O thread touches it.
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
    // any thread: writes the first block of `framed` at once when nothing
    // else is being written or queued (the rest follows paced, from the I/O
    // thread). `text` is the message as DATA_SENT reports it. False when the
    // message must be queued instead.
    bool sendNow(const QByteArray& framed, const QString& text);
    // Posts the received messages that may go now, then, when input was
    // reported (noteReadable()) and none is held back, reads once. True when
    // anything came.
    bool receiveStep();
    // The channel reported input, or with `ended` its end (or a failure):
    // kept until it is read, for a wait that reports each change only once.
    // The end may wait behind data, so it is kept until a read meets it.
    void noteReadable(bool ended)
    {
        inputPending_ = true;
        endPending_ = endPending_ || ended;
    }
    // Closes the channel and the socket: drops what is still to be sent,
    // clears the address and, when `report` is set, reports the messages
    // received but not yet handed on, then DISCONNECTED.
    void close(bool report);

    // Bytes queued and of the current message not yet written.
    size_t unsentBytes() const;
    // When this connection next needs a pass (NEVER: only on input).
    int64_t nextDue(int64_t now) const;
    // What a client socket's poll() waits for on the channel: being able to
    // write after the system buffer was full; input while reading is not
    // held back, and, while it is held back only until the dispatcher
    // releases a message, until input comes (the release then wakes the
    // thread, and the channel is left out meanwhile).
    short pollEvents() const;
    int descriptor() const { return channel_.descriptor(); }

private:
    bool backlogExceeded() const;
    bool isSending() const { return sending_.load(std::memory_order_acquire); }
    // The system buffer was full: wait until the channel takes bytes again.
    bool wantsWritable() const { return isSending() && waitingWritable_; }
    // Reading is not held back (by messages that still wait for the
    // dispatcher, or for their turn, or by a waiting reply).
    bool wantsReadable() const;
    // Writes one block of the current message; false when the channel
    // failed (reported, and the socket is disconnecting).
    bool writeBlock(int64_t now);
    // The message now being written: `framed`, its first block due `now`.
    void startMessage(QByteArray framed, int64_t now);
    // Reports the message written whole, as `text` or else as read back
    // from its framed form; then the next may start.
    void finishMessage(std::optional<QString> text = std::nullopt);
    // Reads what waits on the channel once; true when anything came (bytes,
    // the end, a failure).
    bool readOnce();
    // Whether one more received message may go to the dispatcher now.
    bool mayHandOn() const;
    void handOn();

    Socket& owner_;
    Channel channel_; // closed under startMutex_
    std::mutex startMutex_;
    std::atomic<bool> sending_{false};
    QByteArray sendBuffer_;   // the current message, framed
    bool closeAfter_ = false; // the current message is the last: disconnect once it is written
    qsizetype bytesSent_ = 0;
    int64_t nextWriteDue_ = 0;
    bool waitingWritable_ = false;
    std::vector<char> recvBuffer_;
    std::deque<QString> received_; // decoded, waiting for their turn
    bool inputPending_ = false;    // readable, but not read yet
    bool endPending_ = false;      // the end was reported, and not read yet
};

} // namespace libs::kelvo::net
