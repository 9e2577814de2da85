/*
 * Tests the PCM stream source against sound files written into a temporary directory, which the
 * fixture sets as the debugger's base path for each test. The first test reads a whole file
 * through a recording sink to check block sizes and data, then reopens and closes the source. The
 * second test checks how a relative name resolves, under the base path or to a packaged resource.
 * TearDown clears the base path and the packed flag so later tests start from the defaults.
 */
#include "kelvo/sfx/detail/PcmSource.h"
#include "kelvo/sfx/AudioException.h"
#include "kelvo/sfx/detail/StreamSink.h"
#include "kelvo/util/Debugger.h"

#include "../SoundFiles.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using libs::kelvo::sfx::AudioException;
using libs::kelvo::sfx::detail::PcmSource;
using libs::kelvo::sfx::detail::StreamSource;
using libs::kelvo::util::Debugger;

namespace {

// Sink that takes every byte it is offered and logs the size of each write. A test can then check
// both the block boundaries and the joined data.
class RecordingSink : public libs::kelvo::sfx::detail::StreamSink {
public:
    std::int64_t write(const char* data, std::int64_t bytes) override
    {
        writes.push_back(bytes);
        all.append(data, bytes);
        return bytes;
    }
    bool playing() const override { return true; }

    std::vector<std::int64_t> writes;
    QByteArray all;
};

class PcmSourceTest : public ::testing::Test {
protected:
    void SetUp() override { Debugger::setBasePath(dir.path()); }
    void TearDown() override
    {
        Debugger::setBasePath(std::nullopt);
        Debugger::setPacked(false);
    }
    QTemporaryDir dir;
};

} // namespace

TEST_F(PcmSourceTest, ReadsBlocksOfAtMost65536BytesOfWholeFrames)
{
    // 3 channels of 16 bits: 6-byte frames, so a block holds 65,532 bytes.
    const auto samples = kelvo_test::ramp(20000, 3);
    kelvo_test::writeSoundFile(dir.filePath("three.wav"), samples, 3);
    PcmSource source("three.wav");
    ASSERT_TRUE(source.open());
    EXPECT_EQ(source.format().channels, 3);
    RecordingSink sink;
    // Passes until the source stops reporting more data. 20000 frames of 6 bytes are 120000 bytes:
    // 65536 / 6 = 10922 whole frames = 65532 bytes, leaving 54468 for the second block.
    while (source.pass(sink) == StreamSource::Pass::MORE) {}
    EXPECT_EQ(sink.writes, (std::vector<std::int64_t>{65532, 54468}));
    EXPECT_EQ(sink.all, QByteArray(reinterpret_cast<const char*>(samples.data()), 120000));
    // Opened again, from the start.
    ASSERT_TRUE(source.open());
    RecordingSink again;
    source.pass(again);
    // Reopening starts again at the first byte, so the first write is again a full block.
    EXPECT_EQ(again.writes.front(), 65532);
    source.close();
    // Once the source is closed, a pass is an error rather than an end of data.
    EXPECT_THROW(source.pass(again), AudioException);
}

TEST_F(PcmSourceTest, FilesAreFoundUnderTheBasePathOrPackaged)
{
    kelvo_test::writeSoundFile(dir.filePath("here.wav"), kelvo_test::ramp(10), 1);
    EXPECT_EQ(StreamSource::locate("here.wav"), dir.filePath("here.wav"));
    // While not packed, a name resolves under the base path even when no file is there.
    EXPECT_EQ(StreamSource::locate("gone.wav"), dir.filePath("gone.wav"));
    Debugger::setPacked(true);
    EXPECT_EQ(StreamSource::locate("here.wav"), dir.filePath("here.wav"));
    // Packed: a file present under the base path still wins, and a missing one maps to a Qt
    // resource path.
    EXPECT_EQ(StreamSource::locate("gone.wav"), ":/gone.wav");
}
