/*
 * Connects a skin-drawn control to its subclass. Bounds are clamped to one skin row. Painting uses
 * the cached text picture or draws the skin row directly. Keys and clicks end in press(), and a
 * repaint follows only while the control still exists.
 */
#include "ClickableWidget.h"

#include "kelvo/gfx/KeyEvent.h"
#include "kelvo/gfx/MouseEvent.h"
#include "kelvo/util/CallFrame.h"

namespace libs::kelvo::gfx::animations::detail {

ClickableWidget::ClickableWidget(const std::optional<QString>& name, const Kind& kind, const QString& skinFile,
                                 int columns, int rows, int32_t x, int32_t y, int32_t width, ActionListener* listener)
    : WidgetAnimation(name, kind)
{
    setUpControl(skinFile, columns, rows, x, y, width, listener);
}

void ClickableWidget::setBounds(int32_t x, int32_t y, int32_t width, int32_t height)
{
    // limitToRow adjusts width and height in place before the base class stores them.
    skin().limitToRow(width, height);
    Animation::setBounds(x, y, width, height);
    markDirty();
}

void ClickableWidget::update(QPainter* context, Sequencer* observer)
{
    if (showsText())
        WidgetAnimation::update(context, observer);
    else
        skin().drawRow(context, stateRow(), getWidth(), getHeight());
}

void ClickableWidget::handleKeyEvent(KeyEvent& event)
{
    if (event.getID() != KeyEvent::KEY_PRESSED)
        return;
    const int32_t code = event.getKeyCode();
    // The listener may destroy the control (or the dialog that holds it).
    const util::CallFrame<Animation> frame(this);
    if (code == KeyEvent::VK_ENTER || code == KeyEvent::VK_SPACE) {
        press();
        if (!frame.gone())
            markDirty();
    } else if (sendTraversal(event) && code == KeyEvent::VK_TAB && !frame.gone()) {
        markDirty();
    }
}

void ClickableWidget::handleMouseEvent(MouseEvent& event)
{
    if (!isEnabled())
        return;
    // The row is compared before and after tracking, so only a visible change repaints.
    const int rowBefore = stateRow();
    const auto outcome = trackClick(event, clickArea());
    if (stateRow() != rowBefore)
        markDirty();
    if (outcome == ClickTracker::Outcome::Click)
        press();
}

} // namespace libs::kelvo::gfx::animations::detail
