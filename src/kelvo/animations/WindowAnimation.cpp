/*
 * A movable, closable window node drawn from a 3 x 3 skin: corners, tiled edges and a tiled
 * centre. The node is never made smaller than the whole skin image. Its picture is painted again
 * only when the buffer is missing or its size differs. A button-1 press raises the window among
 * its siblings and starts a drag; each drag event moves the node by the pointer's offset from the
 * press point, kept inside the parent. Escape hides it while it is enabled and closable.
 */
#include "kelvo/animations/WindowAnimation.h"

#include "kelvo/gfx/KeyEvent.h"
#include "kelvo/gfx/MouseEvent.h"

#include <QPainter>

#include <algorithm>
#include <limits>

namespace libs::kelvo::gfx::animations {

WindowAnimation::WindowAnimation(const QString& skin, int32_t x, int32_t y, int32_t width, int32_t height,
                                 const std::optional<QString>& name)
    : Animation(name)
{
    // The class name is used for the log line of a skin that cannot be loaded.
    skin_ = detail::Skin(skin, 3, 3, QStringLiteral("WindowAnimation"));
    // For example, a 48 x 48 skin asked for 30 x 60 gives a 48 x 60 node.
    setBounds(x, y, std::max(width, skin_.width()), std::max(height, skin_.height()));
}

void WindowAnimation::update(QPainter* context, Sequencer* observer)
{
    // No dirty flag of its own: the picture is painted only when the buffer
    // is made (first frame, new size, contents lost).
    const Image& shown = buffer_.image();
    // A resize, for example from 200 x 100 to 250 x 100, makes the buffer redraw at the new size.
    if (shown == nullptr || shown->width() != getWidth() || shown->height() != getHeight())
        buffer_.markDirty();
    buffer_.update(this, context, observer, getWidth(), getHeight(), [this](QPainter* painter) { redraw(painter); });
}

void WindowAnimation::redraw(QPainter* context)
{
    const int32_t cw = skin_.cellWidth();
    const int32_t ch = skin_.cellHeight();
    const int32_t W = getWidth();
    const int32_t H = getHeight();
    const int32_t w = W - 2 * cw;
    const int32_t h = H - 2 * ch;
    skin_.drawCell(context, 0, 0, 0, 0);
    skin_.drawCell(context, 2, 0, W - cw, 0);
    skin_.drawCell(context, 0, 2, 0, H - ch);
    skin_.drawCell(context, 2, 2, W - cw, H - ch);
    // With a zero cell size, the tiling below would divide by ch. Only the corners are drawn.
    if (cw <= 0 || ch <= 0)
        return;
    // The top and bottom edges span the width w between the corners, and the side edges span the
    // height h.
    skin_.tileAcross(context, 1, 0, cw, 0, w, ch);
    skin_.tileAcross(context, 1, 2, cw, H - ch, w, ch);
    skin_.tileDown(context, 0, 1, 0, ch, h, cw);
    skin_.tileDown(context, 2, 1, W - cw, ch, h, cw);
    if (w <= 0 || h <= 0)
        return;
    // For example, H = 100 and ch = 16 give h = 68 and 4 full rows ending at y = 80, then one
    // strip 4 pixels high.
    const int32_t rows = h / ch;
    for (int32_t row = 0; row < rows; ++row)
        skin_.tileAcross(context, 1, 1, cw, ch + row * ch, w, ch);
    skin_.tileAcross(context, 1, 1, cw, ch + rows * ch, w, h % ch);
}

void WindowAnimation::setDragLocation(int32_t x, int32_t y)
{
    const Animation* parent = isChildMember() ? getParent() : nullptr;
    if (parent != nullptr) {
        x = std::max(x, 0);
        y = std::max(y, 0);
        // The sum is taken in 64 bits so that it cannot overflow. The right edge is checked after
        // the left, so a window wider than its parent gets a negative x. For example, parent 300,
        // width 100 and x 250 give x 200.
        if (static_cast<int64_t>(x) + getWidth() > parent->getWidth())
            x = parent->getWidth() - getWidth();
        if (static_cast<int64_t>(y) + getHeight() > parent->getHeight())
            y = parent->getHeight() - getHeight();
    }
    setLocation(x, y);
}

void WindowAnimation::handleKeyEvent(KeyEvent& event)
{
    if (event.getID() == KeyEvent::KEY_PRESSED && event.getKeyCode() == KeyEvent::VK_ESCAPE && isEnabled() && closable_)
        setVisible(false); // unframed: the last thing it does
}

void WindowAnimation::handleMouseEvent(MouseEvent& event)
{
    switch (event.getID()) {
    case MouseEvent::MOUSE_PRESSED:
        if (event.getButton() != MouseEvent::BUTTON1 || !movable_)
            break;
        // Drawn above its siblings from the next frame: the last child.
        if (Animation* parent = isChildMember() ? getParent() : nullptr)
            parent->addChild(this);
        pressed_ = true;
        // The press point stays fixed for the whole drag.
        pressX_ = event.getX();
        pressY_ = event.getY();
        break;
    case MouseEvent::MOUSE_RELEASED:
        // Releasing another button leaves the drag going.
        if (event.getButton() == MouseEvent::BUTTON1)
            pressed_ = false;
        break;
    case MouseEvent::MOUSE_DRAGGED:
        if (pressed_) {
            // The sum saturates at the 32-bit limits before setDragLocation clamps it to the
            // parent.
            const auto moved = [](int32_t at, int64_t by) {
                return static_cast<int32_t>(std::clamp<int64_t>(at + by, std::numeric_limits<int32_t>::min(),
                                                                std::numeric_limits<int32_t>::max()));
            };
            setDragLocation(moved(getX(), static_cast<int64_t>(event.getX()) - pressX_),
                            moved(getY(), static_cast<int64_t>(event.getY()) - pressY_));
        }
        break;
    default: break;
    }
}

// The window takes no notice of focus.
void WindowAnimation::handleFocusEvent(FocusEvent&) {}

} // namespace libs::kelvo::gfx::animations
