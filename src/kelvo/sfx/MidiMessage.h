#pragma once

#include <QByteArray>

#include <array>
#include <cstdint>

namespace libs::kelvo::sfx {

// One MIDI message: a channel message of one or two data bytes, or a meta
// event (status 0xFF) with its type and data. Messages are values.
class MidiMessage {
public:
    static constexpr int META = 0xFF;
    static constexpr int TEMPO = 0x51;
    static constexpr int END_OF_TRACK = 0x2F;

    // Fails with a MidiException for a command that is not a channel
    // message, a channel outside 0..15 or a data byte outside 0..127. Program
    // change and channel pressure carry data1 only. Any thread.
    static MidiMessage shortMessage(int command, int64_t channel, int64_t data1, int64_t data2 = 0);
    // A meta event of the type (0..127) and data. Any thread.
    static MidiMessage meta(int type, const QByteArray& data = {});

    bool isMeta() const { return status_ == META; }
    int getStatus() const { return status_; }
    // The status without its channel.
    int getCommand() const { return status_ & 0xF0; }
    int getChannel() const { return status_ & 0x0F; }
    int getData1() const { return data_[0]; }
    int getData2() const { return data_[1]; }
    // The number of data bytes of a channel message (1 or 2).
    int getDataLength() const { return dataLength_; }
    // Meta events only.
    int getType() const { return type_; }
    const QByteArray& getMetaData() const { return metaData_; }

    bool operator==(const MidiMessage& other) const = default;

private:
    MidiMessage() = default;

    uint8_t status_ = 0;
    std::array<uint8_t, 2> data_{};
    uint8_t dataLength_ = 0;
    uint8_t type_ = 0;
    QByteArray metaData_;
};

} // namespace libs::kelvo::sfx
