/*
 * Plays generated Ogg Vorbis files through OggVorbisSound on the stream test harness and checks
 * listener events, rendered samples and log lines. Each test writes its files, starts the sound,
 * waits for a state or event, then renders output until the expected events arrive. The cases are
 * a plain play, looping with and without an end-of-stream flag, and chained streams. They also
 * cover a missing file, unreadable and damaged headers, a long comment, and stop and close.
 */
#include "kelvo/sfx/OggVorbisSound.h"

#include "OggFiles.h"
#include "StreamTesting.h"

#include <algorithm>
#include <cstdlib>

using namespace libs::kelvo::sfx;
using kelvo_test::Probe;
using namespace kelvo_test::reports;
using kelvo_test::settle;
using kelvo_test::waitFor;

namespace {

// About 68 ms of tone at the encoder's default 44100 Hz.
constexpr int FRAMES = 3000;

using Ogg = Probe<OggVorbisSound>;

// SetUp runs the base fixture's set-up, then writes music.ogg, a mono 3000-frame tone at amplitude
// 0.2, which every test may use.
class OggVorbisSoundTest : public kelvo_test::StreamTest {
protected:
    void SetUp() override
    {
        StreamTest::SetUp();
        kelvo_test::writeBytes(path("music.ogg"), kelvo_test::encodeOgg(kelvo_test::tone(FRAMES, 1, 0.2f)));
    }

    // Stop condition for renderUntil: the recorder has seen at least n events.
    bool heardAll(std::size_t n) const { return recorder.heard().size() >= n; }

    // Samples that are not silence.
    static std::size_t sounding(const std::vector<std::int16_t>& samples)
    {
        return static_cast<std::size_t>(
            std::count_if(samples.begin(), samples.end(), [](std::int16_t s) { return s != 0; }));
    }

    // Peak absolute sample, compared against the encoded amplitude on the 16-bit scale; 0.2 *
    // 32767 is about 6553.
    static int loudest(const std::vector<std::int16_t>& samples)
    {
        int most = 0;
        for (const std::int16_t s : samples) {
            most = std::max(most, std::abs(static_cast<int>(s)));
        }
        return most;
    }
};

} // namespace

TEST_F(OggVorbisSoundTest, PlaysTheDecodedFileToItsEnd)
{
    Ogg sound("music.ogg");
    sound.addSoundListener(&recorder);
    sound.play();
    // ENDING is reached before ENDED is reported, so only STARTED has arrived here; rendering then
    // lets the end come through.
    ASSERT_TRUE(waitFor([&] { return sound.getSoundState() == Ogg::ENDING; }));
    EXPECT_EQ(recorder.heard(), std::vector<int>{STARTED});
    const auto out = renderUntil([&] { return heardAll(2); }, 100);
    EXPECT_EQ(recorder.heard(), (std::vector<int>{STARTED, ENDED}));
    // Every decoded frame plays once (a tone has few exact zeros); how much
    // silence follows depends on how soon the end is reported.
    EXPECT_GE(out.size(), static_cast<std::size_t>(FRAMES));
    EXPECT_LE(sounding(out), static_cast<std::size_t>(FRAMES));
    EXPECT_GE(sounding(out), static_cast<std::size_t>(FRAMES - 100));
    // Vorbis is lossy, so the peak is checked only to within 0.05 of full scale.
    EXPECT_NEAR(loudest(out), 0.2 * 32767, 0.05 * 32767);
    EXPECT_EQ(logged("OggVorbisSound thread started (music.ogg)."), 1);
    EXPECT_EQ(logged("Bitstream is 1 channel, 44100Hz"), 1);
}

TEST_F(OggVorbisSoundTest, LoopTwiceRestartsAtTheEndOfStreamPage)
{
    kelvo_test::OggOptions unended;
    unended.endOfStream = false;
    kelvo_test::writeBytes(path("unended.ogg"), kelvo_test::encodeOgg(kelvo_test::tone(FRAMES, 1, 0.2f), unended));
    // Both files must loop alike, showing the restart does not rely on the last page carrying the
    // end-of-stream flag.
    for (const char* file : {"music.ogg", "unended.ogg"}) {
        SCOPED_TRACE(file);
        kelvo_test::SoundRecorder heard;
        {
            Ogg sound(file);
            sound.addSoundListener(&heard);
            sound.loop(2);
            ASSERT_TRUE(waitFor([&] { return sound.getSoundState() == Ogg::ENDING; }));
            EXPECT_EQ(heard.heard(), (std::vector<int>{STARTED, LOOPED}));
            const auto out = renderUntil([&] { return heard.heard().size() >= 3; }, 100);
            EXPECT_EQ(heard.heard(), (std::vector<int>{STARTED, LOOPED, ENDED}));
            EXPECT_GE(out.size(), static_cast<std::size_t>(2 * FRAMES));
            EXPECT_LE(sounding(out), static_cast<std::size_t>(2 * FRAMES));
            EXPECT_GE(sounding(out), static_cast<std::size_t>(2 * FRAMES - 200));
        }
        // Lets pending notifications arrive before the next file runs.
        system->waitForNotifications();
    }
    EXPECT_EQ(logged("Bitstream is 1 channel, 44100Hz"), 4); // at every start and restart
}

TEST_F(OggVorbisSoundTest, AFurtherChainedStreamIsNeverPlayed)
{
    kelvo_test::OggOptions second;
    second.serial = 2;
    kelvo_test::OggOptions unended;
    unended.endOfStream = false;
    // The second stream is louder, so a peak under 0.4 of full scale shows only the 0.2 tone of
    // the first stream played, on both passes.
    const QByteArray loud = kelvo_test::encodeOgg(kelvo_test::tone(FRAMES, 1, 0.9f), second);
    kelvo_test::writeBytes(path("chain.ogg"), kelvo_test::encodeOgg(kelvo_test::tone(FRAMES, 1, 0.2f)) + loud);
    kelvo_test::writeBytes(path("broken.ogg"),
                           kelvo_test::encodeOgg(kelvo_test::tone(FRAMES, 1, 0.2f), unended) + loud);

    Ogg chain("chain.ogg");
    chain.addSoundListener(&recorder);
    chain.loop(2);
    const auto out = renderUntil([&] { return heardAll(3); }, 100);
    EXPECT_EQ(recorder.heard(), (std::vector<int>{STARTED, LOOPED, ENDED}));
    EXPECT_LT(loudest(out), 0.4 * 32767);

    // Without an end to the first stream, the second one's header page closes the sound.
    kelvo_test::SoundRecorder heard;
    Ogg broken("broken.ogg");
    broken.addSoundListener(&heard);
    broken.loop(2);
    ASSERT_TRUE(waitFor([&] { return !broken.isPlaying(); }));
    system->waitForNotifications();
    EXPECT_EQ(heard.heard(), (std::vector<int>{STARTED, STOPPED}));
}

// Each play starts a fresh worker that fails to read, logs it and stops. Two plays give two starts
// and two stops and no listener event.
TEST_F(OggVorbisSoundTest, AMissingFileEndsTheWorkerAndALaterPlayTriesAgain)
{
    Ogg sound("missing.ogg");
    sound.addSoundListener(&recorder);
    sound.play();
    ASSERT_TRUE(waitFor([&] { return !sound.isPlaying(); }));
    EXPECT_EQ(logged("OggVorbisSound thread stopped (missing.ogg)."), 1);
    EXPECT_EQ(logged("Can't read"), 1);
    sound.play();
    ASSERT_TRUE(waitFor([&] { return logged("OggVorbisSound thread stopped (missing.ogg).") == 2; }));
    EXPECT_EQ(logged("OggVorbisSound thread started (missing.ogg)."), 2);
    system->waitForNotifications();
    EXPECT_TRUE(recorder.heard().empty());
}

TEST_F(OggVorbisSoundTest, UnreadableHeadersIdleUntilTheCloseDeadlineWhichOutlivesTheWorker)
{
    kelvo_test::writeBytes(path("notes.ogg"), "These are notes, not music.\n");
    Ogg sound("notes.ogg");
    sound.addSoundListener(&recorder);
    sound.play();
    // A nonzero close time means the worker found no readable headers and is idling towards a
    // deadline. Meanwhile the sound still counts as playing though its state is STOPPED.
    ASSERT_TRUE(waitFor([&] { return sound.getCloseTime() != 0; }));
    EXPECT_EQ(logged("Input does not appear to be an Ogg bitstream."), 1);
    EXPECT_TRUE(sound.isPlaying());
    EXPECT_EQ(sound.getSoundState(), Ogg::STOPPED);
    // Advancing the test clock by 2001 takes it past the deadline, so the idling worker closes.
    clock.advance(2001);
    ASSERT_TRUE(waitFor([&] { return !sound.isPlaying(); }));

    // The next worker finds the deadline passed and closes at its first idle pass.
    sound.play();
    ASSERT_TRUE(waitFor([&] { return logged("OggVorbisSound thread stopped (notes.ogg).") == 2; }));
    EXPECT_FALSE(sound.isPlaying());
    system->waitForNotifications();
    EXPECT_TRUE(recorder.heard().empty());
}

TEST_F(OggVorbisSoundTest, APlayWhileIdlingWithoutALineCloses)
{
    kelvo_test::writeBytes(path("notes.ogg"), "These are notes, not music.\n");
    Ogg sound("notes.ogg");
    sound.play();
    ASSERT_TRUE(waitFor([&] { return sound.getCloseTime() != 0; }));
    // A second play while the worker idles with no line makes it log that and close.
    sound.play();
    ASSERT_TRUE(waitFor([&] { return !sound.isPlaying(); }));
    EXPECT_EQ(logged("No line to play on."), 1);
}

TEST_F(OggVorbisSoundTest, ADamagedSetupHeaderClosesTheSound)
{
    kelvo_test::OggOptions damaged;
    // Only bytes from index 7 of the setup header on are overwritten, so the packet keeps its
    // leading bytes but its contents cannot be parsed.
    damaged.changeHeader = [](int index, std::vector<unsigned char>& packet) {
        if (index == 2) {
            std::fill(packet.begin() + 7, packet.end(), 0xA5);
        }
    };
    kelvo_test::writeBytes(path("damaged.ogg"), kelvo_test::encodeOgg(kelvo_test::tone(FRAMES), damaged));
    Ogg sound("damaged.ogg");
    sound.addSoundListener(&recorder);
    sound.play();
    ASSERT_TRUE(waitFor([&] { return !sound.isPlaying(); }));
    EXPECT_EQ(logged("Damaged Vorbis setup header."), 1);
    EXPECT_EQ(logged("OggVorbisSound thread stopped (damaged.ogg)."), 1);
    system->waitForNotifications();
    EXPECT_TRUE(recorder.heard().empty());
}

TEST_F(OggVorbisSoundTest, AFileWithASixThousandCharacterCommentPlays)
{
    kelvo_test::OggOptions options;
    // The 6000-character comment must be logged in full exactly once.
    const QString comment = "COMMENT=" + QString(6000, QLatin1Char('c'));
    options.comments = {comment};
    kelvo_test::writeBytes(path("long-comment.ogg"), kelvo_test::encodeOgg(kelvo_test::tone(FRAMES), options));
    Ogg sound("long-comment.ogg");
    sound.addSoundListener(&recorder);
    sound.play();
    renderUntil([&] { return heardAll(2); }, 100);
    EXPECT_EQ(recorder.heard(), (std::vector<int>{STARTED, ENDED}));
    EXPECT_EQ(logged("Comment: " + comment), 1);
}

TEST_F(OggVorbisSoundTest, StopAndCloseActAsForAnyStreamedSound)
{
    // 88200 frames, two seconds at 44100 Hz, keep the sound playing while stop and close are
    // called.
    kelvo_test::writeBytes(path("long.ogg"), kelvo_test::encodeOgg(kelvo_test::tone(88200)));
    Ogg sound("long.ogg");
    sound.addSoundListener(&recorder);
    sound.play();
    ASSERT_TRUE(waitFor([&] { return heardAll(1); }));
    settle();
    sound.stop();
    ASSERT_TRUE(waitFor([&] { return heardAll(2); }));
    EXPECT_EQ(sound.getSoundState(), Ogg::STOPPED);
    sound.play();
    ASSERT_TRUE(waitFor([&] { return heardAll(3); }));
    settle();
    sound.close();
    ASSERT_TRUE(waitFor([&] { return !sound.isPlaying(); }));
    EXPECT_EQ(recorder.heard(), (std::vector<int>{STARTED, STOPPED, STARTED, STOPPED}));
    // One thread start across two plays shows the worker outlives stop and serves the second play.
    EXPECT_EQ(logged("OggVorbisSound thread started (long.ogg)."), 1);
}
