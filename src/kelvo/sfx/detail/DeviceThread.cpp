/*
 * Runs submitted work on one detached worker thread, made on first use, and blocks each submitter
 * until its work is done. run() queues a Job that lives on its own stack and waits on the same
 * condition variable that serve() signals after setting done. A failure travels back as an
 * exception_ptr and is rethrown to the caller. A call from the worker itself runs inline, because
 * queuing it there would wait forever.
 */
#include "DeviceThread.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace libs::kelvo::sfx::detail {

namespace {

struct Job {
    const std::function<void()>* work;
    std::exception_ptr failure;
    bool done = false;
};

struct Queue {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Job*> jobs;
    std::thread::id runner;
};

void serve(Queue& queue)
{
    std::unique_lock lock(queue.mutex);
    for (;;) {
        queue.changed.wait(lock, [&] { return !queue.jobs.empty(); });
        Job* job = queue.jobs.front();
        queue.jobs.pop_front();
        // The lock is dropped while the work runs so other threads can still queue jobs; the Job
        // stays valid because its submitter is blocked until done.
        lock.unlock();
        try {
            (*job->work)();
        } catch (...) {
            job->failure = std::current_exception();
        }
        lock.lock();
        job->done = true;
        // notify_all because waiters for different jobs share this one condition variable.
        queue.changed.notify_all();
    }
}

// Never freed, and its thread never joined: a sound held in a static place
// may close its device while the program ends.
Queue& queue()
{
    static Queue* const shared = [] {
        auto* made = new Queue();
        std::thread runner([made] { serve(*made); });
        made->runner = runner.get_id();
        runner.detach();
        return made;
    }();
    return *shared;
}

} // namespace

void DeviceThread::run(const std::function<void()>& work)
{
    Queue& shared = queue();
    if (std::this_thread::get_id() == shared.runner) {
        work();
        return;
    }
    Job job{&work, nullptr, false};
    {
        std::unique_lock lock(shared.mutex);
        shared.jobs.push_back(&job);
        shared.changed.notify_all();
        shared.changed.wait(lock, [&] { return job.done; });
    }
    if (job.failure) {
        std::rethrow_exception(job.failure);
    }
}

} // namespace libs::kelvo::sfx::detail
