#pragma once

#include "kelvo/gfx/Animation.h"
#include "detail/WidgetInput.h"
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

// A check box drawn from a 1 x 4 skin (rows: disabled unchecked, disabled
// checked, unchecked, checked) with an optional shadowed title right of the
// box. Enter, Space and a click anywhere on the node toggle it and send
// FOCUS_TRAVERSE_SELECT (listeners tell boxes apart by the event's source);
// Escape and Tab send traversal commands. A box without title is drawn
// straight from its skin.
//
// Threads: input handlers on the window's event thread, `update` on the
// frame-loop thread, setters on any thread; the state is plain fields that
// the sequencer's scene lock serialises.
class CheckBoxAnimation : public gfx::Animation {
public:
    static const QFont DEFAULT_FONT;
    static const QColor DEFAULT_COLOR;
    static const QColor DISABLE_COLOR;
    static const QColor HARD_SHADOW;
    static const QColor SOFT_SHADOW;

    // The node is one skin cell high and at least as wide as the skin; it
    // starts disabled, invisible and focusable.
    CheckBoxAnimation(const QString& skin, int32_t x, int32_t y, int32_t width, ActionListener* listener,
                      const std::optional<QString>& name = QStringLiteral("CheckBoxAnimation"));

    // any thread
    const std::optional<QString>& getActionCommand() const { return actionCommand_; }
    ActionListener* getActionListener() const { return actionListener_; }
    const QColor& getColor() const { return color_; }
    const QFont& getFont() const { return font_; }
    const std::optional<QString>& getTitle() const { return title_; }
    bool isChecked() const { return checked_; }
    Rectangle getFocusBounds() const { return focus_.getBounds(); }

    // any thread. The command is only kept: toggles always report
    // FOCUS_TRAVERSE_SELECT. Neither setter marks dirty.
    void setActionCommand(const std::optional<QString>& command) { actionCommand_ = command; }
    void setActionListener(ActionListener* listener) { actionListener_ = listener; }
    // No event and no sound.
    void setChecked(bool checked);
    // None selects DEFAULT_COLOR; the one-argument form draws the shadow.
    void setColor(const std::optional<QColor>& color) { setColor(color, true); }
    void setColor(const std::optional<QColor>& color, bool shadow);
    // Stored as given: the ring covers width + 1 x height + 1 pixels.
    void setFocusBounds(int32_t x, int32_t y, int32_t width, int32_t height);
    void setFocusColor(int32_t r, int32_t g, int32_t b, int32_t a);
    // None selects DEFAULT_FONT.
    void setFont(const std::optional<QFont>& font);
    // None gives a bare box.
    void setTitle(const std::optional<QString>& title);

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
    // Thread of the input handler that sent the event. The listener (only while enabled), then the check sound for
    // FOCUS_TRAVERSE_SELECT and the tab sound for any other command.
    virtual void processActionEvent(const ActionEvent& event);

private:
    int stateRow() const;
    void redraw(QPainter* context);
    void toggle();
    void send(const std::optional<QString>& command);

    detail::Skin skin_;
    detail::WidgetBuffer buffer_{QStringLiteral("CheckBoxAnimation")};
    detail::FocusRing focus_;
    detail::TextMeasure measure_;
    QFont font_;
    QColor color_;
    bool drawShadow_ = true;
    detail::ClickTracker click_; // the mouse press and the focus flag
    bool checked_ = false;
    std::optional<QString> title_;
    std::optional<QString> actionCommand_;
    ActionListener* actionListener_ = nullptr;
};

} // namespace libs::kelvo::gfx::animations
