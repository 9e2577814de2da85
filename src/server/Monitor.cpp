#include "server/Monitor.h"

#include "server/ServerStatus.h"

#include "kelvo/gfx/FontManager.h"
#include "kelvo/util/Clock.h"
#include "kelvo/util/Debugger.h"

#include <QMetaObject>
#include <QPaintEvent>
#include <QPainter>
#include <QPalette>
#include <QPoint>
#include <QPointF>

#include <algorithm>
#include <chrono>
#include <exception>

namespace tarvik::server {

using libs::kelvo::gfx::FontManager;
using libs::kelvo::gfx::ImageManager;
using libs::kelvo::util::Clock;
using libs::kelvo::util::Debugger;

namespace {

// The background picture's layout: the black panel framed at these lines.
constexpr int PANEL_LEFT = 16;
constexpr int PANEL_RIGHT = 463;
constexpr int PANEL_TOP = 103;
constexpr int PANEL_BOTTOM = 283;
constexpr int PANEL_HEIGHT = PANEL_BOTTOM - PANEL_TOP;
constexpr int TEXT_BASELINE = 99;
constexpr int STEP = 3; // pixels per sample
constexpr int GRID_SPACING = 18;

QColor textColor()
{
    return QColor(191, 191, 191);
}

// Fills the rectangle in bands of a few dozen rows. The raster engine hands a
// translucent fill of many rows to its thread pool, which for the graph's
// narrow columns costs thirty times the fill itself.
void fillColumn(QPainter& painter, int x, int y, int width, int height, const QColor& colour)
{
    constexpr int BAND = 64;
    for (int top = y; top < y + height; top += BAND)
        painter.fillRect(x, top, width, std::min(BAND, y + height - top), colour);
}

} // namespace

Monitor::Monitor(const ServerStatus& server, QWidget* parent)
    : QWidget(parent)
    , server_(server)
    , foreground_(textColor())
    , font_(font())
    , image_(ImageManager::loadManagedImage(QStringLiteral("images/background.png")))
    , updateTime_(Clock::currentTimeMillis())
    , currentTime_(updateTime_)
{
    QPalette colours = palette();
    colours.setColor(QPalette::WindowText, foreground_);
    setPalette(colours);
    setFixedSize(getPreferredSize());
    setVisible(true);
}

Monitor::~Monitor()
{
    stop();
}

void Monitor::start()
{
    std::lock_guard lock(threadLock_);
    // Set here rather than by the thread, so a stop that follows at once is
    // never lost.
    if (running_.exchange(true))
        return;
    if (thread_.joinable())
        thread_.join();
    thread_ = std::thread([this] { run(); });
}

void Monitor::stop()
{
    std::lock_guard lock(threadLock_);
    {
        std::lock_guard sleeping(sleepLock_);
        running_ = false;
    }
    wake_.notify_all();
    // The repaint thread hands frames over without waiting for the GUI
    // thread, so joining here cannot deadlock with it.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
        thread_.join();
}

void Monitor::run()
{
    Debugger::println(QStringLiteral("Repaint thread started."), Debugger::DEBUG);
    while (running_.load()) {
        {
            std::unique_lock lock(sleepLock_);
            if (wake_.wait_for(lock, std::chrono::milliseconds(100), [this] { return !running_.load(); }))
                break;
        }
        try {
            pass();
        } catch (const std::exception&) {
            // A failed pass costs one frame; the next one draws again.
        }
    }
    Debugger::println(QStringLiteral("Repaint thread stopped."), Debugger::DEBUG);
}

void Monitor::pass()
{
    currentTime_ = Clock::currentTimeMillis();
    // updateTime_ moves by exactly one interval, so after a stall the missed
    // samples are taken one per pass until the clock has caught up.
    if (currentTime_ - updateTime_ >= UPDATE_TIME) {
        std::copy(entries_.begin() + 1, entries_.end(), entries_.begin());
        entries_[LAST_ENTRY] = server_.getSessions();
        updateTime_ += UPDATE_TIME;
        ++gridEntry_;
    }
    repaintGraph();
}

void Monitor::repaintGraph()
{
    QImage back(WIDTH, HEIGHT, QImage::Format_ARGB32_Premultiplied);
    back.fill(Qt::black);
    {
        QPainter painter(&back);
        if (image_)
            painter.drawImage(0, 0, *image_);
        const int32_t max = server_.getMaxSessions();
        ImageManager::setMaxGraphicsQuality(&painter);

        painter.setFont(font_);
        painter.setPen(foreground_);
        const QString count = QString::number(server_.getSessions()) + QStringLiteral(" / ") + QString::number(max);
        painter.drawText(QPoint(WIDTH - 20 - FontManager::getStringWidth(font_, count), TEXT_BASELINE), count);
        painter.drawText(QPoint(20, TEXT_BASELINE), QStringLiteral("Clients:"));

        if (server_.isShuttingDown()) {
            const QString countdown = QStringLiteral("Server is shutting down in ")
                + QString::number(server_.getShutdownTime());
            painter.setPen(QColor(255, 0, 0));
            painter.drawText(QPoint((WIDTH - FontManager::getStringWidth(font_, countdown)) / 2, TEXT_BASELINE),
                             countdown);
        }

        // The vertical grid steps left with each sample and repeats every six.
        const int offset = static_cast<int>((gridEntry_ * STEP) % GRID_SPACING);
        for (int k = 0; k <= 24; ++k) {
            const int x = 34 - offset + GRID_SPACING * k;
            if (x > PANEL_LEFT && x < PANEL_RIGHT)
                painter.fillRect(x, PANEL_TOP + 1, 1, PANEL_HEIGHT - 1, GRID_COLOR);
        }

        // A maximum below 1 cannot scale the graph.
        if (max > 0)
            drawGraph(painter, max);
    }

    // Handed over without waiting, so the repaint thread never blocks on the
    // GUI thread; a frame still queued when the canvas goes is dropped with it.
    QMetaObject::invokeMethod(
        this,
        [this, frame = std::move(back)]() mutable {
            frame_ = std::move(frame);
            update();
        },
        Qt::QueuedConnection);
}

void Monitor::drawGraph(QPainter& painter, int32_t max) const
{
    const auto height = [max](int32_t entry) {
        return PANEL_BOTTOM - static_cast<int>((int64_t{PANEL_HEIGHT} * entry) / max);
    };
    // A one-pixel line through pixel centres covers exactly the pixels of its
    // end points, as the panel's layout counts them.
    QPen line(LINE_COLOR, 1, Qt::SolidLine, Qt::SquareCap);

    for (int i = 0; i < LAST_ENTRY; ++i) {
        const bool newest = i == LAST_ENTRY - 1;
        const int fillWidth = newest ? 5 : STEP;
        const int x1 = PANEL_LEFT + 1 + STEP * i;
        const int y1 = height(entries_[i]);
        int x2 = PANEL_LEFT + 1 + STEP * (i + 1);
        const int y2 = height(entries_[i + 1]);

        if (y1 < PANEL_BOTTOM || y2 < PANEL_BOTTOM) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(FILL_COLOR);
            if (y1 == y2) {
                fillColumn(painter, x1, y1, fillWidth, PANEL_BOTTOM + 1 - y1, FILL_COLOR);
            } else if (y1 > y2) {
                const int right = newest ? x2 + 2 : x2;
                const QPoint rising[] = {{x1, y1}, {right, y2}, {right, y1}};
                painter.drawPolygon(rising, 3);
                if (y1 < PANEL_BOTTOM)
                    fillColumn(painter, x1, y1, fillWidth, PANEL_BOTTOM + 1 - y1, FILL_COLOR);
            } else {
                const QPoint falling[] = {{x1, y1}, {x2, y2}, {x1, y2}};
                painter.drawPolygon(falling, 3);
                if (y2 < PANEL_BOTTOM)
                    fillColumn(painter, x1, y2, fillWidth, PANEL_BOTTOM + 1 - y2, FILL_COLOR);
            }
        }

        if (newest)
            ++x2;
        painter.setPen(line);
        painter.drawLine(QPointF(x1 + 0.5, y1 + 0.5), QPointF(x2 + 0.5, y2 + 0.5));
    }
}

void Monitor::paintEvent(QPaintEvent* /*event*/)
{
    // Only ever the last frame: what is on the canvas is the repaint thread's.
    if (frame_.isNull())
        return;
    QPainter painter(this);
    painter.drawImage(0, 0, frame_);
}

} // namespace tarvik::server
