#pragma once

#include "kelvo/sfx/LineListener.h"

namespace libs::kelvo::sfx::detail {

// What a sound registers with its line instead of itself: the mixer's
// deliveries reach the sound through this member by a plain call, never
// through the sound's own virtual functions, so a delivery that overlaps the
// start of the sound's destruction calls into no half-destroyed dynamic type.
// The sound takes the relay off its line (or destroys the line) before the
// relay, its member, goes.
template <class Owner, void (Owner::*handler)(const LineEvent&)>
class LineRelay final : public LineListener {
public:
    explicit LineRelay(Owner& owner) : owner_(owner) {}
    LineRelay(const LineRelay&) = delete;
    LineRelay& operator=(const LineRelay&) = delete;

    void update(const LineEvent& event) override { (owner_.*handler)(event); }

private:
    Owner& owner_;
};

} // namespace libs::kelvo::sfx::detail
