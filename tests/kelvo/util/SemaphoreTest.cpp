/*
 * Checks a counting semaphore whose acquire and attempt report success as a bool. A default-made
 * semaphore starts with one permit, and a negative start must be paid back by releases before any
 * permit is handed out. attempt waits up to the given milliseconds and fails when none arrives. A
 * pending ThreadInterrupt on the waiting thread fails the wait once and is cleared, and a waiter
 * woken that way does not take a release meant for another.
 */
#include "kelvo/util/Semaphore.h"

#include "kelvo/util/ThreadInterrupt.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using libs::kelvo::util::Semaphore;
using libs::kelvo::util::ThreadInterrupt;

namespace {

TEST(SemaphoreTest, CountsPermitsAsGiven)
{
    // Default start is one permit, taken by the first attempt.
    Semaphore one;
    EXPECT_TRUE(one.attempt(0));
    EXPECT_FALSE(one.attempt(0));
    // Releases add up beyond the starting count.
    one.release();
    one.release();
    EXPECT_TRUE(one.attempt(0));
    EXPECT_TRUE(one.attempt(0));
    EXPECT_FALSE(one.attempt(-5));

    // From -1, the first release only brings the count to zero; the second makes a permit.
    Semaphore negative(-1);
    negative.release();
    EXPECT_FALSE(negative.attempt(0));
    negative.release();
    EXPECT_TRUE(negative.acquire());
}

TEST(SemaphoreTest, AttemptTimesOutWithoutARelease)
{
    Semaphore none(0);
    EXPECT_FALSE(none.attempt(20));
}

TEST(SemaphoreTest, ReleaseWakesAWaiter)
{
    Semaphore none(0);
    std::atomic<bool> acquired{false};
    std::thread waiter([&] { acquired = none.acquire(); });
    // Gives the waiter time to block, so acquired must still be false.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(acquired);
    none.release();
    waiter.join();
    EXPECT_TRUE(acquired);
}

TEST(SemaphoreTest, PendingInterruptionFailsTheWaitOnceAndIsConsumed)
{
    Semaphore one;
    ThreadInterrupt interrupt;
    // Inside this scope, waits on this thread see the interrupt set below.
    ThreadInterrupt::Scope scope(interrupt);
    interrupt.interrupt();
    // Fails though a permit is free, because the interrupt was pending.
    EXPECT_FALSE(one.acquire());
    EXPECT_FALSE(interrupt.isSet());
    EXPECT_TRUE(one.acquire()); // the permit is still there
}

TEST(SemaphoreTest, InterruptionWakesAWaiterAndPassesAReleaseOn)
{
    Semaphore none(0);
    ThreadInterrupt interrupt;
    std::atomic<int> results{0};
    std::thread interrupted([&] {
        ThreadInterrupt::Scope scope(interrupt);
        // Only this thread is in the interrupt's scope, so only its wait is cut short, adding 1.
        if (!none.attempt(60'000))
            results += 1;
    });
    std::thread other([&] {
        if (none.attempt(60'000))
            results += 10;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Interrupt, then one release: that release must reach the other wait, adding 10, so 11 means
    // nothing was lost.
    interrupt.interrupt();
    none.release();
    interrupted.join();
    other.join();
    EXPECT_EQ(results, 11);
}

} // namespace
