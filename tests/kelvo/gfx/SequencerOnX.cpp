// A sequencer window on a real X server, driven from outside by
// sequencer-xvfb.sh (xdotool) and by the latency bench:
//   sequencer-on-x            the scene; prints what reaches its handlers
//   sequencer-on-x --latency N
//                             injects N button presses through the X server
//                             (XTest) over the scene and over a plain QWidget
//                             beside it, and prints the time from each X input
//                             event to its handler (median, p99)
// The scene: a red square that takes the focus and reports presses and keys,
// spinning bars turned by a frame-loop timer, a node fading by an opacity
// mutator, and a software cursor with the platform pointer blanked.
#include "kelvo/gfx/Animation.h"
#include "kelvo/gfx/GfxTimer.h"
#include "kelvo/gfx/GfxTimerEvent.h"
#include "kelvo/gfx/GfxTimerListener.h"
#include "kelvo/gfx/ImageManager.h"
#include "kelvo/gfx/KeyEvent.h"
#include "kelvo/gfx/MouseCursor.h"
#include "kelvo/gfx/MouseEvent.h"
#include "kelvo/gfx/Sequencer.h"
#include "kelvo/gfx/mutators/OpacityKeyFrame.h"
#include "kelvo/gfx/mutators/OpacityMutator.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QWidget>

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

using namespace libs::kelvo::gfx;
using SteadyClock = std::chrono::steady_clock;

namespace {

// Flushes after every line so a script reading the piped output sees each report as soon as it is
// printed, not when the buffer fills.
void say(const char* format, auto... values)
{
    std::printf(format, values...);
    std::printf("\n");
    std::fflush(stdout);
}

// The pointer image the X server shows now: its size and its most opaque pixel.
void reportXCursor()
{
    // Opens its own X connection, separate from the one Qt uses, and closes it before returning.
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        say("x-cursor unknown");
        return;
    }
    // If XFixes returns no image, nothing is printed. Each pixel holds ARGB in its low 32 bits, so
    // bits 24 to 31 are alpha: 0xff000000 gives 255, and a result of 0 means every pixel is fully
    // transparent.
    if (XFixesCursorImage* image = XFixesGetCursorImage(display)) {
        unsigned long alpha = 0;
        for (int i = 0; i < image->width * image->height; ++i)
            alpha = std::max(alpha, (image->pixels[i] >> 24) & 0xff);
        say("x-cursor %dx%d alpha %lu", image->width, image->height, alpha);
        XFree(image);
    }
    XCloseDisplay(display);
}

// When a handler ran, for the latency runs.
struct Arrival {
    // The GUI thread calls mark() from the handlers while the injector thread waits on wake. Both
    // `at` and `arrived` are only touched under this lock.
    std::mutex lock;
    std::condition_variable wake;
    bool arrived = false;
    SteadyClock::time_point at;

    void mark()
    {
        std::lock_guard guard(lock);
        at = SteadyClock::now();
        arrived = true;
        wake.notify_all();
    }
};
// Both Box and PlainTarget mark this one instance. This only works because inject has at most one
// press in flight at a time.
Arrival arrival;

class Box : public Animation {
public:
    Box(const QString& name, QColor color) : Animation(name), color_(color) {}
    void update(QPainter* context, Sequencer*) override { context->fillRect(0, 0, getWidth(), getHeight(), color_); }
    void handleKeyEvent(KeyEvent& e) override
    {
        if (reports && e.getID() == KeyEvent::KEY_PRESSED)
            say("key %d modifiers %d", e.getKeyCode(), e.getModifiers());
    }
    // Only presses count, so the release that inject sends afterwards never marks. The time is
    // marked before any printing, so printing is never counted in a sample.
    void handleMouseEvent(MouseEvent& e) override
    {
        if (e.getID() != MouseEvent::MOUSE_PRESSED)
            return;
        arrival.mark();
        if (reports) {
            say("press %d %d button %d", e.getX(), e.getY(), e.getButton());
            reportXCursor();
        }
    }
    void handleFocusEvent(FocusEvent&) override {}

    // Set false in latency runs so the printf and the extra X round trip in reportXCursor stay out
    // of the handler's time.
    bool reports = false;

private:
    QColor color_;
};

// Turns its bars a little on every tick of a frame-loop timer.
class Spinner : public GfxTimerListener {
public:
    // Any event other than TIMER_TICKED is ignored. Each tick adds 6 to the angle of every bar.
    void handleGfxTimerEvent(const GfxTimerEvent& event) override
    {
        if (event.getID() != GfxTimerEvent::TIMER_TICKED)
            return;
        for (Animation* bar : bars)
            bar->setAngle(bar->getAngle() + 6);
    }
    // These pointers do not own the bars; main's `bars` vector does, and it outlives the sequencer
    // loop.
    std::vector<Animation*> bars;
};

class PlainTarget : public QWidget {
protected:
    // Baseline target: it marks on a press of any button, with no scene dispatch in between.
    void mousePressEvent(QMouseEvent*) override { arrival.mark(); }
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), Qt::darkGreen); }
};

std::shared_ptr<MouseCursor> pointerSprite()
{
    Image image = ImageManager::createImage(16, 16);
    QPainter painter(image.get());
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::black, 1.5));
    painter.setBrush(Qt::white);
    // These seven points trace the arrow outline, with the tip at (1, 1), the same point passed
    // alongside the image below.
    const QPointF arrow[] = {{1, 1}, {1, 14}, {5, 10}, {8, 15}, {10, 14}, {7, 9}, {12, 9}};
    painter.drawPolygon(arrow, 7);
    return std::make_shared<MouseCursor>(image, 1, 1);
}

using FakeButton = int (*)(Display*, unsigned int, int, unsigned long);
using FakeMotion = int (*)(Display*, int, int, int, unsigned long);

// Presses and releases button 1 at each target in turn through XTest and
// collects the time to the handler for each.
void inject(int rounds, QPoint sceneAt, QPoint plainAt, std::vector<double>& scene, std::vector<double>& plain)
{
    // XTest is loaded at run time, so the program links without it. If the library or display is
    // missing, the vectors stay empty and main then reports "no presses arrived".
    void* xtest = dlopen("libXtst.so.6", RTLD_NOW);
    if (xtest == nullptr) {
        say("latency: libXtst.so.6 is missing (package libxtst6)");
        return;
    }
    auto press = reinterpret_cast<FakeButton>(dlsym(xtest, "XTestFakeButtonEvent"));
    auto motion = reinterpret_cast<FakeMotion>(dlsym(xtest, "XTestFakeMotionEvent"));
    Display* display = XOpenDisplay(nullptr);
    if (press == nullptr || motion == nullptr || display == nullptr) {
        say("latency: no XTest");
        return;
    }
    // Even i aims at the scene and odd i at the plain widget, so each target gets `rounds`
    // presses, interleaved.
    for (int i = 0; i < 2 * rounds; ++i) {
        const bool onScene = i % 2 == 0;
        const QPoint at = onScene ? sceneAt : plainAt;
        // Screen -1 means the current screen. XSync waits until the server has handled the motion,
        // and the short sleep lets the pointer settle before the press.
        motion(display, -1, at.x(), at.y(), 0);
        XSync(display, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        {
            // Clears the flag under the lock before the press is sent, so a mark left over from an
            // earlier press cannot be taken as this one.
            std::lock_guard guard(arrival.lock);
            arrival.arrived = false;
        }
        // Taken just before the fake press, so each sample covers the XTest request, the server,
        // Qt's delivery and the handler.
        const auto sent = SteadyClock::now();
        press(display, 1, True, 0);
        XFlush(display);
        std::unique_lock wait(arrival.lock);
        // After 2 s with no arrival, the sample is dropped. This is why the two vectors can end up
        // with different sizes.
        if (arrival.wake.wait_for(wait, std::chrono::seconds(2), [] { return arrival.arrived; })) {
            const double ms = std::chrono::duration<double, std::milli>(arrival.at - sent).count();
            (onScene ? scene : plain).push_back(ms);
        }
        wait.unlock();
        press(display, 1, False, 0);
        XSync(display, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    XCloseDisplay(display);
}

// Takes the samples by value, so sorting leaves the caller's data untouched. It picks the nearest
// rank: for 5 samples and q 0.5, the index is 0.5*4+0.5 = 2.5, which truncates to 2. For 200
// samples and q 0.99, it is 197.51, which truncates to 197. An empty set returns 0.
double quantile(std::vector<double> samples, double q)
{
    if (samples.empty())
        return 0;
    std::sort(samples.begin(), samples.end());
    return samples[static_cast<size_t>(q * static_cast<double>(samples.size() - 1) + 0.5)];
}

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    // Latency mode needs both "--latency" and a count. A count that does not parse gives 0 from
    // toInt, which is raised to 1.
    const bool latency = argc >= 3 && QString::fromLocal8Bit(argv[1]) == QLatin1String("--latency");
    const int rounds = latency ? std::max(1, QString::fromLocal8Bit(argv[2]).toInt()) : 0;

    QWidget window;
    window.setWindowTitle(QStringLiteral("Sequencer probe"));
    auto* layout = new QHBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    Sequencer sequencer(320, 240, &window);
    layout->addWidget(sequencer.getCanvas());
    auto* plain = new PlainTarget;
    plain->setFixedSize(80, 240);
    // The plain widget sits to the right of the 320x240 canvas and is shown only in latency runs.
    plain->setVisible(latency);
    layout->addWidget(plain);
    window.move(40, 40);

    Box root(QStringLiteral("root"), QColor(20, 24, 48));
    root.setBounds(0, 0, 320, 240);
    root.setVisible(true);
    Box target(QStringLiteral("target"), Qt::red);
    target.setBounds(100, 80, 60, 60);
    target.setVisible(true);
    target.setFocusable(true);
    // The latency runs leave the target silent, and the xdotool runs let it report.
    target.reports = !latency;
    root.addChild(&target);

    Spinner spinner;
    std::vector<std::unique_ptr<Box>> bars;
    const QColor barColors[] = {Qt::yellow, Qt::cyan, Qt::magenta};
    for (int i = 0; i < 3; ++i) {
        auto bar = std::make_unique<Box>(QStringLiteral("bar"), barColors[i]);
        // The bars are placed at (200,40), (230,100) and (200,160) with starting angles 0, 40 and
        // 80, turning about their centres.
        bar->setBounds(200 + 30 * (i % 2), 40 + 60 * i, 70, 10);
        bar->setPivot(0.5);
        bar->setAngle(40 * i);
        bar->setVisible(true);
        root.addChild(bar.get());
        spinner.bars.push_back(bar.get());
        bars.push_back(std::move(bar));
    }
    Box glow(QStringLiteral("glow"), QColor(80, 220, 120));
    glow.setBounds(30, 170, 50, 40);
    glow.setVisible(true);
    root.addChild(&glow);
    mutators::OpacityMutator fade(&glow, nullptr);
    // Two key frames take the glow from 1.0 down to 0.2 and back up to 1.0.
    fade.addKeyFrame(std::make_shared<mutators::OpacityKeyFrame>(800, 1.0, 0.2));
    fade.addKeyFrame(std::make_shared<mutators::OpacityKeyFrame>(800, 0.2, 1.0));

    sequencer.setRoot(&root);
    sequencer.setFillColor(QColor(Qt::black));
    sequencer.setDefaultCursor(pointerSprite());
    sequencer.setMouseCursor(nullptr);
    sequencer.setSleepTime(10);
    sequencer.addGfxTimer(std::make_shared<GfxTimer>(&spinner, 30));
    fade.start(-1);

    window.show();
    // Gives the canvas keyboard focus so that key presses reach the scene.
    sequencer.getCanvas()->setFocus();
    sequencer.start();

    std::vector<double> scene;
    std::vector<double> plainTimes;
    std::thread injector;
    // Fires once the loop has run for 500 ms. "ready" tells the driving script it may start
    // sending input.
    QTimer::singleShot(500, [&] {
        say("ready");
        if (!latency)
            return;
        // Both points are mapped to screen coordinates for XTest. (130,110) lies inside the target
        // at 100..160 by 80..140, and (40,120) is the centre of the 80x240 plain widget.
        const QPoint sceneAt = sequencer.getCanvas()->mapToGlobal(QPoint(130, 110));
        const QPoint plainAt = plain->mapToGlobal(QPoint(40, 120));
        // The thread writes to `scene` and `plainTimes` by reference. main reads them only after
        // join.
        injector = std::thread([&, sceneAt, plainAt] {
            inject(rounds, sceneAt, plainAt, scene, plainTimes);
            // The quit is queued so it runs on the application's thread rather than on the
            // injector thread.
            QMetaObject::invokeMethod(
                &application, [] { QApplication::quit(); }, Qt::QueuedConnection);
        });
    });
    const int status = QApplication::exec();
    // Joined before the sequencer is stopped and before the samples are read.
    if (injector.joinable())
        injector.join();
    sequencer.stop();
    if (latency) {
        // A target with no samples at all would leave nothing to divide by, so the run fails with
        // status 1.
        if (scene.empty() || plainTimes.empty()) {
            say("latency: no presses arrived");
            return 1;
        }
        say("x_press_to_handler_plain_qwidget_median: %.3f ms", quantile(plainTimes, 0.5));
        say("x_press_to_handler_plain_qwidget_p99: %.3f ms", quantile(plainTimes, 0.99));
        // A ratio above 1 means presses took longer to reach the scene's handler than to reach the
        // plain QWidget.
        say("x_press_to_handler_sequencer_median: %.3f ms (ratio %.3f to x_press_to_handler_plain_qwidget_median)",
            quantile(scene, 0.5), quantile(scene, 0.5) / quantile(plainTimes, 0.5));
        say("x_press_to_handler_sequencer_p99: %.3f ms (ratio %.3f to x_press_to_handler_plain_qwidget_p99)",
            quantile(scene, 0.99), quantile(scene, 0.99) / quantile(plainTimes, 0.99));
        say("x_press_samples: %zu sequencer, %zu plain", scene.size(), plainTimes.size());
    }
    return status;
}
