#include "server/Monitor.h"

#include "server/ServerStatus.h"

#include "kelvo/gfx/FontManager.h"
#include "kelvo/util/Debugger.h"
#include "support/CapturedOutput.h"
#include "support/ManualClock.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>

using libs::kelvo::gfx::FontManager;
using libs::kelvo::util::Debugger;
using tarvik::server::Monitor;
using tarvik::server::ServerStatus;

namespace {

// Stands in for the server's four queries.
class FakeStatus : public ServerStatus {
public:
    int32_t getSessions() const override { return sessions; }
    int32_t getMaxSessions() const override { return max; }
    bool isShuttingDown() const override { return shuttingDown; }
    int32_t getShutdownTime() const override { return secondsLeft; }

    std::atomic<int32_t> sessions{0};
    std::atomic<int32_t> max{256};
    std::atomic<bool> shuttingDown{false};
    std::atomic<int32_t> secondsLeft{0};
};

const QColor BLACK(0, 0, 0);
const QColor FRAME(200, 200, 200); // the background picture's panel frame
// The fill over the black panel: half of 127 green.
const QColor FILLED(0, 63, 0);

bool near(const QColor& a, const QColor& b, int tolerance = 2)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance && a.alpha() == b.alpha();
}

// Rows of the background's horizontal grid inside the panel.
bool isGridRow(int y)
{
    return y >= 121 && y <= 265 && (y - 121) % 18 == 0;
}

class MonitorTest : public testing::Test {
protected:
    void SetUp() override { Debugger::setPacked(true); }
    void TearDown() override
    {
        Debugger::setPacked(false);
        Debugger::setDebugLevel(Debugger::SILENT);
    }

    // One pass of the repaint loop, 100 ms after the last, and the frame it shows.
    QImage pass(Monitor& monitor, qint64 elapsed = 100)
    {
        clock_.advance(elapsed);
        monitor.pass();
        QCoreApplication::processEvents();
        return monitor.getFrame();
    }

    // n samples, five passes apart; the frame of the last pass.
    QImage samples(Monitor& monitor, int n)
    {
        QImage frame;
        for (int i = 0; i < n * 5; ++i)
            frame = pass(monitor);
        return frame;
    }

    // Where the vertical grid lines stand after n samples.
    static std::set<int> expectedGrid(int n)
    {
        const int offset = (n * 3) % 18;
        std::set<int> columns;
        for (int k = 0; k <= 24; ++k) {
            const int x = 34 - offset + 18 * k;
            if (x > 16 && x < 463)
                columns.insert(x);
        }
        return columns;
    }

    // The columns of row 150 drawn in the grid colour.
    static std::set<int> gridColumns(const QImage& frame)
    {
        std::set<int> columns;
        for (int x = 17; x <= 462; ++x)
            if (frame.pixelColor(x, 150) == Monitor::GRID_COLOR)
                columns.insert(x);
        return columns;
    }

    static int gridOffset(const QImage& frame)
    {
        const std::set<int> columns = gridColumns(frame);
        return columns.empty() ? -1 : 34 - *columns.begin();
    }

    kelvo_test::ManualClock clock_;
    kelvo_test::ManualClock::Installed installed_{clock_};
    FakeStatus status_;
};

TEST_F(MonitorTest, CanvasIsTheBackgroundsSize)
{
    Monitor monitor(status_);
    EXPECT_EQ(monitor.getPreferredSize(), QSize(480, 300));
    EXPECT_EQ(monitor.sizeHint(), QSize(480, 300));
    EXPECT_EQ(monitor.size(), QSize(480, 300));
    EXPECT_TRUE(monitor.getFrame().isNull());
    EXPECT_FALSE(monitor.isRunning());
}

TEST_F(MonitorTest, NoClientsLeaveTheLineOnTheBottomAndNothingFilled)
{
    Monitor monitor(status_);
    const QImage frame = samples(monitor, 10);
    ASSERT_EQ(frame.size(), QSize(480, 300));

    // The packaged background is drawn.
    EXPECT_EQ(frame.pixelColor(16, 200), FRAME);
    EXPECT_EQ(frame.pixelColor(463, 200), FRAME);
    EXPECT_EQ(frame.pixelColor(20, 121), Monitor::GRID_COLOR);

    for (int x = 17; x <= 462; ++x)
        EXPECT_EQ(frame.pixelColor(x, 283), Monitor::LINE_COLOR) << x;
    for (int y = 104; y <= 282; ++y)
        for (int x = 17; x <= 462; ++x) {
            const QColor colour = frame.pixelColor(x, y);
            ASSERT_TRUE(colour == BLACK || colour == Monitor::GRID_COLOR) << x << "," << y;
        }
}

struct Level {
    int32_t max;
    int32_t clients;
    int lineY;
};

class MonitorLevelTest
    : public MonitorTest
    , public testing::WithParamInterface<Level> {};

TEST_P(MonitorLevelTest, SteadyCountDrawsItsLineAndFillsBelow)
{
    const Level level = GetParam();
    status_.max = level.max;
    status_.sessions = level.clients;
    Monitor monitor(status_);
    const QImage frame = samples(monitor, Monitor::ENTRIES);

    const std::set<int> grid = expectedGrid(Monitor::ENTRIES);
    for (int x = 17; x <= 462; ++x) {
        EXPECT_EQ(frame.pixelColor(x, level.lineY), Monitor::LINE_COLOR) << x;
        if (level.lineY > 103) {
            const QColor above = frame.pixelColor(x, level.lineY - 1);
            EXPECT_TRUE(above == BLACK || above == Monitor::GRID_COLOR) << x;
        }
        if (grid.count(x))
            continue;
        for (int y = level.lineY + 1; y <= 282; ++y) {
            if (isGridRow(y))
                continue;
            ASSERT_TRUE(near(frame.pixelColor(x, y), FILLED)) << x << "," << y;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Counts, MonitorLevelTest,
                         testing::Values(Level{256, 128, 193}, Level{1, 1, 103}, Level{3, 1, 223},
                                         Level{256, 256, 103}),
                         [](const testing::TestParamInfo<Level>& info) {
                             return "Max" + std::to_string(info.param.max) + "Clients"
                                 + std::to_string(info.param.clients);
                         });

TEST_F(MonitorTest, OnlyTheSampledSegmentsRise)
{
    status_.max = 1;
    Monitor monitor(status_);
    samples(monitor, 3);
    status_.sessions = 1;
    const QImage frame = samples(monitor, 2);

    // Samples 145 and 146 are 0, 147 and 148 are 1: one rising segment, then a flat one.
    EXPECT_EQ(frame.pixelColor(440, 283), Monitor::LINE_COLOR);
    EXPECT_EQ(frame.pixelColor(452, 283), Monitor::LINE_COLOR);
    EXPECT_TRUE(near(frame.pixelColor(453, 200), BLACK)); // left of the rise
    EXPECT_EQ(frame.pixelColor(459, 103), Monitor::LINE_COLOR);
    EXPECT_EQ(frame.pixelColor(462, 103), Monitor::LINE_COLOR);
    EXPECT_TRUE(near(frame.pixelColor(460, 200), FILLED));
    // Nothing of the newest segment's fill spills past the panel.
    EXPECT_EQ(frame.pixelColor(463, 200), FRAME);
}

TEST_F(MonitorTest, GridScrollsThreePixelsPerSample)
{
    Monitor monitor(status_);
    // Before the first sample is due the grid stands still.
    QImage frame = pass(monitor, 400);
    EXPECT_EQ(gridOffset(frame), 0);

    for (int n = 1; n <= 7; ++n) {
        frame = samples(monitor, 1);
        const std::set<int> expected = expectedGrid(n);
        EXPECT_EQ(gridColumns(frame), expected) << n;
        // The lines run from y 104 to y 282.
        const int x = *expected.begin();
        EXPECT_EQ(frame.pixelColor(x, 104), Monitor::GRID_COLOR);
        EXPECT_EQ(frame.pixelColor(x, 282), Monitor::GRID_COLOR);
        EXPECT_EQ(frame.pixelColor(x, 103), FRAME);
    }
}

TEST_F(MonitorTest, StalledPassesCatchUpOneSampleEach)
{
    Monitor monitor(status_);
    EXPECT_EQ(gridOffset(pass(monitor, 100)), 0);
    // Two seconds without a pass: the next four take a sample each, then the
    // clock has caught up.
    EXPECT_EQ(gridOffset(pass(monitor, 1900)), 3);
    EXPECT_EQ(gridOffset(pass(monitor)), 6);
    EXPECT_EQ(gridOffset(pass(monitor)), 9);
    EXPECT_EQ(gridOffset(pass(monitor)), 12);
    EXPECT_EQ(gridOffset(pass(monitor)), 12);
    EXPECT_EQ(gridOffset(pass(monitor)), 15);
}

// The columns of the text strip above the panel whose pixels pass the test.
template <typename Test>
std::pair<int, int> textColumns(const QImage& frame, Test test)
{
    int first = frame.width();
    int last = -1;
    for (int y = 82; y <= 102; ++y)
        for (int x = 0; x < frame.width(); ++x)
            if (test(frame.pixelColor(x, y))) {
                first = std::min(first, x);
                last = std::max(last, x);
            }
    return {first, last};
}

bool isRed(const QColor& colour)
{
    return colour.red() > colour.green() + 60 && colour.red() > colour.blue() + 60;
}

bool isGrey(const QColor& colour)
{
    return colour.red() > 90 && std::abs(colour.red() - colour.green()) < 20
        && std::abs(colour.red() - colour.blue()) < 30;
}

TEST_F(MonitorTest, CountdownIsCentredAndTheCountStaysRightAligned)
{
    status_.sessions = 12;
    Monitor monitor(status_);
    const QImage quiet = pass(monitor);
    EXPECT_EQ(textColumns(quiet, isRed).second, -1);

    status_.shuttingDown = true;
    status_.secondsLeft = 42;
    const QImage frame = pass(monitor);

    const int width = FontManager::getStringWidth(monitor.font(), QStringLiteral("Server is shutting down in 42"));
    const int left = (480 - width) / 2;
    const auto [first, last] = textColumns(frame, isRed);
    EXPECT_GE(first, left);
    EXPECT_LE(first, left + 3);
    EXPECT_LE(last, left + width);
    EXPECT_GE(last, left + width - 6);

    // "Clients:" from x 20, the count ending 20 pixels from the right edge.
    const int countWidth = FontManager::getStringWidth(monitor.font(), QStringLiteral("12 / 256"));
    const auto [greyFirst, greyLast] = textColumns(frame, isGrey);
    EXPECT_GE(greyFirst, 20);
    EXPECT_LE(greyFirst, 22);
    EXPECT_LE(greyLast, 460);
    EXPECT_GE(greyLast, 454);
    EXPECT_GE(480 - 20 - countWidth, left + width);
}

TEST_F(MonitorTest, RepaintThreadRunsUntilStopped)
{
    Debugger::setDebugLevel(Debugger::DEBUG);
    kelvo_test::CapturedOutput output;
    {
        Monitor monitor(status_);
        monitor.start();
        monitor.start(); // already running: no second thread
        EXPECT_TRUE(monitor.isRunning());

        QElapsedTimer waited;
        waited.start();
        while (monitor.getFrame().isNull() && waited.elapsed() < 60000) // a safety net for a hang
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        EXPECT_FALSE(monitor.getFrame().isNull());

        monitor.stop();
        EXPECT_FALSE(monitor.isRunning());
        EXPECT_EQ(output.lines(), (QStringList{"Repaint thread started.", "Repaint thread stopped."}));

        // Started again after a stop; the monitor's end stops it.
        monitor.start();
    }
    EXPECT_EQ(output.lines().size(), 4);
    // Frames still queued for the gone canvas are dropped with it.
    QCoreApplication::processEvents();
}

} // namespace
