#pragma once

namespace libs::kelvo::util {

class StateEvent;

// Receives the steps of a StateMachine's transitions, on the thread that
// drives the machine.
class StateListener {
public:
    virtual ~StateListener() = default;
    virtual void handleStateEvent(const StateEvent& event) = 0;
};

} // namespace libs::kelvo::util
