// The lifetime run's listeners and when it frees them: each counts its calls
// in progress, so that a removal that returned while a call of it still ran
// on another thread fails the run at once (before any sanitizer could see
// the freed listener used), and listeners removed inside a call wait in a
// graveyard until the documents let them go.
#pragma once

#include "LifetimeRun.h"

#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace kelvo_test::lifetime {

// What every listener the run makes shares: its kind, for the reports, and
// the count of its calls in progress on every thread.
class Probe {
public:
    explicit Probe(const char* kind) : kind_(kind) {}
    virtual ~Probe() = default;
    Probe(const Probe&) = delete;
    Probe& operator=(const Probe&) = delete;

    const char* kind() const { return kind_; }
    // Whether a call of it is in progress on some thread; what that call did
    // happens before a false answer.
    bool called() const { return calls_.load(std::memory_order_acquire) != 0; }
    // The thread of the latest call (its kernel id and its slot in the trace).
    pid_t lastCaller() const { return lastCaller_.load(std::memory_order_relaxed); }
    int lastCallerSlot() const { return lastCallerSlot_.load(std::memory_order_relaxed); }

protected:
    // A call's scope, counted on the listener and on its thread. Its end
    // touches the listener: a listener freed while in its call is used there.
    class InCall {
    public:
        explicit InCall(Probe& probe) : probe_(probe)
        {
            probe_.calls_.fetch_add(1, std::memory_order_relaxed);
            probe_.lastCaller_.store(gettid(), std::memory_order_relaxed);
            probe_.lastCallerSlot_.store(traceSlot, std::memory_order_relaxed);
            ++inCalls;
        }
        ~InCall()
        {
            --inCalls;
            probe_.calls_.fetch_sub(1, std::memory_order_release);
        }
        InCall(const InCall&) = delete;
        InCall& operator=(const InCall&) = delete;

    private:
        Probe& probe_;
    };

private:
    const char* const kind_;
    std::atomic<int> calls_{0};
    std::atomic<pid_t> lastCaller_{0};
    std::atomic<int> lastCallerSlot_{-1};
};

// Ends the run: a listener that the documents say may be freed now is still
// in a call on another thread.
[[noreturn]] inline void stillCalled(const Probe& probe, const char* when)
{
    const auto seed = static_cast<unsigned long long>(runSeed.load());
    std::fprintf(stderr,
                 "\nlifetime harness: seed %llu FAILED: a %s listener was still in a call on another thread %s "
                 "(replay: KELVO_LIFETIME_SEED=%llu)\n",
                 seed, probe.kind(), when, seed);
    const int slot = probe.lastCallerSlot();
    std::fprintf(stderr, "its latest call: on LWP %d, thread slot %d (this thread: LWP %d, slot %d)\n",
                 static_cast<int>(probe.lastCaller()), slot, static_cast<int>(gettid()), traceSlot);
    writeLastActions();
    Watchdog::writeStacks();
    std::fprintf(stderr, "lifetime harness: seed %llu failed\n", seed);
    std::fflush(stderr);
    std::abort();
}

// How a listener retired inside a call is settled later, by the GUI thread
// between events.
enum class Settled {
    REMOVED, // removed again there, a removal that waits whole: no call of it may remain
    GONE,    // no call of it can begin any more: freed once none is in progress
    NOT_YET, // ask again later
};

// The listeners that the run took out but may not free yet.
class Graveyard {
public:
    using Settle = std::function<Settled()>;

    // After its removal, which may have waited for its calls elsewhere: freed
    // now on a thread that delivers nothing (no call of it may remain), else
    // kept until `settle`, asked on the GUI thread between events, lets it go.
    void freeRemoved(std::unique_ptr<Probe> probe, Settle settle)
    {
        if (deliversNothing()) {
            freeNow(std::move(probe), "after its removal returned");
            return;
        }
        keep(std::move(probe), std::move(settle));
    }

    // Once no call of it can begin (its list is gone, or it was taken out
    // under the scene lock that every call of it runs under) and none is in
    // progress on another thread: freed now unless this thread is in a call,
    // perhaps its own, else once no call of it is left.
    void freeUnreachable(std::unique_ptr<Probe> probe)
    {
        if (inCalls == 0) {
            freeNow(std::move(probe), "where no other thread could call it");
            return;
        }
        keep(std::move(probe), [] { return Settled::GONE; });
    }

    // A listener that no thread may be calling now.
    static void freeNow(std::unique_ptr<Probe> probe, const char* when)
    {
        if (probe == nullptr)
            return;
        if (probe->called())
            stillCalled(*probe, when);
        probe.reset();
    }

    // GUI thread, between events: frees what may go. The settling removals
    // wait (serving queued calls), so the graveyard's lock is not held then.
    void settle()
    {
        std::vector<Grave> due;
        {
            std::lock_guard lock(lock_);
            due.swap(graves_);
        }
        std::vector<Grave> left;
        for (Grave& grave : due) {
            switch (grave.settle()) {
            case Settled::REMOVED: freeNow(std::move(grave.probe), "after it was removed again, between events"); break;
            case Settled::GONE:
                if (grave.probe->called())
                    left.push_back(std::move(grave));
                else
                    grave.probe.reset();
                break;
            case Settled::NOT_YET: left.push_back(std::move(grave)); break;
            }
        }
        std::lock_guard lock(lock_);
        for (Grave& grave : left)
            graves_.push_back(std::move(grave));
    }

    // At the end, with every list gone: frees everything once its last call
    // is over. A call that lasts for ever is the watchdog's to report, with
    // every stack, however busy the machine.
    void clear(const std::function<void()>& serve)
    {
        std::vector<Grave> due;
        {
            std::lock_guard lock(lock_);
            due.swap(graves_);
        }
        for (Grave& grave : due) {
            while (grave.probe->called()) {
                serve();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            grave.probe.reset();
        }
    }

private:
    struct Grave {
        std::unique_ptr<Probe> probe;
        Settle settle;
    };

    void keep(std::unique_ptr<Probe> probe, Settle settle)
    {
        std::lock_guard lock(lock_);
        graves_.push_back({std::move(probe), std::move(settle)});
    }

    std::mutex lock_;
    std::vector<Grave> graves_;
};

} // namespace kelvo_test::lifetime
