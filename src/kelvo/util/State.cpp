#include "kelvo/util/State.h"

#include "kelvo/util/StateMachine.h"

namespace libs::kelvo::util {

State::State(StateMachine* machine, std::optional<QString> name) : stateMachine_(machine), name_(std::move(name))
{
    if (stateMachine_) {
        stateMachine_->adopt(this);
        stateMachine_->addState(this);
    }
}

State::~State()
{
    // Every machine that knows this state forgets it, so none keeps a
    // dangling entry or current state.
    const std::vector<StateMachine*> machines = std::move(machines_);
    for (StateMachine* machine : machines)
        machine->forget(this);
}

} // namespace libs::kelvo::util
