/*
 * Keeps the message both as a QString and as the runtime_error's text.
 */
#include "kelvo/sfx/MidiException.h"

namespace libs::kelvo::sfx {

MidiException::MidiException(const QString& message) : std::runtime_error(message.toStdString()), message_(message) {}

} // namespace libs::kelvo::sfx
