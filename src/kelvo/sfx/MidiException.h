#pragma once

#include <QString>

#include <stdexcept>

namespace libs::kelvo::sfx {

// The failure of a MIDI set-up or play operation, with its text.
class MidiException : public std::runtime_error {
public:
    explicit MidiException(const QString& message);

    const QString& getMessage() const { return message_; }

private:
    QString message_;
};

} // namespace libs::kelvo::sfx
