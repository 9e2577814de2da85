/*
 * Drives playback for a step sequencer. Each slot holds an optional MidiTrack that plays on the
 * MIDI channel equal to the slot's index. The play calls turn the tracks into a MidiSequence of
 * four ticks per quarter: one track per slot, with a setup block at tick 0 and then panned,
 * velocity-scaled and transposed notes. That sequence goes to the MidiSequencer, which plays it
 * into the synthesizer that a Setup supplies. Repeats are counted in loops_: the sequencer reports
 * each finished pass to meta on its report thread, and meta rewinds and restarts while passes
 * remain. Sequencer waits may run queued calls that delete or close the player, so startSequence,
 * stop and close hold a Frame and check it after each wait.
 */
#include "kelvo/sfx/MidiPlayer.h"

#include "kelvo/sfx/AudioException.h"
#include "kelvo/sfx/MidiException.h"
#include "kelvo/sfx/MidiSequence.h"
#include "kelvo/util/CallFrame.h"
#include "kelvo/util/Debugger.h"
#include "kelvo/util/FileManager.h"
#include "kelvo/xml/XMLNode.h"
#include "detail/LineOutput.h"
#include "detail/MidiFileWriter.h"
#include "detail/Synthesizer.h"

#include <QFile>

#include <algorithm>

namespace libs::kelvo::sfx {

namespace {

// A relative name: when a file with this name exists, it takes precedence over
// Setup::defaultSoundbank.
const QString SOUNDBANK = QStringLiteral("soundbank.gm");

// Loads "soundbank.gm" from the working directory when it is there, else the
// default bank.
void loadSoundbank(detail::Synthesizer& synthesizer, const QString& defaultSoundbank)
{
    if (util::FileManager::fileExists(SOUNDBANK)) {
        const QString path = util::Debugger::getFullPath(SOUNDBANK);
        // The file is opened and closed only to test that it can be read, so an unreadable bank
        // fails with the file's own error text rather than the generic soundbank message.
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            throw MidiException(file.errorString());
        file.close();
        if (!synthesizer.loadSoundbank(path))
            throw MidiException(QStringLiteral("Unable to initialize soundbank."));
        return;
    }
    // An empty default with no local bank fails without asking the synthesizer.
    if (defaultSoundbank.isEmpty() || !synthesizer.loadSoundbank(defaultSoundbank))
        throw MidiException(QStringLiteral("Unable to initialize soundbank."));
}

MidiPlayer::Setup setupWith(bool realTime)
{
    MidiPlayer::Setup setup;
    // Each call opens a new synthesizer; a null result makes the player's constructor throw.
    setup.synthesizer = [] { return detail::Synthesizer::open(); };
    setup.defaultSoundbank = detail::Synthesizer::DEFAULT_SOUNDBANK;
    setup.sequencer = [realTime](detail::Synthesizer& synthesizer) {
        std::unique_ptr<detail::MidiOutput> output;
        // With realTime false the output stays null, so the sequencer starts no pump and nothing
        // sounds until its render is called.
        if (realTime) {
            try {
                output = std::make_unique<detail::LineOutput>(detail::Synthesizer::SAMPLE_RATE);
            } catch (const AudioException& failure) {
                // Rethrown so that an audio device failure surfaces as the MidiException the
                // player's constructor reports.
                throw MidiException(QString::fromStdString(failure.what()));
            }
        }
        return std::make_unique<MidiSequencer>(synthesizer, std::move(output));
    };
    return setup;
}

} // namespace

MidiPlayer::Setup MidiPlayer::defaultSetup()
{
    return setupWith(true);
}

MidiPlayer::Setup MidiPlayer::offlineSetup()
{
    return setupWith(false);
}

MidiPlayer::MidiPlayer(int32_t slotCount) : MidiPlayer(slotCount, defaultSetup()) {}

MidiPlayer::MidiPlayer(int32_t slotCount, const Setup& setup)
{
    // A Setup without a synthesizer function counts the same as one whose function returns null.
    synthesizer_ = setup.synthesizer ? setup.synthesizer() : nullptr;
    if (!synthesizer_)
        throw MidiException(QStringLiteral("Unable to initialize synthesizer."));
    // A failure from here on drops the synthesizer with the half-made player.
    loadSoundbank(*synthesizer_, setup.defaultSoundbank);
    sequencer_ = setup.sequencer ? setup.sequencer(*synthesizer_) : nullptr;
    if (!sequencer_)
        throw MidiException(QStringLiteral("Unable to initialize sequencer."));
    // The listener captures this and runs on the sequencer's report thread, so the sequencer must
    // be closed before the player's members go; close() in the destructor does that.
    sequencer_->setMetaListener([this](const MidiMessage& message) { meta(message); });
    setTempo(TEMPO);
    setVolume(VOLUME);
    setTranspose(TRANSPOSE);
    // A negative count gives no slots, so every slot lookup then fails its range check.
    channels_.resize(static_cast<size_t>(std::max(slotCount, 0)));
}

MidiPlayer::~MidiPlayer()
{
    // Marks this player gone for any Frame further up this thread's stack, so an operation whose
    // wait served the deleting call returns without touching members.
    Frame::ownerGone(this);
    // close() resets the sequencer before the synthesizer, since the sequencer holds a reference
    // to the synthesizer it plays into.
    close();
}

MidiTrack* MidiPlayer::getMidiTrack(int32_t slot) const
{
    if (slot < 0 || slot >= getSlots())
        return nullptr;
    return channels_[static_cast<size_t>(slot)].get();
}

void MidiPlayer::setInstrument(int32_t slot, int32_t program)
{
    if (slot < 0 || slot >= getSlots())
        return;
    auto& track = channels_[static_cast<size_t>(slot)];
    // A negative program empties the slot; an existing track keeps its notes and only changes
    // instrument.
    if (program < 0)
        track.reset();
    else if (track)
        track->setInstrument(program);
    else
        track = std::make_unique<MidiTrack>(program);
}

void MidiPlayer::setTempo(int32_t tempo)
{
    tempo_ = std::clamp(tempo, MIN_TEMPO, MAX_TEMPO);
}

void MidiPlayer::setVolume(int32_t volume)
{
    volume_ = std::clamp(volume, MIN_VOLUME, MAX_VOLUME);
}

void MidiPlayer::setTranspose(int32_t transpose)
{
    // Only the lower bound is enforced; a large transpose passes through to noteNumber.
    transpose_ = std::max(transpose, 0);
}

int32_t MidiPlayer::getLength() const
{
    int32_t length = 0;
    for (const auto& track : channels_) {
        // Muted and empty slots add nothing, so a piece whose tracks are all muted has length 0.
        if (track && !track->isMuted())
            length = std::max(length, track->getLength());
    }
    return length;
}

int32_t MidiPlayer::velocity(int32_t noteVolume, int32_t trackVolume) const
{
    // A volume outside its range gives a middle velocity of 64 instead of a scaled one.
    if (noteVolume < MidiNote::MIN_VOLUME || noteVolume > MidiNote::MAX_VOLUME || trackVolume < MidiTrack::MIN_VOLUME
        || trackVolume > MidiTrack::MAX_VOLUME)
        return 64;
    // Both volumes act as percentages: note 80, track 50 and player 100 give 80 × 0.5 × 1.0 = 40;
    // note 100, track 100 and player 200 give 200, clamped to 127.
    const double velocity = noteVolume * (trackVolume / 100.0) * (volume_ / 100.0);
    return std::clamp(static_cast<int32_t>(velocity), 0, 127);
}

int32_t MidiPlayer::pan(int32_t noteBalance, int32_t trackBalance)
{
    const auto inRange = [](int32_t balance) {
        return balance >= MidiNote::MIN_BALANCE && balance <= MidiNote::MAX_BALANCE;
    };
    // An out-of-range balance on either side gives pan 64.
    if (!inRange(noteBalance) || !inRange(trackBalance))
        return 64;
    // A centred note leaves the track's own pan.
    if (noteBalance == MidiNote::BALANCE)
        return trackBalance;
    // Otherwise the note weighs three times as much as the track: note 0 with track 64 gives 64 /
    // 4 = 16, and integer division truncates.
    return (3 * noteBalance + trackBalance) / 4;
}

int64_t MidiPlayer::noteNumber(int32_t slot, int32_t key) const
{
    // Percussion keys get a fixed offset rather than the player's transpose. Key 1 on slot 9
    // becomes note 36, and key 12 with transpose 24 on any other slot is also note 36. The int64_t
    // sum keeps a large key plus transpose from overflowing.
    return int64_t{key} + (slot == PERC_CHANNEL ? PERC_TRANSPOSE : transpose_);
}

void MidiPlayer::addChannelSetup(MidiSequence& sequence, int track, int32_t slot, const MidiTrack& midiTrack) const
{
    // Guards the division below; setTempo clamps tempo_ into this range.
    if (tempo_ >= MIN_TEMPO && tempo_ <= MAX_TEMPO) {
        // Microseconds per quarter note: 120 bpm gives 500000, which is written as three
        // big-endian bytes, the layout that tempoOf in the sequencer reads back.
        const int32_t micros = 60'000'000 / tempo_;
        const char bytes[] = {static_cast<char>((micros >> 16) & 0xFF), static_cast<char>((micros >> 8) & 0xFF),
                              static_cast<char>(micros & 0xFF)};
        sequence.add(track, 0, MidiMessage::meta(MidiMessage::TEMPO, QByteArray(bytes, 3)));
    }
    // The slot number is the MIDI channel of every message in this track.
    sequence.add(track, 0, MidiMessage::shortMessage(PROGRAM, slot, midiTrack.getInstrument()));
    const int controls[][2] = {
        {DAMPER, midiTrack.getDamper()}, {REVERB, midiTrack.getReverb()},   {TREMOLO, midiTrack.getTremolo()},
        {CHORUS, midiTrack.getChorus()}, {CELESTE, midiTrack.getCeleste()}, {PHASER, midiTrack.getPhaser()},
    };
    // Each pedal and effect level goes out as a controller change at tick 0, before any note.
    for (const auto& [controller, value] : controls)
        sequence.add(track, 0, MidiMessage::shortMessage(CONTROL, slot, controller, value));
    // The bend value is split into low and high seven-bit bytes: 8192 gives 0 and 64.
    sequence.add(
        track, 0,
        MidiMessage::shortMessage(PITCH_BEND, slot, midiTrack.getPitchBend() % 128, midiTrack.getPitchBend() / 128));
}

void MidiPlayer::addNotes(MidiSequence& sequence, int track, int32_t slot, const MidiTrack& midiTrack, int64_t start,
                          int64_t length) const
{
    for (const auto& note : midiTrack.notes()) {
        const int64_t offset = note->getOffset();
        // Only notes starting in [start, start + length) play; a note that starts before the range
        // is dropped even if it would sound into it.
        if (midiTrack.isHidden(note->getValue()) || offset < start || offset >= start + length)
            continue;
        const int64_t key = noteNumber(slot, note->getValue());
        // The pan change precedes its note-on at the same tick, and MidiSequence keeps equal ticks
        // in insertion order, so each note sounds with its own balance.
        sequence.add(
            track, offset - start,
            MidiMessage::shortMessage(CONTROL, slot, BALANCE, pan(note->getBalance(), midiTrack.getBalance())));
        sequence.add(track, offset - start,
                     MidiMessage::shortMessage(NOTE_ON, slot, key, velocity(note->getVolume(), midiTrack.getVolume())));
        // The note-off is cut at the range end: with start 16 and length 16, a note ending at 40
        // stops at relative tick 16.
        sequence.add(track, std::min(note->getEnd() - start, length),
                     MidiMessage::shortMessage(NOTE_OFF, slot, key, 0));
    }
    // This event at tick length pushes the track's end-of-track to the range end, so a pass lasts
    // the whole range even after a trailing rest and repeats keep their period.
    sequence.add(track, length, MidiMessage::shortMessage(PROGRAM, slot, midiTrack.getInstrument()));
}

std::shared_ptr<MidiSequence> MidiPlayer::buildPiece(int64_t start, int64_t length) const
{
    // Length 0 or less means up to the end of the longest unmuted track, counted from tick 0
    // whatever start is.
    if (length <= 0)
        length = getLength();
    auto sequence = std::make_shared<MidiSequence>(RESOLUTION);
    for (int32_t slot = 0; slot < getSlots(); ++slot) {
        const MidiTrack* midiTrack = channels_[static_cast<size_t>(slot)].get();
        if (!midiTrack || midiTrack->isMuted())
            continue;
        const int track = sequence->createTrack();
        addChannelSetup(*sequence, track, slot, *midiTrack);
        addNotes(*sequence, track, slot, *midiTrack, start, length);
    }
    // Null when nothing is left to play, so play() then does nothing and exportAsMid() returns
    // false.
    if (length <= 0 || sequence->getTrackCount() == 0)
        return nullptr;
    return sequence;
}

void MidiPlayer::checkSlot(int32_t slot) const
{
    if (slot < 0 || slot >= getSlots())
        throw MidiException(QStringLiteral("No MIDI slot %1 in a player of %2 slots.").arg(slot).arg(getSlots()));
}

void MidiPlayer::startSequence(std::shared_ptr<MidiSequence> sequence, int32_t loops)
{
    // A closed player or sequencer ignores play requests silently.
    if (!sequencer_ || !sequencer_->isOpen())
        return;
    // On the GUI thread the replacing's wait serves queued calls, which may
    // delete or close the player.
    const Frame frame(this);
    // setSequence halts the old sequence and bumps its generation, so an end-of-pass report from
    // it no longer reaches meta.
    sequencer_->setSequence(std::move(sequence));
    if (frame.gone() || !sequencer_)
        return;
    // Set after the replacement, when no report of the old sequence can still reach meta, so the
    // new count cannot be decremented by the old piece.
    loops_ = loops > 0 ? loops : 1;
    sequencer_->start();
}

void MidiPlayer::play(int32_t start, int32_t length, int32_t loops)
{
    auto sequence = buildPiece(start, length);
    if (sequence)
        startSequence(std::move(sequence), loops);
}

void MidiPlayer::playChannel(int32_t slot, int32_t start, int32_t length, int32_t loops)
{
    // Unlike play(), a bad slot throws here, while an empty slot returns quietly.
    checkSlot(slot);
    const MidiTrack* midiTrack = getMidiTrack(slot);
    if (!midiTrack)
        return;
    if (length <= 0)
        length = midiTrack->getLength();
    auto sequence = std::make_shared<MidiSequence>(RESOLUTION);
    const int track = sequence->createTrack();
    addChannelSetup(*sequence, track, slot, *midiTrack);
    // Muting is not checked here, so a muted track can still be auditioned.
    addNotes(*sequence, track, slot, *midiTrack, start, std::max(length, 0));
    startSequence(std::move(sequence), loops);
}

void MidiPlayer::playNote(int32_t slot, int32_t key, int32_t noteVolume, int32_t noteBalance, int32_t trackVolume,
                          int32_t trackBalance)
{
    checkSlot(slot);
    const MidiTrack* midiTrack = getMidiTrack(slot);
    if (!midiTrack || !sequencer_ || !sequencer_->isOpen())
        return;
    auto sequence = std::make_shared<MidiSequence>(RESOLUTION);
    const int track = sequence->createTrack();
    addChannelSetup(*sequence, track, slot, *midiTrack);
    const int64_t note = noteNumber(slot, key);
    const int32_t noteVelocity = velocity(noteVolume, trackVolume);
    sequence->add(track, 0, MidiMessage::shortMessage(CONTROL, slot, BALANCE, pan(noteBalance, trackBalance)));
    sequence->add(track, 0, MidiMessage::shortMessage(NOTE_ON, slot, note, noteVelocity));
    // The note lasts RESOLUTION ticks, one quarter note, and its note-off carries the same
    // velocity as its note-on.
    sequence->add(track, RESOLUTION, MidiMessage::shortMessage(NOTE_OFF, slot, note, noteVelocity));
    // The trailing program change falls on the same tick, so the one-note sequence ends when the
    // note does.
    sequence->add(track, RESOLUTION, MidiMessage::shortMessage(PROGRAM, slot, midiTrack->getInstrument()));
    startSequence(std::move(sequence), 1);
}

void MidiPlayer::pause()
{
    if (paused_ || !sequencer_ || !sequencer_->isOpen())
        return;
    // loops_ is left alone, so isPlaying() still reports true while paused.
    paused_ = true;
    // An end of pass reported before the pause must not play the next pass.
    sequencer_->halt();
}

void MidiPlayer::resume()
{
    if (!paused_ || !sequencer_ || !sequencer_->isOpen())
        return;
    paused_ = false;
    // Playback continues from the cursor where the halt left it, since a halt does not seek.
    sequencer_->start();
}

void MidiPlayer::stop()
{
    if (!sequencer_ || !sequencer_->isOpen())
        return;
    // An end of pass reported before the stop must not play the next pass.
    // On the GUI thread the halt's wait serves queued calls, which may
    // delete or close the player.
    const Frame frame(this);
    sequencer_->halt();
    if (frame.gone() || !sequencer_)
        return;
    // Rewinds to tick 0 with the sequencer halted; loops_ and paused_ keep their values.
    sequencer_->setTickPosition(0);
}

void MidiPlayer::close()
{
    // The waits of the stop and the close serve queued calls on the GUI
    // thread, which may delete the player or close it first.
    const Frame frame(this);
    stop();
    if (frame.gone())
        return;
    // A close served during stop's wait may already have reset sequencer_.
    if (sequencer_)
        sequencer_->close();
    if (frame.gone())
        return;
    // Sequencer first, then synthesizer, since the sequencer refers to the synthesizer.
    sequencer_.reset();
    synthesizer_.reset();
}

void MidiPlayer::meta(const MidiMessage& message)
{
    if (!message.isMeta() || message.getType() != END_OF_TRACK || !sequencer_ || !sequencer_->isOpen())
        return;
    // Counts down: with loops 3, the first two ends rewind and restart, and the third brings
    // loops_ to 0, so playback ends with isPlaying() false.
    if (--loops_ > 0) {
        sequencer_->setTickPosition(0);
        sequencer_->start();
    }
}

bool MidiPlayer::exportAsMid(const QString& file) const
{
    std::shared_ptr<MidiSequence> sequence;
    try {
        // The whole piece from tick 0; a MidiException while building turns into false.
        sequence = buildPiece(0, 0);
    } catch (const MidiException&) {
        return false;
    }
    if (!sequence)
        return false;
    const auto types = detail::MidiFileWriter::getFileTypes(*sequence);
    // Uses the first file type the writer offers for this sequence; an empty list means failure.
    return !types.empty() && detail::MidiFileWriter::write(*sequence, types.front(), file);
}

xml::XMLTree MidiPlayer::toXMLTree() const
{
    xml::XMLTree tree(QStringLiteral("<player tempo=\"%1\" volume=\"%2\" transpose=\"%3\"/>\n")
                          .arg(tempo_)
                          .arg(volume_)
                          .arg(transpose_));
    // One child per slot, with <null/> for an empty slot, so children keep their slot positions
    // when read back.
    for (const auto& track : channels_)
        tree.getRoot()->addChild(track ? track->toXMLTree().getRoot()
                                       : xml::XMLTree(QStringLiteral("<null/>")).getRoot());
    return tree;
}

void MidiPlayer::fromXMLNode(const xml::XMLNode* node)
{
    // A missing node restores the defaults and empties every slot; the slot count stays.
    if (!node) {
        setTempo(TEMPO);
        setVolume(VOLUME);
        setTranspose(TRANSPOSE);
        for (auto& track : channels_)
            track.reset();
        return;
    }
    setTempo(node->getIntAttribute(QStringLiteral("tempo"), TEMPO));
    setVolume(node->getIntAttribute(QStringLiteral("volume"), VOLUME));
    setTranspose(node->getIntAttribute(QStringLiteral("transpose"), TRANSPOSE));
    const int children = node->countChildren();
    const xml::XMLNode* child = node->getChild();
    // Child i fills slot i; slots past the last child keep their tracks, and children past the
    // slot count are ignored.
    for (int slot = 0; slot < children && slot < getSlots() && child; ++slot, child = child->getNext()) {
        auto& track = channels_[static_cast<size_t>(slot)];
        // Any element not named track, including <null/>, empties its slot.
        if (child->getName() == QStringLiteral("track"))
            track = std::make_unique<MidiTrack>(child);
        else
            track.reset();
    }
}

QString MidiPlayer::toString() const
{
    return toXMLTree().toString();
}

} // namespace libs::kelvo::sfx
