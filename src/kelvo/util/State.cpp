#include "kelvo/util/State.h"

#include "kelvo/util/StateMachine.h"

namespace libs::kelvo::util {

State::State(StateMachine* machine, std::optional<QString> name)
    : stateMachine_(machine)
    , name_(std::move(name))
{
    if (stateMachine_) {
        stateMachine_->members_.insert(this);
        stateMachine_->addState(this);
    }
}

State::~State()
{
    if (stateMachine_)
        stateMachine_->forget(this);
}

} // namespace libs::kelvo::util
