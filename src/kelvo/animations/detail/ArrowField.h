#pragma once

#include "kelvo/gfx/Rectangle.h"
#include "FocusRing.h"
#include "Skin.h"
#include "TextMeasure.h"
#include "WidgetBuffer.h"

#include <QColor>
#include <QFont>
#include <QString>

#include <functional>
#include <optional>

class QPainter;

namespace libs::kelvo::gfx {
class FocusEvent;
class KeyEvent;
class MouseEvent;
} // namespace libs::kelvo::gfx

namespace libs::kelvo::gfx::animations::detail {

// What the spinner and the chooser share: a 3 x 3 skin (left arrow, middle
// tile, right arrow; rows disabled or unavailable, normal, pressed), the
// arrows' hit squares and pressed flags, the text rectangle, the focus ring,
// the cached picture, and the keys and mouse that step the value. The widget
// says whether a step is possible and makes it; a step is offered only while
// it is possible, at the press and again at the release.
class ArrowField {
public:
    static constexpr int DOWN = -1;
    static constexpr int UP = 1;

    struct Steps {
        // Whether a step in that direction is possible now.
        std::function<bool(int direction)> canStep;
        // Makes the step and sends the widget's action command.
        std::function<void(int direction)> step;
        // Sends the widget's own action command (Enter).
        std::function<void()> sendOwn;
        // Sends a traversal command (Escape, Tab).
        std::function<void(const QString& command)> sendTraversal;
    };

    ArrowField(const QString& skin, const QString& owner, Steps steps);

    // The constructor's geometry for the asked width: hit squares one cell
    // high at both ends, the ring and the text between them.
    void layOut(int32_t width);
    // The node's limits applied to an asked size (at least the skin's width,
    // one cell high); the right square follows the right edge and the text
    // rectangle the width.
    void limit(int32_t& width, int32_t& height);

    // The setters below mark the picture dirty.
    void setLeftBounds(const Rectangle& bounds);
    void setRightBounds(const Rectangle& bounds);
    // Stores (x, y, width - 1, height - 1): the ring covers width x height.
    void setFocusBounds(const Rectangle& bounds);
    void setFocusColor(int32_t r, int32_t g, int32_t b, int32_t a);
    const Rectangle& getLeftBounds() const { return leftBounds_; }
    const Rectangle& getRightBounds() const { return rightBounds_; }
    const Rectangle& getTextBounds() const { return textBounds_; }
    FocusRing& ring() { return focus_; }
    const FocusRing& ring() const { return focus_; }
    WidgetBuffer& buffer() { return buffer_; }
    bool hasFocus() const { return focusGained_; }
    bool isLeftPressed() const { return leftPressed_; }
    bool isRightPressed() const { return rightPressed_; }

    // The skin row of an arrow: 0 disabled, 2 pressed, else 1 while a step
    // that way is possible and 0 when not.
    int arrowRow(int direction, bool enabled) const;
    // Arrows, the middle tiles of row 0, the ring when asked, and the text
    // centred in the text rectangle (none draws no text).
    void paint(QPainter* context, int32_t width, bool enabled, bool withRing, const std::optional<QString>& text,
               const QFont& font, const QColor& color);

    // Every key event marks dirty; pressed keys act (Enter, Escape and Tab
    // whether or not enabled, steps only while enabled and possible).
    void handleKey(KeyEvent& event, bool enabled);
    // Only while enabled.
    void handleMouse(MouseEvent& event, bool enabled);
    void handleFocus(FocusEvent& event);

private:
    Skin skin_;
    WidgetBuffer buffer_;
    FocusRing focus_;
    TextMeasure measure_;
    Steps steps_;
    Rectangle leftBounds_;
    Rectangle rightBounds_;
    Rectangle textBounds_;
    bool focusGained_ = false;
    bool leftPressed_ = false;
    bool rightPressed_ = false;
};

} // namespace libs::kelvo::gfx::animations::detail
