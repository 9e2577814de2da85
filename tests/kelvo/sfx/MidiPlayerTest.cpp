#include "kelvo/sfx/MidiPlayer.h"

#include "kelvo/sfx/AudioSystem.h"
#include "kelvo/sfx/MidiException.h"
#include "kelvo/sfx/MidiSequence.h"
#include "kelvo/sfx/MidiSequencer.h"
#include "kelvo/sfx/detail/LineOutput.h"
#include "kelvo/sfx/detail/Synthesizer.h"
#include "kelvo/util/Debugger.h"
#include "kelvo/xml/XMLNode.h"
#include "kelvo/xml/XMLTree.h"

#include "support/GuiCall.h"
#include "support/Watchdog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMetaObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <memory>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

using libs::kelvo::sfx::AudioSystem;
using libs::kelvo::sfx::MidiException;
using libs::kelvo::sfx::MidiMessage;
using libs::kelvo::sfx::MidiNote;
using libs::kelvo::sfx::MidiPlayer;
using libs::kelvo::sfx::MidiSequence;
using libs::kelvo::sfx::MidiSequencer;
using libs::kelvo::sfx::MidiTrack;
using libs::kelvo::sfx::detail::LineOutput;
using libs::kelvo::util::Debugger;
using libs::kelvo::xml::XMLTree;

namespace {

constexpr int RATE = libs::kelvo::sfx::detail::Synthesizer::SAMPLE_RATE;

class MidiPlayerTest : public ::testing::Test {
protected:
    MidiPlayer player{16, MidiPlayer::offlineSetup()};

    MidiTrack& track(int slot, int instrument = 0)
    {
        if (!player.getMidiTrack(slot))
            player.setInstrument(slot, instrument);
        return *player.getMidiTrack(slot);
    }

    const MidiSequence& sequence() const { return *player.getSequencer()->getSequence(); }

    // The track's events as "tick:status data1 data2" (meta: "tick:FF type").
    static std::vector<std::string> events(const MidiSequence::Track& events)
    {
        std::vector<std::string> out;
        for (const auto& event : events) {
            const MidiMessage& m = event.message;
            std::string text = std::to_string(event.tick) + ":";
            if (m.isMeta())
                text += "FF " + std::to_string(m.getType());
            else
                text += std::to_string(m.getStatus()) + " " + std::to_string(m.getData1())
                    + (m.getDataLength() == 2 ? " " + std::to_string(m.getData2()) : "");
            out.push_back(text);
        }
        return out;
    }

    // The first event of the track with that status.
    static const libs::kelvo::sfx::MidiEvent* first(const MidiSequence::Track& events, int status)
    {
        for (const auto& event : events) {
            if (!event.message.isMeta() && event.message.getStatus() == status)
                return &event;
        }
        return nullptr;
    }

    // Renders until the player has played all its passes; the frames taken.
    int64_t renderToEnd(int64_t limitFrames)
    {
        std::vector<int16_t> block(2 * 1024);
        int64_t frames = 0;
        while (player.isPlaying() && frames < limitFrames) {
            player.getSequencer()->render(block.data(), 1024);
            frames += 1024;
            player.getSequencer()->waitForReports();
        }
        return frames;
    }
};

std::vector<int16_t> renderFrames(MidiPlayer& player, int frames)
{
    std::vector<int16_t> samples(2 * static_cast<size_t>(frames));
    player.getSequencer()->render(samples.data(), frames);
    return samples;
}

double rms(const std::vector<int16_t>& samples)
{
    double sum = 0;
    for (const int16_t s : samples)
        sum += double(s) * s;
    return std::sqrt(sum / static_cast<double>(samples.size()));
}

// The strength of one frequency in the left channel (Goertzel).
double power(const std::vector<int16_t>& samples, double frequency)
{
    const double k = 2 * std::cos(2 * std::numbers::pi * frequency / RATE);
    double s1 = 0, s2 = 0;
    for (size_t i = 0; i < samples.size(); i += 2) {
        const double s = samples[i] + k * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    return s1 * s1 + s2 * s2 - k * s1 * s2;
}

// The strongest of the pitches from MIDI note 36 to 96, a quarter of a
// semitone apart, in the left channel.
double mainFrequency(const std::vector<int16_t>& samples)
{
    double bestFrequency = 0, bestPower = 0;
    for (double semitone = 36; semitone <= 96; semitone += 0.25) {
        const double frequency = 440 * std::pow(2, (semitone - 69) / 12);
        const double p = power(samples, frequency);
        if (p > bestPower) {
            bestPower = p;
            bestFrequency = frequency;
        }
    }
    return bestFrequency;
}

// Semitones from A 440 Hz.
double semitonesFromA440(double frequency)
{
    return std::abs(12 * std::log2(frequency / 440));
}

} // namespace

TEST(MidiPlayerSetupTest, ThreeErrorTexts)
{
    const auto expectFailure = [](const MidiPlayer::Setup& setup, const QString& text) {
        try {
            MidiPlayer player(1, setup);
            ADD_FAILURE() << "no failure, expected " << text.toStdString();
        } catch (const MidiException& failure) {
            EXPECT_EQ(failure.getMessage(), text);
        }
    };
    MidiPlayer::Setup noSynthesizer = MidiPlayer::offlineSetup();
    noSynthesizer.synthesizer = [] { return nullptr; };
    expectFailure(noSynthesizer, "Unable to initialize synthesizer.");

    MidiPlayer::Setup noBank = MidiPlayer::offlineSetup();
    noBank.defaultSoundbank = QStringLiteral("/nonexistent/bank.sf2");
    expectFailure(noBank, "Unable to initialize soundbank.");

    MidiPlayer::Setup noSequencer = MidiPlayer::offlineSetup();
    noSequencer.sequencer = [](auto&) { return nullptr; };
    expectFailure(noSequencer, "Unable to initialize sequencer.");
}

TEST(MidiPlayerSetupTest, SoundbankFileInTheWorkingDirectory)
{
    QTemporaryDir dir;
    const QString base = Debugger::getBasePath();
    Debugger::setBasePath(dir.path());
    const QString bank = dir.filePath(QStringLiteral("soundbank.gm"));

    const auto failure = [] {
        try {
            MidiPlayer player(1, MidiPlayer::offlineSetup());
        } catch (const MidiException& failure) {
            return failure.getMessage();
        }
        return QString();
    };

    // Not a soundbank: refused even though the default bank is there.
    QFile garbage(bank);
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    garbage.write("RIFF....not a soundfont");
    garbage.close();
    EXPECT_EQ(failure(), "Unable to initialize soundbank.");

    // Unreadable: the reader's own error.
    ASSERT_TRUE(QFile::remove(bank));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("soundbank.gm")));
    const QString readError = failure();
    EXPECT_FALSE(readError.isEmpty());
    EXPECT_NE(readError, "Unable to initialize soundbank.");

    // A usable bank is loaded.
    ASSERT_TRUE(QDir(dir.path()).rmdir(QStringLiteral("soundbank.gm")));
    ASSERT_TRUE(QFile::link(libs::kelvo::sfx::detail::Synthesizer::DEFAULT_SOUNDBANK, bank));
    EXPECT_EQ(failure(), QString());
    Debugger::setBasePath(base);
}

TEST_F(MidiPlayerTest, SlotsAndInstruments)
{
    EXPECT_EQ(MidiPlayer(-3, MidiPlayer::offlineSetup()).getSlots(), 0);
    EXPECT_EQ(player.getMidiTrack(0), nullptr);
    EXPECT_EQ(player.getMidiTrack(16), nullptr);
    EXPECT_EQ(player.getMidiTrack(-1), nullptr);

    player.setInstrument(2, 130); // an empty slot gets a track, the program is ignored
    ASSERT_NE(player.getMidiTrack(2), nullptr);
    EXPECT_EQ(player.getMidiTrack(2)->getInstrument(), 0);
    player.setInstrument(2, 40);
    EXPECT_EQ(player.getMidiTrack(2)->getInstrument(), 40);
    player.setInstrument(2, 130);
    EXPECT_EQ(player.getMidiTrack(2)->getInstrument(), 40);
    player.setInstrument(2, -1);
    EXPECT_EQ(player.getMidiTrack(2), nullptr);
    player.setInstrument(16, 1);
    player.setInstrument(-1, 1);

    // A slot that does not exist is the caller's error, never a stray access.
    EXPECT_THROW(player.playChannel(16), MidiException);
    EXPECT_THROW(player.playChannel(-1), MidiException);
    EXPECT_THROW(player.playNote(16, 0), MidiException);
    EXPECT_THROW(MidiPlayer(0, MidiPlayer::offlineSetup()).playNote(0, 0), MidiException);
    EXPECT_NO_THROW(player.playChannel(3)); // empty: nothing
    EXPECT_FALSE(player.isPlaying());
}

TEST_F(MidiPlayerTest, SettingsClamp)
{
    player.setTempo(300);
    EXPECT_EQ(player.getTempo(), 240);
    player.setTempo(10);
    EXPECT_EQ(player.getTempo(), 60);
    player.setVolume(250);
    EXPECT_EQ(player.getVolume(), 200);
    player.setVolume(-1);
    EXPECT_EQ(player.getVolume(), 0);
    player.setTranspose(-5);
    EXPECT_EQ(player.getTranspose(), 0);
    player.setTranspose(1000);
    EXPECT_EQ(player.getTranspose(), 1000);
}

TEST_F(MidiPlayerTest, Velocity)
{
    const struct {
        int noteVolume, trackVolume, playerVolume, velocity;
    } cases[] = {
        {64, 100, 100, 64}, {64, 100, 200, 127}, {64, 50, 100, 32},
        {127, 0, 100, 0},   {127, 100, 0, 0},    {99, 33, 150, 49},
    };
    for (const auto& c : cases) {
        MidiTrack& t = track(0);
        t.removeAll();
        t.setLength(4);
        t.setVolume(c.trackVolume);
        t.addNote(std::make_shared<MidiNote>(0, 0, 4, c.noteVolume));
        player.setVolume(c.playerVolume);
        player.play();
        const auto* on = first(sequence().getTrack(0), MidiPlayer::NOTE_ON);
        ASSERT_NE(on, nullptr);
        EXPECT_EQ(on->message.getData2(), c.velocity) << c.noteVolume << " " << c.trackVolume << " " << c.playerVolume;
    }
}

TEST_F(MidiPlayerTest, Pan)
{
    const struct {
        int noteBalance, trackBalance, pan;
    } cases[] = {{64, 20, 20}, {0, 127, 31}, {127, 0, 95}, {100, 64, 91}};
    for (const auto& c : cases) {
        MidiTrack& t = track(0);
        t.removeAll();
        t.setLength(4);
        t.setBalance(c.trackBalance);
        t.addNote(std::make_shared<MidiNote>(0, 0, 4, 64, c.noteBalance));
        player.play();
        const auto& events = sequence().getTrack(0);
        const auto at = std::find_if(events.begin(), events.end(), [](const auto& e) {
            return !e.message.isMeta() && e.message.getCommand() == MidiPlayer::CONTROL
                && e.message.getData1() == MidiPlayer::BALANCE;
        });
        ASSERT_NE(at, events.end());
        EXPECT_EQ(at->message.getData2(), c.pan) << c.noteBalance << " " << c.trackBalance;
    }
}

TEST_F(MidiPlayerTest, TempoBytes)
{
    const struct {
        int tempo;
        QByteArray bytes;
    } cases[] = {
        {120, QByteArray("\x07\xA1\x20", 3)},
        {60, QByteArray("\x0F\x42\x40", 3)},
        {300, QByteArray("\x03\xD0\x90", 3)},
        {10, QByteArray("\x0F\x42\x40", 3)},
    };
    track(0).addNote(std::make_shared<MidiNote>(0));
    for (const auto& c : cases) {
        player.setTempo(c.tempo);
        player.play();
        const auto& tempo = sequence().getTrack(0).front();
        ASSERT_TRUE(tempo.message.isMeta());
        EXPECT_EQ(tempo.message.getType(), 0x51);
        EXPECT_EQ(tempo.message.getMetaData(), c.bytes) << c.tempo;
    }
}

TEST_F(MidiPlayerTest, ChannelSetupThenNotes)
{
    MidiTrack& t = track(3, 19);
    t.setLength(8);
    t.setDampened(true);
    t.setReverb(1);
    t.setTremolo(2);
    t.setChorus(3);
    t.setCeleste(4);
    t.setPhaser(5);
    t.setPitchBend(300);
    t.addNote(std::make_shared<MidiNote>(1, 2, 3));
    player.play();
    ASSERT_EQ(sequence().getTrackCount(), 1);
    EXPECT_EQ(sequence().getDivision(), 4);
    EXPECT_EQ(events(sequence().getTrack(0)),
              (std::vector<std::string>{
                  "0:FF 81",
                  "0:195 19",
                  "0:179 64 127",
                  "0:179 91 1",
                  "0:179 92 2",
                  "0:179 93 3",
                  "0:179 94 4",
                  "0:179 95 5",
                  "0:227 44 2",
                  "2:179 10 64",
                  "2:147 25 64",
                  "5:131 25 0",
                  "8:195 19",
                  "8:FF 47",
              }));
}

TEST_F(MidiPlayerTest, TransposeAndPercussion)
{
    track(0).addNote(std::make_shared<MidiNote>(0));
    track(9).addNote(std::make_shared<MidiNote>(0));
    player.play();
    EXPECT_EQ(first(sequence().getTrack(0), MidiPlayer::NOTE_ON)->message.getData1(), 24);
    EXPECT_EQ(first(sequence().getTrack(1), MidiPlayer::NOTE_ON + 9)->message.getData1(), 35);
    player.setTranspose(-5);
    player.play();
    EXPECT_EQ(first(sequence().getTrack(0), MidiPlayer::NOTE_ON)->message.getData1(), 0);
    EXPECT_EQ(first(sequence().getTrack(1), MidiPlayer::NOTE_ON + 9)->message.getData1(), 35);

    player.setTranspose(60);
    track(0).addNote(std::make_shared<MidiNote>(70, 8));
    EXPECT_THROW(player.play(), MidiException);
    EXPECT_THROW(player.playNote(0, 70), MidiException);
    QTemporaryDir dir;
    EXPECT_FALSE(player.exportAsMid(dir.filePath(QStringLiteral("x.mid"))));
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("x.mid"))));
    // A transpose too large for 32 bits with the key is refused the same way.
    player.setTranspose(std::numeric_limits<int32_t>::max());
    EXPECT_THROW(player.play(), MidiException);
}

TEST_F(MidiPlayerTest, LengthCutOffAndRangeShift)
{
    MidiTrack& t = track(0);
    t.addNote(std::make_shared<MidiNote>(0, 36, 4)); // ends at 40
    t.addNote(std::make_shared<MidiNote>(1, 60, 8)); // cut off at 64
    t.addNote(std::make_shared<MidiNote>(2, 12, 8)); // sounds into 16..31 but starts before
    t.addNote(std::make_shared<MidiNote>(3, 16, 4));
    t.addNote(std::make_shared<MidiNote>(4, 20, 20)); // cut off at the range's end
    EXPECT_EQ(player.getLength(), 64);
    player.play();
    EXPECT_EQ(sequence().getTickLength(), 64);
    const auto& all = sequence().getTrack(0);
    const auto cut = std::find_if(all.begin(), all.end(), [](const auto& e) {
        return !e.message.isMeta() && e.message.getCommand() == MidiPlayer::NOTE_OFF && e.message.getData1() == 25;
    });
    ASSERT_NE(cut, all.end());
    EXPECT_EQ(cut->tick, 64);

    player.play(16, 16);
    EXPECT_EQ(sequence().getTickLength(), 16);
    std::vector<std::string> notes;
    for (const auto& e : sequence().getTrack(0)) {
        if (!e.message.isMeta()
            && (e.message.getCommand() == MidiPlayer::NOTE_ON || e.message.getCommand() == MidiPlayer::NOTE_OFF))
            notes.push_back(std::to_string(e.tick) + ":" + std::to_string(e.message.getCommand()) + " "
                            + std::to_string(e.message.getData1()));
    }
    EXPECT_EQ(notes, (std::vector<std::string>{"0:144 27", "4:128 27", "4:144 28", "16:128 28"}));

    // Hidden keys are not played.
    t.setHidden(3, true);
    player.play(16, 16);
    EXPECT_EQ(first(sequence().getTrack(0), MidiPlayer::NOTE_ON)->message.getData1(), 28);
}

TEST_F(MidiPlayerTest, MutedTracksAndNothingToPlay)
{
    player.play();
    EXPECT_FALSE(player.isPlaying());
    EXPECT_EQ(player.getSequencer()->getSequence(), nullptr);

    track(0).addNote(std::make_shared<MidiNote>(0));
    track(1).addNote(std::make_shared<MidiNote>(1));
    track(1).setMuted(true);
    track(1).setLength(100);
    EXPECT_EQ(player.getLength(), 64);
    player.play();
    EXPECT_EQ(sequence().getTrackCount(), 1);
    EXPECT_TRUE(player.isPlaying());

    player.playChannel(1);
    EXPECT_EQ(sequence().getTrackCount(), 1);
    EXPECT_EQ(sequence().getTickLength(), 100);
    EXPECT_EQ(first(sequence().getTrack(0), MidiPlayer::NOTE_ON + 1)->message.getData1(), 25);

    // A track of length 0 plays nothing as a piece but does as a channel.
    track(0).setMuted(true);
    track(2).setLength(0);
    player.getSequencer()->setSequence(nullptr);
    player.play();
    EXPECT_EQ(player.getSequencer()->getSequence(), nullptr);
    player.playChannel(2);
    EXPECT_EQ(sequence().getTickLength(), 0);

    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("empty.mid"));
    EXPECT_FALSE(player.exportAsMid(file));
    EXPECT_FALSE(QFile::exists(file));
}

TEST_F(MidiPlayerTest, SlotsAboveFifteenCannotPlay)
{
    MidiPlayer wide(17, MidiPlayer::offlineSetup());
    wide.setInstrument(16, 0);
    wide.getMidiTrack(16)->addNote(std::make_shared<MidiNote>(0));
    EXPECT_THROW(wide.play(), MidiException);
    EXPECT_THROW(wide.playChannel(16), MidiException);
    EXPECT_THROW(wide.playNote(16, 0), MidiException);
    QTemporaryDir dir;
    EXPECT_FALSE(wide.exportAsMid(dir.filePath(QStringLiteral("wide.mid"))));
}

TEST_F(MidiPlayerTest, PlayNoteEvents)
{
    track(4, 73).setVolume(10); // the slot's own volume and balance are not used
    player.playNote(4, 45, 100, 0, 50, 127);
    const auto all = events(sequence().getTrack(0));
    const std::vector<std::string> tail(all.end() - 5, all.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"0:180 10 31", "0:148 69 50", "4:132 69 50", "4:196 73", "4:FF 47"}));
    EXPECT_EQ(all.front(), "0:FF 81");
}

TEST_F(MidiPlayerTest, LoopsThenStops)
{
    player.setTempo(240); // a tick is 62.5 ms
    MidiTrack& t = track(0);
    t.setLength(4);
    t.addNote(std::make_shared<MidiNote>(0, 0, 2));
    player.play(0, 0, 3);
    EXPECT_TRUE(player.isPlaying());
    const int64_t pass = 4 * RATE / 16; // four ticks
    const int64_t frames = renderToEnd(10 * pass);
    EXPECT_FALSE(player.isPlaying());
    EXPECT_GE(frames, 3 * pass);
    EXPECT_LT(frames, 3 * pass + 1024);

    player.play(0, 0, 0); // once
    EXPECT_LT(renderToEnd(10 * pass), pass + 1024);
    EXPECT_FALSE(player.isPlaying());
}

TEST_F(MidiPlayerTest, StopKeepsPlayingTrueAndPauseResume)
{
    player.setTempo(240);
    MidiTrack& t = track(0);
    t.setLength(16);
    t.addNote(std::make_shared<MidiNote>(0, 0, 2));
    player.play(0, 0, 3);
    renderFrames(player, 2000);
    player.stop();
    EXPECT_TRUE(player.isPlaying());
    EXPECT_FALSE(player.getSequencer()->isRunning());
    EXPECT_EQ(player.getSequencer()->getTickPosition(), 0);
    renderFrames(player, 100000);
    player.getSequencer()->waitForReports();
    EXPECT_TRUE(player.isPlaying());

    // Resume after stop starts again from 0 (only when paused first).
    player.resume();
    EXPECT_FALSE(player.getSequencer()->isRunning());
    player.pause();
    EXPECT_TRUE(player.isPaused());
    player.resume();
    EXPECT_FALSE(player.isPaused());
    EXPECT_TRUE(player.getSequencer()->isRunning());
    renderFrames(player, 3 * RATE / 16 + 10); // three ticks
    player.pause();
    EXPECT_EQ(player.getSequencer()->getTickPosition(), 3);
    renderFrames(player, RATE);
    EXPECT_EQ(player.getSequencer()->getTickPosition(), 3);
    player.resume();
    EXPECT_TRUE(player.getSequencer()->isRunning());

    // A play while paused leaves the flag; pause then does nothing until resume.
    player.pause();
    player.play();
    EXPECT_TRUE(player.isPaused());
    EXPECT_TRUE(player.getSequencer()->isRunning());
    player.pause();
    EXPECT_TRUE(player.getSequencer()->isRunning());

    player.close();
    EXPECT_EQ(player.getSequencer(), nullptr);
    EXPECT_NO_THROW(player.play());
    player.pause();
    player.resume();
    player.stop();
}

TEST_F(MidiPlayerTest, AStopOrPauseRightAfterTheEndOfAPassStays)
{
    // The end of the first of three passes is raised, and the stop or pause
    // lands before the report thread has handled it: the report must not
    // start the next pass. After a pause, resume plays the two passes left.
    player.setTempo(240);
    MidiTrack& t = track(0);
    t.setLength(4);
    t.addNote(std::make_shared<MidiNote>(0, 0, 2));
    const int pass = 4 * RATE / 16;
    for (const bool pausing : {false, true}) {
        SCOPED_TRACE(pausing ? "pause" : "stop");
        int undone = 0;
        for (int round = 0; round < 50; ++round) {
            player.play(0, 0, 3);
            renderFrames(player, pass + 100);
            if (pausing)
                player.pause();
            else
                player.stop();
            player.getSequencer()->waitForReports();
            undone += player.getSequencer()->isRunning() ? 1 : 0;
            EXPECT_TRUE(player.isPlaying());
            if (pausing) {
                EXPECT_TRUE(player.isPaused());
                player.resume();
                const int64_t frames = renderToEnd(10 * pass);
                EXPECT_GE(frames, 2 * pass);
                EXPECT_LT(frames, 2 * pass + 2048);
                EXPECT_FALSE(player.isPlaying());
            }
        }
        EXPECT_EQ(undone, 0) << "of 50 rounds";
    }
}

// The GUI thread stops, pauses, plays or closes the player while the end of
// a pass is being handled on the report thread by a listener that makes a
// blocking queued call to the GUI thread before handing it on: each waits for
// that call, serving queued calls meanwhile. One of those may delete the
// player, or close it: the operation then touches nothing that is gone.
TEST(MidiPlayerGuiThreadTest, AQueuedCallServedByAnOperationsWaitMayDeleteOrCloseThePlayer)
{
    const struct {
        const char* name;
        std::function<void(MidiPlayer&)> operation;
    } operations[] = {
        {"stop", [](MidiPlayer& player) { player.stop(); }},
        {"pause", [](MidiPlayer& player) { player.pause(); }},
        {"play", [](MidiPlayer& player) { player.play(); }},
        {"close", [](MidiPlayer& player) { player.close(); }},
    };
    for (const auto& o : operations) {
        for (const bool deleted : {true, false}) {
            SCOPED_TRACE(std::string(o.name) + (deleted ? ", deleted meanwhile" : ", closed meanwhile"));
            auto player = std::make_unique<MidiPlayer>(1, MidiPlayer::offlineSetup());
            MidiPlayer* const playing = player.get();
            player->setTempo(240);
            player->setInstrument(0, 0);
            player->getMidiTrack(0)->setLength(4);
            player->getMidiTrack(0)->addNote(std::make_shared<MidiNote>(0, 0, 2));
            kelvo_test::GuiCall caller;
            player->getSequencer()->setMetaListener([&caller, playing](const MidiMessage& message) {
                caller.call();
                playing->meta(message);
            });
            player->play(0, 0, 2);
            kelvo_test::Watchdog watchdog(std::string(o.name) + " while the end of a pass calls the GUI thread");
            std::vector<int16_t> block(2 * 1024);
            while (!caller.entered)
                player->getSequencer()->render(block.data(), 1024);
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [&] {
                    if (deleted)
                        player.reset();
                    else
                        player->close();
                },
                Qt::QueuedConnection);
            o.operation(*playing);
            EXPECT_EQ(caller.served, 1);
            if (deleted)
                EXPECT_EQ(player, nullptr);
            else
                EXPECT_EQ(player->getSequencer(), nullptr);
        }
    }
}

TEST_F(MidiPlayerTest, XmlFormOfTheSlots)
{
    MidiPlayer small(3, MidiPlayer::offlineSetup());
    small.setTempo(90);
    small.setVolume(150);
    small.setTranspose(12);
    small.setInstrument(1, 7);
    small.getMidiTrack(1)->addNote(std::make_shared<MidiNote>(3, 4));
    const XMLTree tree = small.toXMLTree();
    EXPECT_EQ(tree.getRoot()->toString(), "<player tempo=\"90\" volume=\"150\" transpose=\"12\">");
    ASSERT_EQ(tree.getRoot()->countChildren(), 3);
    EXPECT_EQ(tree.getRoot()->getChild(0)->toString(), "<null/>");
    EXPECT_EQ(*tree.getRoot()->getChild(1)->getName(), "track");
    EXPECT_EQ(tree.getRoot()->getChild(1)->countChildren(), 1);

    // Three children fill slots 0 to 2 of sixteen; the rest keep their tracks.
    track(0, 1);
    track(1, 2);
    track(5, 5);
    player.fromXMLNode(tree.getRoot().get());
    EXPECT_EQ(player.getTempo(), 90);
    EXPECT_EQ(player.getVolume(), 150);
    EXPECT_EQ(player.getTranspose(), 12);
    EXPECT_EQ(player.getMidiTrack(0), nullptr);
    ASSERT_NE(player.getMidiTrack(1), nullptr);
    EXPECT_EQ(player.getMidiTrack(1)->getInstrument(), 7);
    EXPECT_EQ(player.getMidiTrack(1)->getNotes(), 1);
    EXPECT_EQ(player.getMidiTrack(2), nullptr);
    ASSERT_NE(player.getMidiTrack(5), nullptr);
    EXPECT_EQ(player.getMidiTrack(5)->getInstrument(), 5);
    EXPECT_EQ(player.toString(), player.toXMLTree().toString());

    // Absent settings take their defaults; children beyond the slots are ignored.
    const XMLTree bare(QStringLiteral("<player><track instrument=\"9\"/><x/><track/><track/></player>"));
    small.fromXMLNode(bare.getRoot().get());
    EXPECT_EQ(small.getTempo(), 120);
    EXPECT_EQ(small.getVolume(), 100);
    EXPECT_EQ(small.getTranspose(), 24);
    EXPECT_EQ(small.getMidiTrack(0)->getInstrument(), 9);
    EXPECT_EQ(small.getMidiTrack(1), nullptr);
    EXPECT_NE(small.getMidiTrack(2), nullptr);

    small.fromXMLNode(nullptr);
    for (int slot = 0; slot < 3; ++slot)
        EXPECT_EQ(small.getMidiTrack(slot), nullptr);
}

TEST_F(MidiPlayerTest, RenderedNoteIsAudibleAtItsPitch)
{
    track(0, 73); // flute: little but its fundamental
    const auto silence = renderFrames(player, RATE / 10);
    EXPECT_LT(rms(silence), 2); // dither only

    player.playNote(0, 45);          // MIDI note 69, 440 Hz; a quarter at 120 is 0.5 s
    renderFrames(player, RATE / 10); // the attack
    const auto tone = renderFrames(player, RATE / 4);
    EXPECT_GT(rms(tone), 100);
    const double frequency = mainFrequency(tone);
    EXPECT_LT(semitonesFromA440(frequency), 1.0) << frequency;

    // The note ends; the sequence reports its end and the player is done.
    renderFrames(player, RATE);
    player.getSequencer()->waitForReports();
    EXPECT_FALSE(player.isPlaying());
    EXPECT_LT(rms(renderFrames(player, RATE / 10)), 5);
}

TEST_F(MidiPlayerTest, ExportWritesTypeZeroForOneTrack)
{
    MidiTrack& t = track(0);
    t.setLength(8);
    t.addNote(std::make_shared<MidiNote>(0, 0, 4));
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("one.mid"));
    ASSERT_TRUE(player.exportAsMid(file));
    QFile in(file);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    const QByteArray expected =
        QByteArray::fromHex("4d546864 00000006 0000 0001 0004"
                            "4d54726b 00000039"
                            "00ff510307a120 00c000 00b04000 00b05b40 00b05c40 00b05d40 00b05e40 00b05f40 00e00040"
                            "00b00a40 00901840 04801800 04c000 00ff2f00");
    EXPECT_EQ(in.readAll().toHex(' ').toStdString(), expected.toHex(' ').toStdString());
    // Nothing but the file is left beside it.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
    EXPECT_FALSE(player.exportAsMid(dir.filePath(QStringLiteral("missing/one.mid"))));

    // A gap longer than a delta time can say is refused, and the old file stays.
    t.setLength((1 << 28) + 4); // the last note ends at tick 4
    EXPECT_FALSE(player.exportAsMid(file));
    ASSERT_TRUE(in.seek(0));
    EXPECT_EQ(in.readAll(), expected);
    t.setLength((1 << 28) + 3);
    EXPECT_TRUE(player.exportAsMid(file));
}

TEST_F(MidiPlayerTest, ExportedFilePlaysBackTheSameNotes)
{
#ifdef __SANITIZE_THREAD__
    // QProcess starts its child with clone(CLONE_VM | CLONE_VFORK): until it
    // runs the program, the child works in this process's memory, on a stack
    // below this thread's, and the runtime takes its intercepted calls for
    // this thread's. Waits made later on that stack then read as races.
    GTEST_SKIP() << "Qt's vfork-style start of a process cannot be followed by ThreadSanitizer";
#endif
    const QString fluidsynth = QStringLiteral("/usr/bin/fluidsynth");
    if (!QFile::exists(fluidsynth))
        GTEST_SKIP() << "no fluidsynth program";
    track(0, 0).addNote(std::make_shared<MidiNote>(5, 0, 4, 100));
    track(0).addNote(std::make_shared<MidiNote>(7, 2, 4, 80));
    track(9).addNote(std::make_shared<MidiNote>(3, 4, 2));
    track(9).setLength(8);
    track(2, 40).addNote(std::make_shared<MidiNote>(12, 1, 1, 127));
    track(2).setMuted(true);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("piece.mid"));
    ASSERT_TRUE(player.exportAsMid(file));

    QProcess process;
    process.start(fluidsynth,
                  {QStringLiteral("-ni"), QStringLiteral("-d"), QStringLiteral("-F"),
                   dir.filePath(QStringLiteral("piece.wav")), libs::kelvo::sfx::detail::Synthesizer::DEFAULT_SOUNDBANK,
                   file});
    ASSERT_TRUE(process.waitForFinished(60000));
    QStringList notes;
    for (const QString& line : QString::fromLocal8Bit(process.readAllStandardOutput()).split(u'\n')) {
        if (line.startsWith(QStringLiteral("event_post_note")))
            notes.append(line.trimmed());
    }
    // Equal ticks come track by track, as the tracks are merged.
    EXPECT_EQ(notes,
              (QStringList{
                  QStringLiteral("event_post_noteon 0 29 100"),
                  QStringLiteral("event_post_noteon 0 31 80"),
                  QStringLiteral("event_post_noteoff 0 29 0"),
                  QStringLiteral("event_post_noteon 9 38 64"),
                  QStringLiteral("event_post_noteoff 0 31 0"),
                  QStringLiteral("event_post_noteoff 9 38 0"),
              }));
}

TEST(MidiPlayerRealTimeTest, DefaultSetupPlaysOnTheClock)
{
    MidiPlayer player(1);
    player.setTempo(240);
    player.setInstrument(0, 0);
    player.getMidiTrack(0)->setLength(4); // a quarter: 250 ms
    player.getMidiTrack(0)->addNote(std::make_shared<MidiNote>(30));
    const auto started = std::chrono::steady_clock::now();
    player.play(0, 0, 2);
    while (player.isPlaying() && std::chrono::steady_clock::now() - started < std::chrono::seconds(30))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_FALSE(player.isPlaying());
    // Two passes of 250 ms, rendered at most the line's buffer ahead of the
    // device, which takes a buffer of its own at once.
    const int lead = LineOutput::LEAD_MILLIS + 1000 * AudioSystem::DEFAULT_BUFFER_FRAMES / RATE + 1;
    EXPECT_GE(took, std::chrono::milliseconds(500 - lead));
}

// A real-time player on a virtual output whose buffers the test pulls as a
// sound device would, each one whole at once.
class MidiPlayerLineTest : public ::testing::Test {
protected:
    // Longer than the player's lead of 50 ms.
    static constexpr int DEVICE_FRAMES = 4096;

    void SetUp() override { AudioSystem::setDefault(system); }
    void TearDown() override { AudioSystem::setDefault(nullptr); }

    // The next device buffer, once the player has put all of it into its
    // line (the block it may still be writing aside); empty when it never
    // does within half a minute.
    std::vector<int16_t> pull(const MidiPlayer& player)
    {
        const int64_t needed = pulled_ + DEVICE_FRAMES + MidiSequencer::BLOCK_FRAMES;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (player.getSequencer()->getFramePosition() < needed) {
            if (std::chrono::steady_clock::now() > deadline)
                return {};
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        pulled_ += DEVICE_FRAMES;
        return system->render(DEVICE_FRAMES);
    }

    std::shared_ptr<AudioSystem> system = AudioSystem::createVirtual(RATE, 2, DEVICE_FRAMES);

private:
    int64_t pulled_ = 0;
};

TEST_F(MidiPlayerLineTest, NoteIsAudibleAtItsPitchThroughTheDevice)
{
    auto player = std::make_unique<MidiPlayer>(1);
    player->setInstrument(0, 73); // flute: little but its fundamental
    player->playNote(0, 45);      // MIDI note 69, 440 Hz, for half a second

    // The line holds a whole device buffer ahead, however long the buffer.
    const auto attack = pull(*player);
    ASSERT_EQ(attack.size(), 2u * DEVICE_FRAMES);
    std::vector<int16_t> tone = pull(*player);
    const auto more = pull(*player);
    ASSERT_EQ(more.size(), 2u * DEVICE_FRAMES);
    tone.insert(tone.end(), more.begin(), more.end());
    EXPECT_GT(rms(tone), 100);
    const double frequency = mainFrequency(tone);
    EXPECT_LT(semitonesFromA440(frequency), 1.0) << frequency;

    // Nothing pulls any more, so the player's thread waits on a full line;
    // closing the player still ends it.
    std::promise<void> closed;
    auto done = closed.get_future();
    std::thread closer([&player, &closed] {
        player->close();
        closed.set_value();
    });
    if (done.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        closer.detach();
        (void)player.release(); // still in use by the stuck thread
        FAIL() << "closing the player hangs on its full line";
    }
    closer.join();
}
