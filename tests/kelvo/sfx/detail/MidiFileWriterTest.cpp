/*
 * Checks the MIDI writer against hand-built sequences. getFileTypes lists the file types a
 * sequence can be written as. encode returns the bytes of a file of the requested type, or no
 * value when that type is not offered. write puts those bytes at a path. Golden byte strings fix
 * the exact output, so any change in event order or delta encoding fails here.
 */
#include "kelvo/sfx/detail/MidiFileWriter.h"

#include "kelvo/sfx/MidiSequence.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using libs::kelvo::sfx::MidiMessage;
using libs::kelvo::sfx::MidiSequence;
using libs::kelvo::sfx::detail::MidiFileWriter;

namespace {

// Turns an optional byte array into spaced hex, or "none" when there is no value, so a failed
// comparison prints both sides readably.
std::string hex(const std::optional<QByteArray>& bytes)
{
    return bytes ? bytes->toHex(' ').toStdString() : "none";
}

} // namespace

TEST(MidiFileWriterTest, TypeOneGoldenBytes)
{
    MidiSequence sequence(4);
    const int a = sequence.createTrack();
    const int b = sequence.createTrack();
    sequence.add(a, 0, MidiMessage::shortMessage(0xC0, 0, 5));
    sequence.add(a, 200, MidiMessage::shortMessage(0x90, 0, 60, 100));  // a two-byte delta
    sequence.add(a, 100, MidiMessage::shortMessage(0x80, 0, 61, 0));    // inserted before by its tick
    sequence.add(b, 16384, MidiMessage::shortMessage(0xE0, 15, 0, 64)); // a three-byte delta
    // With two tracks only type 1 is offered, so asking encode for type 0 yields no value.
    EXPECT_EQ(MidiFileWriter::getFileTypes(sequence), (std::vector<int>{1}));
    EXPECT_EQ(hex(MidiFileWriter::encode(sequence, 0)), "none");
    // Within a track, events come out ordered by tick whatever order they were added in.
    EXPECT_EQ(hex(MidiFileWriter::encode(sequence, 1)),
              hex(QByteArray::fromHex("4d546864 00000006 0001 0002 0004"
                                      "4d54726b 0000000f 00c005 6480 3d00 6490 3c64 00ff2f00"
                                      "4d54726b 0000000a 818000ef0040 00ff2f00")));
}

TEST(MidiFileWriterTest, TypeZeroAndTheLongestDelta)
{
    MidiSequence sequence(96);
    const int track = sequence.createTrack();
    sequence.add(track, MidiFileWriter::MAX_DELTA, MidiMessage::meta(0x51, QByteArray("\x07\xA1\x20", 3)));
    // A single track can be written as either type.
    EXPECT_EQ(MidiFileWriter::getFileTypes(sequence), (std::vector<int>{0, 1}));
    EXPECT_EQ(hex(MidiFileWriter::encode(sequence, 0)),
              hex(QByteArray::fromHex("4d546864 00000006 0000 0001 0060"
                                      "4d54726b 0000000e ffffff7f ff510307a120 00ff2f00")));

    // One tick more cannot be written as a delta time.
    sequence.add(track, MidiFileWriter::MAX_DELTA * 2 + 1, MidiMessage::shortMessage(0x90, 0, 1, 1));
    // The previous event sits at MAX_DELTA, so the new one at 2 * MAX_DELTA + 1 needs a delta of
    // MAX_DELTA + 1, and the whole encoding fails.
    EXPECT_FALSE(MidiFileWriter::encode(sequence, 0));
    // A sequence with no tracks has no file type and encodes to nothing under either type.
    EXPECT_TRUE(MidiFileWriter::getFileTypes(MidiSequence(4)).empty());
    EXPECT_FALSE(MidiFileWriter::encode(MidiSequence(4), 0));
    EXPECT_FALSE(MidiFileWriter::encode(MidiSequence(4), 1));
}

TEST(MidiFileWriterTest, WritesWholeFilesOrNothing)
{
    QTemporaryDir dir;
    MidiSequence sequence(4);
    sequence.createTrack();
    const QString path = dir.filePath(QStringLiteral("song.mid"));
    QFile old(path);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write(QByteArray(1000, 'x'));
    old.close();
    // The 1000-byte file already at the path must end up holding exactly the encoded bytes, with
    // no leftover tail.
    ASSERT_TRUE(MidiFileWriter::write(sequence, 0, path));
    QFile in(path);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    EXPECT_EQ(in.readAll(), *MidiFileWriter::encode(sequence, 0));
    // Listing hidden files too checks that writing leaves nothing in the directory but the target
    // file.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("song.mid")});

    EXPECT_FALSE(MidiFileWriter::write(sequence, 0, QString()));
    EXPECT_FALSE(MidiFileWriter::write(sequence, 0, dir.filePath(QStringLiteral("no/such/dir.mid"))));
    // A directory in the way is not replaced.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("taken.mid")));
    EXPECT_FALSE(MidiFileWriter::write(sequence, 0, dir.filePath(QStringLiteral("taken.mid"))));
}
