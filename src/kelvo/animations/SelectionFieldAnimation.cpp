#include "kelvo/animations/SelectionFieldAnimation.h"

#include "kelvo/animations/ActionEvent.h"
#include "detail/ShadowedText.h"
#include "detail/WidgetInput.h"

namespace libs::kelvo::gfx::animations {

using detail::WidgetInput;

const QFont SelectionFieldAnimation::DEFAULT_FONT = detail::ShadowedText::defaultFont(14);
const QColor SelectionFieldAnimation::DEFAULT_COLOR(223, 159, 0);
const QColor SelectionFieldAnimation::DISABLE_COLOR(191, 191, 191);

SelectionFieldAnimation::SelectionFieldAnimation(const QString& skin, int32_t x, int32_t y, int32_t width,
                                                 ActionListener* listener, const std::optional<QString>& name)
    : Animation(name),
      field_(skin, QStringLiteral("SelectionFieldAnimation"),
             {[](int) { return true; },
              [this](int direction) {
                  setIndex(index_ + direction);
                  send(actionCommand_);
              },
              [this] { send(actionCommand_); }, [this](const QString& command) { send(command); }})
{
    setFocusColor(255, 191, 0, 127);
    field_.layOut(width);
    actionListener_ = listener;
    setSize(width, 0);
    setFocusable(true);
    setLocation(x, y);
    setSelections(10);
    setColor(std::nullopt);
    setFont(std::nullopt);
}

void SelectionFieldAnimation::setColor(const std::optional<QColor>& color)
{
    color_ = color.value_or(DEFAULT_COLOR);
    field_.buffer().markDirty();
}


void SelectionFieldAnimation::setFont(const std::optional<QFont>& font)
{
    font_ = font.value_or(DEFAULT_FONT);
    field_.buffer().markDirty();
}

void SelectionFieldAnimation::setIndex(int32_t index)
{
    const int32_t rest = index % selections_;
    index_ = rest >= 0 ? rest : selections_ + rest;
    field_.buffer().markDirty();
}


void SelectionFieldAnimation::setSelections(int32_t count)
{
    if (count <= 0)
        return;
    if (index_ >= count)
        index_ = count - 1;
    selections_ = count;
    field_.buffer().markDirty();
}

void SelectionFieldAnimation::setTitle(const std::optional<QString>& title)
{
    title_ = title;
    field_.buffer().markDirty();
}

void SelectionFieldAnimation::setBounds(int32_t x, int32_t y, int32_t width, int32_t height)
{
    field_.limit(width, height);
    Animation::setBounds(x, y, width, height);
}

void SelectionFieldAnimation::setEnabled(bool enabled)
{
    Animation::setEnabled(enabled);
    field_.buffer().markDirty();
}

void SelectionFieldAnimation::update(QPainter* context, Sequencer*)
{
    field_.buffer().update(context, getWidth(), getHeight(), [this](QPainter* painter) {
        field_.paint(painter, getWidth(), isEnabled(), isEnabled() && field_.hasFocus(), title_, font_,
                     isEnabled() ? color_ : DISABLE_COLOR);
    });
}


void SelectionFieldAnimation::send(const std::optional<QString>& command)
{
    processActionEvent(ActionEvent(this, ActionEvent::ACTION_PERFORMED, command));
}

void SelectionFieldAnimation::processActionEvent(const ActionEvent& event)
{
    WidgetInput::perform(event, actionListener_, isEnabled(), WidgetInput::clickOrTab(event, actionCommand_));
}

} // namespace libs::kelvo::gfx::animations
