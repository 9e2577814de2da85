#pragma once

namespace libs::kelvo::sfx {

class Line;

// A notification of a line or clip, delivered on its audio system's
// notification thread.
class LineEvent {
public:
    enum class Type { STOP };

    LineEvent(Type type, Line* line);
    Type getType() const;
    // The reporting line; valid for the delivery.
    Line* getLine() const;

private:
    Type type_;
    Line* line_;
};

} // namespace libs::kelvo::sfx
