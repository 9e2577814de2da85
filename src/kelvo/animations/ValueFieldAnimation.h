#pragma once

#include "detail/ArrowField.h"

#include <QColor>
#include <QFont>
#include <QString>

#include <optional>

namespace libs::kelvo::gfx::animations {

// An integer spinner between a left and a right arrow, drawn from a 3 x 3
// skin. The arrows, Left/Minus and Right/Plus step the value by one while it
// lies inside the range (an arrow that cannot step shows its unavailable
// row); each step sends the action command and clicks. The program may set
// any value or range: the range limits only the user's steps. The value is
// drawn in its colour even while disabled, and the ring only while the
// range holds more than one value.
class ValueFieldAnimation : public detail::ArrowField {
public:
    static const QFont DEFAULT_FONT;
    static const QColor DEFAULT_COLOR;

    // One skin cell high, at least the skin's width; range -1 to 1, value 0.
    // It starts disabled, invisible and focusable.
    ValueFieldAnimation(const QString& skin, int32_t x, int32_t y, int32_t width, ActionListener* listener,
                        const std::optional<QString>& name = QStringLiteral("ValueFieldAnimation"));

    // ---- any thread, under the scene lock while a sequencer runs (see WidgetAnimation)
    int32_t getMaximumValue() const { return maxValue_; }
    int32_t getMinimumValue() const { return minValue_; }
    int32_t getValue() const { return value_; }
    // Whether the range holds more than one value.
    bool isAdjustable() const { return minValue_ < maxValue_; }
    // Ignored when min > max; the value is not moved into the range.
    void setRange(int32_t min, int32_t max);
    // Stored without any check against the range.
    void setValue(int32_t value) { setShown(value_, value); }

private:
    bool canStep(int direction) const override;
    void step(int direction) override;
    void redraw(QPainter* context) override;

    int32_t value_ = 0;
    int32_t minValue_ = -1;
    int32_t maxValue_ = 1;
};

} // namespace libs::kelvo::gfx::animations
