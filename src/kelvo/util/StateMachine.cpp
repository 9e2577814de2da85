#include "kelvo/util/StateMachine.h"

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

StateMachine::StateMachine(StateListener* listener)
    : stateListener_(listener)
{
}

StateMachine::~StateMachine()
{
    for (State* member : members_)
        member->stateMachine_ = nullptr;
}

void StateMachine::addState(State* state)
{
    if (!state || !state->getName() || findState(*state->getName()))
        return;
    states_.push_back(state);
}

State* StateMachine::findState(const QString& name) const
{
    const auto found = std::find_if(states_.begin(), states_.end(),
                                    [&](const State* state) { return state->getName() == name; });
    return found == states_.end() ? nullptr : *found;
}

bool StateMachine::isRegistered(const State* state) const
{
    return std::find(states_.begin(), states_.end(), state) != states_.end();
}

void StateMachine::setState(State* next)
{
    if (!next || !isRegistered(next))
        return;

    State* previous = state_;
    if (next == previous) {
        trace(QStringLiteral("State exiting: ") + next->toString());
        next->handleStateExit(next);
        trace(QStringLiteral("State exited: ") + next->toString());
        report(StateEvent::STATE_EXITED, next, next);
        trace(QStringLiteral("State entering: ") + next->toString());
        next->handleStateEntry(next);
        trace(QStringLiteral("State entered: ") + next->toString());
        report(StateEvent::STATE_ENTERED, next, next);
        return;
    }

    // Current before any hook runs, so every hook and listener already sees it.
    state_ = next;
    if (previous) {
        trace(QStringLiteral("State exiting: ") + previous->toString());
        previous->handleStateExit(next);
        trace(QStringLiteral("State exited: ") + previous->toString());
        report(StateEvent::STATE_EXITED, previous, next);
    }
    trace(QStringLiteral("State entering: ") + next->toString());
    next->handleStateEntry(previous);
    trace(QStringLiteral("State entered: ") + next->toString());
    report(StateEvent::STATE_ENTERED, next, previous);
    report(StateEvent::STATE_CHANGED, previous, next);
    trace(QStringLiteral("State changed from ") + State::nameOf(previous) + QStringLiteral(" to ") + next->toString());
}

void StateMachine::setStateByName(const QString& name)
{
    if (State* state = findState(name))
        setState(state);
}

State* StateMachine::removeState(int32_t index)
{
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
    states_.clear();
}

void StateMachine::processStateEvent(const StateEvent& event)
{
    if (stateListener_)
        stateListener_->handleStateEvent(event);
}

void StateMachine::report(int32_t id, State* source, State* opposite)
{
    processStateEvent(StateEvent(id, source, opposite));
}

void StateMachine::forget(State* state)
{
    removeState(state);
    members_.erase(state);
    if (state_ == state)
        state_ = nullptr;
}

} // namespace libs::kelvo::util
