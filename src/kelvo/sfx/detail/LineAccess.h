#pragma once

namespace libs::kelvo::sfx {

class Line;
class LineListener;

namespace detail {

// What a sound that plays through a line reaches of it beyond its public face.
class LineAccess {
public:
    // Takes the listener off the line, then waits until no delivery of the
    // line's notifications is under way, as a destruction waits (never given
    // up for a cycle; at once on the notification thread, which may be in
    // that very delivery). So a call of the listener that the removal could
    // not wait for, to break a cycle of waits, has ended too when it returns.
    static void detach(Line& line, LineListener& listener);
};

} // namespace detail
} // namespace libs::kelvo::sfx
