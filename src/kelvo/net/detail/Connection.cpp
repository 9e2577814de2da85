#include "Connection.h"

#include "kelvo/net/Socket.h"
#include "kelvo/net/SocketEvent.h"
#include "kelvo/util/Debugger.h"

#include <poll.h>

#include <algorithm>
#include <chrono>

namespace libs::kelvo::net {

using util::Debugger;

Connection::Connection(Socket& owner, Channel channel)
    : owner_(owner)
    , channel_(std::move(channel))
    , recvBuffer_(static_cast<size_t>(Protocol::getBufferSize()))
{}

int64_t Connection::now()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool Connection::backlogExceeded() const
{
    return owner_.data_.size() > Socket::MAX_QUEUED_MESSAGES || owner_.data_.bytes() > Socket::MAX_QUEUED_BYTES;
}

bool Connection::sendStep(int64_t now)
{
    if (backlogExceeded()) {
        owner_.data_.clear();
        owner_.post(SocketEvent::SEND_FAILED);
        owner_.disconnect();
        return true;
    }
    bool busy = false;
    // Until the last message closes the connection, or a write fails.
    while (owner_.isConnected()) {
        if (!isSending()) {
            if (owner_.data_.isEmpty())
                return busy;
            std::lock_guard lock(startMutex_);
            if (!isSending()) { // else sendNow() started one meanwhile
                if (!takeNext(now))
                    return busy;
                sending_.store(true, std::memory_order_release);
                busy = true;
            }
        }
        // Paced, or the system buffer is full and has not reported room since.
        if (now < nextWriteDue_ || (waitingWritable_ && !writableSeen_.load(std::memory_order_relaxed)))
            return busy;
        if (!writeBlock(now))
            return true;
        busy = true;
        reportWritten();
        if (isSending())
            return busy;
    }
    return busy;
}

bool Connection::takeNext(int64_t now)
{
    std::optional<QueuedMessage> next = owner_.data_.pop();
    if (!next)
        return false;
    startMessage(std::move(next->framed), std::move(next->text), next->report, next->closeAfter, now);
    // Short messages behind it go in the same write while they fit in a
    // block, up to the connection's last.
    const auto block = static_cast<qsizetype>(Socket::getBlockSize());
    while (sendBuffer_.size() < block && !pieces_.back().closeAfter) {
        std::optional<QueuedMessage> more = owner_.data_.popIfWithin(static_cast<size_t>(block - sendBuffer_.size()));
        if (!more)
            break;
        sendBuffer_ += more->framed;
        pieces_.push_back(
            {sendBuffer_.size(), std::move(more->framed), std::move(more->text), more->report, more->closeAfter});
    }
    return true;
}

bool Connection::sendNow(const QByteArray& framed, const QString& text)
{
    std::lock_guard lock(startMutex_);
    if (isSending() || !owner_.data_.isEmpty() || !channel_.isOpen() || !owner_.isConnected())
        return false;
    const int64_t start = now();
    // Without its text: a long reply is held once, framed, while it is paced.
    startMessage(framed, QString(), true, false, start);
    if (!writeBlock(start)) {
        sendBuffer_ = QByteArray();
        pieces_.clear();
        return true;
    }
    if (bytesSent_ == sendBuffer_.size()) {
        pieces_.front().text = text;
        // Under the lock: no later message of this connection can report first.
        reportWritten();
        return true;
    }
    sending_.store(true, std::memory_order_release);
    owner_.wake();
    return true;
}

bool Connection::writeBlock(int64_t now)
{
    const qsizetype remaining = sendBuffer_.size() - bytesSent_;
    if (remaining <= 0)
        return true;
    const auto block = static_cast<size_t>(std::min<qsizetype>(Socket::getBlockSize(), remaining));
    // Cleared before the write, not after it: when sendNow() writes, the room
    // that a short write waits for may be reported to the I/O thread before
    // the write has returned, and a clear after it would undo that report:
    // nothing would report room again until the client sent something.
    writableSeen_.store(false);
    const std::optional<size_t> written = channel_.write(sendBuffer_.constData() + bytesSent_, block);
    if (!written) {
        owner_.post(SocketEvent::SEND_FAILED);
        owner_.disconnect();
        return false;
    }
    bytesSent_ += static_cast<qsizetype>(*written);
    // Taking less than offered also means the buffer is full: the channel
    // says when it has room again.
    waitingWritable_ = *written < block;
    if (*written > 0)
        nextWriteDue_ = now + owner_.protocol_.getSleepTime();
    const int level = Debugger::getDebugLevel();
    if (level != Debugger::SILENT && level <= Debugger::FLOOD)
        Debugger::println(QStringLiteral("Bytes sent = ") + QString::number(bytesSent_)
                              + QStringLiteral(", remaining = ") + QString::number(sendBuffer_.size() - bytesSent_),
                          Debugger::FLOOD);
    return true;
}

void Connection::startMessage(QByteArray framed, QString text, bool report, bool closeAfter, int64_t now)
{
    sendBuffer_ = framed;
    pieces_.clear();
    pieces_.push_back({sendBuffer_.size(), std::move(framed), std::move(text), report, closeAfter});
    piecesReported_ = 0;
    bytesSent_ = 0;
    nextWriteDue_ = now;
    waitingWritable_ = false;
}

void Connection::reportWritten()
{
    // Each reported before the next message may start, so reports keep their order.
    while (piecesReported_ < pieces_.size() && pieces_[piecesReported_].end <= bytesSent_) {
        Piece& piece = pieces_[piecesReported_++];
        if (piece.report) {
            // Else the text as it was queued, read back from the one form it was held in.
            QString sent = piece.text.isNull() ? Protocol::decodeFramed(piece.framed) : std::move(piece.text);
            owner_.post(SocketEvent::DATA_SENT, std::move(sent));
        }
        piece.framed = QByteArray();
        // The last message: closing before the sending ends, so that
        // sendNow() never writes one sent after it.
        if (piece.closeAfter)
            owner_.disconnect();
    }
    if (bytesSent_ < sendBuffer_.size())
        return;
    sendBuffer_ = QByteArray();
    pieces_.clear();
    piecesReported_ = 0;
    bytesSent_ = 0;
    waitingWritable_ = false;
    sending_.store(false, std::memory_order_release);
}

bool Connection::mayHandOn() const
{
    // Copies of broadcasts do not hold a connection back: they are few (a
    // broadcast skips a connection with much unsent) and not its own doing.
    return !owner_.isReceivePaused() && !(owner_.oneAtATime_ && isSending() && owner_.data_.replies() > 0);
}

void Connection::handOn()
{
    while (!received_.empty() && mayHandOn()) {
        owner_.undelivered_.fetch_add(1, std::memory_order_acq_rel);
        owner_.post(SocketEvent::DATA_RECEIVED, std::move(received_.front()));
        received_.pop_front();
    }
}

bool Connection::receiveStep()
{
    handOn();
    bool progressed = false;
    if (inputPending_ && wantsReadable()) {
        inputPending_ = false;
        progressed = readOnce();
    }
    // What waits for the dispatcher to release a message goes on when the
    // release wakes this thread. Asked before the count is read again (for
    // the poll set and the next due time), so a release between the two is
    // never missed.
    if ((inputPending_ || !received_.empty()) && owner_.isReceivePaused())
        owner_.wakeOnRelease_.store(true);
    return progressed;
}

bool Connection::readOnce()
{
    const Channel::ReadResult read = channel_.read(recvBuffer_.data(), recvBuffer_.size());
    switch (read.kind) {
    case Channel::ReadResult::BYTES:
        // A full buffer may have left more behind, and a reported end may
        // wait behind what came: no wait reports either again.
        inputPending_ = read.count == recvBuffer_.size() || endPending_;
        if (std::optional<QStringList> messages = owner_.protocol_.decode(recvBuffer_.data(), read.count)) {
            for (QString& message : *messages)
                received_.push_back(std::move(message));
            handOn();
        }
        return true;
    case Channel::ReadResult::END: owner_.disconnect(); return true;
    case Channel::ReadResult::FAILED:
        owner_.post(SocketEvent::RECEIVE_FAILED);
        owner_.disconnect();
        return true;
    case Channel::ReadResult::NOTHING:
        endPending_ = false; // what was reported has been read whole
        break;
    }
    return false;
}

void Connection::close(bool report)
{
    {
        std::lock_guard lock(startMutex_);
        channel_.close();
        sending_.store(false, std::memory_order_release);
    }
    const std::optional<QString> host = owner_.getHost();
    const int32_t port = owner_.getPort();
    // Before the status changes: a send that saw the connection open either
    // queued already (dropped here) or is refused.
    owner_.data_.close();
    sendBuffer_ = QByteArray();
    pieces_.clear();
    piecesReported_ = 0;
    bytesSent_ = 0;
    // Messages that arrived are reported, though their turn has not come:
    // the application may need to see what a peer said before it closed.
    if (report) {
        for (QString& message : received_) {
            owner_.undelivered_.fetch_add(1, std::memory_order_acq_rel);
            owner_.post(SocketEvent::DATA_RECEIVED, std::move(message), host, port);
        }
    }
    received_.clear();
    inputPending_ = false;
    endPending_ = false;
    owner_.setAddress(std::nullopt, -1);
    owner_.setStatus(Socket::DISCONNECTED);
    if (report)
        owner_.post(SocketEvent::DISCONNECTED, std::nullopt, host, port);
}

bool Connection::wantsReadable() const
{
    return received_.empty() && mayHandOn();
}

short Connection::pollEvents() const
{
    short events = wantsWritable() ? POLLOUT : 0;
    if (wantsReadable()
        || (received_.empty() && !inputPending_ && owner_.isReceivePaused() && !owner_.wakeOnRelease_.load()))
        events |= POLLIN;
    return events;
}

size_t Connection::unsentBytes() const
{
    return owner_.data_.bytes() + (isSending() ? static_cast<size_t>(sendBuffer_.size() - bytesSent_) : 0);
}

int64_t Connection::nextDue(int64_t now) const
{
    if (owner_.status() == Socket::DISCONNECTING || backlogExceeded())
        return now;
    // Input known to wait is read without another wait, which might not
    // report it again.
    if (inputPending_ && wantsReadable())
        return now;
    if (isSending())
        return waitingWritable_ && !writableSeen_.load(std::memory_order_relaxed) ? NEVER : nextWriteDue_;
    // Received messages whose turn may have come wait for no input.
    return owner_.data_.isEmpty() && (received_.empty() || !mayHandOn()) ? NEVER : now;
}

} // namespace libs::kelvo::net
