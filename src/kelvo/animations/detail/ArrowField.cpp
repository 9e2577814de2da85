#include "ArrowField.h"

#include "kelvo/gfx/FocusEvent.h"
#include "kelvo/gfx/KeyEvent.h"
#include "kelvo/gfx/MouseEvent.h"
#include "ShadowedText.h"
#include "TextBox.h"
#include "WidgetInput.h"

#include <QPainter>

namespace libs::kelvo::gfx::animations::detail {

ArrowField::ArrowField(const QString& skin, const QString& owner, Steps steps)
    : skin_(skin, 3, 3, owner), buffer_(owner), steps_(std::move(steps))
{
}

void ArrowField::layOut(int32_t width)
{
    const int32_t ch = skin_.cellHeight();
    leftBounds_ = {0, 0, ch, ch};
    rightBounds_ = {width - ch, 0, ch, ch};
    focus_.setBounds({0, 0, width - 1, ch - 1});
    textBounds_ = {ch, 0, width - 2 * ch, ch};
}

void ArrowField::limit(int32_t& width, int32_t& height)
{
    skin_.limitToRow(width, height);
    rightBounds_.x = width - rightBounds_.width;
    textBounds_.width = width - 2 * height;
    buffer_.markDirty();
}

void ArrowField::setLeftBounds(const Rectangle& bounds)
{
    leftBounds_ = bounds;
    buffer_.markDirty();
}

void ArrowField::setRightBounds(const Rectangle& bounds)
{
    rightBounds_ = bounds;
    buffer_.markDirty();
}

void ArrowField::setFocusBounds(const Rectangle& bounds)
{
    focus_.setBounds({bounds.x, bounds.y, bounds.width - 1, bounds.height - 1});
    buffer_.markDirty();
}

void ArrowField::setFocusColor(int32_t r, int32_t g, int32_t b, int32_t a)
{
    focus_.setColor(r, g, b, a);
    buffer_.markDirty();
}

int ArrowField::arrowRow(int direction, bool enabled) const
{
    if (!enabled)
        return 0;
    if (direction == DOWN ? leftPressed_ : rightPressed_)
        return 2;
    return steps_.canStep(direction) ? 1 : 0;
}

void ArrowField::paint(QPainter* context, int32_t width, bool enabled, bool withRing,
                       const std::optional<QString>& text, const QFont& font, const QColor& color)
{
    skin_.drawCell(context, 0, arrowRow(DOWN, enabled), 0, 0);
    skin_.drawCell(context, 2, arrowRow(UP, enabled), width - skin_.cellWidth(), 0);
    skin_.paintMiddle(context, width, 0);
    if (withRing)
        focus_.draw(context);
    if (!text)
        return;
    const TextBox box(context, textBounds_, font);
    const int sw = measure_.width(font, *text);
    const int mh = measure_.maxHeight(font);
    const int asc = measure_.ascent(font);
    ShadowedText::draw(context, *text, (textBounds_.width - sw) / 2, (textBounds_.height - (mh + 1)) / 2 + asc, color,
                       false);
}

void ArrowField::handleKey(KeyEvent& event, bool enabled)
{
    buffer_.markDirty();
    if (event.getID() != KeyEvent::KEY_PRESSED)
        return;
    const int32_t code = event.getKeyCode();
    if (code == KeyEvent::VK_ENTER) {
        steps_.sendOwn();
    } else if (const auto traversal = WidgetInput::traversalCommand(event)) {
        steps_.sendTraversal(*traversal);
    } else {
        const int direction = WidgetInput::isStepDownKey(code) ? DOWN : WidgetInput::isStepUpKey(code) ? UP : 0;
        if (direction != 0 && enabled && steps_.canStep(direction))
            steps_.step(direction);
    }
}

void ArrowField::handleMouse(MouseEvent& event, bool enabled)
{
    if (!enabled)
        return;
    const int x = event.getX();
    const int y = event.getY();
    switch (event.getID()) {
    case MouseEvent::MOUSE_PRESSED:
        if (event.getButton() != MouseEvent::BUTTON1)
            break;
        if (steps_.canStep(DOWN) && WidgetInput::inside(leftBounds_, x, y)) {
            leftPressed_ = true;
            buffer_.markDirty();
        } else if (steps_.canStep(UP) && WidgetInput::inside(rightBounds_, x, y)) {
            rightPressed_ = true;
            buffer_.markDirty();
        }
        break;
    case MouseEvent::MOUSE_RELEASED: {
        if (event.getButton() != MouseEvent::BUTTON1)
            break;
        const bool left = leftPressed_;
        const bool right = rightPressed_;
        leftPressed_ = false;
        rightPressed_ = false;
        buffer_.markDirty();
        // A key may have reached the bound since the press: the step is
        // tested again, so the value never runs past its range.
        if (left && WidgetInput::inside(leftBounds_, x, y)) {
            if (steps_.canStep(DOWN))
                steps_.step(DOWN);
        } else if (right && WidgetInput::inside(rightBounds_, x, y)) {
            if (steps_.canStep(UP))
                steps_.step(UP);
        }
        break;
    }
    case MouseEvent::MOUSE_EXITED:
        if (leftPressed_ || rightPressed_) {
            leftPressed_ = false;
            rightPressed_ = false;
            buffer_.markDirty();
        }
        break;
    default:
        break;
    }
}

void ArrowField::handleFocus(FocusEvent& event)
{
    if (event.getID() == FocusEvent::FOCUS_GAINED) {
        focusGained_ = true;
    } else if (event.getID() == FocusEvent::FOCUS_LOST) {
        focusGained_ = false;
        leftPressed_ = false;
        rightPressed_ = false;
    }
    buffer_.markDirty();
}

} // namespace libs::kelvo::gfx::animations::detail
