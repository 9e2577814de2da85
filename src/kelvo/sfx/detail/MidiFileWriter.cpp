/*
 * Encodes a sequence as an MThd header chunk followed by one MTrk chunk per track, and write()
 * hands those bytes to FileManager. encode() checks the type against getFileTypes() and the
 * header's 16-bit fields. encodeTrack() writes each event as a variable-length delta from the
 * previous tick, then its status byte, then either the meta type, length and data, or one or two
 * data bytes. Any failed check yields no bytes at all.
 */
#include "MidiFileWriter.h"

#include "kelvo/sfx/MidiSequence.h"
#include "kelvo/util/FileManager.h"

#include <algorithm>
#include <limits>

namespace libs::kelvo::sfx::detail {

namespace {

void appendBigEndian(QByteArray& out, uint64_t value, int bytes)
{
    // Most significant byte first: value 6 in 4 bytes gives 00 00 00 06.
    for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8)
        out.append(static_cast<char>((value >> shift) & 0xFF));
}

// Seven bits a byte, most significant first, every byte but the last with
// its top bit set.
void appendVariable(QByteArray& out, uint64_t value)
{
    uint8_t bytes[10];
    int count = 0;
    // The do-while gives zero one byte. Example: 200 splits into 1 and 72 and is written 0x81
    // 0x48. Ten bytes hold any 64-bit value.
    do {
        bytes[count++] = static_cast<uint8_t>(value & 0x7F);
        value >>= 7;
    } while (value != 0);
    while (count > 0) {
        --count;
        out.append(static_cast<char>(bytes[count] | (count > 0 ? 0x80 : 0)));
    }
}

std::optional<QByteArray> encodeTrack(const MidiSequence::Track& track)
{
    QByteArray body;
    int64_t previous = 0;
    for (const MidiEvent& event : track) {
        // Negative when ticks go backwards, which rejects the track.
        const int64_t delta = event.tick - previous;
        if (delta < 0 || delta > MidiFileWriter::MAX_DELTA)
            return std::nullopt;
        previous = event.tick;
        appendVariable(body, static_cast<uint64_t>(delta));
        const MidiMessage& message = event.message;
        body.append(static_cast<char>(message.getStatus()));
        if (message.isMeta()) {
            body.append(static_cast<char>(message.getType()));
            appendVariable(body, static_cast<uint64_t>(message.getMetaData().size()));
            body.append(message.getMetaData());
        } else {
            body.append(static_cast<char>(message.getData1()));
            if (message.getDataLength() == 2)
                body.append(static_cast<char>(message.getData2()));
        }
    }
    // The chunk's length field holds only four bytes.
    if (static_cast<uint64_t>(body.size()) > std::numeric_limits<uint32_t>::max())
        return std::nullopt;
    QByteArray chunk("MTrk");
    appendBigEndian(chunk, static_cast<uint64_t>(body.size()), 4);
    chunk.append(body);
    return chunk;
}

} // namespace

std::vector<int> MidiFileWriter::getFileTypes(const MidiSequence& sequence)
{
    switch (sequence.getTrackCount()) {
    case 0: return {};
    // A single track may be written as either type, with type 0 preferred; an empty sequence has
    // no type.
    case 1: return {0, 1};
    default: return {1};
    }
}

std::optional<QByteArray> MidiFileWriter::encode(const MidiSequence& sequence, int type)
{
    const auto types = getFileTypes(sequence);
    if (std::find(types.begin(), types.end(), type) == types.end())
        return std::nullopt;
    // The header stores the division as a positive 15-bit number and the track count in 16 bits.
    if (sequence.getDivision() < 1 || sequence.getDivision() > 0x7FFF || sequence.getTrackCount() > 0xFFFF)
        return std::nullopt;
    QByteArray file("MThd");
    // The header's length field always holds 6.
    appendBigEndian(file, 6, 4);
    appendBigEndian(file, static_cast<uint64_t>(type), 2);
    appendBigEndian(file, static_cast<uint64_t>(sequence.getTrackCount()), 2);
    appendBigEndian(file, static_cast<uint64_t>(sequence.getDivision()), 2);
    for (const auto& track : sequence.getTracks()) {
        const auto chunk = encodeTrack(track);
        if (!chunk)
            return std::nullopt;
        file.append(*chunk);
    }
    return file;
}

bool MidiFileWriter::write(const MidiSequence& sequence, int type, const QString& path)
{
    const auto bytes = encode(sequence, type);
    // An encoding failure or an empty path returns false before anything is written.
    return bytes && !path.isEmpty() && util::FileManager::writeBinaryFile(path, *bytes, true);
}

} // namespace libs::kelvo::sfx::detail
