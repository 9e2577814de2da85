/*
 * Builds checked MIDI messages: channel messages packed into status and data bytes, and meta
 * events.
 */
#include "kelvo/sfx/MidiMessage.h"

#include "kelvo/sfx/MidiException.h"

namespace libs::kelvo::sfx {

namespace {

bool isDataByte(int64_t value)
{
    return value >= 0 && value <= 127;
}

} // namespace

MidiMessage MidiMessage::shortMessage(int command, int64_t channel, int64_t data1, int64_t data2)
{
    // Only 0x80 through 0xE0 with a zero low nibble pass: 0x90 does, 0x91 and 0xF0 do not.
    if (command < 0x80 || command > 0xE0 || (command & 0x0F) != 0)
        throw MidiException(QStringLiteral("Invalid MIDI command: %1").arg(command));
    if (channel < 0 || channel > 15)
        throw MidiException(QStringLiteral("Invalid MIDI channel: %1").arg(channel));
    // Program change 0xC0 and channel pressure 0xD0 ignore data2 and store 0 for it.
    const bool oneByte = command == 0xC0 || command == 0xD0;
    if (!isDataByte(data1) || (!oneByte && !isDataByte(data2)))
        throw MidiException(QStringLiteral("Invalid MIDI data byte: %1").arg(isDataByte(data1) ? data2 : data1));
    MidiMessage message;
    // Command 0x90 on channel 3 gives status 0x93.
    message.status_ = static_cast<uint8_t>(command | channel);
    message.data_ = {static_cast<uint8_t>(data1), static_cast<uint8_t>(oneByte ? 0 : data2)};
    message.dataLength_ = oneByte ? 1 : 2;
    return message;
}

MidiMessage MidiMessage::meta(int type, const QByteArray& data)
{
    // Meta types share the data-byte range 0..127.
    if (!isDataByte(type))
        throw MidiException(QStringLiteral("Invalid MIDI meta type: %1").arg(type));
    MidiMessage message;
    message.status_ = META;
    message.type_ = static_cast<uint8_t>(type);
    message.metaData_ = data;
    return message;
}

} // namespace libs::kelvo::sfx
