#pragma once

#include "detail/ClickableWidget.h"

#include <QColor>
#include <QFont>
#include <QString>

#include <optional>

namespace libs::kelvo::gfx::animations {

// A check box drawn from a 1 x 4 skin (rows: disabled unchecked, disabled
// checked, unchecked, checked) with an optional shadowed title right of the
// box. Enter, Space and a click anywhere on the node toggle it and send
// FOCUS_TRAVERSE_SELECT (listeners tell boxes apart by the event's source);
// Escape and Tab send traversal commands. A box without title is drawn
// straight from its skin. The action command is only kept.
class CheckBoxAnimation : public detail::ClickableWidget {
public:
    static const QFont DEFAULT_FONT;
    static const QColor DEFAULT_COLOR;

    // The node is one skin cell high and at least as wide as the skin; it
    // starts disabled, invisible and focusable.
    CheckBoxAnimation(const QString& skin, int32_t x, int32_t y, int32_t width, ActionListener* listener,
                      const std::optional<QString>& name = QStringLiteral("CheckBoxAnimation"));

    // ---- any thread, under the scene lock while a sequencer runs (see WidgetAnimation)
    const std::optional<QString>& getTitle() const { return title_; }
    bool isChecked() const { return checked_; }
    using WidgetAnimation::getFocusBounds;

    // No event and no sound.
    void setChecked(bool checked) { setShown(checked_, checked); }
    // The two-argument form chooses whether the title has its shadow.
    using WidgetAnimation::setColor;
    // Stored as given: the ring covers width + 1 x height + 1 pixels.
    void setFocusBounds(int32_t x, int32_t y, int32_t width, int32_t height) { setFocusOutline({x, y, width, height}); }
    using WidgetAnimation::setFocusColor;
    // None gives a bare box.
    void setTitle(const std::optional<QString>& title) { setShown(title_, title); }

protected:
    // The listener (only while enabled), then the check sound for
    // FOCUS_TRAVERSE_SELECT and the tab sound for any other command.
    void processActionEvent(const ActionEvent& event) override;

private:
    // The clickable control's hooks are the check box's own, not a program's.
    // Toggles and sends FOCUS_TRAVERSE_SELECT.
    void press() final;
    // The whole node, box and title.
    Rectangle clickArea() const final { return {0, 0, getWidth(), getHeight()}; }
    int stateRow() const final { return (isEnabled() ? 2 : 0) + (checked_ ? 1 : 0); }
    bool showsText() const final { return title_.has_value(); }
    void redraw(QPainter* context) override;

    bool checked_ = false;
    std::optional<QString> title_;
};

} // namespace libs::kelvo::gfx::animations
