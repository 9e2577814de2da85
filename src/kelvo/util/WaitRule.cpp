#include "kelvo/util/WaitRule.h"

#include "kelvo/util/CallFrame.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

namespace libs::kelvo::util {

namespace {

// Every thread's innermost wait; the outer ones hang from it. Never
// destroyed: a detached worker may still wait while the program exits.
struct Register {
    std::mutex mutex;
    std::unordered_map<std::thread::id, WaitRule::Waiting*> innermost;
};

Register& theRegister()
{
    static Register* const all = new Register();
    return *all;
}

} // namespace

WaitRule::Waiting::Waiting()
{
    // Entered once whole: other threads read every scope in the register.
    Register& all = theRegister();
    std::lock_guard lock(all.mutex);
    Waiting*& top = all.innermost[std::this_thread::get_id()];
    outer_ = top;
    top = this;
}

WaitRule::Waiting::~Waiting()
{
    Register& all = theRegister();
    std::lock_guard lock(all.mutex);
    if (outer_ != nullptr)
        all.innermost[std::this_thread::get_id()] = outer_;
    else
        all.innermost.erase(std::this_thread::get_id());
}

bool WaitRule::Waiting::waitsFor(const void* what, const std::vector<std::thread::id>& holders, bool mayGiveUp)
{
    const auto self = std::this_thread::get_id();
    const bool first = mayGiveUp && detail::callsOutHere > 0;
    Register& all = theRegister();
    std::lock_guard lock(all.mutex);
    edges_.clear();
    givesUpFirst_ = first;
    for (const std::thread::id holder : holders)
        if (holder != self && holder != std::thread::id())
            edges_.push_back({holder, what});
    // Each thread is in its innermost wait; the search follows those only.
    std::vector<std::thread::id> due;
    for (const Edge& edge : edges_)
        due.push_back(edge.holder);
    std::unordered_set<std::thread::id> seen;
    while (!due.empty()) {
        const std::thread::id thread = due.back();
        due.pop_back();
        if (thread == self)
            return true;
        if (!seen.insert(thread).second)
            continue;
        const auto found = all.innermost.find(thread);
        if (found == all.innermost.end())
            continue;
        // Outside every call out, a cycle through a wait that gives up
        // first is that wait's to break.
        if (mayGiveUp && !first && found->second->givesUpFirst_)
            continue;
        for (const Edge& edge : found->second->edges_)
            due.push_back(edge.holder);
    }
    return false;
}

bool WaitRule::Waiting::namesAnother(const std::vector<std::thread::id>& holders)
{
    const auto self = std::this_thread::get_id();
    return std::any_of(holders.begin(), holders.end(),
                       [&](std::thread::id holder) { return holder != self && holder != std::thread::id(); });
}

void WaitRule::released(const void* what)
{
    const auto self = std::this_thread::get_id();
    Register& all = theRegister();
    std::lock_guard lock(all.mutex);
    // Outer waits too: a thread serving a queued call inside a wait goes
    // back to that wait, which must not find an ended one there.
    for (const auto& [thread, innermost] : all.innermost)
        for (Waiting* scope = innermost; scope != nullptr; scope = scope->outer_)
            std::erase_if(scope->edges_,
                          [&](const Waiting::Edge& edge) { return edge.holder == self && edge.what == what; });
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
