/*
 * Builds, clamps, serialises and range-tests step-sequencer notes; every constructor and
 * fromXMLNode route values through the setters, and toXMLTree writes the five attributes that
 * fromXMLNode reads back.
 */
#include "kelvo/sfx/MidiNote.h"

#include "kelvo/xml/XMLNode.h"

#include <algorithm>

namespace libs::kelvo::sfx {

MidiNote::MidiNote(int32_t value, int32_t offset, int32_t length, int32_t volume, int32_t balance)
{
    setValue(value);
    setOffset(offset);
    setLength(length);
    setVolume(volume);
    setBalance(balance);
}

MidiNote::MidiNote(const xml::XMLNode* node)
{
    // Missing value and offset attributes leave 0 here, since the fields start at 0.
    fromXMLNode(node);
}

void MidiNote::setValue(int32_t value)
{
    value_ = std::clamp(value, MIN_VALUE, MAX_VALUE);
}

void MidiNote::setLength(int32_t length)
{
    // A length of 0 or -3 both become 4.
    length_ = length <= 0 ? LENGTH : length;
}

void MidiNote::setVolume(int32_t volume)
{
    volume_ = std::clamp(volume, MIN_VOLUME, MAX_VOLUME);
}

void MidiNote::setBalance(int32_t balance)
{
    balance_ = std::clamp(balance, MIN_BALANCE, MAX_BALANCE);
}

bool MidiNote::overlaps(int64_t start, int64_t length) const
{
    const int64_t offset = offset_;
    // Either the note starts inside the range, or it starts at or before the range and ends after
    // its start: offset 2 with length 4, against start 4 with length 2, matches by the second
    // test.
    return (offset >= start && offset < start + length) || (offset <= start && getEnd() > start);
}

xml::XMLTree MidiNote::toXMLTree() const
{
    return xml::XMLTree(
        QStringLiteral("<note value=\"%1\" offset=\"%2\" length=\"%3\" volume=\"%4\" balance=\"%5\"/>\n")
            .arg(value_)
            .arg(offset_)
            .arg(length_)
            .arg(volume_)
            .arg(balance_));
}

void MidiNote::fromXMLNode(const xml::XMLNode* node)
{
    // A null node resets the note to value 0 at offset 0 with the default length, volume and
    // balance.
    if (!node) {
        *this = MidiNote(0);
        return;
    }
    // Absent value and offset keep the note's own; the rest fall back to the defaults.
    setValue(node->getIntAttribute(QStringLiteral("value"), value_));
    setOffset(node->getIntAttribute(QStringLiteral("offset"), offset_));
    setLength(node->getIntAttribute(QStringLiteral("length"), LENGTH));
    setVolume(node->getIntAttribute(QStringLiteral("volume"), VOLUME));
    setBalance(node->getIntAttribute(QStringLiteral("balance"), BALANCE));
}

QString MidiNote::toString() const
{
    return toXMLTree().toString();
}

} // namespace libs::kelvo::sfx
