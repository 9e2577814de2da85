#pragma once

#include "kelvo/gfx/Animation.h"
#include "detail/WidgetInput.h"
#include "detail/ArrowField.h"

#include <QColor>
#include <QFont>
#include <QString>

#include <optional>

namespace libs::kelvo::gfx::animations {

class ActionEvent;
class ActionListener;

// An integer spinner between a left and a right arrow, drawn from a 3 x 3
// skin. The arrows, Left/Minus and Right/Plus step the value by one while it
// lies inside the range (an arrow that cannot step shows its unavailable
// row); each step sends the action command and clicks. The program may set
// any value or range: the range limits only the user's steps.
//
// Threads: input handlers on the window's event thread, `update` on the
// frame-loop thread, setters on any thread; the state is plain fields that
// the sequencer's scene lock serialises.
class ValueFieldAnimation : public gfx::Animation {
public:
    static const QFont DEFAULT_FONT;
    static const QColor DEFAULT_COLOR;

    // One skin cell high, at least the skin's width; range -1 to 1, value 0.
    // It starts disabled, invisible and focusable.
    ValueFieldAnimation(const QString& skin, int32_t x, int32_t y, int32_t width, ActionListener* listener,
                        const std::optional<QString>& name = QStringLiteral("ValueFieldAnimation"));

    // any thread
    const std::optional<QString>& getActionCommand() const { return actionCommand_; }
    ActionListener* getActionListener() const { return actionListener_; }
    const QColor& getColor() const { return color_; }
    const QFont& getFont() const { return font_; }
    int32_t getMaximumValue() const { return maxValue_; }
    int32_t getMinimumValue() const { return minValue_; }
    int32_t getValue() const { return value_; }
    // Whether the range holds more than one value.
    bool isAdjustable() const { return minValue_ < maxValue_; }
    Rectangle getLeftBounds() const { return field_.getLeftBounds(); }
    Rectangle getRightBounds() const { return field_.getRightBounds(); }
    Rectangle getTextBounds() const { return field_.getTextBounds(); }
    Rectangle getFocusBounds() const { return field_.ring().getBounds(); }

    // any thread. The command and listener setters do not mark dirty.
    void setActionCommand(const std::optional<QString>& command) { actionCommand_ = command; }
    void setActionListener(ActionListener* listener) { actionListener_ = listener; }
    // None selects DEFAULT_COLOR.
    void setColor(const std::optional<QColor>& color);
    // Stores (x, y, width - 1, height - 1).
    void setFocusBounds(int32_t x, int32_t y, int32_t width, int32_t height)
    {
        field_.setFocusBounds({x, y, width, height});
    }
    void setFocusColor(int32_t r, int32_t g, int32_t b, int32_t a) { field_.setFocusColor(r, g, b, a); }
    // None selects DEFAULT_FONT.
    void setFont(const std::optional<QFont>& font);
    // The arrows' hit rectangles, stored as given.
    void setLeftBounds(int32_t x, int32_t y, int32_t width, int32_t height)
    {
        field_.setLeftBounds({x, y, width, height});
    }
    void setRightBounds(int32_t x, int32_t y, int32_t width, int32_t height)
    {
        field_.setRightBounds({x, y, width, height});
    }
    // Ignored when min > max; the value is not moved into the range.
    void setRange(int32_t min, int32_t max);
    // Stored without any check against the range.
    void setValue(int32_t value);

    // any thread
    using Animation::setBounds;
    using Animation::setEnabled;
    void setBounds(int32_t x, int32_t y, int32_t width, int32_t height) override;
    void setEnabled(bool enabled) override;

    // frame-loop thread only
    void update(QPainter* context, Sequencer* observer) override;
    // window's event thread (the sequencer's routing), or any one thread
    // while no sequencer routes to the widget
    void handleKeyEvent(KeyEvent& event) override { field_.handleKey(event, isEnabled()); }
    void handleMouseEvent(MouseEvent& event) override { field_.handleMouse(event, isEnabled()); }
    std::shared_ptr<MouseCursor> getCursor() const override { return detail::WidgetInput::cursor(Animation::getCursor()); }
    void handleFocusEvent(FocusEvent& event) override { field_.handleFocus(event); }

protected:
    // Thread of the input handler that sent the event. The listener (only while enabled), then the click sound for the
    // field's own command and the tab sound for any other.
    virtual void processActionEvent(const ActionEvent& event);

private:
    bool canStep(int direction) const;
    void send(const std::optional<QString>& command);

    detail::ArrowField field_;
    QFont font_;
    QColor color_;
    int32_t value_ = 0;
    int32_t minValue_ = -1;
    int32_t maxValue_ = 1;
    std::optional<QString> actionCommand_;
    ActionListener* actionListener_ = nullptr;
};

} // namespace libs::kelvo::gfx::animations
