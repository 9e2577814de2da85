#pragma once

#include "kelvo/animations/WidgetAnimation.h"

namespace libs::kelvo::gfx::animations::detail {

// What the button and the check box share: a control drawn from one row of
// its skin, one cell high and at least the skin's width, with a focus ring,
// pressed by Enter, Space or a click of mouse button 1 on its hit
// rectangle. While it shows no text it has no cached picture: every frame
// draws its skin row straight from the skin.
class ClickableWidget : public WidgetAnimation {
public:
    using Animation::setBounds;
    // The asked height is ignored: always one cell high.
    void setBounds(int32_t x, int32_t y, int32_t width, int32_t height) override;

    void update(QPainter* context, Sequencer* observer) override;
    // Pressed keys only, enabled or not: Enter and Space press the control
    // and repaint, Escape and Tab send their traversal command (Tab
    // repaints).
    void handleKeyEvent(KeyEvent& event) override;
    // Only while enabled: a click on the hit rectangle presses the control;
    // it repaints when the press changes its state row.
    void handleMouseEvent(MouseEvent& event) override;

protected:
    // Set up as a control of that skin grid (setUpControl).
    ClickableWidget(const std::optional<QString>& name, const Kind& kind, const QString& skinFile, int columns,
                    int rows, int32_t x, int32_t y, int32_t width, ActionListener* listener);

    // What pressing the control does.
    virtual void press() = 0;
    // Where a click counts, in node coordinates.
    virtual Rectangle clickArea() const = 0;
    // The skin row the control shows now.
    virtual int stateRow() const = 0;
    // Whether the control shows a text (and so keeps a cached picture).
    virtual bool showsText() const = 0;
};

} // namespace libs::kelvo::gfx::animations::detail
