/*
 * Implements the track's note list and settings. All notes share one vector, and for each key they
 * stand in start order. Adding and removing by key, lookup by key and range copies all first check
 * the key's hidden flag, so hidden keys are passed over alike. Timeshifted copies take a range of
 * notes out, with starts relative to the range's start, and put them back at a new shift through
 * addNote, so the same conflict checks apply. Undo keeps whole copies of the track. The XML form
 * writes each setting as an attribute, the hidden flags as one string of NUMBER_OF_KEYS characters
 * and each note as a child.
 */
#include "kelvo/sfx/MidiTrack.h"

#include "kelvo/xml/XMLNode.h"

#include <algorithm>
#include <limits>

namespace libs::kelvo::sfx {

namespace {

// Keys 0..71 (NUMBER_OF_KEYS); every key check of the track goes through here, which is why
// isHidden treats any other key as hidden.
bool isKey(int64_t key)
{
    return key >= 0 && key < MidiTrack::NUMBER_OF_KEYS;
}

// A start that a note can hold: 0 or more and within 32 bits.
bool isStoredStart(int64_t offset)
{
    // Checked in 64 bits before a caller narrows the value to int32_t for setOffset, so a shift
    // that would wrap is dropped instead: 2^31 - 10 plus a shift of 20 fails here.
    return offset >= 0 && offset <= std::numeric_limits<int32_t>::max();
}

// The spelling written to the muted, dampened and naturals attributes.
QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace

const std::array<QString, 16> MidiTrack::FAMILIES = {
    QStringLiteral("Piano"),         QStringLiteral("Chromatic Perc."),
    QStringLiteral("Organ"),         QStringLiteral("Guitar"),
    QStringLiteral("Bass"),          QStringLiteral("Strings"),
    QStringLiteral("Ensemble"),      QStringLiteral("Brass"),
    QStringLiteral("Reed"),          QStringLiteral("Pipe"),
    QStringLiteral("Synth Lead"),    QStringLiteral("Synth Pad"),
    QStringLiteral("Synth Effects"), QStringLiteral("Ethnic"),
    QStringLiteral("Percussive"),    QStringLiteral("Sound Effects"),
};

// getName indexes this table by instrument_, which setInstrument keeps in 0..127, so it needs all
// 128 entries in program order.
const std::array<QString, 128> MidiTrack::NAMES = {
    QStringLiteral("Acoustic Grand Piano"),
    QStringLiteral("Bright Acoustic Piano"),
    QStringLiteral("Electric Grand Piano"),
    QStringLiteral("Honky-Tonk Piano"),
    QStringLiteral("Electric Piano 1"),
    QStringLiteral("Electric Piano 2"),
    QStringLiteral("Harpsichord"),
    QStringLiteral("Clavi"),
    QStringLiteral("Celesta"),
    QStringLiteral("Glockenspiel"),
    QStringLiteral("Music Box"),
    QStringLiteral("Vibraphone"),
    QStringLiteral("Marimba"),
    QStringLiteral("Xylophone"),
    QStringLiteral("Tubular Bells"),
    QStringLiteral("Dulcimer"),
    QStringLiteral("Drawbar Organ"),
    QStringLiteral("Percussive Organ"),
    QStringLiteral("Rock Organ"),
    QStringLiteral("Church Organ"),
    QStringLiteral("Reed Organ"),
    QStringLiteral("Accordion"),
    QStringLiteral("Harmonica"),
    QStringLiteral("Tango Accordion"),
    QStringLiteral("Acoustic Guitar (Nylon)"),
    QStringLiteral("Acoustic Guitar (Steel)"),
    QStringLiteral("Electric Guitar (Jazz)"),
    QStringLiteral("Electric Guitar (Clean)"),
    QStringLiteral("Electric Guitar (Muted)"),
    QStringLiteral("Overdriven Guitar"),
    QStringLiteral("Distortion Guitar"),
    QStringLiteral("Guitar Harmonics"),
    QStringLiteral("Acoustic Bass"),
    QStringLiteral("Electric Bass (Finger)"),
    QStringLiteral("Electric Bass (Pick)"),
    QStringLiteral("Fretless Bass"),
    QStringLiteral("Slap Bass 1"),
    QStringLiteral("Slap Bass 2"),
    QStringLiteral("Synth Bass 1"),
    QStringLiteral("Synth Bass 2"),
    QStringLiteral("Violin"),
    QStringLiteral("Viola"),
    QStringLiteral("Cello"),
    QStringLiteral("Contrabass"),
    QStringLiteral("Tremolo Strings"),
    QStringLiteral("Pizzicato Strings"),
    QStringLiteral("Orchestral Harp"),
    QStringLiteral("Timpani"),
    QStringLiteral("String Ensemble 1"),
    QStringLiteral("String Ensemble 2"),
    QStringLiteral("Synth. Strings 1"),
    QStringLiteral("Synth. Strings 2"),
    QStringLiteral("Choir Aahs"),
    QStringLiteral("Voice Oohs"),
    QStringLiteral("Synth Voice"),
    QStringLiteral("Orchestra Hit"),
    QStringLiteral("Trumpet"),
    QStringLiteral("Trombone"),
    QStringLiteral("Tuba"),
    QStringLiteral("Muted Trumpet"),
    QStringLiteral("French Horn"),
    QStringLiteral("Brass Section"),
    QStringLiteral("Synth. Brass 1"),
    QStringLiteral("Synth. Brass 2"),
    QStringLiteral("Soprano Sax"),
    QStringLiteral("Alto Sax"),
    QStringLiteral("Tenor Sax"),
    QStringLiteral("Baritone Sax"),
    QStringLiteral("Oboe"),
    QStringLiteral("English Horn"),
    QStringLiteral("Bassoon"),
    QStringLiteral("Clarinet"),
    QStringLiteral("Piccolo"),
    QStringLiteral("Flute"),
    QStringLiteral("Recorder"),
    QStringLiteral("Pan Flute"),
    QStringLiteral("Blown Bottle"),
    QStringLiteral("Shakuhachi"),
    QStringLiteral("Whistle"),
    QStringLiteral("Ocarina"),
    QStringLiteral("Lead 1 (Square)"),
    QStringLiteral("Lead 2 (Sawtooth)"),
    QStringLiteral("Lead 3 (Calliope)"),
    QStringLiteral("Lead 4 (Chiff)"),
    QStringLiteral("Lead 5 (Charang)"),
    QStringLiteral("Lead 6 (Voice)"),
    QStringLiteral("Lead 7 (Fifths)"),
    QStringLiteral("Lead 8 (Bass + Lead)"),
    QStringLiteral("Pad 1 (New Age)"),
    QStringLiteral("Pad 2 (Warm)"),
    QStringLiteral("Pad 3 (Polysynth)"),
    QStringLiteral("Pad 4 (Choir)"),
    QStringLiteral("Pad 5 (Bowed)"),
    QStringLiteral("Pad 6 (Metallic)"),
    QStringLiteral("Pad 7 (Halo)"),
    QStringLiteral("Pad 8 (Sweep)"),
    QStringLiteral("FX 1 (Rain)"),
    QStringLiteral("FX 2 (Soundtrack)"),
    QStringLiteral("FX 3 (Crystal)"),
    QStringLiteral("FX 4 (Atmosphere)"),
    QStringLiteral("FX 5 (Brightness)"),
    QStringLiteral("FX 6 (Goblins)"),
    QStringLiteral("FX 7 (Echoes)"),
    QStringLiteral("FX 8 (Sci-fi)"),
    QStringLiteral("Sitar"),
    QStringLiteral("Banjo"),
    QStringLiteral("Shamisen"),
    QStringLiteral("Koto"),
    QStringLiteral("Kalimba"),
    QStringLiteral("Bag Pipe"),
    QStringLiteral("Fiddle"),
    QStringLiteral("Shanai"),
    QStringLiteral("Tinkle Bell"),
    QStringLiteral("Agogo"),
    QStringLiteral("Steel Drums"),
    QStringLiteral("Woodblock"),
    QStringLiteral("Taiko Drum"),
    QStringLiteral("Melodic Tom"),
    QStringLiteral("Synth Drum"),
    QStringLiteral("Reverse Cymbal"),
    QStringLiteral("Guitar Fret Noise"),
    QStringLiteral("Breath Noise"),
    QStringLiteral("Seashore"),
    QStringLiteral("Bird Tweet"),
    QStringLiteral("Telephone Ring"),
    QStringLiteral("Helicopter"),
    QStringLiteral("Applause"),
    QStringLiteral("Gunshot"),
};

const std::array<QString, 4> MidiTrack::PERC_SETS = {
    QStringLiteral("Drums, Snares, Hi-hats & Low Toms"),
    QStringLiteral("Lo-Mid-High Toms, Cymbals & Bells"),
    QStringLiteral("Bongos, Congas, Timbales & Shit"),
    QStringLiteral("Whistles, Blocks & Triangles"),
};

// Indexed by key, so only keys 0..47 have a name; the four PERC_SETS groups of twelve cover the
// same 48 entries.
const std::array<QString, 48> MidiTrack::PERCUSSIONS = {
    QStringLiteral("Acoustic Bass Drum"),
    QStringLiteral("Bass Drum 1"),
    QStringLiteral("Side Stick"),
    QStringLiteral("Acoustic Snare"),
    QStringLiteral("Hand Clap"),
    QStringLiteral("Electric Snare"),
    QStringLiteral("Low Floor Tom"),
    QStringLiteral("Closed Hi-Hat"),
    QStringLiteral("High Floor Tom"),
    QStringLiteral("Pedal Hi-Hat"),
    QStringLiteral("Low Tom"),
    QStringLiteral("Open Hi-Hat"),
    QStringLiteral("Low-Mid Tom"),
    QStringLiteral("Hi-Mid Tom"),
    QStringLiteral("Crash Cymbal 1"),
    QStringLiteral("High Tom"),
    QStringLiteral("Ride Cymbal 1"),
    QStringLiteral("Chinese Cymbal"),
    QStringLiteral("Ride Bell"),
    QStringLiteral("Tambourine"),
    QStringLiteral("Splash Cymbal"),
    QStringLiteral("Cowbell"),
    QStringLiteral("Crash Cymbal 2"),
    QStringLiteral("Vibraslap"),
    QStringLiteral("Ride Cymbal 2"),
    QStringLiteral("Hi Bongo"),
    QStringLiteral("Low Bongo"),
    QStringLiteral("Mute Hi Conga"),
    QStringLiteral("Open Hi Conga"),
    QStringLiteral("Low Conga"),
    QStringLiteral("High Timbale"),
    QStringLiteral("Low Timbale"),
    QStringLiteral("High Agogo"),
    QStringLiteral("Low Agogo"),
    QStringLiteral("Cabasa"),
    QStringLiteral("Maracas"),
    QStringLiteral("Short Whistle"),
    QStringLiteral("Long Whistle"),
    QStringLiteral("Short Guiro"),
    QStringLiteral("Long Guiro"),
    QStringLiteral("Claves"),
    QStringLiteral("Hi Wood Block"),
    QStringLiteral("Low Wood Block"),
    QStringLiteral("Mute Cuica"),
    QStringLiteral("Open Cuica"),
    QStringLiteral("Mute Triangle"),
    QStringLiteral("Open Triangle"),
    QStringLiteral("Filler Dongle"),
};

// Entry key % 12 gives the key's colour; the two tables are exact complements, so every key in
// 0..71 is either black or white and a key outside that range is neither.
const std::array<bool, 12> MidiTrack::BLACK_KEYS = {false, true,  false, true,  false, false,
                                                    true,  false, true,  false, true,  false};
const std::array<bool, 12> MidiTrack::WHITE_KEYS = {true,  false, true,  false, true,  true,
                                                    false, true,  false, true,  false, true};

MidiTrack::MidiTrack(int32_t instrument)
{
    // Goes through setInstrument, so an out-of-range program leaves the default 0 in place.
    setInstrument(instrument);
}

MidiTrack::MidiTrack(const MidiTrack& track)
{
    // Each note is copied into a new object, so the copy shares no note with the original and
    // edits to one never reach the other; dampened_ keeps its default because copySettings leaves
    // it out, and undoBuffer_ starts empty.
    notes_.reserve(track.notes_.size());
    for (const auto& note : track.notes_)
        notes_.push_back(std::make_shared<MidiNote>(*note));
    copySettings(track);
}

MidiTrack::MidiTrack(const xml::XMLNode* node)
{
    // With a null node this gives every default, since fromXMLNode(nullptr) resets all settings.
    fromXMLNode(node);
}

MidiTrack::~MidiTrack() = default;

void MidiTrack::copySettings(const MidiTrack& track)
{
    // hidden_ and visibleKeys_ are copied together so the count keeps matching the flags; notes,
    // dampened_ and the undo state are not touched here.
    hidden_ = track.hidden_;
    instrument_ = track.instrument_;
    muted_ = track.muted_;
    length_ = track.length_;
    volume_ = track.volume_;
    balance_ = track.balance_;
    reverb_ = track.reverb_;
    tremolo_ = track.tremolo_;
    chorus_ = track.chorus_;
    celeste_ = track.celeste_;
    phaser_ = track.phaser_;
    pitchBend_ = track.pitchBend_;
    naturals_ = track.naturals_;
    visibleKeys_ = track.visibleKeys_;
}

void MidiTrack::setInstrument(int32_t instrument)
{
    if (instrument >= 0 && instrument < INSTRUMENTS)
        instrument_ = instrument;
}

void MidiTrack::setLength(int32_t length)
{
    // Example: -5 stores 64 and 0 stores 0.
    length_ = length < 0 ? LENGTH : length;
}

void MidiTrack::setVolume(int32_t volume)
{
    // Out-of-range values are clamped, not refused, here and in the setters below: a volume of 150
    // stores 100 and a balance of -3 stores 0.
    volume_ = std::clamp(volume, MIN_VOLUME, MAX_VOLUME);
}

void MidiTrack::setBalance(int32_t balance)
{
    balance_ = std::clamp(balance, MIN_BALANCE, MAX_BALANCE);
}

void MidiTrack::setReverb(int32_t reverb)
{
    reverb_ = std::clamp(reverb, MIN_REVERB, MAX_REVERB);
}

void MidiTrack::setTremolo(int32_t tremolo)
{
    tremolo_ = std::clamp(tremolo, MIN_TREMOLO, MAX_TREMOLO);
}

void MidiTrack::setChorus(int32_t chorus)
{
    chorus_ = std::clamp(chorus, MIN_CHORUS, MAX_CHORUS);
}

void MidiTrack::setCeleste(int32_t celeste)
{
    celeste_ = std::clamp(celeste, MIN_CELESTE, MAX_CELESTE);
}

void MidiTrack::setPhaser(int32_t phaser)
{
    phaser_ = std::clamp(phaser, MIN_PHASER, MAX_PHASER);
}

void MidiTrack::setPitchBend(int32_t pitchBend)
{
    pitchBend_ = std::clamp(pitchBend, MIN_PITCH_BEND, MAX_PITCH_BEND);
}

void MidiTrack::setHidden(int32_t key, bool hide)
{
    if (!isKey(key))
        return;
    // While naturals_ is set a black key is forced hidden: setHidden(1, false) keeps key 1 hidden
    // because BLACK_KEYS[1] is true.
    const bool hidden = hide || (naturals_ && isBlackKey(key));
    bool& flag = hidden_[static_cast<size_t>(key)];
    // visibleKeys_ moves only on a real change, so hiding a key twice counts once and the count
    // stays equal to the number of false flags.
    if (flag != hidden)
        visibleKeys_ += hidden ? -1 : 1;
    flag = hidden;
}

bool MidiTrack::isHidden(int32_t key) const
{
    return !isKey(key) || hidden_[static_cast<size_t>(key)];
}

bool MidiTrack::isBlackKey(int32_t key)
{
    return isKey(key) && BLACK_KEYS[static_cast<size_t>(key % KEYS_PER_PATTERN)];
}

bool MidiTrack::isWhiteKey(int32_t key)
{
    return isKey(key) && WHITE_KEYS[static_cast<size_t>(key % KEYS_PER_PATTERN)];
}

int64_t MidiTrack::insertionIndex(int32_t key, int64_t offset, int64_t length) const
{
    // Scans every note in list order and skips other keys. The list mixes keys, so the returned
    // index is a position in the whole vector. Example: with [key5@0, key7@4, key5@8], a key-5
    // note at 4 that overlaps neither key-5 note gets position 2, before key5@8, since that is the
    // first key-5 note starting after 4.
    std::optional<int64_t> after;
    for (size_t i = 0; i < notes_.size(); ++i) {
        const MidiNote& note = *notes_[i];
        if (note.getValue() != key)
            continue;
        // A conflict wins over an index already found; the scan goes on past that index so a later
        // conflicting note is still seen.
        if (note.overlaps(offset, length))
            return -1;
        if (!after && note.getOffset() > offset)
            after = static_cast<int64_t>(i);
    }
    return after.value_or(static_cast<int64_t>(notes_.size()));
}

bool MidiTrack::addNote(std::shared_ptr<MidiNote> note)
{
    // Hidden keys and negative starts are refused before the scan.
    if (!note || note->getOffset() < 0 || isHidden(note->getValue()))
        return false;
    const int64_t index = insertionIndex(note->getValue(), note->getOffset(), note->getLength());
    if (index < 0)
        return false;
    // The track keeps this very shared object, so later changes made through another holder's
    // pointer change the track's note too.
    notes_.insert(notes_.begin() + index, std::move(note));
    return true;
}

bool MidiTrack::removeNote(const MidiNote* note)
{
    if (!note || isHidden(note->getValue()))
        return false;
    // Matched by address, not by value: an equal note that is a different object is not removed.
    const auto found =
        std::find_if(notes_.begin(), notes_.end(), [note](const auto& own) { return own.get() == note; });
    if (found == notes_.end())
        return false;
    notes_.erase(found);
    return true;
}

void MidiTrack::removeNotes(int32_t key, int32_t start, int32_t length)
{
    if (isHidden(key) || start < 0 || length <= 0)
        return;
    // Removes every note of the key that overlaps the range, wherever it stands in the list.
    std::erase_if(notes_, [&](const auto& note) { return note->getValue() == key && note->overlaps(start, length); });
}

std::shared_ptr<MidiNote> MidiTrack::getNote(int32_t index) const
{
    if (index < 0 || static_cast<size_t>(index) >= notes_.size())
        return nullptr;
    return notes_[static_cast<size_t>(index)];
}

std::shared_ptr<MidiNote> MidiTrack::getNote(int32_t key, int32_t tick) const
{
    if (isHidden(key))
        return nullptr;
    for (const auto& note : notes_) {
        // Returns the first match in list order; a tick equal to the note's end is outside it.
        if (note->getValue() == key && note->getOffset() <= tick && tick < note->getEnd())
            return note;
    }
    return nullptr;
}

std::optional<MidiTrack::NoteList> MidiTrack::getNotes(int32_t key, int32_t start, int32_t length) const
{
    if (isHidden(key) || start < 0 || length <= 0)
        return std::nullopt;
    NoteList found;
    for (const auto& note : notes_) {
        if (note->getValue() == key && note->overlaps(start, length))
            found.push_back(note);
    }
    // An empty result is given as nullopt, not as an empty list, so callers only need to test the
    // optional.
    if (found.empty())
        return std::nullopt;
    return found;
}

void MidiTrack::removeAll()
{
    // Hidden flags, settings other than the length, and undo snapshots are kept.
    notes_.clear();
    length_ = 0;
}

void MidiTrack::removeAll(int32_t key)
{
    if (isHidden(key))
        return;
    std::erase_if(notes_, [key](const auto& note) { return note->getValue() == key; });
}

void MidiTrack::removeAll(int32_t start, int32_t length)
{
    if (start < 0 || length <= 0)
        return;
    // [&] captures this, so isHidden is checked per note: notes on hidden keys survive the range
    // removal.
    std::erase_if(notes_,
                  [&](const auto& note) { return !isHidden(note->getValue()) && note->overlaps(start, length); });
}

bool MidiTrack::containsNote(int32_t key) const
{
    if (isHidden(key))
        return false;
    return std::any_of(notes_.begin(), notes_.end(), [key](const auto& note) { return note->getValue() == key; });
}

bool MidiTrack::containsNote(const MidiNote* note) const
{
    // A null note counts as a conflict, so a caller that adds only when this is false never adds
    // null.
    return !note || insertionIndex(note->getValue(), note->getOffset(), note->getLength()) < 0;
}

std::optional<MidiTrack::NoteList> MidiTrack::getTimeshiftedNotes(int32_t start, int32_t length) const
{
    NoteList copies;
    for (const auto& note : notes_) {
        // Hidden keys are skipped here too, so a copy never carries notes of keys that are not
        // shown.
        if (isHidden(note->getValue()) || !note->overlaps(start, length))
            continue;
        // The start becomes relative to `start`, in 64 bits, and may be negative: a note at 10
        // that overlaps a range starting at 12 gets offset -2, and addTimeshiftedNotes with shift
        // 20 then puts it at 18.
        const int64_t offset = int64_t{note->getOffset()} - start;
        // A start that a note cannot hold is never copied.
        if (offset < std::numeric_limits<int32_t>::min() || offset > std::numeric_limits<int32_t>::max())
            continue;
        auto copy = std::make_shared<MidiNote>(*note);
        copy->setOffset(static_cast<int32_t>(offset));
        copies.push_back(std::move(copy));
    }
    if (copies.empty())
        return std::nullopt;
    return copies;
}

void MidiTrack::addTimeshiftedNotes(const std::optional<NoteList>& list, int32_t shift)
{
    if (!list)
        return;
    for (const auto& note : *list) {
        if (!note)
            continue;
        // Added in 64 bits so a large shift cannot wrap; a copy that still starts below 0 is
        // dropped here, as addNote would refuse it anyway.
        const int64_t offset = int64_t{note->getOffset()} + shift;
        if (!isStoredStart(offset))
            continue;
        auto copy = std::make_shared<MidiNote>(*note);
        copy->setOffset(static_cast<int32_t>(offset));
        // The result is not checked: a copy refused for a conflict or a hidden key is dropped, and
        // copies added before it stay.
        addNote(std::move(copy));
    }
}

bool MidiTrack::containsTimeshiftedNotes(const std::optional<NoteList>& list, int32_t shift) const
{
    if (!list)
        return false;
    for (const auto& note : *list) {
        if (!note)
            continue;
        const int64_t offset = int64_t{note->getOffset()} + shift;
        // Copies that addTimeshiftedNotes would drop for their start or key do not count as
        // conflicts.
        if (!isStoredStart(offset) || isHidden(note->getValue()))
            continue;
        // Stops at the first conflict; the copies are checked only against the track's notes, not
        // against each other.
        if (insertionIndex(note->getValue(), offset, note->getLength()) < 0)
            return true;
    }
    return false;
}

void MidiTrack::addUndoEntry()
{
    // Takes a full copy through the copy constructor, which leaves out the damper and this track's
    // own undo buffer; the index then points at the new entry.
    undoBuffer_.push_back(std::make_unique<MidiTrack>(*this));
    ++undoIndex_;
}

void MidiTrack::clearUndoEntries()
{
    undoBuffer_.clear();
    // -1 marks no snapshot, so canUndo fails until the next addUndoEntry.
    undoIndex_ = -1;
}

bool MidiTrack::canUndo() const
{
    return undoIndex_ >= 0 && static_cast<size_t>(undoIndex_) < undoBuffer_.size();
}

void MidiTrack::undo()
{
    if (!canUndo())
        return;
    // Takes the entry at undoIndex_, which is the latest one after addUndoEntry, and removes it,
    // so each snapshot is used once.
    const auto at = undoBuffer_.begin() + undoIndex_;
    const std::unique_ptr<MidiTrack> snapshot = std::move(*at);
    undoBuffer_.erase(at);
    NoteList notes;
    notes.reserve(snapshot->notes_.size());
    // The snapshot's notes are copied again, so notes a caller held before undo are no longer in
    // the track and removeNote with them fails.
    for (const auto& note : snapshot->notes_)
        notes.push_back(std::make_shared<MidiNote>(*note));
    notes_ = std::move(notes);
    // hidden_ and visibleKeys_ come back with the other settings; dampened_ stays as it is.
    copySettings(*snapshot);
    --undoIndex_;
}

void MidiTrack::showAllKeys()
{
    // Resets the flags and the count together; naturals_ is not applied here, so black keys are
    // shown even while naturals_ is set.
    hidden_.fill(false);
    visibleKeys_ = NUMBER_OF_KEYS;
}

xml::XMLTree MidiTrack::toXMLTree() const
{
    QString hidden;
    // One '0' or '1' per key in key order; fromXMLNode reads it back only when it has exactly
    // NUMBER_OF_KEYS characters.
    hidden.reserve(NUMBER_OF_KEYS);
    for (const bool flag : hidden_)
        hidden.append(flag ? u'1' : u'0');
    // Each .arg() fills the lowest-numbered remaining marker, so the calls must stay in %1..%14
    // order. Values are written as stored, and fromXMLNode clamps them through the setters when it
    // reads them back.
    xml::XMLTree tree(
        QStringLiteral("<track instrument=\"%1\" muted=\"%2\" length=\"%3\" volume=\"%4\" dampened=\"%5\" "
                       "balance=\"%6\" reverb=\"%7\" tremolo=\"%8\" chorus=\"%9\" celeste=\"%10\" "
                       "phaser=\"%11\" pitchbend=\"%12\" naturals=\"%13\" hidden=\"%14\"/>\n")
            .arg(instrument_)
            .arg(boolText(muted_))
            .arg(length_)
            .arg(volume_)
            .arg(boolText(dampened_))
            .arg(balance_)
            .arg(reverb_)
            .arg(tremolo_)
            .arg(chorus_)
            .arg(celeste_)
            .arg(phaser_)
            .arg(pitchBend_)
            .arg(boolText(naturals_))
            .arg(hidden));
    // Each note's own tree root becomes a child; fromXMLNode turns every child back into a note.
    for (const auto& note : notes_)
        tree.getRoot()->addChild(note->toXMLTree().getRoot());
    return tree;
}

void MidiTrack::fromXMLNode(const xml::XMLNode* node)
{
    // A null node resets every setting and shows all keys, but leaves the notes as they are.
    if (!node) {
        instrument_ = 0;
        muted_ = false;
        volume_ = VOLUME;
        length_ = LENGTH;
        dampened_ = false;
        balance_ = BALANCE;
        reverb_ = REVERB;
        tremolo_ = TREMOLO;
        chorus_ = CHORUS;
        celeste_ = CELESTE;
        phaser_ = PHASER;
        pitchBend_ = PITCH_BEND;
        naturals_ = false;
        showAllKeys();
        return;
    }
    // has() only tests that the attribute exists; number() gives the default when it is absent,
    // and the setters below then clamp or reject what was read.
    const auto has = [node](const char* name) { return node->getAttribute(QString::fromLatin1(name)).has_value(); };
    const auto number = [node](const char* name, int32_t absent) {
        return node->getIntAttribute(QString::fromLatin1(name), absent);
    };
    // The program changes only when the attribute is present, and setInstrument ignores an
    // out-of-range value, so otherwise the current program stays.
    if (has("instrument"))
        setInstrument(node->getIntAttribute(QStringLiteral("instrument")));
    muted_ = node->getBooleanAttribute(QStringLiteral("muted"));
    dampened_ = node->getBooleanAttribute(QStringLiteral("dampened"));
    naturals_ = node->getBooleanAttribute(QStringLiteral("naturals"));
    setLength(number("length", LENGTH));
    setVolume(number("volume", VOLUME));
    setBalance(number("balance", BALANCE));
    setReverb(number("reverb", REVERB));
    setTremolo(number("tremolo", TREMOLO));
    setChorus(number("chorus", CHORUS));
    setCeleste(number("celeste", CELESTE));
    setPhaser(number("phaser", PHASER));
    setPitchBend(number("pitchbend", PITCH_BEND));

    // All keys are shown first, then each '1' hides one key and lowers the count, so a string with
    // three '1's leaves 69 visible; naturals_ does not hide black keys here.
    showAllKeys();
    const auto hidden = node->getAttribute(QStringLiteral("hidden"));
    if (hidden && hidden->size() == NUMBER_OF_KEYS) {
        for (int key = 0; key < NUMBER_OF_KEYS; ++key) {
            if (hidden->at(key) == u'1') {
                hidden_[static_cast<size_t>(key)] = true;
                --visibleKeys_;
            }
        }
    }

    // Notes as they are written, without the checks of addNote.
    const int children = node->countChildren();
    const xml::XMLNode* child = node->getChild();
    // Both the child count and the sibling chain bound the loop, so a chain shorter than the count
    // ends it early; the notes are appended after any already held.
    for (int i = 0; i < children && child; ++i, child = child->getNext())
        notes_.push_back(std::make_shared<MidiNote>(child));
}

QString MidiTrack::toString() const
{
    // The XML form built by toXMLTree, as text.
    return toXMLTree().toString();
}

} // namespace libs::kelvo::sfx
