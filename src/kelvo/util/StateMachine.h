#pragma once

#include "kelvo/util/StateEvent.h"

#include <QString>

#include <cstdint>
#include <unordered_set>
#include <vector>

namespace libs::kelvo::util {

class State;
class StateListener;

// A synchronous state machine: switching states runs the old state's exit
// hook and the new one's entry hook and reports each step to the listener,
// all on the calling thread before setState returns. No locking: drive a
// machine from one thread. A hook or the listener may destroy states, and
// the machine itself: the change then stops at that step.
class StateMachine {
public:
    // The hooks and reports are calls out on the machine's behalf
    // (util::CallFrame); its destructor marks them.
    using CallFrameOwner = StateMachine;

    explicit StateMachine(StateListener* listener);
    virtual ~StateMachine();

    StateMachine(const StateMachine&) = delete;
    StateMachine& operator=(const StateMachine&) = delete;

    // Appends the state unless it is missing, unnamed, or its name is taken.
    void addState(State* state);
    // The first registered state of exactly that name, or nullptr.
    State* findState(const QString& name) const;

    // Does nothing for a state that is not registered here.
    void setState(State* state);
    void setStateByName(const QString& name);
    State* getState() const { return state_; }
    int32_t getStateCount() const { return static_cast<int32_t>(states_.size()); }

    // The removals leave the current state current, registered or not.
    State* removeState(int32_t index);
    bool removeState(State* state);
    void removeAllStates();

protected:
    virtual void processStateEvent(const StateEvent& event);

private:
    friend class State;
    // A state being destroyed leaves the machine and stops being current.
    void forget(State* state);
    // Records that this machine refers to the state, so each can let go of
    // the other when destroyed.
    void adopt(State* state);
    // The state when it still exists, else nullptr: a hook may destroy it.
    State* live(State* state) const { return state && members_.count(state) ? state : nullptr; }
    void report(int32_t id, State* source, State* opposite);
    bool isRegistered(const State* state) const;

    std::vector<State*> states_;
    std::unordered_set<State*> members_; // every state made for or added to this machine
    State* state_ = nullptr;
    StateListener* stateListener_;
};

} // namespace libs::kelvo::util
