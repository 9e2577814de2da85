// The library's one wait and the register of waits: a wait gives up only on
// a cycle of waits that exists when it gives up, a holder that lets go takes
// the waits for it out of the register at once, and a wait that never gives
// up is still seen by those that do.
#include "kelvo/util/WaitCondition.h"
#include "kelvo/util/CallFrame.h"
#include "kelvo/util/Latch.h"
#include "kelvo/util/WaitRule.h"

#include "support/Watchdog.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <latch>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

using libs::kelvo::util::Latch;
using libs::kelvo::util::WaitCondition;
using libs::kelvo::util::WaitRule;
using Outcome = WaitCondition::Outcome;
using OnCycle = WaitCondition::OnCycle;

namespace {

// Something one thread holds at a time and others wait for. Every resource of
// a test shares one guard, so that whoever holds it sees every holder and
// every wait as the register saw them.
struct Resource {
    std::thread::id holder;
    WaitCondition freed;
};

std::vector<std::thread::id> holdersOf(const Resource& resource)
{
    return {resource.holder};
}

// With the guard held: takes the resource once it is free.
Outcome take(
    std::unique_lock<std::mutex>& guard, Resource& resource, OnCycle onCycle,
    const std::function<void()>& looked = [] {})
{
    const Outcome outcome = resource.freed.wait(
        guard, [&] { return resource.holder == std::thread::id(); },
        [&] {
            looked();
            return holdersOf(resource);
        },
        onCycle);
    if (outcome == Outcome::DONE)
        resource.holder = std::this_thread::get_id();
    return outcome;
}

// With the guard held.
void letGo(Resource& resource)
{
    resource.holder = std::thread::id();
    resource.freed.released();
}

// Yields until `ready()` answers true under the guard.
void awaitUnder(std::mutex& guard, const std::function<bool()>& ready)
{
    for (;;) {
        {
            std::lock_guard lock(guard);
            if (ready())
                return;
        }
        std::this_thread::yield();
    }
}

} // namespace

// The thread's own wait for x ended when x was let go, though it has not yet
// run again: a wait by x's former holder for what that thread holds closes no
// cycle, and must not give up.
TEST(WaitConditionTest, AWaitWhoseHolderLetGoIsInNoCycle)
{
    kelvo_test::Watchdog watchdog("a wait that gave up wrongly or never ended");
    std::mutex guard;
    Resource x, y;
    // Keeps the other thread in its wait once x is free, as a wait for a
    // bystander thread that waits for nothing the register knows.
    bool proceed = false;
    std::promise<void> bystanderMayEnd;
    std::thread bystander([ended = bystanderMayEnd.get_future()] { ended.wait(); });
    int looksAtX = 0;
    {
        std::lock_guard lock(guard);
        x.holder = std::this_thread::get_id();
    }
    std::thread other([&] {
        std::unique_lock lock(guard);
        y.holder = std::this_thread::get_id();
        const Outcome outcome = x.freed.wait(
            lock, [&] { return x.holder == std::thread::id() && proceed; },
            [&] {
                ++looksAtX;
                return x.holder != std::thread::id() ? holdersOf(x) : std::vector{bystander.get_id()};
            });
        EXPECT_EQ(outcome, Outcome::DONE);
        x.holder = std::this_thread::get_id();
        letGo(y);
        letGo(x);
    });
    awaitUnder(guard, [&] { return looksAtX > 0; });
    std::unique_lock lock(guard);
    letGo(x);
    // Looks twice before the other thread may go on: the first look found no
    // cycle, or it would have returned then.
    int looksAtY = 0;
    const Outcome outcome = take(lock, y, OnCycle::GIVE_UP, [&] {
        if (++looksAtY == 2) {
            proceed = true;
            x.freed.wake();
        }
    });
    EXPECT_EQ(outcome, Outcome::DONE);
    letGo(y);
    lock.unlock();
    other.join();
    bystanderMayEnd.set_value();
    bystander.join();
}

// Chains of waits, each for a resource that the next thread holds: the wait
// that closes the chain into a cycle gives up at once, also when the others
// never give up; one at the end of a chain that does not close waits until
// the chain's free end lets go.
TEST(WaitConditionTest, AWaitGivesUpOnACycleOfWaitsThatNeverGiveUpAndOnlyThen)
{
    for (const int length : {2, 3, 5}) {
        for (const bool closed : {true, false}) {
            SCOPED_TRACE(std::to_string(length) + (closed ? " closed" : " open"));
            kelvo_test::Watchdog watchdog("a chain of waits");
            std::mutex guard;
            // resources[0] is this thread's; resources[i] thread i's.
            std::vector<Resource> resources(static_cast<size_t>(length));
            std::vector<int> looks(static_cast<size_t>(length), 0);
            std::latch holding(length - 1);
            bool lastMayLetGo = false;
            {
                std::lock_guard lock(guard);
                resources[0].holder = std::this_thread::get_id();
            }
            std::vector<std::thread> chain;
            for (int i = 1; i < length; ++i) {
                chain.emplace_back([&, i] {
                    std::unique_lock lock(guard);
                    Resource& own = resources[static_cast<size_t>(i)];
                    own.holder = std::this_thread::get_id();
                    // The whole chain holds before anyone waits along it.
                    lock.unlock();
                    holding.arrive_and_wait();
                    lock.lock();
                    const bool last = i == length - 1;
                    if (last && !closed) {
                        // Running free: waits for nothing the register knows.
                        lock.unlock();
                        awaitUnder(guard, [&] { return lastMayLetGo; });
                        lock.lock();
                        letGo(own);
                        return;
                    }
                    Resource& next = resources[last ? 0 : static_cast<size_t>(i + 1)];
                    EXPECT_EQ(take(lock, next, OnCycle::WAIT, [&] { ++looks[static_cast<size_t>(i)]; }), Outcome::DONE);
                    letGo(next);
                    letGo(own);
                });
            }
            holding.wait();
            // Every waiting thread of the chain has looked once.
            awaitUnder(guard, [&] {
                for (int i = 1; i < length; ++i)
                    if (looks[static_cast<size_t>(i)] == 0 && (closed || i < length - 1))
                        return false;
                return true;
            });
            std::unique_lock lock(guard);
            int mine = 0;
            const Outcome outcome = take(lock, resources[1], OnCycle::GIVE_UP, [&] {
                if (++mine == 2)
                    lastMayLetGo = true;
            });
            EXPECT_EQ(outcome, closed ? Outcome::CYCLE : Outcome::DONE);
            if (outcome == Outcome::DONE)
                letGo(resources[1]);
            letGo(resources[0]);
            lock.unlock();
            for (std::thread& thread : chain)
                thread.join();
        }
    }
}

// Waits nest on one thread (on the GUI thread a wait serves a queued call
// that waits in turn): the thread is in its innermost wait, and a holder that
// lets go takes the outer ones out of the register too, so the thread finds
// no ended wait there when it goes back to it.
TEST(WaitConditionTest, NestedWaitsCountByTheInnermostAndEndForTheirHolderAtOnce)
{
    kelvo_test::Watchdog watchdog("nested waits");
    const int x = 0, y = 0, z = 0; // what the waits are for
    const std::thread::id self = std::this_thread::get_id();
    // Steps the two threads take in turn.
    std::mutex guard;
    int step = 0;
    const auto next = [&] {
        std::lock_guard lock(guard);
        ++step;
    };
    const auto at = [&](int wanted) { awaitUnder(guard, [&] { return step >= wanted; }); };
    const auto closes = [&](std::thread::id other) {
        WaitRule::Waiting mine;
        return mine.waitsFor(&y, {other});
    };
    std::thread nesting([&] {
        WaitRule::Waiting outer;
        EXPECT_FALSE(outer.waitsFor(&x, {self}));
        for (int round = 0; round < 2; ++round) {
            {
                WaitRule::Waiting inner;
                EXPECT_FALSE(inner.waitsFor(&z, {})); // for a thread running free
                next();
                at(4 * round + 2);
            }
            next();
            at(4 * round + 4);
        }
    });
    const std::thread::id nester = nesting.get_id();
    // In its inner wait, for no one: no cycle, though its outer wait is for
    // this thread; back in the outer one, a cycle.
    at(1);
    EXPECT_FALSE(closes(nester));
    next();
    at(3);
    EXPECT_TRUE(closes(nester));
    next();
    // This thread lets go of x while the other is in its inner wait: back in
    // the outer one, it waits for no one.
    at(5);
    WaitRule::released(&x);
    next();
    at(7);
    EXPECT_FALSE(closes(nester));
    next();
    nesting.join();
}

// Many threads take random resources in random orders, each wait giving up
// on a cycle: every give-up is checked, with the guard still held from the
// moment it was decided, against the holders and waits as they are; and the
// run ends, so every cycle was broken.
TEST(WaitConditionTest, ManyThreadsGiveUpExactlyOnCyclesThatExist)
{
    constexpr int THREADS = 8;
    constexpr int RESOURCES = 5;
    constexpr int ROUNDS = 400;
    const uint64_t seed = std::random_device()();
    SCOPED_TRACE("seed " + std::to_string(seed));
    kelvo_test::Watchdog watchdog("threads taking resources in random orders (seed " + std::to_string(seed) + ")");
    std::mutex guard;
    std::array<Resource, RESOURCES> resources;
    std::map<std::thread::id, size_t> waitingFor; // while in a wait
    std::vector<std::string> wrong;
    int givenUp = 0;

    // Under the guard: whether this thread's wait is in a cycle of waits,
    // each for a resource held by a thread that waits in turn.
    const auto inCycle = [&] {
        const std::thread::id self = std::this_thread::get_id();
        std::thread::id thread = self;
        for (int step = 0; step <= THREADS; ++step) {
            const auto waiting = waitingFor.find(thread);
            if (waiting == waitingFor.end())
                return false;
            thread = resources[waiting->second].holder;
            if (thread == std::thread::id())
                return false;
            if (thread == self)
                return true;
        }
        return false;
    };

    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937_64 random(seed + static_cast<uint64_t>(t));
            std::array<size_t, RESOURCES> order{};
            for (size_t i = 0; i < order.size(); ++i)
                order[i] = i;
            for (int round = 0; round < ROUNDS; ++round) {
                std::shuffle(order.begin(), order.end(), random);
                const size_t wanted = 2 + random() % 2;
                std::vector<size_t> held;
                std::unique_lock lock(guard);
                for (size_t i = 0; i < wanted; ++i) {
                    Resource& resource = resources[order[i]];
                    waitingFor[std::this_thread::get_id()] = order[i];
                    const Outcome outcome = take(lock, resource, OnCycle::GIVE_UP);
                    if (outcome == Outcome::CYCLE) {
                        ++givenUp;
                        if (!inCycle())
                            wrong.push_back("thread " + std::to_string(t) + " round " + std::to_string(round));
                    }
                    waitingFor.erase(std::this_thread::get_id());
                    if (outcome != Outcome::DONE)
                        break;
                    held.push_back(order[i]);
                    if (i + 1 < wanted) {
                        lock.unlock();
                        std::this_thread::yield();
                        lock.lock();
                    }
                }
                for (const size_t index : held)
                    letGo(resources[index]);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " give-ups without a cycle, first: " << wrong.front();
    RecordProperty("givenUp", givenUp);
}

// Where a wait made outside every call out and one made inside a call out
// that may give up are in one cycle, the one inside gives up, and the one
// outside sees no cycle that is its own to break; a wait inside a call out
// that never gives up, or one outside every call out, leaves it that cycle.
TEST(WaitConditionTest, AWaitOutsideEveryCallOutLeavesACycleToTheWaitInsideOneThatMayGiveUp)
{
    const int x = 0, y = 0; // what the waits are for
    const struct {
        const char* what;
        bool otherInCall;
        bool otherMayGiveUp;
        bool mineCloses;
    } cases[] = {
        {"the other inside a call out, may give up", true, true, false},
        {"the other inside a call out, never gives up", true, false, true},
        {"the other outside every call out, may give up", false, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        kelvo_test::Watchdog watchdog(c.what);
        const std::thread::id self = std::this_thread::get_id();
        WaitRule::Waiting mine;
        std::promise<std::thread::id> otherId;
        std::promise<void> mineIn;
        std::promise<void> looked;
        std::promise<void> mayEnd;
        std::thread other([&] {
            std::optional<libs::kelvo::util::CallFrame<int>> frame;
            if (c.otherInCall)
                frame.emplace(&x);
            otherId.set_value(std::this_thread::get_id());
            WaitRule::Waiting waiting;
            mineIn.get_future().wait();
            EXPECT_TRUE(waiting.waitsFor(&y, {self}, c.otherMayGiveUp));
            looked.set_value();
            mayEnd.get_future().wait();
        });
        const std::thread::id id = otherId.get_future().get();
        EXPECT_FALSE(mine.waitsFor(&x, {id}));
        mineIn.set_value();
        looked.get_future().wait();
        EXPECT_EQ(mine.waitsFor(&x, {id}), c.mineCloses);
        mayEnd.set_value();
        other.join();
    }
}

// While done() answers false, a wait names a thread other than its own: one
// that names none could be in a cycle no wait sees, and is refused.
TEST(WaitConditionDeathTest, AWaitThatNamesNoOtherThreadIsRefused)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct {
        const char* what;
        std::vector<std::thread::id> named;
    } cases[] = {
        {"none", {}},
        {"no thread", {std::thread::id()}},
        {"its own", {std::this_thread::get_id()}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Done on the third look, so that a build without assertions returns.
        EXPECT_DEBUG_DEATH(
            {
                std::mutex guard;
                WaitCondition condition;
                std::unique_lock lock(guard);
                int looks = 0;
                condition.wait(
                    lock, [&] { return ++looks > 2; }, [&] { return c.named; });
            },
            "names no thread");
    }
}

// A latch's wait is a wait for the thread that will set it: known to the
// register until set, and out of it as soon as it is set.
TEST(WaitConditionTest, ALatchIsAWaitForItsSetterUntilSet)
{
    kelvo_test::Watchdog watchdog("a latch");
    const int y = 0;
    Latch latch;
    const std::thread::id self = std::this_thread::get_id();
    std::thread waiter([&] { latch.wait(self); });
    const auto closes = [&] {
        WaitRule::Waiting mine;
        return mine.waitsFor(&y, {waiter.get_id()});
    };
    while (!closes())
        std::this_thread::yield();
    latch.set();
    EXPECT_FALSE(closes());
    waiter.join();
    EXPECT_TRUE(latch.isSet());
}

// On the GUI thread a wait serves queued calls; while it runs one it waits
// for nothing, so a call that begins there, which another thread waits for,
// is in no cycle through the wait it interrupted.
TEST(WaitConditionTest, AWaitOnTheGuiThreadServesQueuedCallsAndMeanwhileWaitsForNothing)
{
    int argc = 1;
    char name[] = "util_WaitConditionTest";
    char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    kelvo_test::Watchdog watchdog("a wait on the GUI thread serving a queued call");
    std::mutex guard;
    // The scene: the loop holds it and waits for `other`, which a worker
    // holds; the worker waits for `call`, which the GUI thread holds while it
    // runs a queued call inside its wait for the scene.
    Resource scene, other, call;
    bool inQueuedCall = false;
    bool mayEnd = false;
    int loopLooks = 0;
    std::thread worker([&] {
        std::unique_lock lock(guard);
        other.holder = std::this_thread::get_id();
        lock.unlock();
        awaitUnder(guard, [&] { return inQueuedCall; });
        lock.lock();
        int looks = 0;
        EXPECT_EQ(take(lock, call, OnCycle::GIVE_UP,
                       [&] {
                           if (++looks == 2)
                               mayEnd = true;
                       }),
                  Outcome::DONE);
        letGo(call);
        letGo(other);
    });
    awaitUnder(guard, [&] { return other.holder != std::thread::id(); });
    std::thread loop([&] {
        std::unique_lock lock(guard);
        scene.holder = std::this_thread::get_id();
        EXPECT_EQ(take(lock, other, OnCycle::WAIT, [&] { ++loopLooks; }), Outcome::DONE);
        letGo(other);
        letGo(scene);
    });
    awaitUnder(guard, [&] { return loopLooks > 0; });
    QMetaObject::invokeMethod(
        &application,
        [&] {
            std::unique_lock lock(guard);
            call.holder = std::this_thread::get_id();
            inQueuedCall = true;
            lock.unlock();
            awaitUnder(guard, [&] { return mayEnd; });
            lock.lock();
            letGo(call);
        },
        Qt::QueuedConnection);
    {
        std::unique_lock lock(guard);
        EXPECT_EQ(take(lock, scene, OnCycle::WAIT), Outcome::DONE);
        letGo(scene);
    }
    worker.join();
    loop.join();
}
