// Time to compose one status-window frame with a full graph, against the
// plain one-fill-per-column drawing of the same area.
#include "server/Monitor.h"
#include "server/ServerStatus.h"

#include "kelvo/util/Clock.h"
#include "kelvo/util/Debugger.h"

#include "support/Figures.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <atomic>
#include <chrono>
#include <vector>

namespace {

// Every reading is half a second on, so each pass takes a sample.
class SteppingClock : public libs::kelvo::util::Clock {
public:
    // Each reading of the wall clock moves it half a second forward and returns the new value, so
    // the first call returns the start plus 500, the next plus 1000. The steady reading only
    // reports the current value and never advances it.
    qint64 wallMillis() const override { return now_ += 500; }
    qint64 steadyMillis() const override { return now_; }

private:
    // Mutable and atomic so the const readings can move it forward.
    mutable std::atomic<qint64> now_{1'700'000'000'000};
};

// Fixed answers, so every pass of the monitor sees the same busy status with a shutdown pending.
class Busy : public tarvik::server::ServerStatus {
public:
    int32_t getSessions() const override { return 250; }
    int32_t getMaxSessions() const override { return 256; }
    bool isShuttingDown() const override { return true; }
    int32_t getShutdownTime() const override { return 42; }
};

// Times each call of draw on its own and returns the median, so a few slow rounds do not shift the
// figure.
template <typename Draw>
double medianMillis(int rounds, Draw draw)
{
    std::vector<double> samples;
    for (int i = 0; i < rounds; ++i) {
        const auto start = std::chrono::steady_clock::now();
        draw();
        samples.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    return kelvo_bench::quantile(samples, 0.5);
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    // The clock is installed before the monitor is built, so the monitor reads the stepping clock
    // from its first pass.
    libs::kelvo::util::Debugger::setPacked(true);
    SteppingClock clock;
    libs::kelvo::util::Clock::install(&clock);

    Busy busy;
    tarvik::server::Monitor monitor(busy);
    // ENTRIES untimed passes fill the graph before timing starts; processEvents lets the queued
    // drawing of each pass run inside the pass.
    for (int i = 0; i < tarvik::server::Monitor::ENTRIES; ++i) {
        monitor.pass();
        QApplication::processEvents();
    }
    const double frame = medianMillis(200, [&] {
        monitor.pass();
        QApplication::processEvents();
    });

    // The baseline draws 148 columns, each 3 pixels wide and starting at x 17, so the last one
    // covers x 458 to 460. They run 176 pixels down from y 108, all inside the 480 by 300 image.
    QImage plain(480, 300, QImage::Format_ARGB32_Premultiplied);
    const double columns = medianMillis(200, [&] {
        plain.fill(Qt::black);
        QPainter painter(&plain);
        for (int i = 0; i < 148; ++i)
            painter.fillRect(17 + 3 * i, 108, 3, 176, tarvik::server::Monitor::FILL_COLOR);
    });

    kelvo_bench::figure("monitor_frame_full_graph", frame, "ms", "plain_column_fills", columns);
    // Uninstalled before clock goes out of scope at the end of main.
    libs::kelvo::util::Clock::install(nullptr);
    return 0;
}
