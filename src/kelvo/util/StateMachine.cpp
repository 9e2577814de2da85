/*
 * Keeps a machine's states and runs each transition synchronously: the old state's exit hook, then
 * the new state's entry hook, each followed by a report to the listener. Two collections are kept.
 * states_ is the ordered list of registered, named states. members_ holds every state this machine
 * refers to, and live() checks it after each call out, so a state destroyed by a hook is reported
 * as nullptr. A CallFrame per transition notices when the machine itself is destroyed, and the
 * transition then returns at once.
 */
#include "kelvo/util/StateMachine.h"

#include "kelvo/util/CallFrame.h"
#include "kelvo/util/Debugger.h"
#include "kelvo/util/State.h"
#include "kelvo/util/StateListener.h"

#include <algorithm>

namespace libs::kelvo::util {

namespace {

void trace(const QString& text)
{
    Debugger::println(text, Debugger::FLOOD);
}

} // namespace

StateMachine::StateMachine(StateListener* listener) : stateListener_(listener) {}

StateMachine::~StateMachine()
{
    // Marks any setState still on the stack, so its frame answers gone and it touches nothing
    // more.
    CallFrame<StateMachine>::ownerGone(this);
    // A state outliving the machine must not call forget on it, so each member drops its back
    // reference.
    for (State* member : members_) {
        std::erase(member->machines_, this);
        if (member->stateMachine_ == this)
            member->stateMachine_ = nullptr;
    }
}

void StateMachine::adopt(State* state)
{
    // The set makes adoption happen once: a state adopted in its constructor and again by addState
    // is listed in machines_ a single time.
    if (members_.insert(state).second)
        state->machines_.push_back(this);
}

void StateMachine::addState(State* state)
{
    // With a state named "a" registered, another state named "a" stays unregistered, though it is
    // still a member if it was made for this machine.
    if (!state || !state->getName() || findState(*state->getName()))
        return;
    adopt(state);
    states_.push_back(state);
}

State* StateMachine::findState(const QString& name) const
{
    const auto found =
        std::find_if(states_.begin(), states_.end(), [&](const State* state) { return state->getName() == name; });
    return found == states_.end() ? nullptr : *found;
}

bool StateMachine::isRegistered(const State* state) const
{
    return std::find(states_.begin(), states_.end(), state) != states_.end();
}

// A hook may destroy a state: names are taken beforehand, and a state that is
// gone by the time it would be reported is reported as none. A hook or the
// listener may destroy the machine too: the change stops after that call.
void StateMachine::setState(State* next)
{
    if (!next || !isRegistered(next))
        return;

    const CallFrame<StateMachine> frame(this);
    State* previous = state_;
    const QString nextName = next->toString();
    // Setting the current state again runs its exit hook, then its entry hook, each paired with
    // itself, and reports no STATE_CHANGED.
    if (next == previous) {
        trace(QStringLiteral("State exiting: ") + nextName);
        next->handleStateExit(next);
        trace(QStringLiteral("State exited: ") + nextName);
        if (frame.gone())
            return;
        report(StateEvent::STATE_EXITED, live(next), live(next));
        if (frame.gone() || !live(next))
            return;
        trace(QStringLiteral("State entering: ") + nextName);
        next->handleStateEntry(next);
        trace(QStringLiteral("State entered: ") + nextName);
        if (frame.gone())
            return;
        report(StateEvent::STATE_ENTERED, live(next), live(next));
        return;
    }

    // Current before any hook runs, so every hook and listener already sees it.
    state_ = next;
    // Taken before any hook, because a hook may destroy previous and the final trace still needs
    // the name.
    const QString previousName = State::nameOf(previous);
    if (previous) {
        trace(QStringLiteral("State exiting: ") + previousName);
        previous->handleStateExit(next);
        trace(QStringLiteral("State exited: ") + previousName);
        if (frame.gone())
            return;
        report(StateEvent::STATE_EXITED, live(previous), live(next));
        if (frame.gone())
            return;
    }
    // If next was destroyed by previous's exit hook or its report, entry is skipped, but
    // STATE_CHANGED is still reported with next as nullptr.
    if (live(next)) {
        trace(QStringLiteral("State entering: ") + nextName);
        next->handleStateEntry(live(previous));
        trace(QStringLiteral("State entered: ") + nextName);
        if (frame.gone())
            return;
        report(StateEvent::STATE_ENTERED, live(next), live(previous));
        if (frame.gone())
            return;
    }
    report(StateEvent::STATE_CHANGED, live(previous), live(next));
    trace(QStringLiteral("State changed from ") + previousName + QStringLiteral(" to ") + nextName);
}

void StateMachine::setStateByName(const QString& name)
{
    if (State* state = findState(name))
        setState(state);
}

State* StateMachine::removeState(int32_t index)
{
    // With three states, an index of 3 or -1 gives nullptr; a removed state stays a member, so
    // live() still finds it.
    if (index < 0 || index >= getStateCount())
        return nullptr;
    State* removed = states_[static_cast<size_t>(index)];
    states_.erase(states_.begin() + index);
    return removed;
}

bool StateMachine::removeState(State* state)
{
    const auto found = std::find(states_.begin(), states_.end(), state);
    if (!state || found == states_.end())
        return false;
    states_.erase(found);
    return true;
}

void StateMachine::removeAllStates()
{
    // Members and the current state are kept, so live() still treats these states as existing.
    states_.clear();
}

void StateMachine::processStateEvent(const StateEvent& event)
{
    // unframed: reached only through report() from setState, inside
    // setState's frame, and the last thing it does
    if (stateListener_)
        stateListener_->handleStateEvent(event);
}

void StateMachine::report(int32_t id, State* source, State* opposite)
{
    processStateEvent(StateEvent(id, source, opposite));
}

void StateMachine::forget(State* state)
{
    // Called from State's destructor: the state leaves the list, the member set (live() now gives
    // nullptr for it) and the current slot.
    removeState(state);
    members_.erase(state);
    if (state_ == state)
        state_ = nullptr;
}

} // namespace libs::kelvo::util
