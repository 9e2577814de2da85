#include "kelvo/animations/CheckBoxAnimation.h"

#include "kelvo/gfx/FocusEvent.h"
#include "kelvo/gfx/KeyEvent.h"
#include "kelvo/gfx/MouseEvent.h"
#include "kelvo/animations/ActionEvent.h"
#include "detail/ShadowedText.h"
#include "detail/TextBox.h"
#include "detail/WidgetInput.h"

#include <QPainter>

namespace libs::kelvo::gfx::animations {

using detail::ShadowedText;
using detail::WidgetInput;
using sfx::SoundManager;

const QFont CheckBoxAnimation::DEFAULT_FONT = ShadowedText::defaultFont(14);
const QColor CheckBoxAnimation::DEFAULT_COLOR(223, 159, 0);
const QColor CheckBoxAnimation::DISABLE_COLOR(191, 191, 191);
const QColor CheckBoxAnimation::HARD_SHADOW = ShadowedText::HARD_SHADOW;
const QColor CheckBoxAnimation::SOFT_SHADOW = ShadowedText::SOFT_SHADOW;

CheckBoxAnimation::CheckBoxAnimation(const QString& skin, int32_t x, int32_t y, int32_t width,
                                     ActionListener* listener, const std::optional<QString>& name)
    : Animation(name)
{
    setFocusColor(255, 191, 0, 127);
    skin_ = detail::Skin(skin, 1, 4, QStringLiteral("CheckBoxAnimation"));
    const int32_t ch = skin_.cellHeight();
    focus_.setBounds({0, 0, width - 1, ch - 1});
    actionListener_ = listener;
    setSize(width, ch);
    setFocusable(true);
    setLocation(x, y);
    setColor(std::nullopt);
    setFont(std::nullopt);
}

void CheckBoxAnimation::setChecked(bool checked)
{
    checked_ = checked;
    buffer_.markDirty();
}

void CheckBoxAnimation::setColor(const std::optional<QColor>& color, bool shadow)
{
    drawShadow_ = shadow;
    color_ = color.value_or(DEFAULT_COLOR);
    buffer_.markDirty();
}

void CheckBoxAnimation::setFocusBounds(int32_t x, int32_t y, int32_t width, int32_t height)
{
    focus_.setBounds({x, y, width, height});
    buffer_.markDirty();
}

void CheckBoxAnimation::setFocusColor(int32_t r, int32_t g, int32_t b, int32_t a)
{
    focus_.setColor(r, g, b, a);
    buffer_.markDirty();
}

void CheckBoxAnimation::setFont(const std::optional<QFont>& font)
{
    font_ = font.value_or(DEFAULT_FONT);
    buffer_.markDirty();
}

void CheckBoxAnimation::setTitle(const std::optional<QString>& title)
{
    title_ = title;
    buffer_.markDirty();
}

// The asked height is ignored: always one cell high.
void CheckBoxAnimation::setBounds(int32_t x, int32_t y, int32_t width, int32_t height)
{
    skin_.limitToRow(width, height);
    Animation::setBounds(x, y, width, height);
    buffer_.markDirty();
}

void CheckBoxAnimation::setEnabled(bool enabled)
{
    Animation::setEnabled(enabled);
    buffer_.markDirty();
}

int CheckBoxAnimation::stateRow() const
{
    return (isEnabled() ? 2 : 0) + (checked_ ? 1 : 0);
}

void CheckBoxAnimation::update(QPainter* context, Sequencer*)
{
    if (!title_) {
        skin_.drawRow(context, stateRow(), getWidth(), getHeight());
        return;
    }
    buffer_.update(context, getWidth(), getHeight(), [this](QPainter* painter) { redraw(painter); });
}

void CheckBoxAnimation::redraw(QPainter* context)
{
    const int boxWidth = skin_.width();
    skin_.drawCell(context, 0, stateRow(), 0, 0, boxWidth);
    if (isEnabled() && click_.hasFocus())
        focus_.draw(context);
    const detail::TextBox box(context, {boxWidth, 0, getWidth() - boxWidth, getHeight()}, font_);
    const int y = (getHeight() - measure_.maxHeight(font_)) / 2 + measure_.ascent(font_);
    ShadowedText::draw(context, *title_, 1, y, isEnabled() ? color_ : DISABLE_COLOR, drawShadow_);
}

void CheckBoxAnimation::toggle()
{
    setChecked(!checked_);
    send(FOCUS_TRAVERSE_SELECT);
}

void CheckBoxAnimation::send(const std::optional<QString>& command)
{
    processActionEvent(ActionEvent(this, ActionEvent::ACTION_PERFORMED, command));
}

void CheckBoxAnimation::handleKeyEvent(KeyEvent& event)
{
    if (event.getID() != KeyEvent::KEY_PRESSED)
        return;
    const int32_t code = event.getKeyCode();
    if (code == KeyEvent::VK_ENTER || code == KeyEvent::VK_SPACE) {
        toggle();
    } else if (const auto traversal = WidgetInput::traversalCommand(event)) {
        send(traversal);
        if (code == KeyEvent::VK_TAB)
            buffer_.markDirty();
    }
}

void CheckBoxAnimation::handleMouseEvent(MouseEvent& event)
{
    // The box has no pressed look: only a complete click changes it.
    if (isEnabled() && click_.handle(event, {0, 0, getWidth(), getHeight()}) == detail::ClickTracker::Outcome::Click)
        toggle();
}

void CheckBoxAnimation::handleFocusEvent(FocusEvent& event)
{
    click_.handleFocus(event);
    buffer_.markDirty();
}

void CheckBoxAnimation::processActionEvent(const ActionEvent& event)
{
    const bool select = event.getActionCommand() == FOCUS_TRAVERSE_SELECT;
    WidgetInput::perform(event, actionListener_, isEnabled(),
                         select ? SoundManager::DEFAULT_CHECK_SOUND : SoundManager::DEFAULT_TAB_SOUND);
}

} // namespace libs::kelvo::gfx::animations
