#include "kelvo/util/WaitRule.h"

#include <QCoreApplication>
#include <QThread>

#include <mutex>
#include <unordered_map>
#include <unordered_set>

namespace libs::kelvo::util {

namespace {

// Every thread's wait for calls elsewhere: the threads it waits for. Never
// destroyed: a detached worker may still wait while the program exits.
struct Register {
    std::mutex mutex;
    std::unordered_map<std::thread::id, std::vector<std::thread::id>> waits;
};

Register& theRegister()
{
    static Register* const all = new Register();
    return *all;
}

} // namespace

WaitRule::Waiting::Waiting()
{
    Register& all = theRegister();
    std::lock_guard lock(all.mutex);
    auto [found, fresh] = all.waits.try_emplace(std::this_thread::get_id());
    nested_ = !fresh;
    if (nested_)
        outer_ = found->second;
}

WaitRule::Waiting::~Waiting()
{
    Register& all = theRegister();
    std::lock_guard lock(all.mutex);
    if (nested_)
        all.waits[std::this_thread::get_id()] = std::move(outer_);
    else
        all.waits.erase(std::this_thread::get_id());
}

bool WaitRule::Waiting::closesCycle(const std::vector<std::thread::id>& threads)
{
    const auto self = std::this_thread::get_id();
    Register& all = theRegister();
    std::lock_guard lock(all.mutex);
    all.waits[self] = threads;
    std::vector<std::thread::id> due = threads;
    std::unordered_set<std::thread::id> seen;
    while (!due.empty()) {
        const std::thread::id thread = due.back();
        due.pop_back();
        if (thread == self)
            return true;
        if (!seen.insert(thread).second)
            continue;
        const auto found = all.waits.find(thread);
        if (found != all.waits.end())
            due.insert(due.end(), found->second.begin(), found->second.end());
    }
    return false;
}

bool WaitRule::onGuiThread()
{
    const QCoreApplication* application = QCoreApplication::instance();
    return application != nullptr && application->thread() == QThread::currentThread();
}

void WaitRule::serveQueuedCalls()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
}

} // namespace libs::kelvo::util
