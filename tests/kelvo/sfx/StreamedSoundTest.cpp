/*
 * Tests StreamedSound on the StreamTest fixture: files it cannot read as integer PCM fail with log
 * lines and no reports, while readable files in other formats play through the mono 44.1 kHz
 * output, reporting a start and an end.
 */
#include "kelvo/sfx/StreamedSound.h"

#include "StreamTesting.h"

using namespace libs::kelvo::sfx;
using kelvo_test::Probe;
using kelvo_test::waitFor;

namespace {

using Pcm = Probe<StreamedSound>;

class StreamedSoundTest : public kelvo_test::StreamTest {};

} // namespace

TEST_F(StreamedSoundTest, FilesThatAreNotIntegerPcmOrNotThereNeverPlay)
{
    const auto samples = kelvo_test::ramp(CLIP_FRAMES);
    kelvo_test::writeSoundFile(path("mulaw.wav"), samples, 1, 44100, SF_FORMAT_WAV | SF_FORMAT_ULAW);
    kelvo_test::writeSoundFile(path("alaw.au"), samples, 1, 44100, SF_FORMAT_AU | SF_FORMAT_ALAW);
    kelvo_test::writeSoundFile(path("float.wav"), samples, 1, 44100, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    kelvo_test::writeBytes(path("text.wav"), "not a sound\n");
    const struct {
        const char* file;
        const char* failure;
    } cases[] = {
        {"mulaw.wav", "mulaw.wav is not PCM compatible."},
        {"alaw.au", "alaw.au is not PCM compatible."},
        {"float.wav", "float.wav is not PCM compatible."},
        {"text.wav", "Not a sound file that can be read"},
        {"missing.wav", "Can't read"},
    };
    // Each case must log its failure and its worker's stop exactly once.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        Pcm sound(c.file);
        sound.addSoundListener(&recorder);
        sound.play();
        ASSERT_TRUE(waitFor([&] { return !sound.isPlaying(); }));
        EXPECT_EQ(logged(c.failure), 1);
        EXPECT_EQ(logged(QString("StreamedSound thread stopped (") + c.file + ")."), 1);
    }
    // Queued reports are delivered first, so any late one would reach the recorder before it is
    // checked.
    system->waitForNotifications();
    EXPECT_TRUE(recorder.heard().empty());
}

TEST_F(StreamedSoundTest, PlaysEachFileInItsOwnFormat)
{
    // Stereo at 22,050 Hz and 8-bit unsigned, through the mono 44.1 kHz output.
    kelvo_test::writeSoundFile(path("stereo.wav"), kelvo_test::ramp(50, 2), 2, 22050);
    kelvo_test::writeSoundFile(path("u8.wav"), std::vector<std::int16_t>(100, 16384), 1, 44100,
                               SF_FORMAT_WAV | SF_FORMAT_PCM_U8);
    for (const char* file : {"stereo.wav", "u8.wav"}) {
        SCOPED_TRACE(file);
        kelvo_test::SoundRecorder heard;
        {
            Pcm sound(file);
            sound.addSoundListener(&heard);
            sound.play();
            const auto out = renderUntil([&] { return heard.heard().size() >= 2; });
            EXPECT_EQ(heard.heard(), (std::vector<int>{SoundEvent::SOUND_STARTED, SoundEvent::SOUND_ENDED}));
            // Fifty frames at 22,050 Hz last as long as 100 at 44,100 Hz, so either file fills
            // about 100 output samples; 90 leaves room for edges.
            EXPECT_GE(std::count_if(out.begin(), out.end(), [](std::int16_t s) { return s != 0; }), 90);
        }
        // The sound is already destroyed here; this wait keeps the loop-local recorder alive until
        // every report is delivered.
        system->waitForNotifications();
    }
}
