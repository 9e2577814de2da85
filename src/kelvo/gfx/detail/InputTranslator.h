#pragma once

#include "kelvo/gfx/FocusEvent.h"
#include "kelvo/gfx/KeyEvent.h"
#include "kelvo/gfx/MouseEvent.h"

#include <QPoint>
#include <Qt>

#include <cstdint>
#include <utility>
#include <variant>
#include <vector>

class QKeyEvent;
class QMouseEvent;
class QWheelEvent;

namespace libs::kelvo::gfx {
class Sequencer;
}

namespace libs::kelvo::gfx::detail {

// Turns the widget's Qt input into the toolkit's events: its ids, key codes
// and modifier bits, and the events Qt does not make: a key-typed event per
// character of the text a key press makes, clicked events (after a release
// near its press) and click counts (presses of one button close in time and
// place). GUI thread only; keeps the state the counts need.
class InputTranslator {
public:
    // One toolkit event; handing it to the sequencer calls the entry point
    // its id names.
    struct Routed {
        // Made in place from its event: a temporary Routed moved into a
        // vector has g++ at -O2 warn of the larger alternatives' fields.
        template <typename Event>
        Routed(Event routed) : event(std::move(routed))
        {}

        std::variant<KeyEvent, MouseEvent, FocusEvent> event;
        int32_t id() const;
        void operator()(Sequencer& sequencer);
    };

    explicit InputTranslator(Sequencer* source) : source_(source) {}

    std::vector<Routed> keyPressed(const QKeyEvent& event);
    std::vector<Routed> keyReleased(const QKeyEvent& event);
    std::vector<Routed> focusChanged(bool gained);
    std::vector<Routed> mousePressed(const QMouseEvent& event);
    std::vector<Routed> mouseReleased(const QMouseEvent& event);
    std::vector<Routed> mouseMoved(const QMouseEvent& event);
    std::vector<Routed> wheelMoved(const QWheelEvent& event);
    std::vector<Routed> entered(QPoint position);
    std::vector<Routed> exited(QPoint position);

    // The toolkit's key code of a Qt key; keys of the numeric keypad come
    // with Qt::KeypadModifier. VK_UNDEFINED for keys it has no code for.
    static int32_t keyCode(int key, Qt::KeyboardModifiers modifiers);
    // Shift, Ctrl, Meta and Alt bits and those of the held buttons.
    static int32_t modifiers(Qt::KeyboardModifiers keys, Qt::MouseButtons buttons);
    // 1 left, 2 middle, 3 right; 0 for others.
    static int32_t button(Qt::MouseButton button);

private:
    MouseEvent mouse(int32_t id, const QMouseEvent& event, int32_t clickCount, bool popup, int32_t button) const;

    Sequencer* source_;
    // The click being counted: its button, place and time (Qt's timestamps).
    int32_t lastButton_ = 0;
    QPoint lastPress_;
    uint64_t lastPressTime_ = 0;
    int32_t clickCount_ = 0;
    // The pointer went further than the drag distance since the press: the
    // release makes no click.
    bool dragged_ = false;
    // Wheel turns smaller than a notch, kept until they make one.
    int wheelRemainder_ = 0;
};

} // namespace libs::kelvo::gfx::detail
