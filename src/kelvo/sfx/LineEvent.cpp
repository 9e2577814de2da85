#include "kelvo/sfx/LineEvent.h"

namespace libs::kelvo::sfx {

LineEvent::LineEvent(Type eventType, Line* source) : type(eventType), line(source) {}

LineEvent::Type LineEvent::getType() const {
    return type;
}

Line* LineEvent::getLine() const {
    return line;
}

} // namespace libs::kelvo::sfx
