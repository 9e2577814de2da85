/*
 * Defines the audio layer's exception, passing its message unchanged to std::runtime_error.
 */
#include "kelvo/sfx/AudioException.h"

namespace libs::kelvo::sfx {

AudioException::AudioException(const std::string& message) : std::runtime_error(message) {}

} // namespace libs::kelvo::sfx
