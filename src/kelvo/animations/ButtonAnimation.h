#pragma once

#include "kelvo/gfx/ImageManager.h"
#include "detail/ClickableWidget.h"

#include <QColor>
#include <QFont>
#include <QString>

#include <optional>

namespace libs::kelvo::gfx::animations {

// A push button drawn from a 3 x 3 skin (columns: left cap, middle tile,
// right cap; rows: disabled, normal, pressed), with a shadowed caption and an
// optional icon. Enter, Space and a click send its action command; Escape and
// Tab send traversal commands. A button without a caption shows its skin row
// as a picture.
class ButtonAnimation : public detail::ClickableWidget {
public:
    static const QFont DEFAULT_FONT;
    static const QColor DEFAULT_COLOR;

    // The node is one skin cell high and at least as wide as the skin; the
    // click and focus rectangles keep the width asked for. It starts
    // disabled, invisible and focusable.
    ButtonAnimation(const QString& skin, int32_t x, int32_t y, int32_t width, ActionListener* listener,
                    const std::optional<QString>& name = QStringLiteral("ButtonAnimation"));

    // ---- any thread, under the scene lock while a sequencer runs (see WidgetAnimation)
    const Image& getIcon() const { return icon_; }
    const std::optional<QString>& getText() const { return text_; }
    bool isPressed() const { return pressed_; }
    bool isMuted() const { return muted_; }
    Rectangle getClickBounds() const { return clickBounds_; }
    using WidgetAnimation::getFocusBounds;
    // The rectangle the caption is centred in: always the whole node.
    Rectangle getTextBounds() const { return {0, 0, getWidth(), getHeight()}; }

    // Stored as given; no repaint.
    void setClickBounds(int32_t x, int32_t y, int32_t width, int32_t height);
    // The two-argument form chooses whether the caption has its shadow.
    using WidgetAnimation::setColor;
    using WidgetAnimation::setFocusBounds;
    using WidgetAnimation::setFocusColor;
    void setIcon(const Image& icon) { setShown(icon_, icon); }
    // True silences the button; no repaint.
    void setMuted(bool muted) { muted_ = muted; }
    // A pressed look that stays until cleared.
    void setPressed(bool pressed) { setShown(pressed_, pressed); }
    // None makes a picture button.
    void setText(const std::optional<QString>& text) { setShown(text_, text); }

protected:
    // The listener (only while enabled), then the click sound for the
    // button's own command and the tab sound for any other, unless muted.
    void processActionEvent(const ActionEvent& event) override;

private:
    // The clickable control's hooks are the button's own, not a program's.
    void press() final { send(getActionCommand()); }
    Rectangle clickArea() const final { return clickBounds_; }
    int stateRow() const final;
    bool showsText() const final { return text_.has_value(); }
    void redraw(QPainter* context) override;

    bool pressed_ = false;
    bool muted_ = false;
    std::optional<QString> text_;
    Image icon_;
    Rectangle clickBounds_;
};

} // namespace libs::kelvo::gfx::animations
