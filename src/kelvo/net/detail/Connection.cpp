#include "kelvo/net/detail/Connection.h"

#include "kelvo/net/Socket.h"
#include "kelvo/net/SocketEvent.h"
#include "kelvo/util/Debugger.h"

#include <algorithm>
#include <chrono>

namespace libs::kelvo::net {

using util::Debugger;

Connection::Connection(Socket& owner, Channel channel)
    : owner_(owner)
    , channel_(std::move(channel))
    , recvBuffer_(static_cast<size_t>(Protocol::getBufferSize()))
{
}

int64_t Connection::now()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool Connection::backlogExceeded() const
{
    return owner_.data_.size() > Socket::MAX_QUEUED_MESSAGES
        || owner_.data_.bytes() > Socket::MAX_QUEUED_BYTES;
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
    if (!sending_) {
        std::optional<QByteArray> next = owner_.data_.pop();
        if (!next)
            return false;
        sendBuffer_ = std::move(*next);
        sending_ = true;
        bytesSent_ = 0;
        nextWriteDue_ = now;
        waitingWritable_ = false;
        busy = true;
    }
    if (now < nextWriteDue_)
        return busy;

    const qsizetype remaining = sendBuffer_.size() - bytesSent_;
    if (remaining > 0) {
        const auto block = static_cast<size_t>(std::min<qsizetype>(Socket::getBlockSize(), remaining));
        const std::optional<size_t> written = channel_.write(sendBuffer_.constData() + bytesSent_, block);
        if (!written) {
            owner_.post(SocketEvent::SEND_FAILED);
            owner_.disconnect();
            return true;
        }
        bytesSent_ += static_cast<qsizetype>(*written);
        waitingWritable_ = *written == 0;
        if (*written > 0)
            nextWriteDue_ = now + owner_.protocol_.getSleepTime();
        const int level = Debugger::getDebugLevel();
        if (level != Debugger::SILENT && level <= Debugger::FLOOD)
            Debugger::println(QStringLiteral("Bytes sent = ") + QString::number(bytesSent_)
                                  + QStringLiteral(", remaining = ") + QString::number(sendBuffer_.size() - bytesSent_),
                              Debugger::FLOOD);
    }
    if (bytesSent_ == sendBuffer_.size())
        finishMessage();
    return true;
}

void Connection::finishMessage()
{
    // The text as it was queued, read back from the one form it was held in.
    QString sent = Protocol::decodeFramed(sendBuffer_);
    sending_ = false;
    sendBuffer_ = QByteArray();
    bytesSent_ = 0;
    waitingWritable_ = false;
    owner_.post(SocketEvent::DATA_SENT, std::move(sent));
}

bool Connection::mayHandOn() const
{
    // Copies of broadcasts do not hold a connection back: they are few (a
    // broadcast skips a connection with much unsent) and not its own doing.
    return !owner_.isReceivePaused() && !(owner_.oneAtATime_ && sending_ && owner_.data_.replies() > 0);
}

void Connection::handOn()
{
    while (!received_.empty() && mayHandOn()) {
        owner_.undelivered_.fetch_add(1, std::memory_order_acq_rel);
        owner_.post(SocketEvent::DATA_RECEIVED, std::move(received_.front()));
        received_.pop_front();
    }
}

bool Connection::receiveStep(bool readable)
{
    handOn();
    if (!readable || !wantsReadable())
        return false;
    const Channel::ReadResult read = channel_.read(recvBuffer_.data(), recvBuffer_.size());
    switch (read.kind) {
    case Channel::ReadResult::BYTES:
        if (std::optional<QStringList> messages = owner_.protocol_.decode(recvBuffer_.data(), read.count)) {
            for (QString& message : *messages)
                received_.push_back(std::move(message));
            handOn();
        }
        return true;
    case Channel::ReadResult::END:
        owner_.disconnect();
        return true;
    case Channel::ReadResult::FAILED:
        owner_.post(SocketEvent::RECEIVE_FAILED);
        owner_.disconnect();
        return true;
    case Channel::ReadResult::NOTHING:
        break;
    }
    return false;
}

void Connection::close(bool report)
{
    channel_.close();
    const std::optional<QString> host = owner_.getHost();
    const int32_t port = owner_.getPort();
    owner_.data_.clear();
    sending_ = false;
    sendBuffer_ = QByteArray();
    bytesSent_ = 0;
    received_.clear();
    owner_.setAddress(std::nullopt, -1);
    owner_.setStatus(Socket::DISCONNECTED);
    if (report)
        owner_.post(SocketEvent::DISCONNECTED, std::nullopt, host, port);
}

bool Connection::wantsReadable() const
{
    return received_.empty() && mayHandOn();
}

size_t Connection::unsentBytes() const
{
    return owner_.data_.bytes() + static_cast<size_t>(sendBuffer_.size() - bytesSent_);
}

int64_t Connection::nextDue(int64_t now) const
{
    if (owner_.status() == Socket::DISCONNECTING || backlogExceeded())
        return now;
    if (sending_)
        return waitingWritable_ ? NEVER : nextWriteDue_;
    // Received messages whose turn may have come wait for no input.
    return owner_.data_.isEmpty() && (received_.empty() || !mayHandOn()) ? NEVER : now;
}

} // namespace libs::kelvo::net
