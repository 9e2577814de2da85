#pragma once

namespace libs::kelvo::util {

class StateEvent;

// Receives the steps of a StateMachine's transitions, on the thread that
// drives the machine. It may destroy states and the machine: the change then
// stops there.
class StateListener {
public:
    virtual ~StateListener() = default;
    virtual void handleStateEvent(const StateEvent& event) = 0;
};

} // namespace libs::kelvo::util
