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
// without delay. Short messages queued one behind the other go out together,
// as many whole ones as fit in a block, in one write; a turn writes messages
// until one is paced or the system buffer is full, and then the connection
// waits for the channel to be reported writable (noteWritable()).
//
// A message queued as the last (QueuedMessage::closeAfter) closes the
// connection once it is written whole, as disconnect() does; a failed write
// closes it anyway. Nothing queued behind it goes out with it.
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

    // Writes what is due: the rest of a block of the current message, then
    // the next queued ones, until a message's further block is paced, the
    // system buffer is full or nothing is left. True when it took or wrote
    // anything.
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
    // The channel reported that it takes bytes again.
    void noteWritable() { writableSeen_.store(true, std::memory_order_relaxed); }
    // Closes the channel and the socket: drops what is still to be sent,
    // clears the address and, when `report` is set, reports the messages
    // received but not yet handed on, then DISCONNECTED.
    void close(bool report);

    // Bytes queued and of the current message not yet written.
    size_t unsentBytes() const;
    // When this connection next needs serving (NEVER: only on an event).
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
    bool wantsWritable() const
    {
        return isSending() && waitingWritable_ && !writableSeen_.load(std::memory_order_relaxed);
    }
    // Reading is not held back (by messages that still wait for the
    // dispatcher, or for their turn, or by a waiting reply).
    bool wantsReadable() const;
    // One message in the send buffer: where it ends there, its framed form
    // and its text when known (else read back from the framed form).
    struct Piece {
        qsizetype end;
        QByteArray framed;
        QString text; // null when not kept
        bool report;
        bool closeAfter;
    };

    // Writes one block of the current messages; false when the channel
    // failed (reported, and the socket is disconnecting).
    bool writeBlock(int64_t now);
    // Takes the next queued message, and behind it as many whole short
    // ones as fit in a block with it; false when the queue was empty.
    bool takeNext(int64_t now);
    // The message now being written: `framed`, its first block due `now`.
    void startMessage(QByteArray framed, QString text, bool report, bool closeAfter, int64_t now);
    // Reports each message written whole (once); when all of the send
    // buffer is written, the next may start.
    void reportWritten();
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
    QByteArray sendBuffer_;     // the current message, framed, or several short whole ones
    std::vector<Piece> pieces_; // the messages in it, in order
    size_t piecesReported_ = 0;
    qsizetype bytesSent_ = 0;
    int64_t nextWriteDue_ = 0;
    bool waitingWritable_ = false; // the system buffer was full at the last write
    // The channel reported room since the last write began (set by the I/O
    // thread; cleared by each write, before it is made).
    std::atomic<bool> writableSeen_{false};
    std::vector<char> recvBuffer_;
    std::deque<QString> received_; // decoded, waiting for their turn
    bool inputPending_ = false;    // readable, but not read yet
    bool endPending_ = false;      // the end was reported, and not read yet
};

} // namespace libs::kelvo::net
