// The frame of the randomized lifetime run (LifetimeHarnessTest.cpp): its
// settings, the places it acts from, what each thread is in, the seeded draws
// and the watchdog that fails a hung run with every thread's stack.
#pragma once

#include <QCoreApplication>
#include <QThread>

#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace kelvo_test::lifetime {

// ---- Settings

struct Settings {
    std::vector<uint64_t> seeds;
    int runMs = 1500;
    int patienceSeconds = 120;
};

// "a,b,,c" -> a b c.
inline std::vector<std::string> splitCommas(const std::string& text)
{
    std::vector<std::string> items;
    size_t at = 0;
    while (at <= text.size()) {
        size_t end = text.find(',', at);
        if (end == std::string::npos)
            end = text.size();
        if (end > at)
            items.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return items;
}

// "1,5,9-12" -> 1 5 9 10 11 12.
inline std::vector<uint64_t> parseSeeds(const std::string& text)
{
    std::vector<uint64_t> seeds;
    for (const std::string& item : splitCommas(text)) {
        const size_t dash = item.find('-');
        if (dash == std::string::npos) {
            seeds.push_back(std::stoull(item));
        } else {
            const uint64_t first = std::stoull(item.substr(0, dash));
            const uint64_t last = std::stoull(item.substr(dash + 1));
            for (uint64_t seed = first; seed <= last; ++seed)
                seeds.push_back(seed);
        }
    }
    return seeds;
}

inline Settings settings()
{
    Settings made;
    if (const char* one = std::getenv("KELVO_LIFETIME_SEED"); one != nullptr && *one != '\0')
        made.seeds = {std::stoull(one)};
    else if (const char* list = std::getenv("KELVO_LIFETIME_SEEDS"); list != nullptr && *list != '\0')
        made.seeds = parseSeeds(list);
    else
        made.seeds = {1};
    if (const char* ms = std::getenv("KELVO_LIFETIME_MS"); ms != nullptr && *ms != '\0')
        made.runMs = std::stoi(ms);
    if (const char* patience = std::getenv("KELVO_LIFETIME_PATIENCE"); patience != nullptr && *patience != '\0')
        made.patienceSeconds = std::stoi(patience);
    return made;
}

// Qt hands a queued call over through its own event queue, whose locks
// ThreadSanitizer does not see; there a blocking call waits on a promise of
// its own instead, which the race detector follows.
#ifdef __SANITIZE_THREAD__
constexpr bool qtBlockingCalls = false;
#else
constexpr bool qtBlockingCalls = true;
#endif

// ---- Where code runs, and what it did last

// The places the run acts from; each action says where it is allowed.
enum Place : unsigned {
    GUI_TOP, // the GUI thread, between events
    ROUTED,  // a handler or listener called under the scene lock on the GUI thread, outside queued
             // calls: by routing, or by the program's own call there (a focus request, a cursor change)
    LOCKED,  // a call made under the scene lock elsewhere: a pass's listeners and repeat
             // ticks on the loop, mutator and effect listeners where the run starts or stops them
    REDRAW,  // a redraw listener (the loop thread, without the scene lock)
    WORKER,  // a worker thread of the program, between its own calls
    TOLD,    // a listener told on a worker without the scene lock (a mutator it started there)
    QUEUED,  // a call queued to the GUI thread, perhaps served inside a wait there
    SERVED,  // a queued call that code under the scene lock or a sound listener waits for, and
             // whatever it calls: it waits for no other thread
    SOUND,   // a sound listener, on whatever thread tells it
    PLACES,
};
constexpr std::array<const char*, PLACES> placeNames{"gui",  "routed", "locked", "redraw", "worker",
                                                     "told", "queued", "served", "sound"};
constexpr unsigned everywhere = (1u << PLACES) - 1;
constexpr unsigned bit(Place place)
{
    return 1u << place;
}
// Where the current sequencer may be used: not from a sound listener, which
// cannot know that it lives.
constexpr unsigned sequencerPlaces = everywhere & ~bit(SOUND);
// Where the scene lock may be taken: not in a redraw or sound listener, whose
// lists may be removed from or destroyed by a thread that holds it, nor in a
// queued call that a holder may be waiting for.
constexpr unsigned scenePlaces = sequencerPlaces & ~bit(REDRAW) & ~bit(SERVED);
// Where a thread may wait for another's call (a removal, a deletion): not in
// a queued call that the thread in that call may be waiting for.
constexpr unsigned waitingPlaces = everywhere & ~bit(SERVED);

// Per thread: what it is, and how deep in calls the run made.
inline thread_local bool onWorker = false;
inline thread_local int workerIndex = -1;
inline thread_local int depth = 0;
inline thread_local int inQueued = 0;
// Queued calls served for a thread that may hold the scene lock, on the GUI
// thread (see SERVED).
inline thread_local int servingHolder = 0;
// Scene locks the run itself took on this thread (lockScene()).
inline thread_local int scenesTaken = 0;
// Pointers locked from a sequencer's weak handle that this thread holds.
inline thread_local int handlesHeld = 0;
// The run's places on this thread that hold the scene lock (ROUTED, LOCKED).
inline thread_local int lockedPlaces = 0;
// The innermost place the run acts from on this thread; PLACES for none.
inline thread_local Place innermost = PLACES;
// Calls of the run's handlers and listeners in progress on this thread.
inline thread_local int inCalls = 0;

// Counts a level for its scope, also when a listener throws through it.
class Level {
public:
    explicit Level(int& count) : count_(count) { ++count_; }
    ~Level() { --count_; }
    Level(const Level&) = delete;
    Level& operator=(const Level&) = delete;

private:
    int& count_;
};

inline bool onGui()
{
    return QCoreApplication::instance()->thread() == QThread::currentThread();
}

// Whether this thread is in no handler's or listener's call and holds
// neither a scene lock of its own nor a pointer locked from a weak handle:
// the documents' "thread that is delivering nothing", where a removal waits
// whole and what it removed may be freed at once.
inline bool deliversNothing()
{
    return inCalls == 0 && scenesTaken == 0 && handlesHeld == 0;
}

// The last action of each live thread, for a hung or failed run's report:
// a slot per thread, given back when the thread ends.
struct Trace {
    static constexpr size_t SLOTS = 128;
    std::array<std::atomic<bool>, SLOTS> taken{};
    std::array<std::atomic<const char*>, SLOTS> what{};
    std::array<std::atomic<int>, SLOTS> place{};
};
inline Trace trace;
inline thread_local int traceSlot = -1;

// This thread's slot (the last one, shared, when all are taken).
inline int takeTraceSlot()
{
    for (size_t i = 0; i + 1 < Trace::SLOTS; ++i) {
        bool free = false;
        if (trace.taken[i].compare_exchange_strong(free, true))
            return static_cast<int>(i);
    }
    return static_cast<int>(Trace::SLOTS - 1);
}

inline void note(Place place, const char* what)
{
    // Gives the slot back when the thread ends.
    struct Slot {
        int index = takeTraceSlot();
        ~Slot()
        {
            trace.what[static_cast<size_t>(index)].store(nullptr);
            if (index + 1 < static_cast<int>(Trace::SLOTS))
                trace.taken[static_cast<size_t>(index)].store(false);
            traceSlot = -1;
        }
    };
    thread_local Slot slot;
    traceSlot = slot.index;
    trace.place[static_cast<size_t>(traceSlot)].store(static_cast<int>(place));
    trace.what[static_cast<size_t>(traceSlot)].store(what);
}

inline void writeLastActions()
{
    std::fprintf(stderr, "last action of each thread:\n");
    for (size_t i = 0; i < trace.what.size(); ++i)
        if (const char* what = trace.what[i].load())
            std::fprintf(stderr, "  thread slot %zu%s: %s in %s\n", i,
                         static_cast<int>(i) == traceSlot ? " (this one)" : "", what,
                         placeNames[static_cast<size_t>(trace.place[i].load())]);
    std::fflush(stderr);
}

// ---- Random draws: each thread its own engine, seeded from the run's seed
// and the order in which threads first draw.

inline std::atomic<uint64_t> runSeed{0};
inline std::atomic<uint64_t> runNumber{0};
inline std::atomic<uint64_t> drawers{0};

inline std::mt19937_64& engine()
{
    thread_local std::mt19937_64 made;
    thread_local uint64_t madeFor = ~uint64_t(0);
    if (madeFor != runNumber.load()) {
        madeFor = runNumber.load();
        made.seed(runSeed.load() * 1000003u + drawers.fetch_add(1));
    }
    return made;
}
inline int below(int n)
{
    return n <= 1 ? 0 : static_cast<int>(engine()() % static_cast<uint64_t>(n));
}
inline bool chance(int percent)
{
    return below(100) < percent;
}

// ---- The watchdog

// Fails a run that does not end in time: the seed, each thread's last
// action, and every thread's stack (written by gdb), then abort.
class Watchdog {
public:
    Watchdog()
    {
        // Lets gdb, a child of this process, attach to it where Yama asks.
        prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
        thread_ = std::thread([this] { watch(); });
    }
    ~Watchdog()
    {
        {
            std::lock_guard lock(mutex_);
            quit_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

    void arm(uint64_t seed, std::chrono::milliseconds patience)
    {
        {
            std::lock_guard lock(mutex_);
            seed_ = seed;
            deadline_ = std::chrono::steady_clock::now() + patience;
            armed_ = true;
        }
        changed_.notify_all();
    }
    void disarm()
    {
        {
            std::lock_guard lock(mutex_);
            armed_ = false;
        }
        changed_.notify_all();
    }

    // gdb -batch -p <this process> -ex "thread apply all bt", its output on
    // standard error, given a minute at most.
    static void writeStacks()
    {
        std::string pid = std::to_string(getpid());
        std::string batch = "-batch";
        std::string nx = "-nx";
        std::string p = "-p";
        std::string ex = "-ex";
        std::string pagination = "set pagination off";
        std::string all = "thread apply all bt";
        std::string gdb = "gdb";
        std::vector<char*> argv{gdb.data(), batch.data(),      nx.data(), p.data(),   pid.data(),
                                ex.data(),  pagination.data(), ex.data(), all.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
        pid_t child = 0;
        const int failed = posix_spawnp(&child, "gdb", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (failed != 0) {
            std::fprintf(stderr, "lifetime harness: gdb did not start (%d): no stacks\n", failed);
            return;
        }
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        int status = 0;
        while (waitpid(child, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > giveUp) {
                kill(child, SIGKILL);
                waitpid(child, &status, 0);
                std::fprintf(stderr, "lifetime harness: gdb took too long\n");
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            std::fprintf(stderr, "lifetime harness: gdb ended with status %d\n", status);
    }

private:
    void watch()
    {
        std::unique_lock lock(mutex_);
        while (!quit_) {
            if (!armed_) {
                changed_.wait(lock);
                continue;
            }
            const auto deadline = deadline_;
            changed_.wait_until(lock, deadline);
            if (armed_ && !quit_ && std::chrono::steady_clock::now() >= deadline_)
                hung(seed_);
        }
    }

    [[noreturn]] static void hung(uint64_t seed)
    {
        std::fprintf(stderr, "\nlifetime harness: seed %llu HUNG (replay: KELVO_LIFETIME_SEED=%llu)\n",
                     static_cast<unsigned long long>(seed), static_cast<unsigned long long>(seed));
        writeLastActions();
        writeStacks();
        std::fprintf(stderr, "lifetime harness: seed %llu hung\n", static_cast<unsigned long long>(seed));
        std::fflush(stderr);
        std::abort();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    bool armed_ = false;
    bool quit_ = false;
    uint64_t seed_ = 0;
    std::chrono::steady_clock::time_point deadline_;
    std::thread thread_;
};

} // namespace kelvo_test::lifetime
