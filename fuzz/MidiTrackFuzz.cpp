// Tracks read from any document text: reading never fails, and a track
// written and read back is the same track.
#include "kelvo/sfx/MidiTrack.h"
#include "kelvo/xml/XMLNode.h"
#include "kelvo/xml/XMLTree.h"

#include <QString>

#include <cstdint>
#include <cstdlib>

using libs::kelvo::sfx::MidiTrack;
using libs::kelvo::xml::XMLTree;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const XMLTree tree(QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    if (!tree.getRoot())
        return 0;
    MidiTrack track(tree.getRoot().get());
    const MidiTrack back(track.toXMLTree().getRoot().get());
    if (back.toString() != track.toString())
        std::abort();
    // Edits on what was read keep the track's own rules.
    track.addUndoEntry();
    track.addTimeshiftedNotes(track.getTimeshiftedNotes(0, 1 << 20), 7);
    track.removeAll(3, 100);
    track.undo();
    if (track.getVisibleKeys() < 0 || track.getVisibleKeys() > MidiTrack::NUMBER_OF_KEYS)
        std::abort();
    return 0;
}
