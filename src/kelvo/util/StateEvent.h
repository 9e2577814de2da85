#pragma once

#include <QString>

#include <cstdint>

namespace libs::kelvo::util {

class State;

// One step of a state transition, handed straight to the machine's listener.
class StateEvent {
public:
    static constexpr int32_t UNKNOWN_EVENT = 0;
    static constexpr int32_t STATE_CHANGED = 1;
    static constexpr int32_t STATE_ENTERED = 2;
    static constexpr int32_t STATE_EXITED = 3;

    StateEvent(int32_t id, State* source, State* opposite) : id_(id), source_(source), opposite_(opposite) {}

    int32_t getID() const { return id_; }
    State* getSource() const { return source_; }
    State* getOpposite() const { return opposite_; }

    // "StateEvent (id=STATE_CHANGED, source=a, opposite=b)" and a line feed.
    QString toString() const;

private:
    int32_t id_;
    State* source_;
    State* opposite_;
};

} // namespace libs::kelvo::util
