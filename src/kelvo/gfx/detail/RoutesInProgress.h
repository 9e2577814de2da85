#pragma once

namespace libs::kelvo::gfx {
class Sequencer;
}

namespace libs::kelvo::gfx::detail {

// A routed event in progress on this thread, innermost first. A sequencer
// destroyed by a handler or listener that its routing called marks its
// frames, so that the routing stops without touching it again.
struct RouteFrame {
    const Sequencer* sequencer;
    RouteFrame* outer;
    bool gone = false;
};

inline thread_local RouteFrame* innermostRoute = nullptr;

// Whether the sequencer of the innermost route on this thread was destroyed
// by the code it just called.
inline bool routedSequencerGone()
{
    return innermostRoute != nullptr && innermostRoute->gone;
}

// Whether a route of this sequencer is in progress on this thread.
inline bool routing(const Sequencer* sequencer)
{
    for (const RouteFrame* frame = innermostRoute; frame != nullptr; frame = frame->outer)
        if (frame->sequencer == sequencer)
            return true;
    return false;
}

} // namespace libs::kelvo::gfx::detail
