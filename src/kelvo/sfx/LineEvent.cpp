/*
 * Holds a line event's type and the raw pointer of the line that reported it.
 */
#include "kelvo/sfx/LineEvent.h"

namespace libs::kelvo::sfx {

LineEvent::LineEvent(Type eventType, Line* source) : type_(eventType), line_(source) {}

LineEvent::Type LineEvent::getType() const
{
    return type_;
}

Line* LineEvent::getLine() const
{
    return line_;
}

} // namespace libs::kelvo::sfx
