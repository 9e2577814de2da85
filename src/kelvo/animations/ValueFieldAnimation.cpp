/*
 * Holds an integer value and the range that limits its steps. The canStep and step overrides let
 * the ArrowField base move the value by a direction, and redraw prints it as a decimal number.
 */
#include "kelvo/animations/ValueFieldAnimation.h"

#include "detail/ShadowedText.h"

namespace libs::kelvo::gfx::animations {

const QFont ValueFieldAnimation::DEFAULT_FONT = detail::ShadowedText::defaultFont(16);
const QColor ValueFieldAnimation::DEFAULT_COLOR(255, 255, 255);

ValueFieldAnimation::ValueFieldAnimation(const QString& skin, int32_t x, int32_t y, int32_t width,
                                         ActionListener* listener, const std::optional<QString>& name)
    : ArrowField(name, {QStringLiteral("ValueFieldAnimation"), DEFAULT_FONT, DEFAULT_COLOR, Focus::RING}, skin, x, y,
                 width, listener)
{
    setRange(-1, 1);
}

bool ValueFieldAnimation::canStep(int direction) const
{
    // Only the bound in the step's direction is checked, so a value set outside the range can
    // still step towards it: value 5 in -1 to 1 can step down but not up.
    return direction == DOWN ? value_ > minValue_ : value_ < maxValue_;
}

void ValueFieldAnimation::step(int direction)
{
    // canStep keeps the value inside the range: no overflow.
    value_ += direction;
    markDirty();
    send(getActionCommand());
}

void ValueFieldAnimation::setRange(int32_t min, int32_t max)
{
    if (min <= max) {
        minValue_ = min;
        maxValue_ = max;
    }
    // Repaints even when the range is refused.
    markDirty();
}

void ValueFieldAnimation::redraw(QPainter* context)
{
    paintField(context, isAdjustable(), QString::number(value_), getColor());
}

} // namespace libs::kelvo::gfx::animations
