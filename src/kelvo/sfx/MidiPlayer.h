#pragma once

#include "kelvo/sfx/MidiMessage.h"
#include "kelvo/sfx/MidiSequencer.h"
#include "kelvo/sfx/MidiTrack.h"
#include "kelvo/util/CallFrame.h"
#include "kelvo/xml/Extensible.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace libs::kelvo::sfx {

class MidiSequence;

namespace detail {
class Synthesizer;
}

// The step sequencer's engine: one MidiTrack slot per MIDI channel (slot 9
// the percussion channel), played through the sequencer into the software
// synthesizer as sequences of four ticks to a quarter note, with the
// player's tempo, volume and transpose: the whole piece, one channel or one
// note, once or with repeats. Saves itself as a "player" element and
// exports the piece as a Standard MIDI File.
//
// The play operations and the settings are meant for one thread; the
// sequencer reports the end of each pass on its own thread (meta), which
// only counts the passes and starts the next. Once stop() or pause() has
// returned, no end of a pass reported before it starts the piece again.
class MidiPlayer : public xml::Extensible {
public:
    static constexpr int32_t TEMPO = 120;
    static constexpr int32_t MIN_TEMPO = 60;
    static constexpr int32_t MAX_TEMPO = 240;
    static constexpr int32_t VOLUME = 100;
    static constexpr int32_t MIN_VOLUME = 0;
    static constexpr int32_t MAX_VOLUME = 200;
    static constexpr int32_t TRANSPOSE = 24;
    static constexpr int PROGRAM = 192;
    static constexpr int CONTROL = 176;
    static constexpr int NOTE_ON = 144;
    static constexpr int NOTE_OFF = 128;
    static constexpr int PITCH_BEND = 224;
    static constexpr int BALANCE = 10;
    static constexpr int DAMPER = 64;
    static constexpr int REVERB = 91;
    static constexpr int TREMOLO = 92;
    static constexpr int CHORUS = 93;
    static constexpr int CELESTE = 94;
    static constexpr int PHASER = 95;
    static constexpr int END_OF_TRACK = 47;
    static constexpr int PERC_CHANNEL = 9;
    static constexpr int PERC_TRANSPOSE = 35;
    // Ticks per quarter note: a tick is a sixteenth note.
    static constexpr int RESOLUTION = 4;

    // Where a player's synthesizer and sequencer come from.
    struct Setup {
        // The synthesizer, without instruments; none when there is none.
        std::function<std::unique_ptr<detail::Synthesizer>()> synthesizer;
        // The soundbank loaded when the working directory has no "soundbank.gm".
        QString defaultSoundbank;
        // The sequencer playing into the synthesizer; none when there is none.
        std::function<std::unique_ptr<MidiSequencer>(detail::Synthesizer&)> sequencer;
    };

    // FluidSynth with the General MIDI bank, played in real time.
    static Setup defaultSetup();
    // The same, but frames are made only when pulled with
    // getSequencer()->render(): for rendering to memory or files, and tests.
    static Setup offlineSetup();

    // `slotCount` empty slots (a negative count is 0). Fails with a MidiException
    // "Unable to initialize synthesizer.", "Unable to initialize soundbank."
    // (or the file's own read error) or "Unable to initialize sequencer.".
    explicit MidiPlayer(int32_t slotCount);
    MidiPlayer(int32_t slotCount, const Setup& setup);
    MidiPlayer(const MidiPlayer&) = delete;
    MidiPlayer& operator=(const MidiPlayer&) = delete;
    ~MidiPlayer() override;

    int32_t getSlots() const { return static_cast<int32_t>(channels_.size()); }
    // Owner's thread, as are all operations below but meta and the two
    // state queries. None when the slot is empty or does not exist.
    MidiTrack* getMidiTrack(int32_t slot) const;
    // A program of 0 or more sets the slot's instrument (an empty slot gets a
    // new track); a negative one empties the slot. Other slots are ignored.
    void setInstrument(int32_t slot, int32_t program);

    int32_t getTempo() const { return tempo_; }
    void setTempo(int32_t tempo);
    int32_t getVolume() const { return volume_; }
    void setVolume(int32_t volume);
    int32_t getTranspose() const { return transpose_; }
    // A negative transpose is 0.
    void setTranspose(int32_t transpose);
    // The longest length of the non-empty, unmuted tracks; 0 without one.
    int32_t getLength() const;

    // Plays the unmuted tracks from `start` for `length` ticks (0: the
    // piece's length), `loops` times (0 or less: once). Fails with a
    // MidiException for a slot above 15 or a note above MIDI note 127.
    void play(int32_t start = 0, int32_t length = 0, int32_t loops = 1);
    // Plays one slot's track, muted or not (length 0: the track's length).
    // Fails with a MidiException for a slot that does not exist.
    void playChannel(int32_t slot, int32_t start = 0, int32_t length = 0, int32_t loops = 1);
    // Plays one note of a quarter's length with the slot's instrument and
    // effects. Fails with a MidiException for a slot that does not exist.
    void playNote(int32_t slot, int32_t key, int32_t noteVolume = MidiNote::VOLUME,
                  int32_t noteBalance = MidiNote::BALANCE, int32_t trackVolume = MidiTrack::VOLUME,
                  int32_t trackBalance = MidiTrack::BALANCE);
    void pause();
    void resume();
    // Stops and goes back to the start; isPlaying() stays as it was.
    void stop();
    // Stops, then closes the sequencer and the synthesizer for good.
    void close();
    // The play operations, pause(), stop() and close() wait for an end of a
    // pass being handled, and close() for the sequencer's threads, as the
    // sequencer's halt() and close() say: on the GUI thread serving queued
    // calls. One of those may delete or close the player; the operation then
    // returns without touching what is gone.
    // any thread
    bool isPlaying() const { return loops_.load() > 0; }
    // any thread
    bool isPaused() const { return paused_.load(); }
    // None once closed.
    MidiSequencer* getSequencer() const { return sequencer_.get(); }

    // Writes the whole piece; true once the file is written and closed. The
    // path is used as given.
    bool exportAsMid(const QString& file) const;

    xml::XMLTree toXMLTree() const override;
    void fromXMLNode(const xml::XMLNode* node) override;
    QString toString() const;

    // sequencer's report thread only: an end of track counts a pass and
    // starts the next while passes remain.
    void meta(const MidiMessage& message);

private:
    // An operation in progress on this thread, marked when a queued call its
    // wait serves deletes the player.
    using Frame = util::CallFrame<MidiPlayer>;

    int32_t velocity(int32_t noteVolume, int32_t trackVolume) const;
    static int32_t pan(int32_t noteBalance, int32_t trackBalance);
    int64_t noteNumber(int32_t slot, int32_t key) const;
    // The tempo, program, pedal, effect and pitch-bend events at tick 0.
    void addChannelSetup(MidiSequence& sequence, int track, int32_t slot, const MidiTrack& midiTrack) const;
    // The notes of visible keys that start in the range, moved to its start
    // and cut off at its end, then the program change that ends the track.
    void addNotes(MidiSequence& sequence, int track, int32_t slot, const MidiTrack& midiTrack, int64_t start,
                  int64_t length) const;
    // The whole piece's sequence, or none when there is nothing to play.
    std::shared_ptr<MidiSequence> buildPiece(int64_t start, int64_t length) const;
    void checkSlot(int32_t slot) const;
    void startSequence(std::shared_ptr<MidiSequence> sequence, int32_t loops);

    std::unique_ptr<detail::Synthesizer> synthesizer_;
    std::unique_ptr<MidiSequencer> sequencer_;
    std::vector<std::unique_ptr<MidiTrack>> channels_;
    int32_t tempo_ = TEMPO;
    int32_t volume_ = VOLUME;
    int32_t transpose_ = TRANSPOSE;
    std::atomic<int32_t> loops_{0};
    std::atomic<bool> paused_{false};
};

} // namespace libs::kelvo::sfx
