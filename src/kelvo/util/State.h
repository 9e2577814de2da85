#pragma once

#include <QString>

#include <optional>
#include <vector>

namespace libs::kelvo::util {

class StateMachine;

// A named state of a StateMachine. The library's user owns its states; a
// state registers itself with its machine when it is made (unless the name is
// taken) and leaves it, and stops being current, when it is destroyed.
class State {
public:
    State(StateMachine* machine, std::optional<QString> name);
    virtual ~State();

    State(const State&) = delete;
    State& operator=(const State&) = delete;

    StateMachine* getStateMachine() const { return stateMachine_; }
    const std::optional<QString>& getName() const { return name_; }

    // Links that let concrete states form a chain; the machine never uses them.
    State* getPrevState() const { return prevState_; }
    State* getNextState() const { return nextState_; }
    void setPrevState(State* state) { prevState_ = state; }
    void setNextState(State* state) { nextState_ = state; }

    // `previous` is the state left, nullptr for the machine's first state.
    virtual void handleStateEntry(State* previous) = 0;
    // `next` is the state being entered.
    virtual void handleStateExit(State* next) = 0;
    virtual void proceed() = 0;

    // The name, as the text form of a state.
    QString toString() const { return name_.value_or(QStringLiteral("null")); }
    // The text form of a state that may be missing ("null").
    static QString nameOf(const State* state) { return state ? state->toString() : QStringLiteral("null"); }

private:
    friend class StateMachine;

    StateMachine* stateMachine_;
    std::vector<StateMachine*> machines_; // every machine that refers to this state
    std::optional<QString> name_;
    State* prevState_ = nullptr;
    State* nextState_ = nullptr;
};

} // namespace libs::kelvo::util
