/*
 * Keeps each thread's current interruption in a thread-local pointer, which Scope sets and
 * restores. interrupt() can be called from any thread and wakes the single wait the owner
 * registered through Wait.
 */
#include "kelvo/util/ThreadInterrupt.h"

namespace libs::kelvo::util {

namespace {
thread_local ThreadInterrupt* currentInterrupt = nullptr;
}

ThreadInterrupt::~ThreadInterrupt()
{
    // A thread-local slot can only be cleared from its own thread, so only the destroying thread
    // forgets it.
    if (currentInterrupt == this)
        currentInterrupt = nullptr;
}

void ThreadInterrupt::interrupt()
{
    // Set before the registration lock, so a wait registered afterwards sees the request when it
    // tests it.
    requested_.store(true, std::memory_order_release);
    std::lock_guard registration(waitMutex_);
    if (waitCondition_) {
        // Taking the waiter's mutex orders this wake-up after its test of the
        // request, so the wake-up cannot fall between its test and its wait.
        std::lock_guard waiter(*waitConditionMutex_);
        waitCondition_->notify_all();
    }
}

bool ThreadInterrupt::consume()
{
    return requested_.exchange(false, std::memory_order_acq_rel);
}

ThreadInterrupt* ThreadInterrupt::current()
{
    return currentInterrupt;
}

// Scopes nest: each restores the one it replaced, so they must end in reverse order.
ThreadInterrupt::Scope::Scope(ThreadInterrupt& interrupt) : previous_(currentInterrupt)
{
    currentInterrupt = &interrupt;
}

ThreadInterrupt::Scope::~Scope()
{
    currentInterrupt = previous_;
}

ThreadInterrupt::Wait::Wait(ThreadInterrupt* interrupt, std::condition_variable& condition, std::mutex& mutex)
    : interrupt_(interrupt)
{
    // A thread without an interruption registers nothing and waits uninterruptibly.
    if (!interrupt_)
        return;
    std::lock_guard registration(interrupt_->waitMutex_);
    interrupt_->waitCondition_ = &condition;
    interrupt_->waitConditionMutex_ = &mutex;
}

ThreadInterrupt::Wait::~Wait()
{
    if (!interrupt_)
        return;
    std::lock_guard registration(interrupt_->waitMutex_);
    interrupt_->waitCondition_ = nullptr;
    interrupt_->waitConditionMutex_ = nullptr;
}

} // namespace libs::kelvo::util
