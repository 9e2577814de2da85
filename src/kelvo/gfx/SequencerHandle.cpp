#include "kelvo/gfx/SequencerHandle.h"

#include "kelvo/util/WaitCondition.h"

#include <QtGlobal>

#include <algorithm>
#include <mutex>
#include <vector>

namespace libs::kelvo::gfx {

struct SequencerHandle::Target {
    std::mutex mutex;
    // Released as a thread's last hold ends.
    util::WaitCondition released;
    // None once the destruction has begun.
    Sequencer* sequencer = nullptr;
    // One entry per hold, naming its thread.
    std::vector<std::thread::id> holders;
};

SequencerHandle::SequencerHandle(Sequencer* sequencer) : target_(std::make_shared<Target>())
{
    target_->sequencer = sequencer;
}

SequencerHandle::Locked SequencerHandle::lock() const
{
    return Locked(target_);
}

SequencerHandle::Locked::Locked(const std::shared_ptr<Target>& target)
{
    if (!target)
        return;
    std::lock_guard guard(target->mutex);
    if (target->sequencer == nullptr)
        return;
    target_ = target;
    sequencer_ = target->sequencer;
    holder_ = std::this_thread::get_id();
    target->holders.push_back(holder_);
}

SequencerHandle::Locked::~Locked()
{
    if (!target_)
        return;
    std::lock_guard guard(target_->mutex);
    std::vector<std::thread::id>& holders = target_->holders;
    holders.erase(std::find(holders.begin(), holders.end(), holder_));
    // Its thread lets go once its last hold ends.
    if (std::find(holders.begin(), holders.end(), holder_) == holders.end())
        target_->released.released();
}

void SequencerHandle::close() const
{
    std::unique_lock guard(target_->mutex);
    target_->sequencer = nullptr;
    const std::vector<std::thread::id>& holders = target_->holders;
    if (std::find(holders.begin(), holders.end(), std::this_thread::get_id()) != holders.end())
        qFatal("Sequencer: destroyed on a thread that holds a pointer locked from its weak handle; "
               "let go of it first");
    // The holders may wait, through others, for this thread (a holder's
    // removal of a redraw listener whose call waits for a cursor listener
    // that runs this destruction): named, such a cycle is seen, and a
    // removal in it gives up.
    target_->released.wait(
        guard, [&] { return holders.empty(); }, [&] { return holders; }, util::WaitCondition::OnCycle::WAIT);
}

} // namespace libs::kelvo::gfx
