#include "kelvo/net/detail/MessageQueue.h"

#include <gtest/gtest.h>

using libs::kelvo::net::MessageQueue;
using libs::kelvo::net::QueuedMessage;

namespace {

QueuedMessage line(int n, qsizetype length = 10)
{
    return QueuedMessage{QByteArray(length, char('a' + n % 26)), QString::number(n), false, true, false};
}

std::vector<QString> texts(std::vector<QueuedMessage> messages)
{
    std::vector<QString> result;
    for (const QueuedMessage& message : messages)
        result.push_back(message.text);
    return result;
}

} // namespace

// A bounded queue (the broadcasts a listening socket has not handed on yet)
// drops its oldest messages to take a new one past the bound: the newest are
// kept, in order, and the bytes never pass the bound.
TEST(MessageQueueTest, BoundedPushDropsTheOldestAndKeepsTheOrder)
{
    const struct {
        const char* name;
        int pushes;
        qsizetype length;
        size_t maxBytes;
        size_t dropped;                 // by all the pushes together
        std::vector<QString> remaining; // oldest first
    } cases[] = {
        {"within the bound", 3, 10, 30, 0, {"0", "1", "2"}},
        {"one over", 4, 10, 30, 1, {"1", "2", "3"}},
        {"many over", 10, 10, 35, 7, {"7", "8", "9"}},
        {"a message larger than the bound stays alone", 3, 50, 30, 2, {"2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MessageQueue queue;
        queue.open();
        size_t dropped = 0;
        for (int i = 0; i < c.pushes; ++i) {
            const std::optional<size_t> count =
                queue.pushDroppingOldest(line(i, c.length), c.maxBytes, queue.session());
            ASSERT_TRUE(count);
            dropped += *count;
            EXPECT_TRUE(queue.bytes() <= c.maxBytes || queue.size() == 1);
        }
        EXPECT_EQ(dropped, c.dropped);
        EXPECT_EQ(queue.size(), c.remaining.size());
        EXPECT_EQ(texts(queue.takeAll()), c.remaining);
        EXPECT_EQ(queue.bytes(), 0u);
        EXPECT_TRUE(queue.isEmpty());
    }
}

TEST(MessageQueueTest, BoundedPushIsRefusedOutsideItsSession)
{
    MessageQueue queue;
    EXPECT_FALSE(queue.pushDroppingOldest(line(0), 100, queue.session())); // never opened
    queue.open();
    const uint64_t session = queue.session();
    queue.close();
    queue.open();
    EXPECT_FALSE(queue.pushDroppingOldest(line(1), 100, session)); // an earlier session
    EXPECT_TRUE(queue.isEmpty());
}

// Dropping keeps the count of replies right, so the one-at-a-time rule of a
// connection never waits for a reply that is gone.
TEST(MessageQueueTest, CountsFollowWhatIsTakenAndDropped)
{
    MessageQueue queue;
    queue.open();
    ASSERT_TRUE(queue.push(QueuedMessage{QByteArray(10, 'r'), QString(), true, true, false}));
    ASSERT_TRUE(queue.pushDroppingOldest(line(1), 15, queue.session()));
    EXPECT_EQ(queue.replies(), 0u);
    EXPECT_EQ(queue.size(), 1u);
    ASSERT_TRUE(queue.push(QueuedMessage{QByteArray(2000, 'r'), QString(), true, true, false}));
    EXPECT_EQ(queue.replies(), 1u);
    // Only a front message within the size is taken.
    EXPECT_TRUE(queue.popIfWithin(10));
    EXPECT_FALSE(queue.popIfWithin(1999));
    const std::optional<QueuedMessage> reply = queue.popIfWithin(2000);
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->reply);
    EXPECT_EQ(queue.replies(), 0u);
    EXPECT_EQ(queue.bytes(), 0u);
}
