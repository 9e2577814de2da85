#pragma once

namespace libs::kelvo::gfx {

class MutatorEvent;

// The one receiver of a mutator's reports: started and stopped on the thread
// that starts or stops it, looped and ended on the frame-loop thread.
class MutatorListener {
public:
    virtual ~MutatorListener() = default;
    virtual void handleMutatorEvent(const MutatorEvent& event) = 0;
};

} // namespace libs::kelvo::gfx
