/*
 * Checks MidiNote's clamping of value, length, volume and balance, its 64-bit end and overlap
 * sums, and its XML form read back.
 */
#include "kelvo/sfx/MidiNote.h"

#include "kelvo/xml/XMLNode.h"
#include "kelvo/xml/XMLTree.h"

#include <gtest/gtest.h>

#include <limits>

using libs::kelvo::sfx::MidiNote;
using libs::kelvo::xml::XMLTree;

// The value is clamped to 0..71, and volume and balance to 0..127. A length below 1 becomes 4.
// Left out, offset is 0, length 4, and volume and balance 64.
TEST(MidiNoteTest, ConstructorsClampThroughTheSetters)
{
    EXPECT_EQ(MidiNote(80).getValue(), 71);
    EXPECT_EQ(MidiNote(-3).getValue(), 0);
    const MidiNote defaults(5);
    EXPECT_EQ(defaults.getOffset(), 0);
    EXPECT_EQ(defaults.getLength(), 4);
    EXPECT_EQ(defaults.getVolume(), 64);
    EXPECT_EQ(defaults.getBalance(), 64);

    MidiNote note(10, -7, 9, 200, -1);
    EXPECT_EQ(note.getOffset(), -7); // stored as given
    EXPECT_EQ(note.getLength(), 9);
    EXPECT_EQ(note.getVolume(), 127);
    EXPECT_EQ(note.getBalance(), 0);
    note.setLength(0);
    EXPECT_EQ(note.getLength(), 4);
    note.setLength(-5);
    EXPECT_EQ(note.getLength(), 4);
    note.setVolume(-1);
    EXPECT_EQ(note.getVolume(), 0);
    note.setBalance(128);
    EXPECT_EQ(note.getBalance(), 127);
}

TEST(MidiNoteTest, EndAndOverlapNeverOverflow)
{
    // The end is offset plus length in 64 bits, so 2 × INT32_MAX does not wrap.
    const MidiNote last(0, std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::max());
    EXPECT_EQ(last.getEnd(), int64_t{std::numeric_limits<int32_t>::max()} * 2);
    EXPECT_TRUE(last.overlaps(std::numeric_limits<int32_t>::max() + int64_t{1000}, 1));
    // The span is half open: 0..4 and 4..8 only touch, while 3..7 overlaps.
    EXPECT_FALSE(MidiNote(0, 0, 4).overlaps(4, 4)); // touching
    EXPECT_TRUE(MidiNote(0, 0, 4).overlaps(3, 4));
    EXPECT_TRUE(MidiNote(0, 2, 1).overlaps(0, 4));
}

TEST(MidiNoteTest, XmlFormAndReading)
{
    const MidiNote note(12, 8, 3, 100, 20);
    EXPECT_EQ(note.toString(), "<note value=\"12\" offset=\"8\" length=\"3\" volume=\"100\" balance=\"20\"/>\n");

    const MidiNote back(note.toXMLTree().getRoot().get());
    EXPECT_EQ(back.toString(), note.toString());

    // Absent value and offset keep the note's own; the others take their defaults.
    MidiNote kept(30, 16, 2, 10, 10);
    const XMLTree sparse(QStringLiteral("<note/>"));
    kept.fromXMLNode(sparse.getRoot().get());
    EXPECT_EQ(kept.toString(), "<note value=\"30\" offset=\"16\" length=\"4\" volume=\"64\" balance=\"64\"/>\n");

    // Unparsable attributes give value 0, offset INT32_MIN, length 4, volume 0 and balance 0.
    const XMLTree malformed(QStringLiteral("<note value=\"x\" offset=\"x\" length=\"x\" volume=\"x\" balance=\"x\"/>"));
    const MidiNote bad(malformed.getRoot().get());
    EXPECT_EQ(bad.getValue(), 0);
    EXPECT_EQ(bad.getOffset(), std::numeric_limits<int32_t>::min());
    EXPECT_EQ(bad.getLength(), 4);
    EXPECT_EQ(bad.getVolume(), 0);
    EXPECT_EQ(bad.getBalance(), 0);

    MidiNote none(40, 40, 40, 40, 40);
    // A null node resets all five fields to their defaults, unlike <note/>, which keeps the value
    // and the offset.
    none.fromXMLNode(nullptr);
    EXPECT_EQ(none.toString(), "<note value=\"0\" offset=\"0\" length=\"4\" volume=\"64\" balance=\"64\"/>\n");
}
