#pragma once

#include <cstdint>

namespace libs::kelvo::gfx {

// One stretch of a mutator's sequence: its duration in ms. Subclasses add
// the start and stop values of the property they animate.
class KeyFrame {
public:
    // Durations of 0 or less are stored as 0.
    explicit KeyFrame(int64_t time) : time_(time > 0 ? time : 0) {}
    virtual ~KeyFrame() = default;

    int64_t getTime() const { return time_; }

private:
    int64_t time_;
};

} // namespace libs::kelvo::gfx
