#pragma once

#include "kelvo/gfx/ImageManager.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QSize>
#include <QWidget>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

class QPainter;

namespace tarvik::server {

class ServerStatus;

// The status canvas: the number of connected clients against the maximum, a
// scrolling graph of it over the last 74 seconds and the shutdown countdown,
// over the packaged background picture. A repaint thread of its own composes
// each frame off screen and hands it to the GUI thread, which only shows it.
class Monitor : public QWidget {
    Q_OBJECT

public:
    static constexpr int64_t UPDATE_TIME = 500;
    static inline const QColor GRID_COLOR{47, 47, 47};
    static inline const QColor LINE_COLOR{0, 255, 0};
    static inline const QColor FILL_COLOR{0, 127, 0, 127};
    static constexpr int WIDTH = 480;
    static constexpr int HEIGHT = 300;
    static constexpr int ENTRIES = 149;

    // GUI thread. `server` outlives the monitor.
    explicit Monitor(const ServerStatus& server, QWidget* parent = nullptr);
    // GUI thread: stops and joins the repaint thread.
    ~Monitor() override;

    // any thread: 480 x 300; the window is sized from it.
    QSize getPreferredSize() const { return QSize(WIDTH, HEIGHT); }
    QSize sizeHint() const override { return getPreferredSize(); }

    // any thread (the dispatcher at listening and at shutdown): starts the
    // repaint thread unless it runs; stop ends it after its current pass and
    // waits for it.
    void start();
    void stop();
    // any thread
    bool isRunning() const { return running_.load(); }

    // repaint thread: one pass of the repaint loop: takes a sample when one is
    // due, then draws a frame. Tests drive passes here without the thread.
    void pass();
    // repaint thread: composes one frame and hands it to the canvas.
    void repaintGraph();

    // GUI thread: the frame the canvas shows; null before the first.
    QImage getFrame() const { return frame_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    static constexpr int LAST_ENTRY = ENTRIES - 1;

    void run();
    void drawGraph(QPainter& painter, int32_t max) const;

    const ServerStatus& server_;
    const QColor foreground_;
    const QFont font_;
    const libs::kelvo::gfx::Image image_;

    std::atomic<bool> running_{false};
    std::mutex threadLock_; // serialises start and stop
    std::thread thread_;
    std::mutex sleepLock_;
    std::condition_variable wake_;

    // Repaint thread only.
    std::array<int32_t, ENTRIES> entries_{};
    int64_t gridEntry_ = 0;
    int64_t updateTime_;
    int64_t currentTime_;

    // GUI thread only.
    QImage frame_;
};

} // namespace tarvik::server
