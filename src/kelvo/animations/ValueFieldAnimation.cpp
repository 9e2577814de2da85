#include "kelvo/animations/ValueFieldAnimation.h"

#include "kelvo/animations/ActionEvent.h"
#include "detail/ShadowedText.h"
#include "detail/WidgetInput.h"

namespace libs::kelvo::gfx::animations {

using detail::ArrowField;
using detail::WidgetInput;

const QFont ValueFieldAnimation::DEFAULT_FONT = detail::ShadowedText::defaultFont(16);
const QColor ValueFieldAnimation::DEFAULT_COLOR(255, 255, 255);

ValueFieldAnimation::ValueFieldAnimation(const QString& skin, int32_t x, int32_t y, int32_t width,
                                         ActionListener* listener, const std::optional<QString>& name)
    : Animation(name),
      field_(skin, QStringLiteral("ValueFieldAnimation"),
             {[this](int direction) { return canStep(direction); },
              [this](int direction) {
                  // canStep keeps the value inside the range: no overflow.
                  value_ += direction;
                  field_.buffer().markDirty();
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
    setRange(-1, 1);
    setColor(std::nullopt);
    setFont(std::nullopt);
}

bool ValueFieldAnimation::canStep(int direction) const
{
    return direction == ArrowField::DOWN ? value_ > minValue_ : value_ < maxValue_;
}

void ValueFieldAnimation::setColor(const std::optional<QColor>& color)
{
    color_ = color.value_or(DEFAULT_COLOR);
    field_.buffer().markDirty();
}


void ValueFieldAnimation::setFont(const std::optional<QFont>& font)
{
    font_ = font.value_or(DEFAULT_FONT);
    field_.buffer().markDirty();
}


void ValueFieldAnimation::setRange(int32_t min, int32_t max)
{
    if (min <= max) {
        minValue_ = min;
        maxValue_ = max;
    }
    field_.buffer().markDirty();
}

void ValueFieldAnimation::setValue(int32_t value)
{
    value_ = value;
    field_.buffer().markDirty();
}

void ValueFieldAnimation::setBounds(int32_t x, int32_t y, int32_t width, int32_t height)
{
    field_.limit(width, height);
    Animation::setBounds(x, y, width, height);
}

void ValueFieldAnimation::setEnabled(bool enabled)
{
    Animation::setEnabled(enabled);
    field_.buffer().markDirty();
}

void ValueFieldAnimation::update(QPainter* context, Sequencer*)
{
    field_.buffer().update(context, getWidth(), getHeight(), [this](QPainter* painter) {
        const bool ring = isEnabled() && isAdjustable() && field_.hasFocus();
        field_.paint(painter, getWidth(), isEnabled(), ring, QString::number(value_), font_, color_);
    });
}


void ValueFieldAnimation::send(const std::optional<QString>& command)
{
    processActionEvent(ActionEvent(this, ActionEvent::ACTION_PERFORMED, command));
}

void ValueFieldAnimation::processActionEvent(const ActionEvent& event)
{
    WidgetInput::perform(event, actionListener_, isEnabled(), WidgetInput::clickOrTab(event, actionCommand_));
}

} // namespace libs::kelvo::gfx::animations
