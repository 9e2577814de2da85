#pragma once

#include "kelvo/net/Protocol.h"
#include "detail/MessageQueue.h"

#include <QString>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace libs::kelvo::util {
class EventDispatcher;
}

namespace libs::kelvo::net {

class SocketListener;

// A connection of the TCP layer. Sockets are always held by std::shared_ptr:
// every report names its socket and keeps it alive until delivered. All
// outcomes reach the application as SocketEvents posted to its dispatcher;
// the dispatcher and the listener must outlive the socket.
class Socket : public std::enable_shared_from_this<Socket> {
public:
    static constexpr int32_t DISCONNECTED = 0;
    static constexpr int32_t CONNECTING = 1;
    static constexpr int32_t CONNECTED = 2;
    static constexpr int32_t DISCONNECTING = 3;

    static constexpr int32_t MIN_BLOCK_SIZE = 1024;
    static constexpr int32_t MAX_BLOCK_SIZE = 1048576;

    // A peer that never reads must not tie up the memory: a connection
    // whose outgoing queue holds more than this (messages, bytes as framed)
    // is closed as if its write had failed.
    static constexpr size_t MAX_QUEUED_MESSAGES = 1000;
    static constexpr size_t MAX_QUEUED_BYTES = 16 * 1024 * 1024;
    // Nor a peer that sends faster than its messages are handled: a
    // connection stops reading while this many of its received messages
    // wait for the dispatcher, and the peer is held back by TCP.
    static constexpr int32_t MAX_UNDELIVERED_MESSAGES = 256;

    using Attributes = std::vector<std::pair<QString, QString>>;

    virtual ~Socket() = default;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    // any thread. Values outside MIN_BLOCK_SIZE..MAX_BLOCK_SIZE are ignored;
    // the I/O threads read the size anew at every write.
    static int32_t getBlockSize();
    static void setBlockSize(int32_t size);

    // any thread
    bool isConnected() const { return status_.load(std::memory_order_acquire) == CONNECTED; }
    std::optional<QString> getHost() const;
    int32_t getPort() const { return port_.load(std::memory_order_acquire); }

    // The application's own object for this connection; the socket never
    // looks at it. Application thread only.
    void setSocketHandler(void* handler) { socketHandler_ = handler; }
    void* getSocketHandler() const { return socketHandler_; }

    // any thread. Queues the text while connected; otherwise reports
    // SEND_FAILED carrying the text. The test and the queueing are one step
    // against the connection's closing: a text is queued for the connection
    // it was sent on (and dropped without a report if that one closes before
    // writing it), or refused; it never goes out on a later connection.
    virtual void send(const QString& text);
    // any thread. Sends the text as the connection's last: once it is
    // written whole (and reported DATA_SENT), or its writing failed, the
    // connection closes as by disconnect(). Texts sent before it go out
    // first; those sent after it are dropped by the close. On a listening
    // socket, the same as send().
    void sendLast(const QString& text);
    // any thread. Sends <msg id="id" name="value" ...>body</msg>, or "/>"
    // without a body. Nothing is escaped: callers escape values that may
    // hold markup with XMLTree::addEntities.
    void sendMessage(const QString& id);
    void sendMessage(const QString& id, const Attributes& attributes);
    void sendMessage(const QString& id, const Attributes& attributes, const std::optional<QString>& body);
    // The text that sendMessage() sends.
    static QString messageText(const QString& id, const Attributes& attributes, const std::optional<QString>& body);

    // Application thread: the received message being handled stays counted
    // as unhandled until releaseReceived(), so the socket hands on nothing
    // more meanwhile (it was deferred, and what comes after waits behind it).
    void holdReceived() { undelivered_.fetch_add(1, std::memory_order_acq_rel); }
    void releaseReceived() { messageDelivered(); }

    // any thread: broadcasts not queued here because its unsent output was
    // over the bound of the listening socket.
    uint32_t getDroppedBroadcasts() const { return droppedBroadcasts_.load(std::memory_order_relaxed); }
    // any thread: messages queued here that the I/O thread has not taken yet
    // (on a listening socket, broadcasts not yet handed to its connections).
    size_t getQueuedMessages() const { return data_.size(); }

    // any thread. Asks the socket's I/O thread to close it; does nothing
    // unless the socket is connecting or connected.
    virtual void disconnect();

    virtual QString toString() const = 0;

protected:
    friend class Connection;
    friend class SocketEvent;

    // Reports an outcome to the listener, unless the socket's owner is gone.
    void post(int32_t id, std::optional<QString> data, std::optional<QString> host, int32_t port);
    // The same, with the socket's current host and port.
    void post(int32_t id, std::optional<QString> data = std::nullopt);

    // Tells the I/O thread that there is work: a text, a request to close.
    virtual void wake() {}
    // Writes the framed text at once rather than queueing it, when the
    // socket can; true when it took the text (reports included).
    virtual bool sendNow(const QByteArray& /*framed*/, const QString& /*text*/) { return false; }

    void setAddress(std::optional<QString> host, int32_t port);
    // Frames the text and queues it, or writes it at once (not the last).
    void enqueue(const QString& text, bool last);
    // "[host=..., port=..., status=...]", the text form of a connection.
    QString connectionText() const;
    int32_t status() const { return status_.load(std::memory_order_acquire); }
    // One atomic step from `from` to `to`; false when the status was not `from`.
    bool changeStatus(int32_t from, int32_t to)
    {
        return status_.compare_exchange_strong(from, to, std::memory_order_acq_rel);
    }
    void setStatus(int32_t status) { status_.store(status, std::memory_order_release); }
    // Once set, the socket posts nothing more: its owner let go of it.
    void silence() { silenced_.store(true, std::memory_order_release); }

    bool isSilenced() const { return silenced_.load(std::memory_order_acquire); }
    // any thread. Too many received messages wait for the dispatcher.
    bool isReceivePaused() const { return undelivered_.load() >= receiveBound_; }
    // dispatcher thread only: one received message has been handed on; the
    // I/O thread reads again once the count falls below the bound, woken
    // when it asked to be (input or messages were waiting). With
    // `wakeOnRelease_` set before the count is read again there, every
    // order of the two threads' steps ends in a read or a wake-up.
    void messageDelivered()
    {
        if (undelivered_.fetch_sub(1) == receiveBound_ && wakeOnRelease_.exchange(false))
            wake();
    }
    // Makes the socket fair to the others of its I/O thread and to the
    // dispatcher: it hands on one received message at a time, and none
    // while a message waits unsent behind the one being written, so a peer
    // gets its share and cannot make the application build replies it does
    // not read. Before the I/O thread starts on the socket.
    void serveOneAtATime()
    {
        receiveBound_ = 1;
        oneAtATime_ = true;
    }
    int32_t receiveBound_ = MAX_UNDELIVERED_MESSAGES;
    bool oneAtATime_ = false;
    // Received messages posted but not yet handed to the listener.
    std::atomic<int32_t> undelivered_{0};
    std::atomic<bool> wakeOnRelease_{false};
    std::atomic<uint32_t> droppedBroadcasts_{0};

    MessageQueue data_;
    util::EventDispatcher& dispatcher_;
    SocketListener* const listener_;
    void* socketHandler_ = nullptr;
    Protocol protocol_;

private:
    // Only the library's own kinds of socket derive from it, so that its
    // virtuals, called by the I/O threads and the dispatcher, run only the
    // library's code.
    friend class ThreadedSocket;
    friend class ListenSocket;
    Socket(util::EventDispatcher& dispatcher, SocketListener* listener, int32_t msgBufSize);

    std::atomic<int32_t> status_{DISCONNECTED};
    mutable std::mutex hostMutex_;
    std::optional<QString> host_; // guarded by hostMutex_
    std::atomic<int32_t> port_{-1};
    std::atomic<bool> silenced_{false};
};

} // namespace libs::kelvo::net
