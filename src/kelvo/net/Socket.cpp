#include "kelvo/net/Socket.h"

#include "kelvo/net/SocketEvent.h"
#include "kelvo/util/EventDispatcher.h"

namespace libs::kelvo::net {

namespace {

std::atomic<int32_t> blockSize{Socket::MIN_BLOCK_SIZE};

} // namespace

Socket::Socket(util::EventDispatcher& dispatcher, SocketListener* listener, int32_t msgBufSize)
    : dispatcher_(dispatcher)
    , listener_(listener)
    , protocol_(msgBufSize)
{}

int32_t Socket::getBlockSize()
{
    return blockSize.load(std::memory_order_relaxed);
}

void Socket::setBlockSize(int32_t size)
{
    if (size >= MIN_BLOCK_SIZE && size <= MAX_BLOCK_SIZE)
        blockSize.store(size, std::memory_order_relaxed);
}

std::optional<QString> Socket::getHost() const
{
    std::lock_guard lock(hostMutex_);
    return host_;
}

void Socket::setAddress(std::optional<QString> host, int32_t port)
{
    {
        std::lock_guard lock(hostMutex_);
        host_ = std::move(host);
    }
    port_.store(port, std::memory_order_release);
}

void Socket::send(const QString& text)
{
    enqueue(text, false);
}

void Socket::sendLast(const QString& text)
{
    enqueue(text, true);
}

void Socket::enqueue(const QString& text, bool last)
{
    // The session is read before the status: a connection that closes (and
    // another that opens) after the test makes the push below refuse.
    const uint64_t session = data_.session();
    if (!isConnected()) {
        post(SocketEvent::SEND_FAILED, text);
        return;
    }
    // Framed here, once: the queue holds nothing else.
    QByteArray framed = Protocol::encodeBytes(text);
    // The last goes through the queue, where the I/O thread sees its mark.
    if (!last && sendNow(framed, text))
        return;
    if (!data_.push(std::move(framed), true, session, last)) {
        post(SocketEvent::SEND_FAILED, text);
        return;
    }
    wake();
}

void Socket::sendMessage(const QString& id)
{
    sendMessage(id, {}, std::nullopt);
}

void Socket::sendMessage(const QString& id, const Attributes& attributes)
{
    sendMessage(id, attributes, std::nullopt);
}

void Socket::sendMessage(const QString& id, const Attributes& attributes, const std::optional<QString>& body)
{
    send(messageText(id, attributes, body));
}

QString Socket::messageText(const QString& id, const Attributes& attributes, const std::optional<QString>& body)
{
    qsizetype size = 17 + id.size() + (body ? body->size() : 0);
    for (const auto& [name, value] : attributes)
        size += 4 + name.size() + value.size();
    QString text;
    text.reserve(size);
    text += QLatin1String("<msg id=\"");
    text += id;
    text += u'"';
    for (const auto& [name, value] : attributes) {
        text += u' ';
        text += name;
        text += QLatin1String("=\"");
        text += value;
        text += u'"';
    }
    if (body) {
        text += u'>';
        text += *body;
        text += QLatin1String("</msg>");
    } else {
        text += QLatin1String("/>");
    }
    return text;
}

void Socket::disconnect()
{
    // One exchange, so a change the I/O thread makes meanwhile is never overwritten.
    int32_t current = status();
    while (current == CONNECTING || current == CONNECTED) {
        if (status_.compare_exchange_weak(current, DISCONNECTING, std::memory_order_acq_rel)) {
            wake();
            return;
        }
    }
}

void Socket::post(int32_t id, std::optional<QString> data, std::optional<QString> host, int32_t port)
{
    if (isSilenced())
        return;
    // The report holds no reference of this thread's own: one would keep
    // the socket running past its owner's last reference, posting to a
    // dispatcher and a listener the owner may have done away with. For a
    // socket being destroyed it is not queued: nobody is left to tell.
    dispatcher_.addEvent(std::make_shared<SocketEvent>(id, *this, listener_, std::move(data), std::move(host), port));
}

void Socket::post(int32_t id, std::optional<QString> data)
{
    post(id, std::move(data), getHost(), getPort());
}

QString Socket::connectionText() const
{
    return QStringLiteral("[host=") + getHost().value_or(QStringLiteral("null")) + QStringLiteral(", port=")
        + QString::number(getPort()) + QStringLiteral(", status=") + QString::number(status()) + u']';
}

} // namespace libs::kelvo::net
