#include "kelvo/util/ListenerList.h"

#include "support/EndsInTime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <latch>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

using kelvo_test::endsInTime;
using libs::kelvo::util::ListenerList;

namespace {

// A listener that does what its test gives it and notes its name.
struct Probe {
    int name = 0;
    std::function<void(Probe&)> onCall;
};

std::vector<int> deliver(ListenerList<Probe>& list)
{
    std::vector<int> told;
    list.forEach([&](Probe* probe) {
        told.push_back(probe->name);
        if (probe->onCall)
            probe->onCall(*probe);
    });
    return told;
}

TEST(ListenerListTest, AddIgnoresNoneAndDuplicatesAppendKeepsThem)
{
    Probe one{1, {}}, two{2, {}};
    ListenerList<Probe> list;
    EXPECT_TRUE(list.empty());
    list.add(&one);
    list.add(nullptr);
    list.add(&two);
    list.add(&one);
    EXPECT_EQ(deliver(list), (std::vector<int>{1, 2}));

    list.append(&one);
    list.append(nullptr);
    EXPECT_EQ(deliver(list), (std::vector<int>{1, 2, 1}));
    list.remove(&one); // the first entry only
    EXPECT_EQ(deliver(list), (std::vector<int>{2, 1}));
    list.remove(&two);
    list.remove(&two);
    EXPECT_EQ(list.listeners(), (std::vector<Probe*>{&one}));
}

// What a listener does to the list during its own call, and who is told
// then and in the next delivery.
TEST(ListenerListTest, ListenersChangeTheListDuringTheirCall)
{
    struct Case {
        const char* what;
        std::function<void(ListenerList<Probe>&, Probe* probes)> secondDoes;
        std::vector<int> first;
        std::vector<int> next;
    };
    const std::vector<Case> cases{
        {"removes itself", [](auto& list, Probe* probes) { list.remove(&probes[1]); }, {1, 2, 3}, {1, 3}},
        {"removes a later one", [](auto& list, Probe* probes) { list.remove(&probes[2]); }, {1, 2}, {1, 2}},
        {"removes an earlier one", [](auto& list, Probe* probes) { list.remove(&probes[0]); }, {1, 2, 3}, {2, 3}},
        {"adds one", [](auto& list, Probe* probes) { list.add(&probes[3]); }, {1, 2, 3}, {1, 2, 3, 4}},
        {"removes and adds back a later one",
         [](auto& list, Probe* probes) {
             list.remove(&probes[2]);
             list.add(&probes[2]);
         },
         {1, 2},
         {1, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ListenerList<Probe> list;
        Probe probes[4] = {{1, {}}, {2, {}}, {3, {}}, {4, {}}};
        bool done = false;
        probes[1].onCall = [&](Probe&) {
            if (!done)
                c.secondDoes(list, probes);
            done = true;
        };
        for (int k = 0; k < 3; ++k)
            list.add(&probes[k]);
        EXPECT_EQ(deliver(list), c.first);
        EXPECT_EQ(deliver(list), c.next);
    }
}

TEST(ListenerListTest, AListenerMayDestroyTheListAndItsOwner)
{
    struct Owner {
        ListenerList<Probe> listeners;
    };
    auto* owner = new Owner;
    Probe first{1, {}}, killer{2, {}}, last{3, {}};
    killer.onCall = [&](Probe&) { delete owner; };
    owner->listeners.add(&first);
    owner->listeners.add(&killer);
    owner->listeners.add(&last);
    std::vector<int> told;
    const bool lives = owner->listeners.forEach([&](Probe* probe) {
        told.push_back(probe->name);
        if (probe->onCall)
            probe->onCall(*probe);
    });
    EXPECT_FALSE(lives);
    EXPECT_EQ(told, (std::vector<int>{1, 2}));
}

TEST(ListenerListTest, NestedDeliveriesOfAListDestroyedInsideBothStop)
{
    auto list = std::make_unique<ListenerList<Probe>>();
    Probe outer{1, {}}, inner{2, {}};
    int depth = 0;
    std::vector<bool> answers;
    outer.onCall = [&](Probe&) {
        if (depth++ == 0)
            answers.push_back(list->forEach([](Probe* probe) {
                if (probe->onCall)
                    probe->onCall(*probe);
            }));
    };
    inner.onCall = [&](Probe&) { list.reset(); };
    list->add(&outer);
    list->add(&inner);
    answers.push_back(list->forEach([](Probe* probe) { probe->onCall(*probe); }));
    EXPECT_EQ(answers, (std::vector<bool>{false, false}));
}

TEST(ListenerListTest, AThrowingListenerLeavesTheListUsable)
{
    ListenerList<Probe> list;
    Probe thrower{1, [](Probe&) { throw std::runtime_error("listener"); }}, other{2, {}};
    list.add(&thrower);
    list.add(&other);
    EXPECT_THROW(deliver(list), std::runtime_error);
    // No call is left recorded: a removal on another thread returns.
    std::thread remover([&] { list.remove(&thrower); });
    remover.join();
    EXPECT_EQ(deliver(list), (std::vector<int>{2}));
}

// A call that holds until it is let go, and says when it has begun.
struct HeldCall {
    std::promise<void> begun;
    std::promise<void> letGo;
    std::shared_future<void> released{letGo.get_future().share()};
    std::atomic<bool> ended{false};

    void run()
    {
        begun.set_value();
        released.wait();
        ended = true;
    }
};

// Runs `deliver` on a thread of its own until the held call has begun, then
// `act` on another. The held call is let go once `act` has returned or has
// had a moment to show that it does not wait. True when `act` returned only
// after the held call ended.
bool actWaitsForTheHeldCall(HeldCall& held, const std::function<void()>& deliver, const std::function<void()>& act)
{
    std::thread deliverer(deliver);
    held.begun.get_future().wait();
    std::future<bool> acting = std::async(std::launch::async, [&] {
        act();
        return held.ended.load();
    });
    acting.wait_for(std::chrono::milliseconds(100));
    held.letGo.set_value();
    const bool waited = acting.get();
    deliverer.join();
    return waited;
}

TEST(ListenerListTest, RemoveOnAnotherThreadWaitsForTheCallInProgress)
{
    ListenerList<Probe> list;
    HeldCall held;
    Probe slow{1, [&](Probe&) { held.run(); }};
    list.add(&slow);
    EXPECT_TRUE(actWaitsForTheHeldCall(
        held, [&] { deliver(list); }, [&] { list.remove(&slow); }))
        << "remove returned while the listener was still being called";
}

TEST(ListenerListTest, DestroyingOnAnotherThreadWaitsForTheDeliveryInProgress)
{
    auto list = std::make_unique<ListenerList<Probe>>();
    HeldCall held;
    Probe slow{1, [&](Probe&) { held.run(); }}, after{2, {}};
    list->add(&slow);
    list->add(&after);
    std::vector<int> told;
    EXPECT_TRUE(actWaitsForTheHeldCall(
        held, [&] { told = deliver(*list); }, [&] { list.reset(); }));
    EXPECT_EQ(told, (std::vector<int>{1}));
}

TEST(ListenerListTest, RemovingAListenerThatRemovedItselfStillWaitsForItsCall)
{
    ListenerList<Probe> list;
    HeldCall held;
    Probe slow{1, [&](Probe& self) {
                   list.remove(&self);
                   held.run();
               }};
    list.add(&slow);
    EXPECT_TRUE(actWaitsForTheHeldCall(
        held, [&] { deliver(list); }, [&] { list.remove(&slow); }));
}

// replace() puts the new listener in at once and waits, as clear() does,
// for the call of the one it took out; a delivery begun meanwhile tells the
// new one only, and that call is not waited for (here it waits for the
// change to return).
TEST(ListenerListTest, ReplaceWaitsForTheCallsOfThoseItTookOutOnly)
{
    EXPECT_TRUE(endsInTime([] {
        ListenerList<Probe> list;
        HeldCall held;
        std::promise<void> freshBegun;
        std::promise<void> changeDone;
        const std::shared_future<void> changed = changeDone.get_future().share();
        Probe slow{1, [&](Probe&) { held.run(); }};
        Probe fresh{2, [&](Probe&) {
                        freshBegun.set_value();
                        changed.wait();
                    }};
        list.add(&slow);
        std::thread before([&] { deliver(list); });
        held.begun.get_future().wait();
        bool waited = false;
        std::thread changer([&] {
            list.replace(&fresh);
            waited = held.ended;
            changeDone.set_value();
        });
        while (list.listeners() != std::vector<Probe*>{&fresh})
            std::this_thread::yield();
        std::vector<int> told;
        std::thread after([&] { told = deliver(list); });
        freshBegun.get_future().wait();
        held.letGo.set_value();
        changer.join();
        after.join();
        before.join();
        EXPECT_TRUE(waited) << "replace returned while the listener it took out was still being called";
        EXPECT_EQ(told, (std::vector<int>{2}));
    })) << "replace waited for the call of the listener it put in";
}

// Without a cycle, a removal made inside a delivery (of another list here)
// waits for the call in progress elsewhere like any other.
TEST(ListenerListTest, ARemovalInsideADeliveryWaitsForACallElsewhere)
{
    ListenerList<Probe> list;
    ListenerList<Probe> other;
    HeldCall held;
    Probe slow{1, [&](Probe&) { held.run(); }};
    Probe remover{2, [&](Probe&) { list.remove(&slow); }};
    list.add(&slow);
    other.add(&remover);
    EXPECT_TRUE(actWaitsForTheHeldCall(
        held, [&] { deliver(list); }, [&] { deliver(other); }));
    EXPECT_TRUE(list.empty());
    EXPECT_TRUE(deliver(list).empty());
}

// Thread A's listener removes a listener of another list that thread B is
// calling, so A waits for B's call; B's call ends, and B, delivering nothing
// now, removes A's listener to free it. A's wait ended with B's call, though
// A may not have run since: B's removal is in no cycle and waits for A's
// call, however the two threads are timed.
TEST(ListenerListTest, ARemovalByAThreadWhoseCallWasWaitedForWaitsAsAnyOther)
{
    int early = 0;
    for (int round = 0; round < 200; ++round) {
        ListenerList<Probe> first, second;
        std::atomic<bool> calling{false};
        std::atomic<bool> inCall{false};
        // Taken out at once, in the same hold of the list's lock in which
        // the removal goes on to wait: once it is out, A waits for this call.
        Probe called{2, [&](Probe&) {
                         calling = true;
                         while (!second.empty())
                             std::this_thread::yield();
                     }};
        Probe remover{1, [&](Probe&) {
                          inCall = true;
                          while (!calling)
                              std::this_thread::yield();
                          second.remove(&called);
                          inCall = false;
                      }};
        first.add(&remover);
        second.add(&called);
        std::thread b([&] {
            deliver(second);
            first.remove(&remover);
            if (inCall)
                ++early;
        });
        deliver(first);
        b.join();
    }
    EXPECT_EQ(early, 0) << "of 200 removals returned while the listener was still being called";
}

// Which of the delivering threads this is: 1, 2, ...
thread_local int side = 0;

// Runs each delivery on a thread of its own, side 1 first.
void onSides(const std::vector<std::function<void()>>& deliveries)
{
    std::vector<std::thread> threads;
    for (size_t k = 0; k < deliveries.size(); ++k)
        threads.emplace_back([&, k] {
            side = static_cast<int>(k) + 1;
            deliveries[k]();
        });
    for (std::thread& thread : threads)
        thread.join();
}

void onTwoSides(const std::function<void()>& first, const std::function<void()>& second)
{
    onSides({first, second});
}

// Calls on two or three threads, all in progress, that then remove
// themselves or each other, or destroy the list: were each to wait for the
// call it removes, which waits in turn, no delivery would end. A removal
// in such a cycle returns instead.
TEST(ListenerListTest, CallsOnSeveralThreadsRemovingThemselvesOrEachOtherDoNotHang)
{
    struct Case {
        const char* what;
        std::function<void()> scenario;
    };
    const std::vector<Case> cases{
        {"a one-shot listener told on two threads",
         [] {
             ListenerList<Probe> list;
             std::latch bothIn(2);
             Probe once{1, [&](Probe& self) {
                            bothIn.arrive_and_wait();
                            list.remove(&self);
                        }};
             list.add(&once);
             onTwoSides([&] { deliver(list); }, [&] { deliver(list); });
             EXPECT_TRUE(list.empty());
         }},
        {"two listeners removing each other",
         [] {
             ListenerList<Probe> list;
             std::latch bothIn(2);
             Probe first{1, {}};
             Probe second{2, {}};
             // Each acts on its own side only, so both calls are in progress.
             first.onCall = [&](Probe&) {
                 if (side != 1)
                     return;
                 bothIn.arrive_and_wait();
                 list.remove(&second);
             };
             second.onCall = [&](Probe&) {
                 if (side != 2)
                     return;
                 bothIn.arrive_and_wait();
                 list.remove(&first);
             };
             list.add(&first);
             list.add(&second);
             onTwoSides([&] { deliver(list); }, [&] { deliver(list); });
             EXPECT_TRUE(list.empty());
         }},
        {"listeners of two lists removing each other",
         [] {
             ListenerList<Probe> one;
             ListenerList<Probe> two;
             std::latch bothIn(2);
             Probe inOne{1, {}};
             Probe inTwo{2, {}};
             inOne.onCall = [&](Probe&) {
                 bothIn.arrive_and_wait();
                 two.remove(&inTwo);
             };
             inTwo.onCall = [&](Probe&) {
                 bothIn.arrive_and_wait();
                 one.remove(&inOne);
             };
             one.add(&inOne);
             two.add(&inTwo);
             onTwoSides([&] { deliver(one); }, [&] { deliver(two); });
             EXPECT_TRUE(one.empty());
             EXPECT_TRUE(two.empty());
         }},
        {"listeners of three lists on three threads, each removing the next one's",
         [] {
             ListenerList<Probe> lists[3];
             Probe probes[3] = {{1, {}}, {2, {}}, {3, {}}};
             std::latch allIn(3);
             for (int k = 0; k < 3; ++k) {
                 probes[k].onCall = [&, k](Probe&) {
                     allIn.arrive_and_wait();
                     lists[(k + 1) % 3].remove(&probes[(k + 1) % 3]);
                 };
                 lists[k].add(&probes[k]);
             }
             onSides({[&] { deliver(lists[0]); }, [&] { deliver(lists[1]); }, [&] { deliver(lists[2]); }});
             for (const auto& list : lists)
                 EXPECT_TRUE(list.empty());
         }},
        {"a listener destroying the list while another thread's call removes it",
         [] {
             auto* list = new ListenerList<Probe>;
             std::latch bothIn(2);
             Probe doomed{1, {}};
             Probe remover{2, {}};
             doomed.onCall = [&](Probe&) {
                 if (side != 1)
                     return;
                 bothIn.arrive_and_wait();
                 delete list;
             };
             remover.onCall = [&](Probe&) {
                 if (side != 2)
                     return;
                 bothIn.arrive_and_wait();
                 list->remove(&doomed);
             };
             list->add(&doomed);
             list->add(&remover);
             onTwoSides([&] { deliver(*list); }, [&] { deliver(*list); });
         }},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(endsInTime(c.scenario)) << c.what << ": hung";
}

// A removal on a thread that delivers nothing waits for the call in
// progress; that call destroys the list: the removal returns.
TEST(ListenerListTest, ARemovalWaitingForACallThatDestroysTheListReturns)
{
    EXPECT_TRUE(endsInTime([] {
        auto* list = new ListenerList<Probe>;
        std::promise<void> begun;
        Probe doomed{1, [&](Probe&) {
                         begun.set_value();
                         // Taken out by the removal, which then waits for this call.
                         while (!list->empty())
                             std::this_thread::yield();
                         delete list;
                     }};
        list->add(&doomed);
        std::thread deliverer([&] { deliver(*list); });
        begun.get_future().wait();
        list->remove(&doomed);
        deliverer.join();
    }));
}

// As above, but the call goes on after destroying the list: the removal
// returns only once it has ended, so that the listener may be freed then.
TEST(ListenerListTest, ARemovalWaitsForACallThatDestroyedTheListToItsEnd)
{
    auto* list = new ListenerList<Probe>;
    HeldCall held;
    Probe doomed{1, [&](Probe&) {
                     held.begun.set_value();
                     while (!list->empty())
                         std::this_thread::yield();
                     delete list;
                     held.released.wait();
                     held.ended = true;
                 }};
    list->add(&doomed);
    EXPECT_TRUE(actWaitsForTheHeldCall(
        held, [&] { deliver(*list); }, [&] { list->remove(&doomed); }))
        << "remove returned while the listener that destroyed the list was still being called";
}

// Many deliveries on one thread, removals on another: a listener is never
// called once its removal has returned. Run under the sanitizers, this also
// checks that the list's own state is never read unguarded.
TEST(ListenerListTest, NoCallAfterRemoveReturnsUnderContention)
{
    constexpr int ROUNDS = 300;
    ListenerList<Probe> list;
    std::atomic<bool> stop{false};
    std::atomic<int> lateCalls{0};
    std::thread deliverer([&] {
        while (!stop)
            deliver(list);
    });
    for (int round = 0; round < ROUNDS; ++round) {
        auto removed = std::make_shared<std::atomic<bool>>(false);
        auto probe = std::make_unique<Probe>();
        probe->onCall = [removed, &lateCalls](Probe&) {
            if (*removed)
                ++lateCalls;
        };
        list.add(probe.get());
        std::this_thread::yield();
        list.remove(probe.get());
        *removed = true;
        probe.reset(); // deleted right away, as programs do
    }
    stop = true;
    deliverer.join();
    EXPECT_EQ(lateCalls, 0);
}

} // namespace
