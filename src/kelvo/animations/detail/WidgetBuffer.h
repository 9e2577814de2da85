#pragma once

#include "kelvo/gfx/ImageManager.h"

#include <QString>

#include <atomic>
#include <functional>

class QPainter;

namespace libs::kelvo::gfx {
class Animation;
class Sequencer;
} // namespace libs::kelvo::gfx

namespace libs::kelvo::gfx::animations::detail {

// A widget's cached picture and its dirty flag. The widget repaints into the
// buffer only on a frame that finds it dirty; every other frame costs one
// image draw. The buffer is a volatile image, so it is dropped and painted
// anew when the platform reports its contents lost (tested only while the
// sequencer that draws it has the keyboard focus).
class WidgetBuffer {
public:
    // The class names written before ".update: buffer created" and
    // ".update: buffer contents lost".
    WidgetBuffer(const QString& createdName, const QString& lostName);
    explicit WidgetBuffer(const QString& className) : WidgetBuffer(className, className) {}

    // any thread
    void markDirty() { dirty_.store(true, std::memory_order_relaxed); }
    bool isDirty() const { return dirty_.load(std::memory_order_relaxed); }

    // frame-loop thread only. Runs the cycle for a node of that size and draws
    // the buffer at (0, 0); `redraw` paints into a cleared context at the
    // highest quality. `observer` is the sequencer drawing the node (the one
    // its update was given), or none when drawn by hand. A size of 0 or less
    // makes no buffer and draws nothing. `redraw` may reach program code that
    // destroys the node whose member this buffer is (a widget's own redraw()):
    // it is a call out on the node's behalf (util::callOut), and once it
    // destroyed the node, nothing of the buffer is touched again.
    void update(const Animation* node, QPainter* context, const Sequencer* observer, int width, int height,
                const std::function<void(QPainter*)>& redraw);

    // The picture, or none before the first repaint. frame-loop thread only.
    const Image& image() const { return buffer_; }

private:
    Image buffer_;
    std::atomic<bool> dirty_{true};
    QString createdLine_;
    QString lostLine_;
};

} // namespace libs::kelvo::gfx::animations::detail
