/*
 * Implements the arrow field's geometry, painting and input. The constructor and setBounds keep
 * three rectangles: a square hit area at each end and the text strip between them. paintField
 * picks each arrow's skin row from the enabled state, the pressed flags and the subclass's
 * canStep, then centres the text in the strip. Key and mouse handlers end in calls to canStep and
 * step. The pressed flags carry a mouse press over to its release, where the step is tested again
 * before it is made.
 */
#include "ArrowField.h"

#include "kelvo/gfx/FocusEvent.h"
#include "kelvo/gfx/KeyEvent.h"
#include "kelvo/gfx/MouseEvent.h"
#include "ShadowedText.h"
#include "TextBox.h"
#include "WidgetInput.h"

#include <QPainter>

namespace libs::kelvo::gfx::animations::detail {

ArrowField::ArrowField(const std::optional<QString>& name, const Kind& kind, const QString& skinFile, int32_t x,
                       int32_t y, int32_t width, ActionListener* listener)
    : WidgetAnimation(name, kind)
{
    setFocusColor(255, 191, 0, 127);
    setUpControl(skinFile, 3, 3, x, y, width, listener);
    // The squares and the text rectangle as setBounds keeps them.
    const int32_t ch = skin().cellHeight();
    // Example: with a cell height of 16 and a width of 100, left is {0, 0, 16, 16}, right is {84,
    // 0, 16, 16} and text is {16, 0, 68, 16}.
    leftBounds_ = {0, 0, ch, ch};
    rightBounds_ = {getWidth() - ch, 0, ch, ch};
    textBounds_ = {ch, 0, getWidth() - 2 * ch, ch};
}

void ArrowField::setBounds(int32_t x, int32_t y, int32_t width, int32_t height)
{
    skin().limitToRow(width, height);
    // The right square keeps its own width, which setRightBounds may have changed, and only moves
    // so that it stays flush with the new right edge.
    rightBounds_.x = width - rightBounds_.width;
    // Here height is already one cell high after limitToRow, so this matches the constructor's
    // width - 2 * ch; the text rectangle's x and height are left as they were.
    textBounds_.width = width - 2 * height;
    Animation::setBounds(x, y, width, height);
    markDirty();
}

int ArrowField::arrowRow(int direction) const
{
    // A disabled field shows row 0 on both arrows, even if a pressed flag is still set.
    if (!isEnabled())
        return 0;
    // DOWN belongs to the left arrow and UP to the right one.
    if (direction == DOWN ? leftPressed_ : rightPressed_)
        return 2;
    return canStep(direction) ? 1 : 0;
}

void ArrowField::paintField(QPainter* context, bool ring, const std::optional<QString>& text, const QColor& color)
{
    const int32_t width = getWidth();
    // The left arrow sits at the origin; the right arrow, from column 2, sits flush with the right
    // edge; the middle tiles always come from row 0.
    skin().drawCell(context, 0, arrowRow(DOWN), 0, 0);
    skin().drawCell(context, 2, arrowRow(UP), width - skin().cellWidth(), 0);
    skin().paintMiddle(context, width, 0);
    if (ring && isEnabled() && hasFocus())
        drawFocusRing(context);
    if (!text)
        return;
    const QFont& font = getFont();
    const TextBox box(context, textBounds_, font);
    // The offsets use only the text rectangle's size. Example: width 68, height 16, text 40 wide,
    // max height 13, ascent 10 gives x = 14 and baseline y = (16 - 14) / 2 + 10 = 11.
    const int sw = measure().width(font, *text);
    const int mh = measure().maxHeight(font);
    const int asc = measure().ascent(font);
    ShadowedText::draw(context, *text, (textBounds_.width - sw) / 2, (textBounds_.height - (mh + 1)) / 2 + asc, color,
                       false);
}

void ArrowField::handleKeyEvent(KeyEvent& event)
{
    // Releases repaint too, before the early return below.
    markDirty();
    if (event.getID() != KeyEvent::KEY_PRESSED)
        return;
    const int32_t code = event.getKeyCode();
    if (code == KeyEvent::VK_ENTER) {
        send(getActionCommand());
    } else if (!sendTraversal(event)) {
        const int direction = WidgetInput::isStepDownKey(code) ? DOWN : WidgetInput::isStepUpKey(code) ? UP : 0;
        if (direction != 0 && isEnabled() && canStep(direction))
            step(direction);
    }
}

void ArrowField::handleMouseEvent(MouseEvent& event)
{
    if (!isEnabled())
        return;
    const int x = event.getX();
    const int y = event.getY();
    switch (event.getID()) {
    case MouseEvent::MOUSE_PRESSED:
        if (event.getButton() != MouseEvent::BUTTON1)
            break;
        // Only a possible step arms an arrow; the left square is tested first, and a press outside
        // both squares changes nothing.
        if (canStep(DOWN) && WidgetInput::inside(leftBounds_, x, y)) {
            leftPressed_ = true;
            markDirty();
        } else if (canStep(UP) && WidgetInput::inside(rightBounds_, x, y)) {
            rightPressed_ = true;
            markDirty();
        }
        break;
    case MouseEvent::MOUSE_RELEASED: {
        if (event.getButton() != MouseEvent::BUTTON1)
            break;
        // The flags are copied before clearing, so the release acts on the press that started it;
        // releasing over the other square steps nothing.
        const bool left = leftPressed_;
        const bool right = rightPressed_;
        leftPressed_ = false;
        rightPressed_ = false;
        markDirty();
        // A key may have reached the bound since the press: the step is
        // tested again, so the value never runs past its range.
        if (left && WidgetInput::inside(leftBounds_, x, y)) {
            if (canStep(DOWN))
                step(DOWN);
        } else if (right && WidgetInput::inside(rightBounds_, x, y)) {
            if (canStep(UP))
                step(UP);
        }
        break;
    }
    case MouseEvent::MOUSE_EXITED:
        // Leaving the node cancels a press; it repaints only if an arrow was actually pressed.
        if (leftPressed_ || rightPressed_) {
            leftPressed_ = false;
            rightPressed_ = false;
            markDirty();
        }
        break;
    default: break;
    }
}

void ArrowField::handleFocusEvent(FocusEvent& event)
{
    // Clearing the flags here keeps an arrow from staying pressed after focus moves away, and
    // stops a later release from stepping.
    if (event.getID() == FocusEvent::FOCUS_LOST) {
        leftPressed_ = false;
        rightPressed_ = false;
    }
    WidgetAnimation::handleFocusEvent(event);
}

} // namespace libs::kelvo::gfx::animations::detail
