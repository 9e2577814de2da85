// Add-to-delivery latency of the EventDispatcher, idle and busy.
#include "kelvo/util/EventDispatcher.h"
#include "kelvo/util/EventListener.h"

#include "support/Figures.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

using libs::kelvo::util::Event;
using libs::kelvo::util::EventDispatcher;
using libs::kelvo::util::EventListener;
using Clock = std::chrono::steady_clock;

namespace {

// Turns deliveries into latency samples and lets the main thread block until a given number of
// them has arrived.
class Probe : public EventListener {
public:
    // The latency is read before taking the lock, so waiting for the mutex is not counted.
    // notify_all wakes waitFor.
    void delivered(Clock::time_point sent)
    {
        const double micros = std::chrono::duration<double, std::micro>(Clock::now() - sent).count();
        std::lock_guard lock(mutex_);
        samples_.push_back(micros);
        done_.notify_all();
    }

    // The predicate form returns at once if enough samples already exist and rechecks after
    // spurious wakeups.
    void waitFor(size_t count)
    {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [&] { return samples_.size() >= count; });
    }

    // Returns a copy taken under the lock.
    std::vector<double> samples()
    {
        std::lock_guard lock(mutex_);
        return samples_;
    }

private:
    std::mutex mutex_;
    std::condition_variable done_;
    std::vector<double> samples_;
};

class ProbeEvent : public Event {
public:
    // The timestamp is taken when the event is built, just before addEvent, so queueing time is
    // included.
    explicit ProbeEvent(EventListener* target) : Event(1, nullptr, target, 0), sent_(Clock::now()) {}

protected:
    void deliver(const std::shared_ptr<Event>&) override
    {
        // A target that is not a Probe gives null here, and nothing is recorded.
        if (auto* probe = dynamic_cast<Probe*>(getTarget()))
            probe->delivered(sent_);
    }

private:
    Clock::time_point sent_;
};

// A listener with no behaviour, used as the target of filler events.
class Sink : public EventListener {};

void report(const char* name, const std::vector<double>& samples)
{
    kelvo_bench::figure(std::string("dispatcher_latency_") + name + "_median", kelvo_bench::quantile(samples, 0.5),
                        "us");
    kelvo_bench::figure(std::string("dispatcher_latency_") + name + "_p99", kelvo_bench::quantile(samples, 0.99), "us");
}

} // namespace

int main()
{
    constexpr size_t samples = 400;

    // Idle: each event finds the dispatcher asleep in its back-off.
    {
        EventDispatcher dispatcher;
        Probe probe;
        // Starting i at 1 makes waitFor(i) wait for this event's own sample, so only one probe is
        // ever in flight.
        for (size_t i = 1; i <= samples; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
            dispatcher.addEvent(std::make_shared<ProbeEvent>(&probe));
            probe.waitFor(i);
        }
        report("idle", probe.samples());
    }

    // Busy: two producers keep a steady stream of other events flowing
    // (about 20,000 a second together, well within what one thread delivers).
    {
        EventDispatcher dispatcher;
        Probe probe;
        Sink sink;
        std::atomic<bool> stop{false};
        std::vector<std::thread> producers;
        // Each producer adds one event per 100 us, which makes 20,000 a second for the two.
        // sleep_until on a running deadline keeps that rate even when an iteration runs late.
        for (int p = 0; p < 2; ++p) {
            producers.emplace_back([&] {
                auto next = Clock::now();
                while (!stop.load(std::memory_order_relaxed)) {
                    dispatcher.addEvent(std::make_shared<Event>(2, nullptr, &sink, 0));
                    next += std::chrono::microseconds(100);
                    std::this_thread::sleep_until(next);
                }
            });
        }
        for (size_t i = 1; i <= samples; ++i) {
            std::this_thread::sleep_for(std::chrono::microseconds(500));
            dispatcher.addEvent(std::make_shared<ProbeEvent>(&probe));
            probe.waitFor(i);
        }
        // The stop flag is set only after all 400 samples have arrived, and then the producers are
        // joined.
        stop = true;
        for (auto& producer : producers)
            producer.join();
        report("busy", probe.samples());
    }

    // Throughput: events delivered a second from one producer.
    {
        EventDispatcher dispatcher;
        Probe probe;
        Sink sink;
        constexpr int count = 200'000;
        const auto start = Clock::now();
        // The clock stops once the probe, added last, is delivered. For example, 200,000 events in
        // 0.1 s gives 2 Mevents/s.
        for (int i = 0; i < count; ++i)
            dispatcher.addEvent(std::make_shared<Event>(2, nullptr, &sink, 0));
        dispatcher.addEvent(std::make_shared<ProbeEvent>(&probe));
        probe.waitFor(1);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        kelvo_bench::figure("dispatcher_throughput", count / seconds / 1e6, "Mevents/s");
    }
    return 0;
}
