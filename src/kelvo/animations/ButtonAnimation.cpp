#include "kelvo/animations/ButtonAnimation.h"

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

const QFont ButtonAnimation::DEFAULT_FONT = ShadowedText::defaultFont(14);
const QColor ButtonAnimation::DEFAULT_COLOR(223, 159, 0);
const QColor ButtonAnimation::DISABLE_COLOR(191, 191, 191);
const QColor ButtonAnimation::HARD_SHADOW = ShadowedText::HARD_SHADOW;
const QColor ButtonAnimation::SOFT_SHADOW = ShadowedText::SOFT_SHADOW;

ButtonAnimation::ButtonAnimation(const QString& skin, int32_t x, int32_t y, int32_t width, ActionListener* listener,
                                 const std::optional<QString>& name)
    : Animation(name)
{
    setFocusColor(105, 155, 205, 255);
    skin_ = detail::Skin(skin, 3, 3, QStringLiteral("ButtonAnimation"));
    const int32_t ch = skin_.cellHeight();
    textBounds_ = {0, 0, width, ch};
    clickBounds_ = {0, 0, width, ch};
    focus_.setBounds({0, 0, width - 1, ch - 1});
    actionListener_ = listener;
    setSize(width, ch);
    setFocusable(true);
    setLocation(x, y);
    setColor(std::nullopt);
    setFont(std::nullopt);
}

void ButtonAnimation::setClickBounds(int32_t x, int32_t y, int32_t width, int32_t height)
{
    clickBounds_ = {x, y, width, height};
}

void ButtonAnimation::setColor(const std::optional<QColor>& color, bool shadow)
{
    drawShadow_ = shadow;
    color_ = color.value_or(DEFAULT_COLOR);
    buffer_.markDirty();
}

void ButtonAnimation::setFocusBounds(int32_t x, int32_t y, int32_t width, int32_t height)
{
    focus_.setBounds({x, y, width - 1, height - 1});
    buffer_.markDirty();
}

void ButtonAnimation::setFocusColor(int32_t r, int32_t g, int32_t b, int32_t a)
{
    focus_.setColor(r, g, b, a);
    buffer_.markDirty();
}

void ButtonAnimation::setFont(const std::optional<QFont>& font)
{
    font_ = font.value_or(DEFAULT_FONT);
    buffer_.markDirty();
}

void ButtonAnimation::setIcon(const Image& icon)
{
    icon_ = icon;
    buffer_.markDirty();
}

void ButtonAnimation::setPressed(bool pressed)
{
    pressed_ = pressed;
    buffer_.markDirty();
}

void ButtonAnimation::setText(const std::optional<QString>& text)
{
    text_ = text;
    buffer_.markDirty();
}

void ButtonAnimation::setBounds(int32_t x, int32_t y, int32_t width, int32_t height)
{
    skin_.limitToRow(width, height);
    textBounds_.width = width - 2 * textBounds_.x;
    textBounds_.height = height - 2 * textBounds_.y;
    Animation::setBounds(x, y, width, height);
    buffer_.markDirty();
}

void ButtonAnimation::setEnabled(bool enabled)
{
    Animation::setEnabled(enabled);
    buffer_.markDirty();
}

int ButtonAnimation::stateRow() const
{
    if (!isEnabled())
        return 0;
    return click_.isPressed() || pressed_ ? 2 : 1;
}

void ButtonAnimation::update(QPainter* context, Sequencer*)
{
    if (!text_) {
        skin_.drawRow(context, stateRow(), getWidth(), getHeight());
        return;
    }
    buffer_.update(context, getWidth(), getHeight(), [this](QPainter* painter) { redraw(painter); });
}

void ButtonAnimation::redraw(QPainter* context)
{
    skin_.paintThreeSlice(context, getWidth(), stateRow());
    if (isEnabled() && click_.hasFocus())
        focus_.draw(context);
    const detail::TextBox box(context, textBounds_, font_);
    const int sw = measure_.width(font_, *text_);
    const int mh = measure_.maxHeight(font_);
    const int asc = measure_.ascent(font_);
    int x = (textBounds_.width - sw) / 2;
    const int y = (textBounds_.height - mh) / 2 + asc;
    if (icon_ != nullptr) {
        const int d = (getHeight() - icon_->height()) / 2;
        context->drawImage(d, d, *icon_);
        x += 2 * d + icon_->width();
    }
    ShadowedText::draw(context, *text_, x, y, isEnabled() ? color_ : DISABLE_COLOR, drawShadow_);
}

void ButtonAnimation::send(const std::optional<QString>& command)
{
    processActionEvent(ActionEvent(this, ActionEvent::ACTION_PERFORMED, command));
}

void ButtonAnimation::handleKeyEvent(KeyEvent& event)
{
    if (event.getID() != KeyEvent::KEY_PRESSED)
        return;
    const int32_t code = event.getKeyCode();
    if (code == KeyEvent::VK_ENTER || code == KeyEvent::VK_SPACE) {
        send(actionCommand_);
        buffer_.markDirty();
    } else if (const auto traversal = WidgetInput::traversalCommand(event)) {
        send(traversal);
        if (code == KeyEvent::VK_TAB)
            buffer_.markDirty();
    }
}

void ButtonAnimation::handleMouseEvent(MouseEvent& event)
{
    if (!isEnabled())
        return;
    const auto outcome = click_.handle(event, clickBounds_);
    if (outcome != detail::ClickTracker::Outcome::None)
        buffer_.markDirty();
    if (outcome == detail::ClickTracker::Outcome::Click)
        send(actionCommand_);
}

void ButtonAnimation::handleFocusEvent(FocusEvent& event)
{
    click_.handleFocus(event);
    buffer_.markDirty();
}

void ButtonAnimation::processActionEvent(const ActionEvent& event)
{
    WidgetInput::perform(event, actionListener_, isEnabled(),
                         muted_ ? std::nullopt
                                : std::optional(WidgetInput::clickOrTab(event, actionCommand_)));
}

} // namespace libs::kelvo::gfx::animations
