/*
 * Draws the check box, toggles it and picks its sound. redraw paints the one skin column at the
 * row from stateRow, then the focus ring and the title in the area right of the box. press flips
 * the state and sends FOCUS_TRAVERSE_SELECT, which processActionEvent maps to the check sound;
 * every other command gets the tab sound.
 */
#include "kelvo/animations/CheckBoxAnimation.h"

#include "kelvo/animations/ActionEvent.h"
#include "detail/ShadowedText.h"
#include "detail/TextBox.h"
#include "detail/WidgetInput.h"

namespace libs::kelvo::gfx::animations {

using detail::ShadowedText;
using sfx::SoundManager;

const QFont CheckBoxAnimation::DEFAULT_FONT = ShadowedText::defaultFont(14);
const QColor CheckBoxAnimation::DEFAULT_COLOR(223, 159, 0);

CheckBoxAnimation::CheckBoxAnimation(const QString& skin, int32_t x, int32_t y, int32_t width, ActionListener* listener,
                                     const std::optional<QString>& name)
    : ClickableWidget(name, {QStringLiteral("CheckBoxAnimation"), DEFAULT_FONT, DEFAULT_COLOR, Focus::RING}, skin, 1, 4,
                      x, y, width, listener)
{
    setFocusColor(255, 191, 0, 127);
}

void CheckBoxAnimation::redraw(QPainter* context)
{
    const int boxWidth = skin().width();
    // Only the box's own width is taken from the skin; the rest of the node is left for the title.
    skin().drawCell(context, 0, stateRow(), 0, 0, boxWidth);
    if (isEnabled() && hasFocus())
        drawFocusRing(context);
    // The title's area starts at the box's right edge and is getWidth() - boxWidth wide.
    const detail::TextBox box(context, {boxWidth, 0, getWidth() - boxWidth, getHeight()}, getFont());
    const int y = (getHeight() - measure().maxHeight(getFont())) / 2 + measure().ascent(getFont());
    ShadowedText::draw(context, *title_, 1, y, isEnabled() ? getColor() : DISABLE_COLOR, drawsShadow());
}

void CheckBoxAnimation::press()
{
    // The state flips before the event is sent, so a listener reading isChecked() sees the new
    // value.
    setChecked(!checked_);
    send(FOCUS_TRAVERSE_SELECT);
}

void CheckBoxAnimation::processActionEvent(const ActionEvent& event)
{
    // An event with no command never equals FOCUS_TRAVERSE_SELECT, so it gets the tab sound.
    const bool select = event.getActionCommand() == FOCUS_TRAVERSE_SELECT;
    detail::WidgetInput::perform(this, event, getActionListener(), isEnabled(),
                                 select ? SoundManager::DEFAULT_CHECK_SOUND : SoundManager::DEFAULT_TAB_SOUND);
}

} // namespace libs::kelvo::gfx::animations
