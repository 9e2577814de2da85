#pragma once

#include "kelvo/animations/WidgetAnimation.h"

#include <QColor>
#include <QString>

#include <optional>

namespace libs::kelvo::gfx::animations::detail {

// What the spinner and the chooser share: a 3 x 3 skin (left arrow, middle
// tile, right arrow; rows disabled or unavailable, normal, pressed), one
// cell high and at least the skin's width, the arrows' hit squares and
// pressed flags, the text rectangle between them, the focus ring, and the
// keys and mouse that step the value. The widget says whether a step is
// possible and makes it; a step is offered only while it is possible, at the
// press and again at the release.
class ArrowField : public WidgetAnimation {
public:
    static constexpr int DOWN = -1;
    static constexpr int UP = 1;

    // ---- any thread, under the scene lock while a sequencer runs (see WidgetAnimation)
    Rectangle getLeftBounds() const { return leftBounds_; }
    Rectangle getRightBounds() const { return rightBounds_; }
    Rectangle getTextBounds() const { return textBounds_; }
    using WidgetAnimation::getFocusBounds;

    // Stores (x, y, width - 1, height - 1).
    using WidgetAnimation::setFocusBounds;
    using WidgetAnimation::setFocusColor;
    // The arrows' hit rectangles, stored as given.
    void setLeftBounds(int32_t x, int32_t y, int32_t width, int32_t height)
    {
        setShown(leftBounds_, Rectangle{x, y, width, height});
    }
    void setRightBounds(int32_t x, int32_t y, int32_t width, int32_t height)
    {
        setShown(rightBounds_, Rectangle{x, y, width, height});
    }

    using Animation::setBounds;
    // At least the skin's width, one cell high; the right square follows the
    // right edge and the text rectangle the width.
    void setBounds(int32_t x, int32_t y, int32_t width, int32_t height) override;

    // Every key event repaints; pressed keys act: Enter sends the widget's
    // command, Escape and Tab their traversal command (all three whether or
    // not enabled), the step keys step while enabled and possible.
    void handleKeyEvent(KeyEvent& event) override;
    // Only while enabled.
    void handleMouseEvent(MouseEvent& event) override;
    // A lost focus also lets go of the arrows.
    void handleFocusEvent(FocusEvent& event) override;

protected:
    // Set up as a control of a 3 x 3 skin (setUpControl), with hit squares
    // one cell high at both ends and the text between them.
    ArrowField(const std::optional<QString>& name, const Kind& kind, const QString& skinFile, int32_t x, int32_t y,
               int32_t width, ActionListener* listener);

    // Whether a step in that direction is possible now.
    virtual bool canStep(int direction) const = 0;
    // Makes the step and sends the widget's action command.
    virtual void step(int direction) = 0;

    // Arrows, the middle tiles of row 0, the ring while enabled and focused
    // (and `ring`), and the text centred in the text rectangle (none draws
    // no text).
    void paintField(QPainter* context, bool ring, const std::optional<QString>& text, const QColor& color);

private:
    // The skin row of an arrow: 0 disabled, 2 pressed, else 1 while a step
    // that way is possible and 0 when not.
    int arrowRow(int direction) const;

    Rectangle leftBounds_;
    Rectangle rightBounds_;
    Rectangle textBounds_;
    bool leftPressed_ = false;
    bool rightPressed_ = false;
};

} // namespace libs::kelvo::gfx::animations::detail
