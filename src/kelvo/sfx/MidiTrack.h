#pragma once

#include "kelvo/sfx/MidiNote.h"
#include "kelvo/xml/Extensible.h"

#include <QString>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace libs::kelvo::sfx {

// One instrument lane of the step sequencer: its notes, which never overlap
// on one key, the channel settings a player sends before them, its length in
// ticks, a visibility flag per key (a hidden key's notes are neither played
// nor edited) and snapshot undo.
//
// Notes are shared: the track holds the very objects given to addNote, and
// removeNote looks for that object. Every operation: one thread at a time
// (the composing program's); a player copies what it plays.
class MidiTrack : public xml::Extensible {
public:
    using NoteList = std::vector<std::shared_ptr<MidiNote>>;

    static constexpr int32_t INSTRUMENTS = 128;
    static constexpr int32_t VOLUME = 100;
    static constexpr int32_t MIN_VOLUME = 0;
    static constexpr int32_t MAX_VOLUME = 100;
    static constexpr int32_t LENGTH = 64;
    static constexpr int32_t DAMPER_ON = 127;
    static constexpr int32_t DAMPER_OFF = 0;
    static constexpr int32_t BALANCE = 64;
    static constexpr int32_t MIN_BALANCE = 0;
    static constexpr int32_t MAX_BALANCE = 127;
    static constexpr int32_t REVERB = 64;
    static constexpr int32_t MIN_REVERB = 0;
    static constexpr int32_t MAX_REVERB = 127;
    static constexpr int32_t TREMOLO = 64;
    static constexpr int32_t MIN_TREMOLO = 0;
    static constexpr int32_t MAX_TREMOLO = 127;
    static constexpr int32_t CHORUS = 64;
    static constexpr int32_t MIN_CHORUS = 0;
    static constexpr int32_t MAX_CHORUS = 127;
    static constexpr int32_t CELESTE = 64;
    static constexpr int32_t MIN_CELESTE = 0;
    static constexpr int32_t MAX_CELESTE = 127;
    static constexpr int32_t PHASER = 64;
    static constexpr int32_t MIN_PHASER = 0;
    static constexpr int32_t MAX_PHASER = 127;
    static constexpr int32_t PITCH_BEND = 8192;
    static constexpr int32_t MIN_PITCH_BEND = 0;
    static constexpr int32_t MAX_PITCH_BEND = 16383;
    static constexpr int32_t KEY_PATTERNS = 6;
    static constexpr int32_t KEYS_PER_PATTERN = 12;
    static constexpr int32_t NUMBER_OF_KEYS = 72;

    // Instrument families (family i covers programs 8i to 8i + 7), the
    // General MIDI program names, the percussion key groups (set i names keys
    // 12i to 12i + 11) and the percussion names by key.
    static const std::array<QString, 16> FAMILIES;
    static const std::array<QString, 128> NAMES;
    static const std::array<QString, 4> PERC_SETS;
    static const std::array<QString, 48> PERCUSSIONS;

    explicit MidiTrack(int32_t instrument = 0);
    // Copies of the notes and every setting but the damper (which starts
    // off); no undo snapshots.
    MidiTrack(const MidiTrack& track);
    MidiTrack& operator=(const MidiTrack&) = delete;
    // Empty, instrument 0, then fromXMLNode(node).
    explicit MidiTrack(const xml::XMLNode* node);
    ~MidiTrack() override;

    const QString& getName() const { return NAMES[static_cast<size_t>(instrument_)]; }

    int32_t getInstrument() const { return instrument_; }
    bool isMuted() const { return muted_; }
    int32_t getLength() const { return length_; }
    int32_t getVolume() const { return volume_; }
    bool isDampened() const { return dampened_; }
    int32_t getDamper() const { return dampened_ ? DAMPER_ON : DAMPER_OFF; }
    int32_t getBalance() const { return balance_; }
    int32_t getReverb() const { return reverb_; }
    int32_t getTremolo() const { return tremolo_; }
    int32_t getChorus() const { return chorus_; }
    int32_t getCeleste() const { return celeste_; }
    int32_t getPhaser() const { return phaser_; }
    int32_t getPitchBend() const { return pitchBend_; }
    int32_t getVisibleKeys() const { return visibleKeys_; }
    bool isWhitesOnly() const { return naturals_; }
    // The number of notes.
    int32_t getNotes() const { return static_cast<int32_t>(notes_.size()); }

    // Programs outside 0..127 are ignored.
    void setInstrument(int32_t instrument);
    void setMuted(bool muted) { muted_ = muted; }
    // A negative length stores LENGTH; 0 is allowed.
    void setLength(int32_t length);
    void setVolume(int32_t volume);
    void setDampened(bool dampened) { dampened_ = dampened; }
    void setBalance(int32_t balance);
    void setReverb(int32_t reverb);
    void setTremolo(int32_t tremolo);
    void setChorus(int32_t chorus);
    void setCeleste(int32_t celeste);
    void setPhaser(int32_t phaser);
    void setPitchBend(int32_t pitchBend);
    // Changes no key by itself; while set, black keys can only be hidden.
    void setWhitesOnly(bool whitesOnly) { naturals_ = whitesOnly; }
    // Keys outside 0..71 are ignored.
    void setHidden(int32_t key, bool hide);

    // True outside 0..71.
    bool isHidden(int32_t key) const;
    static bool isBlackKey(int32_t key);
    static bool isWhiteKey(int32_t key);
    bool allKeysHidden() const { return visibleKeys_ == 0; }
    bool allKeysVisible() const { return visibleKeys_ == NUMBER_OF_KEYS; }

    // Inserted in start order among the notes of its key; refused when none,
    // when it conflicts with a note of its key, starts before 0 or has a
    // hidden key.
    bool addNote(std::shared_ptr<MidiNote> note);
    // Removes that very object unless its key is hidden.
    bool removeNote(const MidiNote* note);
    void removeNotes(int32_t key, int32_t start, int32_t length);
    // None outside the list.
    std::shared_ptr<MidiNote> getNote(int32_t index) const;
    // The first note of the key that sounds at the tick.
    std::shared_ptr<MidiNote> getNote(int32_t key, int32_t tick) const;
    // The notes of the key that overlap the range; none when there are none.
    std::optional<NoteList> getNotes(int32_t key, int32_t start, int32_t length) const;
    // Empties the list and sets the length to 0.
    void removeAll();
    void removeAll(int32_t key);
    // The notes of visible keys that overlap the range.
    void removeAll(int32_t start, int32_t length);
    bool containsNote(int32_t key) const;
    // Whether the note would conflict (true for none).
    bool containsNote(const MidiNote* note) const;
    // Every note in list order.
    const NoteList& notes() const { return notes_; }

    // Copies of the notes of visible keys that overlap the range, moved by
    // -start (a copy whose start would leave 32 bits is not made); none when
    // no note qualifies. Ticks are added in 64 bits throughout.
    std::optional<NoteList> getTimeshiftedNotes(int32_t start, int32_t length) const;
    // Offers a copy of each note moved by +shift to addNote; refused copies
    // (a conflict, a start outside 0..2^31-1, a hidden key) are dropped.
    void addTimeshiftedNotes(const std::optional<NoteList>& list, int32_t shift);
    // Whether some copy moved by +shift would conflict with a note of its key.
    bool containsTimeshiftedNotes(const std::optional<NoteList>& list, int32_t shift) const;

    void addUndoEntry();
    void clearUndoEntries();
    bool canUndo() const;
    // Takes back the notes and settings of the latest snapshot, all but the damper.
    void undo();

    xml::XMLTree toXMLTree() const override;
    void fromXMLNode(const xml::XMLNode* node) override;
    QString toString() const;

private:
    // Where a note of that key and range goes: -1 on a conflict, else the
    // position of the first note of the key starting after it, else the end.
    int64_t insertionIndex(int32_t key, int64_t offset, int64_t length) const;
    // The settings that a copy and undo take over.
    void copySettings(const MidiTrack& track);
    void showAllKeys();

    static const std::array<bool, 12> BLACK_KEYS;
    static const std::array<bool, 12> WHITE_KEYS;

    int32_t instrument_ = 0;
    bool muted_ = false;
    NoteList notes_;
    int32_t length_ = LENGTH;
    int32_t volume_ = VOLUME;
    bool dampened_ = false;
    int32_t balance_ = BALANCE;
    int32_t reverb_ = REVERB;
    int32_t tremolo_ = TREMOLO;
    int32_t chorus_ = CHORUS;
    int32_t celeste_ = CELESTE;
    int32_t phaser_ = PHASER;
    int32_t pitchBend_ = PITCH_BEND;
    std::array<bool, NUMBER_OF_KEYS> hidden_{};
    bool naturals_ = false;
    int32_t visibleKeys_ = NUMBER_OF_KEYS;
    std::vector<std::unique_ptr<MidiTrack>> undoBuffer_;
    int32_t undoIndex_ = -1;
};

} // namespace libs::kelvo::sfx
