/*
 * Exercises MidiTrack through its public calls only: constructor defaults and setter limits, the
 * name tables, note placement with per-key overlap checks, queries and removals by key and tick
 * range, key hiding, time-shifted copy and paste, undo snapshots and the XML form. Notes come from
 * the note helper, and results are compared through layout, which prints each note as key@offset
 * in the track's own list order. Every ordering expectation therefore reads straight off that
 * list. Each test builds its own track, so no state passes between tests.
 */
#include "kelvo/sfx/MidiTrack.h"

#include "kelvo/xml/XMLNode.h"
#include "kelvo/xml/XMLTree.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <vector>

using libs::kelvo::sfx::MidiNote;
using libs::kelvo::sfx::MidiTrack;
using libs::kelvo::xml::XMLTree;

namespace {

// Arguments follow MidiNote's (key, offset, length) order. The default length of 4 ticks is what
// every overlap case below counts with: a note at 4 spans 4..8 and only touches one at 8.
std::shared_ptr<MidiNote> note(int key, int offset, int length = 4)
{
    return std::make_shared<MidiNote>(key, offset, length);
}

// "key@offset" for each note in list order.
std::vector<std::string> layout(const MidiTrack& track)
{
    std::vector<std::string> out;
    for (const auto& n : track.notes())
        out.push_back(std::to_string(n->getValue()) + "@" + std::to_string(n->getOffset()));
    return out;
}

using Layout = std::vector<std::string>;

} // namespace

// Out-of-range instrument and volume values are ignored and the old value is kept. Reverb, phaser
// and pitch bend are clamped instead, to 0..127 and 0..16383. A length of 0 is taken but -1 is
// not, and an out-of-range instrument given to the constructor falls back to 0.
TEST(MidiTrackTest, StartValuesAndClampingSetters)
{
    MidiTrack track(5);
    EXPECT_EQ(track.getInstrument(), 5);
    EXPECT_EQ(track.getName(), "Electric Piano 2");
    EXPECT_EQ(track.getLength(), 64);
    EXPECT_EQ(track.getVolume(), 100);
    EXPECT_EQ(track.getDamper(), 0);
    EXPECT_EQ(track.getPitchBend(), 8192);
    EXPECT_EQ(track.getVisibleKeys(), 72);
    EXPECT_TRUE(track.allKeysVisible());

    track.setInstrument(128);
    track.setInstrument(-1);
    EXPECT_EQ(track.getInstrument(), 5);
    track.setLength(-1);
    EXPECT_EQ(track.getLength(), 64);
    track.setLength(0);
    EXPECT_EQ(track.getLength(), 0);
    track.setVolume(150);
    EXPECT_EQ(track.getVolume(), 100);
    track.setReverb(-4);
    track.setPhaser(300);
    track.setPitchBend(20000);
    EXPECT_EQ(track.getReverb(), 0);
    EXPECT_EQ(track.getPhaser(), 127);
    EXPECT_EQ(track.getPitchBend(), 16383);
    track.setDampened(true);
    EXPECT_EQ(track.getDamper(), 127);
    EXPECT_EQ(MidiTrack(200).getInstrument(), 0);
}

// Spot-checks entries of the instrument, family, percussion-set and percussion tables, then checks
// that no instrument name is empty.
TEST(MidiTrackTest, NameTables)
{
    EXPECT_EQ(MidiTrack::NAMES[0], "Acoustic Grand Piano");
    EXPECT_EQ(MidiTrack::NAMES[73], "Flute");
    EXPECT_EQ(MidiTrack::NAMES[127], "Gunshot");
    EXPECT_EQ(MidiTrack::FAMILIES[15], "Sound Effects");
    EXPECT_EQ(MidiTrack::PERC_SETS[2], "Bongos, Congas, Timbales & Shit");
    EXPECT_EQ(MidiTrack::PERCUSSIONS[0], "Acoustic Bass Drum");
    EXPECT_EQ(MidiTrack::PERCUSSIONS[46], "Open Triangle");
    EXPECT_EQ(MidiTrack::PERCUSSIONS[47], "Filler Dongle");
    for (const auto& name : MidiTrack::NAMES)
        EXPECT_FALSE(name.isEmpty());
}

// The first note of key 5 spans 0..4. A new note is refused when its span overlaps a note of the
// same key or starts before tick 0; touching spans and other keys are fine. The cases run in order
// and each accepted note stays, so 5@8 fits next to 5@4 and then 5@6 overlaps 5@4.
TEST(MidiTrackTest, TouchingNotesFitOverlappingOnesConflict)
{
    MidiTrack track;
    ASSERT_TRUE(track.addNote(note(5, 0)));
    const struct {
        int key;
        int offset;
        bool added;
    } cases[] = {
        {5, 4, true},                  // touches the end of the first
        {5, 3, false},                 // overlaps it
        {6, 3, true},                  // another key
        {7, -1, false},                // before the start
        {5, 8, true},   {5, 6, false}, // overlaps the one at 4 from inside
    };
    for (const auto& c : cases)
        EXPECT_EQ(track.addNote(note(c.key, c.offset)), c.added) << c.key << "@" << c.offset;
    EXPECT_FALSE(track.addNote(nullptr));
    // A null note counts as contained. A fresh 5@2 counts too, because its span 2..6 overlaps
    // stored notes, so containsNote tests for a conflict rather than for the same object; 5@12
    // only touches 5@8's end.
    EXPECT_TRUE(track.containsNote(static_cast<const MidiNote*>(nullptr)));
    EXPECT_TRUE(track.containsNote(note(5, 2).get()));
    EXPECT_FALSE(track.containsNote(note(5, 12).get()));
    // A long note that swallows a short one conflicts with it.
    EXPECT_FALSE(track.addNote(note(6, 0, 100)));
}

// Notes of one key are kept sorted by offset among themselves, so 5@4 goes in just before 5@8
// rather than at the end. Notes of other keys, such as 7@2 and 9@1, stay where they were added
// whatever their offsets.
TEST(MidiTrackTest, NotesOfAKeyStayInStartOrderOthersInAddedOrder)
{
    MidiTrack track;
    track.addNote(note(5, 0));
    track.addNote(note(7, 2));
    track.addNote(note(5, 8));
    track.addNote(note(5, 4));
    track.addNote(note(9, 1));
    EXPECT_EQ(layout(track), (Layout{"5@0", "7@2", "5@4", "5@8", "9@1"}));
}

// Key 3 holds 0..4, 4..8 and 12..16, and key 4 holds 2..6; the list reads 3@0, 3@4, 3@12, 4@2.
TEST(MidiTrackTest, QueriesAndRemovals)
{
    MidiTrack track;
    for (int offset : {0, 4, 12})
        track.addNote(note(3, offset));
    track.addNote(note(4, 2));
    // getNote(key, tick) finds the note sounding at that tick. Tick 5 lies in 4..8, while tick 8
    // is that note's end and comes before 12, so nothing is found there.
    EXPECT_EQ(track.getNote(3, 5)->getOffset(), 4);
    EXPECT_EQ(track.getNote(3, 8), nullptr);
    EXPECT_EQ(track.getNote(3, 12)->getOffset(), 12);
    // With one argument getNote indexes the list, so 0 is 3@0 and 4 is one past the last of the
    // four notes.
    EXPECT_EQ(track.getNote(0)->getOffset(), 0);
    EXPECT_EQ(track.getNote(4), nullptr);
    EXPECT_EQ(track.getNote(-1), nullptr);
    // getNotes(key, start, length) gives an optional list of the notes overlapping
    // start..start+length. The range 3..5 meets the notes at 0 and 4, and 8..12 only touches the
    // note at 12. A negative start or a zero length gives no list.
    ASSERT_TRUE(track.getNotes(3, 3, 2));
    EXPECT_EQ(track.getNotes(3, 3, 2)->size(), 2u);
    EXPECT_FALSE(track.getNotes(3, 8, 4));
    EXPECT_FALSE(track.getNotes(3, -1, 4));
    EXPECT_FALSE(track.getNotes(3, 0, 0));
    EXPECT_TRUE(track.containsNote(4));
    EXPECT_FALSE(track.containsNote(5));

    // Only the very object is removed, not an equal one.
    EXPECT_FALSE(track.removeNote(note(4, 2).get()));
    // getNote hands back the stored object itself, so this removal succeeds. removeNotes(3, 4, 1)
    // then takes the key-3 note over tick 4.
    EXPECT_TRUE(track.removeNote(track.getNote(3, 0).get()));
    track.removeNotes(3, 4, 1);
    EXPECT_EQ(layout(track), (Layout{"3@12", "4@2"}));
    track.removeAll(4);
    EXPECT_EQ(layout(track), (Layout{"3@12"}));
    // Clearing every note also sets the length to 0. getNotes() with no arguments is the note
    // count.
    track.removeAll();
    EXPECT_EQ(track.getNotes(), 0);
    EXPECT_EQ(track.getLength(), 0);
}

// Once key 10 is hidden, every edit and query treats it as having no notes, so its note outlives
// all the removals while 11@0 goes. Keys outside 0..71 report hidden but never change the visible
// count.
TEST(MidiTrackTest, HiddenKeysAreNeitherEditedNorFound)
{
    MidiTrack track;
    const auto hiddenNote = note(10, 0);
    ASSERT_TRUE(track.addNote(hiddenNote));
    track.addNote(note(11, 0));
    track.setHidden(10, true);
    EXPECT_TRUE(track.isHidden(10));
    EXPECT_TRUE(track.isHidden(-1));
    EXPECT_TRUE(track.isHidden(72));
    EXPECT_EQ(track.getVisibleKeys(), 71);

    EXPECT_FALSE(track.addNote(note(10, 8)));
    EXPECT_FALSE(track.removeNote(hiddenNote.get()));
    EXPECT_EQ(track.getNote(10, 1), nullptr);
    EXPECT_FALSE(track.getNotes(10, 0, 100));
    EXPECT_FALSE(track.containsNote(10));
    track.removeAll(10);
    track.removeNotes(10, 0, 100);
    track.removeAll(0, 1000);
    EXPECT_EQ(layout(track), (Layout{"10@0"}));
    // Copy and paste leave hidden keys out as well.
    EXPECT_FALSE(track.getTimeshiftedNotes(0, 10));

    // Hiding out-of-range keys or hiding key 10 a second time leaves the count at 71; showing key
    // 10 again brings it back to 72.
    track.setHidden(72, true);
    track.setHidden(-1, true);
    EXPECT_EQ(track.getVisibleKeys(), 71);
    track.setHidden(10, true);
    EXPECT_EQ(track.getVisibleKeys(), 71);
    track.setHidden(10, false);
    EXPECT_EQ(track.getVisibleKeys(), 72);
    EXPECT_TRUE(track.allKeysVisible());
}

// Whites-only mode acts when setHidden is called on a black key: asking to show key 1 still hides
// it. White key 2 hides and shows as asked.
TEST(MidiTrackTest, WhitesOnlyHidesBlackKeysWhateverIsAsked)
{
    MidiTrack track;
    track.setWhitesOnly(true);
    EXPECT_TRUE(track.allKeysVisible()); // changes no key by itself
    track.setHidden(1, false);
    EXPECT_TRUE(track.isHidden(1));
    EXPECT_EQ(track.getVisibleKeys(), 71);
    track.setHidden(2, true);
    EXPECT_EQ(track.getVisibleKeys(), 70);
    track.setHidden(2, false);
    EXPECT_FALSE(track.isHidden(2));
    EXPECT_EQ(track.getVisibleKeys(), 71);
    // Each key in 0..71 is exactly one of black or white. Key 13 is black like key 1, and keys
    // outside the range are neither.
    for (int key = 0; key < 72; ++key)
        EXPECT_NE(MidiTrack::isBlackKey(key), MidiTrack::isWhiteKey(key)) << key;
    EXPECT_TRUE(MidiTrack::isBlackKey(13));
    EXPECT_FALSE(MidiTrack::isWhiteKey(72));
    EXPECT_FALSE(MidiTrack::isBlackKey(-11));

    MidiTrack all;
    for (int key = 0; key < 72; ++key)
        all.setHidden(key, true);
    // Hiding all 72 keys one at a time makes allKeysHidden true.
    EXPECT_TRUE(all.allKeysHidden());
}

TEST(MidiTrackTest, TimeShiftedCopyAndPaste)
{
    MidiTrack track;
    track.addNote(note(3, 16));
    track.addNote(note(3, 20));
    track.addNote(note(4, 40));
    // getTimeshiftedNotes(16, 16) returns new copies of the notes overlapping 16..32, with offsets
    // moved back by the range start. So 3@16 and 3@20 become offsets 0 and 4, and 4@40 is left
    // out.
    const auto copies = track.getTimeshiftedNotes(16, 16);
    ASSERT_TRUE(copies);
    ASSERT_EQ(copies->size(), 2u);
    EXPECT_EQ((*copies)[0]->getOffset(), 0);
    EXPECT_EQ((*copies)[1]->getOffset(), 4);
    EXPECT_NE((*copies)[0].get(), track.getNote(0).get());

    // containsTimeshiftedNotes asks whether pasting at a start would conflict. At 18 the copies
    // land on 18..22 and 22..26, overlapping 16..20 and 20..24; at 32 they fit.
    EXPECT_TRUE(track.containsTimeshiftedNotes(copies, 18));
    EXPECT_FALSE(track.containsTimeshiftedNotes(copies, 32));
    EXPECT_FALSE(track.containsTimeshiftedNotes(copies, -100)); // a negative start does not count
    EXPECT_FALSE(track.containsTimeshiftedNotes(std::nullopt, 0));
    // Pasting at 32 appends 3@32 and 3@36. At 34 both copies overlap those notes and neither is
    // added. An empty optional adds nothing.
    track.addTimeshiftedNotes(copies, 32);
    track.addTimeshiftedNotes(copies, 34); // conflicts: dropped
    track.addTimeshiftedNotes(std::nullopt, 0);
    EXPECT_EQ(layout(track), (Layout{"3@16", "3@20", "4@40", "3@32", "3@36"}));

    // A zero-length range still finds the notes that sound at its tick.
    const auto covering = track.getTimeshiftedNotes(17, 0);
    ASSERT_TRUE(covering);
    EXPECT_EQ(covering->size(), 1u);
    // The copy keeps its distance from the range start, so 3@16, sounding at tick 17, comes out at
    // 16 - 17 = -1. The range 100..110 holds no note and gives an empty optional.
    EXPECT_EQ(covering->front()->getOffset(), -1);
    EXPECT_FALSE(track.getTimeshiftedNotes(100, 10));
}

// Shifted starts are worked out beyond 32 bits. A note at 10 pasted at max - 9 would start at max
// + 1 and is refused, while pasting at max - 10 puts it exactly at max.
TEST(MidiTrackTest, ShiftedStartsOutsideThirtyTwoBitsAreRefused)
{
    constexpr int32_t max = std::numeric_limits<int32_t>::max();
    MidiTrack track;
    const MidiTrack::NoteList list{note(1, 10)};
    // In 32 bits these starts would wrap round to negative ones.
    track.addTimeshiftedNotes(list, max);
    track.addTimeshiftedNotes(list, max - 9);
    EXPECT_EQ(track.getNotes(), 0);
    EXPECT_FALSE(track.containsTimeshiftedNotes(list, max));
    track.addTimeshiftedNotes(list, max - 10);
    ASSERT_EQ(track.getNotes(), 1);
    EXPECT_EQ(track.getNote(0)->getOffset(), max);
    // The note at the last tick ends beyond 32 bits and still conflicts.
    EXPECT_TRUE(track.containsTimeshiftedNotes(list, max - 10));
    // A lookup at tick max and a range of length max starting there both still find the note, so
    // range ends do not wrap either.
    EXPECT_EQ(track.getNote(1, max)->getOffset(), max);
    ASSERT_TRUE(track.getNotes(1, max, max));
    // A copy moved past the top is not made.
    EXPECT_FALSE(track.getTimeshiftedNotes(-100, max));
    // Shifted back by 100, the note at max lands at max - 100, inside the range 100..100+max.
    EXPECT_EQ(track.getTimeshiftedNotes(100, max)->front()->getOffset(), max - 100);
}

// addUndoEntry snapshots the track. undo returns notes, volume and hidden keys to the snapshot but
// leaves the damper as it is now. With no snapshot left, undo changes nothing, and
// clearUndoEntries drops every snapshot at once.
TEST(MidiTrackTest, UndoRestoresAllButTheDamper)
{
    MidiTrack track;
    track.addNote(note(2, 0));
    EXPECT_FALSE(track.canUndo());
    track.addUndoEntry();
    EXPECT_TRUE(track.canUndo());
    track.addNote(note(3, 0));
    track.setVolume(50);
    track.setHidden(7, true);
    track.setDampened(true);
    track.undo();
    EXPECT_EQ(layout(track), (Layout{"2@0"}));
    EXPECT_EQ(track.getVolume(), 100);
    EXPECT_FALSE(track.isHidden(7));
    EXPECT_EQ(track.getVisibleKeys(), 72);
    EXPECT_TRUE(track.isDampened());
    EXPECT_FALSE(track.canUndo());
    track.undo(); // nothing left: no change
    EXPECT_EQ(track.getNotes(), 1);

    track.addUndoEntry();
    track.addUndoEntry();
    track.clearUndoEntries();
    EXPECT_FALSE(track.canUndo());

    // The copy holds its own notes.
    const MidiTrack copy(track);
    EXPECT_NE(copy.getNote(0).get(), track.getNote(0).get());
    // The damper set earlier is not carried into the copy.
    EXPECT_FALSE(copy.isDampened());
}

// Each value set here appears as an attribute of the track element, in this order. The hidden
// attribute has one character per key, 1 where hidden, so hiding keys 0 and 71 puts a 1 at each
// end.
TEST(MidiTrackTest, XmlRoundTrip)
{
    MidiTrack track(33);
    track.setMuted(true);
    track.setLength(48);
    track.setVolume(70);
    track.setDampened(true);
    track.setBalance(1);
    track.setReverb(2);
    track.setTremolo(3);
    track.setChorus(4);
    track.setCeleste(5);
    track.setPhaser(6);
    track.setPitchBend(7);
    track.setWhitesOnly(true);
    track.setHidden(0, true);
    track.setHidden(71, true);
    track.addNote(std::make_shared<MidiNote>(5, 8, 2, 90, 30));
    track.addNote(note(6, 0));

    const XMLTree tree = track.toXMLTree();
    EXPECT_EQ(tree.getRoot()->toString(),
              "<track instrument=\"33\" muted=\"true\" length=\"48\" volume=\"70\" dampened=\"true\" balance=\"1\" "
              "reverb=\"2\" tremolo=\"3\" chorus=\"4\" celeste=\"5\" phaser=\"6\" pitchbend=\"7\" naturals=\"true\" "
              "hidden=\"100000000000000000000000000000000000000000000000000000000000000000000001\">");
    // Building from the element restores the same toString, the two hidden keys and the damper,
    // unlike the copy constructor.
    const MidiTrack back(tree.getRoot().get());
    EXPECT_EQ(back.toString(), track.toString());
    EXPECT_EQ(back.getVisibleKeys(), 70);
    EXPECT_TRUE(back.isDampened());
}

// fromXMLNode keeps an out-of-range instrument and reads muted "yes" as true. An unreadable length
// falls back to 64 but an unreadable volume to 0, and missing balance and pitch bend get their
// defaults. Key 4's earlier hiding is cleared while the 71-character list is not applied.
TEST(MidiTrackTest, XmlReadingDefaultsHiddenLengthAndAppends)
{
    const QString hidden71(71, u'1');
    const XMLTree tree(
        QStringLiteral("<track instrument=\"300\" muted=\"yes\" length=\"x\" volume=\"x\" hidden=\"") + hidden71
        + QStringLiteral("\"><note value=\"1\" offset=\"0\"/><other value=\"1\" offset=\"2\"/></track>"));
    MidiTrack track(9);
    track.setHidden(4, true);
    track.addNote(note(1, 1));
    track.fromXMLNode(tree.getRoot().get());
    EXPECT_EQ(track.getInstrument(), 9); // out of range: kept
    EXPECT_TRUE(track.isMuted());
    EXPECT_EQ(track.getLength(), 64);
    EXPECT_EQ(track.getVolume(), 0);
    EXPECT_EQ(track.getBalance(), 64);
    EXPECT_EQ(track.getPitchBend(), 8192);
    EXPECT_TRUE(track.allKeysVisible()); // a hidden list of 71 characters is ignored
    // Appended whatever the element's name and without the overlap checks.
    EXPECT_EQ(layout(track), (Layout{"1@1", "1@0", "1@2"}));

    // With a null node every attribute returns to its default, volume 100 and instrument 0, but
    // the notes stay.
    track.setVolume(20);
    track.fromXMLNode(nullptr);
    EXPECT_EQ(track.getVolume(), 100);
    EXPECT_EQ(track.getInstrument(), 0);
    EXPECT_EQ(track.getNotes(), 3);
}
