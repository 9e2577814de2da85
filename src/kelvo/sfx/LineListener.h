#pragma once

#include "kelvo/sfx/LineEvent.h"

namespace libs::kelvo::sfx {

// Receives a line's notifications, on the audio system's notification thread.
class LineListener {
public:
    virtual ~LineListener() = default;
    virtual void update(const LineEvent& event) = 0;
};

} // namespace libs::kelvo::sfx
