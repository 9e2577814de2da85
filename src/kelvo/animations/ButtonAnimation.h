#pragma once

#include "kelvo/gfx/Animation.h"
#include "detail/WidgetInput.h"
#include "kelvo/gfx/ImageManager.h"
#include "detail/ClickTracker.h"
#include "detail/FocusRing.h"
#include "detail/Skin.h"
#include "detail/TextMeasure.h"
#include "detail/WidgetBuffer.h"

#include <QColor>
#include <QFont>
#include <QString>

#include <optional>

namespace libs::kelvo::gfx::animations {

class ActionEvent;
class ActionListener;

// A push button drawn from a 3 x 3 skin (columns: left cap, middle tile,
// right cap; rows: disabled, normal, pressed), with a shadowed caption and an
// optional icon. Enter, Space and a click send its action command; Escape and
// Tab send traversal commands. A button without a caption shows its skin row
// as a picture.
//
// Threads: input handlers on the window's event thread, `update` on the
// frame-loop thread, setters on any thread; the state is plain fields that
// the sequencer's scene lock serialises.
class ButtonAnimation : public gfx::Animation {
public:
    static const QFont DEFAULT_FONT;
    static const QColor DEFAULT_COLOR;
    static const QColor DISABLE_COLOR;
    static const QColor HARD_SHADOW;
    static const QColor SOFT_SHADOW;

    // The node is one skin cell high and at least as wide as the skin; the
    // click and focus rectangles keep the width asked for. It starts
    // disabled, invisible and focusable.
    ButtonAnimation(const QString& skin, int32_t x, int32_t y, int32_t width, ActionListener* listener,
                    const std::optional<QString>& name = QStringLiteral("ButtonAnimation"));

    // any thread
    const std::optional<QString>& getActionCommand() const { return actionCommand_; }
    ActionListener* getActionListener() const { return actionListener_; }
    const QColor& getColor() const { return color_; }
    const QFont& getFont() const { return font_; }
    const Image& getIcon() const { return icon_; }
    const std::optional<QString>& getText() const { return text_; }
    bool isPressed() const { return pressed_; }
    bool isMuted() const { return muted_; }
    Rectangle getClickBounds() const { return clickBounds_; }
    Rectangle getFocusBounds() const { return focus_.getBounds(); }
    Rectangle getTextBounds() const { return textBounds_; }

    // any thread. The command and listener setters do not mark dirty.
    void setActionCommand(const std::optional<QString>& command) { actionCommand_ = command; }
    void setActionListener(ActionListener* listener) { actionListener_ = listener; }
    // Stored as given; no repaint.
    void setClickBounds(int32_t x, int32_t y, int32_t width, int32_t height);
    // None selects DEFAULT_COLOR; the one-argument form draws the shadow.
    void setColor(const std::optional<QColor>& color) { setColor(color, true); }
    void setColor(const std::optional<QColor>& color, bool shadow);
    // Stores (x, y, width - 1, height - 1): the ring covers width x height.
    void setFocusBounds(int32_t x, int32_t y, int32_t width, int32_t height);
    // The ring in (r, g, b, a), its inner line at alpha a / 2.
    void setFocusColor(int32_t r, int32_t g, int32_t b, int32_t a);
    // None selects DEFAULT_FONT.
    void setFont(const std::optional<QFont>& font);
    void setIcon(const Image& icon);
    // True silences the button; no repaint.
    void setMuted(bool muted) { muted_ = muted; }
    // A pressed look that stays until cleared.
    void setPressed(bool pressed);
    // None makes a picture button.
    void setText(const std::optional<QString>& text);

    // any thread
    using Animation::setBounds;
    using Animation::setEnabled;
    void setBounds(int32_t x, int32_t y, int32_t width, int32_t height) override;
    void setEnabled(bool enabled) override;

    // frame-loop thread only
    void update(QPainter* context, Sequencer* observer) override;
    // window's event thread (the sequencer's routing), or any one thread
    // while no sequencer routes to the widget
    void handleKeyEvent(KeyEvent& event) override;
    void handleMouseEvent(MouseEvent& event) override;
    std::shared_ptr<MouseCursor> getCursor() const override { return detail::WidgetInput::cursor(Animation::getCursor()); }
    void handleFocusEvent(FocusEvent& event) override;

protected:
    // Thread of the input handler that sent the event. The listener (only while enabled), then the click sound for the
    // button's own command and the tab sound for any other, unless muted.
    virtual void processActionEvent(const ActionEvent& event);

private:
    int stateRow() const;
    void redraw(QPainter* context);
    void send(const std::optional<QString>& command);

    detail::Skin skin_;
    detail::WidgetBuffer buffer_{QStringLiteral("ButtonAnimation")};
    detail::FocusRing focus_;
    detail::TextMeasure measure_;
    QFont font_;
    QColor color_;
    bool drawShadow_ = true;
    detail::ClickTracker click_; // the mouse press and the focus flag
    bool pressed_ = false;
    bool muted_ = false;
    std::optional<QString> text_;
    Image icon_;
    Rectangle clickBounds_;
    Rectangle textBounds_;
    std::optional<QString> actionCommand_;
    ActionListener* actionListener_ = nullptr;
};

} // namespace libs::kelvo::gfx::animations
