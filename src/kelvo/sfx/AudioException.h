#pragma once

#include <stdexcept>
#include <string>

namespace libs::kelvo::sfx {

// A failure of the audio layer: a file it cannot read, a format it has no line
// for, a gain out of range, an operation on a closed line. The sounds log it as
// a trace; it never escapes their operations except the BufferedSound constructor.
class AudioException : public std::runtime_error {
public:
    explicit AudioException(const std::string& message);
};

} // namespace libs::kelvo::sfx
