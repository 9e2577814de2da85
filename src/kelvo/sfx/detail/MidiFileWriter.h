#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace libs::kelvo::sfx {
class MidiSequence;
}

namespace libs::kelvo::sfx::detail {

// Writes sequences as Standard MIDI Files: type 0 for a single track, type 1
// for several, one track chunk per track, no running status. Any thread.
class MidiFileWriter {
public:
    // Delta times are variable-length numbers of at most four bytes.
    static constexpr int64_t MAX_DELTA = 0x0FFFFFFF;

    MidiFileWriter() = delete;

    // The file types this sequence can be written as, the preferred first.
    static std::vector<int> getFileTypes(const MidiSequence& sequence);
    // The file's bytes; none when the type does not suit the sequence or an
    // event cannot be encoded (a delta time beyond MAX_DELTA, ticks out of
    // order, a division outside 1..32767).
    static std::optional<QByteArray> encode(const MidiSequence& sequence, int type);
    // The whole file or nothing: written beside the path under another name,
    // then renamed over it. True once every byte is written and the file
    // closed. The path is used as given.
    static bool write(const MidiSequence& sequence, int type, const QString& path);
};

} // namespace libs::kelvo::sfx::detail
