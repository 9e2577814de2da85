/*
 * Keeps each track as a tick-sorted vector whose last element is the end-of-track event. add
 * inserts before that event by binary search and pushes its tick forward, so getTickLength only
 * reads track ends.
 */
#include "kelvo/sfx/MidiSequence.h"

#include <algorithm>

namespace libs::kelvo::sfx {

MidiSequence::MidiSequence(int division) : division_(division) {}

int MidiSequence::createTrack()
{
    tracks_.push_back(Track{MidiEvent{0, MidiMessage::meta(MidiMessage::END_OF_TRACK)}});
    return getTrackCount() - 1;
}

bool MidiSequence::add(int track, int64_t tick, const MidiMessage& message)
{
    if (tick < 0)
        return false;
    Track& events = tracks_.at(static_cast<size_t>(track));
    // The end-of-track event stays last, at the latest tick.
    MidiEvent& end = events.back();
    end.tick = std::max(end.tick, tick);
    const auto body = events.end() - 1;
    // upper_bound over the events before the end places the new one after all events of equal
    // tick: adding at 2 to ticks 0, 2, 5 gives 0, 2, 2, 5.
    const auto at = std::upper_bound(events.begin(), body, tick,
                                     [](int64_t value, const MidiEvent& event) { return value < event.tick; });
    events.insert(at, MidiEvent{tick, message});
    return true;
}

int64_t MidiSequence::getTickLength() const
{
    int64_t length = 0;
    for (const Track& track : tracks_)
        length = std::max(length, track.back().tick);
    return length;
}

} // namespace libs::kelvo::sfx
