// Renders the status window with made-up traffic and a running shutdown
// countdown to a PNG, for the documentation:
//   monitor-preview docs/status-window-preview.png
#include "server/Monitor.h"
#include "server/Server.h"
#include "server/ServerStatus.h"

#include "kelvo/util/Debugger.h"
#include "support/ManualClock.h"

#include <QApplication>
#include <QMainWindow>
#include <QMenuBar>

#include <cmath>
#include <cstdio>

namespace {

// Fixed status for the picture: room for 256 sessions, a shutdown running with 42 s left, and a
// session count that the sample loop sets.
class Traffic : public tarvik::server::ServerStatus {
public:
    int32_t getSessions() const override { return sessions; }
    int32_t getMaxSessions() const override { return 256; }
    bool isShuttingDown() const override { return true; }
    int32_t getShutdownTime() const override { return 42; }

    int32_t sessions = 0;
};

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: monitor-preview OUTPUT.png\n");
        return 2;
    }
    // The offscreen platform lets the picture render without a display, unless the caller chose a
    // platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    libs::kelvo::util::Debugger::setPacked(true);

    kelvo_test::ManualClock clock;
    kelvo_test::ManualClock::Installed installed(clock);
    Traffic traffic;

    QMainWindow window;
    window.setWindowTitle(tarvik::server::Server::TITLE);
    // A non-native menu bar is drawn inside the window, so it appears in the grab.
    window.menuBar()->setNativeMenuBar(false);
    window.menuBar()->addMenu(QStringLiteral("File"))->addAction(QStringLiteral("Exit"));
    auto* monitor = new tarvik::server::Monitor(traffic, &window);
    window.setCentralWidget(monitor);
    window.show();

    // A busy evening: clients arrive in waves, a few drop out now and then.
    for (int sample = 0; sample < tarvik::server::Monitor::ENTRIES; ++sample) {
        // Sessions climb from 40 by up to 110 across the samples, with waves of 30 and 12 on top.
        // For example, sample 0 gives 40.
        const double t = sample / 148.0;
        traffic.sessions =
            static_cast<int32_t>(40 + 110 * t + 30 * std::sin(sample / 9.0) + 12 * std::sin(sample / 2.3));
        // Five passes 100 ms apart on the manual clock make one sample, as in the monitor's tests.
        for (int pass = 0; pass < 5; ++pass) {
            clock.advance(100);
            monitor->pass();
        }
    }
    // Handles pending events, such as queued frames, before the window is grabbed.
    QApplication::processEvents();
    // Exits with 0 when the PNG is written, 1 when saving fails and 2 on wrong usage.
    return window.grab().save(QString::fromLocal8Bit(argv[1]), "PNG") ? 0 : 1;
}
