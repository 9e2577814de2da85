#pragma once

#include "kelvo/gfx/Animation.h"
#include "detail/ClickTracker.h"
#include "detail/FocusRing.h"
#include "detail/Skin.h"
#include "detail/TextMeasure.h"
#include "detail/WidgetBuffer.h"

#include <QColor>
#include <QFont>
#include <QString>

#include <optional>
#include <utility>

namespace libs::kelvo::gfx::animations {

class ActionEvent;
class ActionListener;

// The base of the toolkit's widgets. A widget keeps a cached picture of
// itself, painted again only on a frame that finds it dirty; draws its text
// in a font and a colour (none selects the widget class's DEFAULT_FONT and
// DEFAULT_COLOR), with the widgets' shadow where the class draws one; and
// reports what the user did as action events to one listener: Escape and Tab
// become focus traversal requests, and the listener hears only while the
// widget is enabled. The parts some widgets do without are plain fields that
// cost nothing unused: the skin (0 x 0 until loaded), the focus ring and the
// focus flag, the click of mouse button 1. Setters that change the look
// repaint.
//
// Threads: input handlers on the window's event thread (the sequencer's
// routing), or on any one thread while no sequencer routes to the widget;
// `update` on the frame-loop thread. The state is plain fields that the
// sequencer's scene lock serialises, so the setters and getters marked "any
// thread" (here and in every widget) are called, while a sequencer runs with
// the widget in its tree, from that sequencer's handlers and listeners (they
// run under the lock) or under its lockScene(); before it starts, or outside
// its tree, from any one thread at a time.
class WidgetAnimation : public gfx::Animation {
public:
    // Text alignment, for the widgets that align their text.
    static constexpr int32_t ALIGN_LEFT = 0;
    static constexpr int32_t ALIGN_RIGHT = 1;
    static constexpr int32_t ALIGN_CENTER = 2;
    // The shadow under the text of the widgets that draw one.
    static const QColor HARD_SHADOW;
    static const QColor SOFT_SHADOW;
    // The text of a disabled widget, for the widgets that grey it.
    static const QColor DISABLE_COLOR;

    // ---- any thread, under the scene lock while a sequencer runs (see the class)

    const std::optional<QString>& getActionCommand() const { return actionCommand_; }
    ActionListener* getActionListener() const { return actionListener_; }
    const QColor& getColor() const { return color_; }
    const QFont& getFont() const { return font_; }
    // The command the widget's own action sends (Enter, a click); no repaint.
    void setActionCommand(const std::optional<QString>& command) { actionCommand_ = command; }
    // The one listener: a new one replaces the old. No repaint.
    void setActionListener(ActionListener* listener) { actionListener_ = listener; }
    // None selects DEFAULT_COLOR. Where the class draws a shadow, this form
    // draws it (setColor(color, shadow) chooses).
    virtual void setColor(const std::optional<QColor>& color) { setColor(color, true); }
    // None selects DEFAULT_FONT.
    virtual void setFont(const std::optional<QFont>& font);

    using Animation::setEnabled;
    void setEnabled(bool enabled) override;

    // frame-loop thread only. The cached picture at (0, 0), painted first
    // when dirty (and after the platform dropped its contents).
    void update(QPainter* context, Sequencer* observer) override;
    // Nothing, unless the widget takes that input.
    void handleKeyEvent(KeyEvent& event) override;
    void handleMouseEvent(MouseEvent& event) override;
    // A widget that shows the focus keeps its flag (a loss cancels a mouse
    // press) and repaints; the others do nothing.
    void handleFocusEvent(FocusEvent& event) override;
    // A widget with a focus ring keeps a special cursor showing as the
    // pointer enters it: its own when set, else the current one of the
    // sequencer asking (Sequencer::current(), its routing) unless that is its
    // default; asked outside every sequencer's call, its own or none.
    std::shared_ptr<MouseCursor> getCursor() const override;

protected:
    // How a widget shows the keyboard focus.
    enum class Focus {
        IGNORED, // not at all: focus events change nothing
        SHOWN,   // it repaints as the focus comes and goes
        RING,    // drawn as a ring; such a control also keeps a special cursor
    };

    // What a widget class tells its base.
    struct Kind {
        // The class in the log lines ("<class>.update: buffer created").
        QString className;
        // What a none font and a none colour select; also the first ones.
        QFont font;
        QColor color;
        Focus focus = Focus::IGNORED;
        // The class named in the contents-lost line, when another.
        std::optional<QString> lostClassName = std::nullopt;
    };

    WidgetAnimation(const std::optional<QString>& name, const Kind& kind);

    // ---- The cached picture

    // Paints the widget into its cleared picture, at the highest quality.
    // frame-loop thread only (or a pass by hand). A call out: an override
    // may delete the widget (a notice that has expired), and its picture is
    // then left alone.
    virtual void redraw(QPainter* context) = 0;
    // The picture is painted again on the next frame. any thread
    void markDirty() { picture_.markDirty(); }
    bool isDirty() const { return picture_.isDirty(); }
    // Stores a value the picture shows, and repaints. As the setters.
    template <typename Field, typename Value>
    void setShown(Field& field, Value&& value)
    {
        field = std::forward<Value>(value);
        markDirty();
    }

    // ---- The text

    // `shadow` chooses whether a class that draws a shadow draws it.
    void setColor(const std::optional<QColor>& color, bool shadow);
    bool drawsShadow() const { return drawShadow_; }
    // Stored without check; repaints.
    void setAlign(int32_t align);
    int32_t getAlign() const { return align_; }
    // The measures of the widget's one text. Thread of the painting.
    detail::TextMeasure& measure() { return measure_; }

    // ---- The skin

    // The managed image of the file cut into that grid; one that cannot be
    // loaded logs a line naming the class and is a 0 x 0 skin.
    void loadSkin(const QString& file, int columns, int rows);
    const detail::Skin& skin() const { return skin_; }
    // A control drawn from one row of its skin: the skin is loaded, the
    // listener stored, and the control made `width` wide at (x, y) and
    // focusable; a ring round it traces the width asked, while the node may
    // be wider. Called by the constructor of the class whose setBounds
    // keeps the node to the skin's row.
    void setUpControl(const QString& skinFile, int columns, int rows, int32_t x, int32_t y, int32_t width,
                      ActionListener* listener);

    // ---- The focus

    // Between the focus-gained and focus-lost events.
    bool hasFocus() const { return click_.hasFocus(); }
    // The ring in (r, g, b, a), its inner line at alpha a / 2; repaints.
    void setFocusColor(int32_t r, int32_t g, int32_t b, int32_t a);
    // Stores (x, y, width - 1, height - 1), so that the ring covers
    // width x height pixels; repaints.
    void setFocusBounds(int32_t x, int32_t y, int32_t width, int32_t height);
    // The outline the ring traces, stored as given; repaints.
    void setFocusOutline(const Rectangle& outline);
    Rectangle getFocusBounds() const { return ring_.getBounds(); }
    void drawFocusRing(QPainter* context) const { ring_.draw(context); }

    // ---- Clicks of mouse button 1 (thread of the input handlers)

    // Press, release and exit events on the hit rectangle.
    detail::ClickTracker::Outcome trackClick(const MouseEvent& event, const Rectangle& area)
    {
        return click_.handle(event, area);
    }
    // From a press inside until the release, the exit or the focus loss.
    bool isClickPressed() const { return click_.isPressed(); }

    // ---- Actions (thread of the input handler, or of the program's call)

    // An action event from the widget (id ACTION_PERFORMED) through
    // processActionEvent; false when that destroyed the widget. The listener
    // may destroy the widget, or the dialog that holds it, and so may the
    // listeners of the sound it plays: a call that may reach them (this one,
    // a setter with a listener, a sound, an overridable step) is a call out
    // on the widget's behalf (util::callOut, or a util::CallFrame of its
    // own), and after it the widget touches nothing of itself once it is
    // gone.
    bool send(const std::optional<QString>& command);
    // Escape and Tab send their traversal command; whether the key was one
    // of them.
    bool sendTraversal(const KeyEvent& event);
    // The listener (only while enabled), then the click sound for the
    // widget's own command and the tab sound for any other.
    virtual void processActionEvent(const ActionEvent& event);

private:
    QString className_;
    detail::WidgetBuffer picture_;
    detail::Skin skin_;
    detail::FocusRing ring_;
    detail::ClickTracker click_; // the mouse press and the focus flag
    detail::TextMeasure measure_;
    Focus focus_;
    QFont defaultFont_;
    QColor defaultColor_;
    QFont font_;
    QColor color_;
    bool drawShadow_ = true;
    int32_t align_ = ALIGN_LEFT;
    std::optional<QString> actionCommand_;
    ActionListener* actionListener_ = nullptr;
};

} // namespace libs::kelvo::gfx::animations
