#pragma once

#include "kelvo/sfx/MidiEvent.h"

#include <cstdint>
#include <vector>

namespace libs::kelvo::sfx {

// An in-memory sequence: tracks of events in tick order (equal ticks in the
// order they were added), each ended by an end-of-track meta event at its
// last event's tick. Built on one thread, then shared read-only.
class MidiSequence {
public:
    using Track = std::vector<MidiEvent>;

    // Ticks per quarter note.
    explicit MidiSequence(int division);

    int getDivision() const { return division_; }
    // A new empty track (its end-of-track at tick 0); gives its index.
    int createTrack();
    int getTrackCount() const { return static_cast<int>(tracks_.size()); }
    const Track& getTrack(int index) const { return tracks_.at(static_cast<size_t>(index)); }
    const std::vector<Track>& getTracks() const { return tracks_; }
    // Inserts after the events of the same or an earlier tick; the track's
    // end moves to the latest tick. A negative tick is refused (false).
    bool add(int track, int64_t tick, const MidiMessage& message);
    // The latest end of the tracks; 0 without tracks.
    int64_t getTickLength() const;

private:
    int division_;
    std::vector<Track> tracks_;
};

} // namespace libs::kelvo::sfx
