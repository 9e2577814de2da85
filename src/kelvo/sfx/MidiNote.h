#pragma once

#include "kelvo/xml/Extensible.h"

#include <QString>

#include <cstdint>

namespace libs::kelvo::sfx {

// One note of the step sequencer: a key of the 72-key keyboard (six octaves,
// key 0 a C), its start and length in sequencer ticks, its volume and its
// balance. Every value passes through its setter, which clamps it.
//
// Every operation: one thread at a time.
class MidiNote : public xml::Extensible {
public:
    static constexpr int32_t MIN_VALUE = 0;
    static constexpr int32_t MAX_VALUE = 71;
    static constexpr int32_t LENGTH = 4;
    static constexpr int32_t VOLUME = 64;
    static constexpr int32_t MIN_VOLUME = 0;
    static constexpr int32_t MAX_VOLUME = 127;
    static constexpr int32_t BALANCE = 64;
    static constexpr int32_t MIN_BALANCE = 0;
    static constexpr int32_t MAX_BALANCE = 127;

    explicit MidiNote(int32_t value, int32_t offset = 0, int32_t length = LENGTH, int32_t volume = VOLUME,
                      int32_t balance = BALANCE);
    MidiNote(const MidiNote& note) = default;
    MidiNote& operator=(const MidiNote& note) = default;
    // All fields 0, then fromXMLNode(node).
    explicit MidiNote(const xml::XMLNode* node);

    int32_t getValue() const { return value_; }
    int32_t getOffset() const { return offset_; }
    int32_t getLength() const { return length_; }
    int32_t getVolume() const { return volume_; }
    int32_t getBalance() const { return balance_; }

    // Clamped to 0..71.
    void setValue(int32_t value);
    // Stored as given; a track refuses a negative start.
    void setOffset(int32_t offset) { offset_ = offset; }
    // 0 or less stores LENGTH.
    void setLength(int32_t length);
    // Clamped to 0..127.
    void setVolume(int32_t volume);
    // Clamped to 0..127.
    void setBalance(int32_t balance);

    // The tick after the note's last one, in 64 bits so that no start and
    // length can overflow it.
    int64_t getEnd() const { return int64_t{offset_} + length_; }
    // Whether the note overlaps the range of `length` ticks from `start`.
    bool overlaps(int64_t start, int64_t length) const;

    xml::XMLTree toXMLTree() const override;
    void fromXMLNode(const xml::XMLNode* node) override;
    QString toString() const;

private:
    int32_t value_ = 0;
    int32_t offset_ = 0;
    int32_t length_ = 0;
    int32_t volume_ = 0;
    int32_t balance_ = 0;
};

} // namespace libs::kelvo::sfx
