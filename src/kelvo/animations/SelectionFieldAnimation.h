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

// A chooser that cycles an index through a number of choices between a left
// and a right arrow, wrapping at both ends, drawn from a 3 x 3 skin. It keeps
// only the index and the count: the program shows the current choice by
// setting the title, as a rule from its action listener. Each step sends the
// action command and clicks.
//
// Threads: input handlers on the window's event thread, `update` on the
// frame-loop thread, setters on any thread; the state is plain fields that
// the sequencer's scene lock serialises.
class SelectionFieldAnimation : public gfx::Animation {
public:
    static const QFont DEFAULT_FONT;
    static const QColor DEFAULT_COLOR;
    static const QColor DISABLE_COLOR;

    // One skin cell high, at least the skin's width; 10 choices, index 0, no
    // title. It starts disabled, invisible and focusable.
    SelectionFieldAnimation(const QString& skin, int32_t x, int32_t y, int32_t width, ActionListener* listener,
                            const std::optional<QString>& name = QStringLiteral("SelectionFieldAnimation"));

    // any thread
    const std::optional<QString>& getActionCommand() const { return actionCommand_; }
    ActionListener* getActionListener() const { return actionListener_; }
    const QColor& getColor() const { return color_; }
    const QFont& getFont() const { return font_; }
    int32_t getIndex() const { return index_; }
    int32_t getSelections() const { return selections_; }
    const std::optional<QString>& getTitle() const { return title_; }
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
    // The index wrapped into 0 to selections - 1: -1 is the last choice, any
    // multiple of the count the first.
    void setIndex(int32_t index);
    // The arrows' hit rectangles, stored as given.
    void setLeftBounds(int32_t x, int32_t y, int32_t width, int32_t height)
    {
        field_.setLeftBounds({x, y, width, height});
    }
    void setRightBounds(int32_t x, int32_t y, int32_t width, int32_t height)
    {
        field_.setRightBounds({x, y, width, height});
    }
    // Ignored for 0 or less; an index past the new count moves to the last.
    void setSelections(int32_t count);
    // None draws no text.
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
    void handleKeyEvent(KeyEvent& event) override { field_.handleKey(event, isEnabled()); }
    void handleMouseEvent(MouseEvent& event) override { field_.handleMouse(event, isEnabled()); }
    std::shared_ptr<MouseCursor> getCursor() const override { return detail::WidgetInput::cursor(Animation::getCursor()); }
    void handleFocusEvent(FocusEvent& event) override { field_.handleFocus(event); }

protected:
    // Thread of the input handler that sent the event. The listener (only while enabled), then the click sound for the
    // field's own command and the tab sound for any other.
    virtual void processActionEvent(const ActionEvent& event);

private:
    void send(const std::optional<QString>& command);

    detail::ArrowField field_;
    QFont font_;
    QColor color_;
    int32_t index_ = 0;
    int32_t selections_ = 10;
    std::optional<QString> title_;
    std::optional<QString> actionCommand_;
    ActionListener* actionListener_ = nullptr;
};

} // namespace libs::kelvo::gfx::animations
