/*
 * Converts Qt key, mouse, wheel and focus input into the toolkit's KeyEvent, MouseEvent and
 * FocusEvent values, and dispatches each to the matching Sequencer entry point. Each handler
 * returns a list of Routed events: often one, sometimes none (auto-repeat releases, unknown
 * buttons, wheel turns below a notch), sometimes several (a press plus its typed characters, a
 * release plus a click). Click count, drag flag and wheel remainder carry over between calls, so
 * presses, moves and releases must reach one translator in the order they happened. Event times
 * come from the wall clock; Qt's timestamps serve only to time clicks.
 */
#include "InputTranslator.h"

#include "kelvo/gfx/Sequencer.h"
#include "kelvo/util/Clock.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyleHints>
#include <QWheelEvent>

#include <unordered_map>

namespace libs::kelvo::gfx::detail {

namespace {

using K = KeyEvent;

// Keys whose code does not follow from a range.
const std::unordered_map<int, int32_t>& mainKeys()
{
    // Backtab is Tab pressed with Shift in Qt, and Return and Enter share one code, so some
    // toolkit codes appear here more than once.
    static const std::unordered_map<int, int32_t> table{
        {Qt::Key_Backspace, K::VK_BACK_SPACE},
        {Qt::Key_Tab, K::VK_TAB},
        {Qt::Key_Backtab, K::VK_TAB},
        {Qt::Key_Return, K::VK_ENTER},
        {Qt::Key_Enter, K::VK_ENTER},
        {Qt::Key_Clear, K::VK_CLEAR},
        {Qt::Key_Shift, K::VK_SHIFT},
        {Qt::Key_Control, K::VK_CONTROL},
        {Qt::Key_Alt, K::VK_ALT},
        {Qt::Key_Pause, K::VK_PAUSE},
        {Qt::Key_CapsLock, K::VK_CAPS_LOCK},
        {Qt::Key_Escape, K::VK_ESCAPE},
        {Qt::Key_Space, K::VK_SPACE},
        {Qt::Key_PageUp, K::VK_PAGE_UP},
        {Qt::Key_PageDown, K::VK_PAGE_DOWN},
        {Qt::Key_End, K::VK_END},
        {Qt::Key_Home, K::VK_HOME},
        {Qt::Key_Left, K::VK_LEFT},
        {Qt::Key_Up, K::VK_UP},
        {Qt::Key_Right, K::VK_RIGHT},
        {Qt::Key_Down, K::VK_DOWN},
        {Qt::Key_Comma, K::VK_COMMA},
        {Qt::Key_Minus, K::VK_MINUS},
        {Qt::Key_Period, K::VK_PERIOD},
        {Qt::Key_Slash, K::VK_SLASH},
        {Qt::Key_Semicolon, K::VK_SEMICOLON},
        {Qt::Key_Equal, K::VK_EQUALS},
        {Qt::Key_BracketLeft, K::VK_OPEN_BRACKET},
        {Qt::Key_Backslash, K::VK_BACK_SLASH},
        {Qt::Key_BracketRight, K::VK_CLOSE_BRACKET},
        {Qt::Key_Asterisk, K::VK_MULTIPLY},
        {Qt::Key_Plus, K::VK_PLUS},
        {Qt::Key_Delete, K::VK_DELETE},
        {Qt::Key_NumLock, K::VK_NUM_LOCK},
        {Qt::Key_ScrollLock, K::VK_SCROLL_LOCK},
        {Qt::Key_Print, K::VK_PRINTSCREEN},
        {Qt::Key_Insert, K::VK_INSERT},
        {Qt::Key_Meta, K::VK_META},
        {Qt::Key_QuoteLeft, K::VK_BACK_QUOTE},
        {Qt::Key_Apostrophe, K::VK_QUOTE},
        {Qt::Key_Menu, K::VK_CONTEXT_MENU},
    };
    return table;
}

// The numeric keypad's own codes; keys not listed here (Home, Page Up, ...)
// have the codes of the main block.
const std::unordered_map<int, int32_t>& keypadKeys()
{
    // Comma and Period both give VK_DECIMAL, so a keypad whose decimal key is a comma still gives
    // the decimal code.
    static const std::unordered_map<int, int32_t> table{
        {Qt::Key_Asterisk, K::VK_MULTIPLY}, {Qt::Key_Plus, K::VK_ADD},       {Qt::Key_Minus, K::VK_SUBTRACT},
        {Qt::Key_Period, K::VK_DECIMAL},    {Qt::Key_Comma, K::VK_DECIMAL},  {Qt::Key_Slash, K::VK_DIVIDE},
        {Qt::Key_Left, K::VK_KP_LEFT},      {Qt::Key_Right, K::VK_KP_RIGHT}, {Qt::Key_Up, K::VK_KP_UP},
        {Qt::Key_Down, K::VK_KP_DOWN},
    };
    return table;
}

int64_t wallNow()
{
    return util::Clock::currentTimeMillis();
}

} // namespace

int32_t InputTranslator::keyCode(int key, Qt::KeyboardModifiers modifiers)
{
    // The keypad is checked first, so keypad 7 gives VK_NUMPAD0 + 7 rather than the main block's
    // digit; keypad keys missing from the table fall through to the main mapping.
    if (modifiers & Qt::KeypadModifier) {
        if (key >= Qt::Key_0 && key <= Qt::Key_9)
            return K::VK_NUMPAD0 + (key - Qt::Key_0);
        if (auto found = keypadKeys().find(key); found != keypadKeys().end())
            return found->second;
    }
    if ((key >= Qt::Key_A && key <= Qt::Key_Z) || (key >= Qt::Key_0 && key <= Qt::Key_9))
        return key; // the upper-case character codes on both sides
    // Each F-key range maps by offset: Key_F5 is four after Key_F1 and gives VK_F1 + 4.
    if (key >= Qt::Key_F1 && key <= Qt::Key_F12)
        return K::VK_F1 + (key - Qt::Key_F1);
    if (key >= Qt::Key_F13 && key <= Qt::Key_F24)
        return K::VK_F13 + (key - Qt::Key_F13);
    if (auto found = mainKeys().find(key); found != mainKeys().end())
        return found->second;
    // Keys that match no range or table come back as VK_UNDEFINED; keyPressed still sends their
    // text as typed events.
    return K::VK_UNDEFINED;
}

int32_t InputTranslator::modifiers(Qt::KeyboardModifiers keys, Qt::MouseButtons buttons)
{
    // Only the left, middle and right buttons set bits; any other held button is left out.
    int32_t bits = 0;
    if (keys & Qt::ShiftModifier)
        bits |= InputEvent::SHIFT_DOWN_MASK;
    if (keys & Qt::ControlModifier)
        bits |= InputEvent::CTRL_DOWN_MASK;
    if (keys & Qt::MetaModifier)
        bits |= InputEvent::META_DOWN_MASK;
    if (keys & Qt::AltModifier)
        bits |= InputEvent::ALT_DOWN_MASK;
    if (buttons & Qt::LeftButton)
        bits |= InputEvent::BUTTON1_DOWN_MASK;
    if (buttons & Qt::MiddleButton)
        bits |= InputEvent::BUTTON2_DOWN_MASK;
    if (buttons & Qt::RightButton)
        bits |= InputEvent::BUTTON3_DOWN_MASK;
    return bits;
}

int32_t InputTranslator::button(Qt::MouseButton button)
{
    switch (button) {
    case Qt::LeftButton: return MouseEvent::BUTTON1;
    case Qt::MiddleButton: return MouseEvent::BUTTON2;
    case Qt::RightButton: return MouseEvent::BUTTON3;
    // Back, forward and other extra buttons give NOBUTTON, which makes mousePressed and
    // mouseReleased drop the event.
    default: return MouseEvent::NOBUTTON;
    }
}

int32_t InputTranslator::Routed::id() const
{
    // Every alternative has getID, so the visit returns the id of whichever event is held.
    return std::visit([](const auto& e) { return e.getID(); }, event);
}

void InputTranslator::Routed::operator()(Sequencer& sequencer)
{
    if (auto* key = std::get_if<KeyEvent>(&event)) {
        switch (key->getID()) {
        case KeyEvent::KEY_PRESSED: sequencer.keyPressed(*key); break;
        case KeyEvent::KEY_RELEASED: sequencer.keyReleased(*key); break;
        // Any key id other than pressed or released is delivered as typed.
        default: sequencer.keyTyped(*key); break;
        }
    } else if (auto* focus = std::get_if<FocusEvent>(&event)) {
        // Any focus id other than FOCUS_GAINED is delivered as lost.
        if (focus->getID() == FocusEvent::FOCUS_GAINED)
            sequencer.focusGained(*focus);
        else
            sequencer.focusLost(*focus);
    } else if (auto* mouse = std::get_if<MouseEvent>(&event)) {
        switch (mouse->getID()) {
        case MouseEvent::MOUSE_PRESSED: sequencer.mousePressed(*mouse); break;
        case MouseEvent::MOUSE_RELEASED: sequencer.mouseReleased(*mouse); break;
        case MouseEvent::MOUSE_CLICKED: sequencer.mouseClicked(*mouse); break;
        case MouseEvent::MOUSE_ENTERED: sequencer.mouseEntered(*mouse); break;
        case MouseEvent::MOUSE_EXITED: sequencer.mouseExited(*mouse); break;
        case MouseEvent::MOUSE_DRAGGED: sequencer.mouseDragged(*mouse); break;
        case MouseEvent::MOUSE_WHEEL: sequencer.mouseWheelMoved(*mouse); break;
        // MOUSE_MOVED and any id not listed above go to mouseMoved.
        default: sequencer.mouseMoved(*mouse); break;
        }
    }
}

std::vector<InputTranslator::Routed> InputTranslator::keyPressed(const QKeyEvent& event)
{
    // Key events carry no mouse-button bits.
    const int32_t bits = modifiers(event.modifiers(), Qt::NoButton);
    QString text = event.text();
    // Shift+TAB makes no text in Qt; it types a tab all the same.
    if (text.isEmpty() && (event.key() == Qt::Key_Tab || event.key() == Qt::Key_Backtab))
        text = QStringLiteral("\t");
    std::vector<Routed> out;
    // A carriage return is typed as a newline, so Return types '\n'; the pressed event's character
    // uses the same mapping.
    const auto typed = [](QChar c) { return c == u'\r' ? u'\n' : c.unicode(); };
    const int64_t when = wallNow();
    // The pressed event carries the first character of the text, or NUL when the key makes none,
    // as Shift alone does.
    out.emplace_back(KeyEvent(KeyEvent::KEY_PRESSED, source_, when, bits, keyCode(event.key(), event.modifiers()),
                              text.isEmpty() ? u'\0' : typed(text.front())));
    // Text of several UTF-16 units, such as a surrogate pair or a composed string, gives one typed
    // event per unit, all after the press and all sharing its time.
    for (QChar c : text)
        out.emplace_back(KeyEvent(KeyEvent::KEY_TYPED, source_, when, bits, KeyEvent::VK_UNDEFINED, typed(c)));
    return out;
}

std::vector<InputTranslator::Routed> InputTranslator::keyReleased(const QKeyEvent& event)
{
    // A held key repeats its press alone, as on the other toolkits.
    if (event.isAutoRepeat())
        return {};
    const QString text = event.text();
    // The release's character is not mapped from '\r' to '\n', and a Tab release without text
    // carries NUL.
    return {{KeyEvent(KeyEvent::KEY_RELEASED, source_, wallNow(), modifiers(event.modifiers(), Qt::NoButton),
                      keyCode(event.key(), event.modifiers()), text.isEmpty() ? u'\0' : text.front().unicode())}};
}

std::vector<InputTranslator::Routed> InputTranslator::focusChanged(bool gained)
{
    return {{FocusEvent(gained ? FocusEvent::FOCUS_GAINED : FocusEvent::FOCUS_LOST, source_)}};
}

MouseEvent InputTranslator::mouse(int32_t id, const QMouseEvent& event, int32_t clickCount, bool popup,
                                  int32_t button) const
{
    // toPoint rounds fractional positions to the nearest pixel.
    const QPoint at = event.position().toPoint();
    return MouseEvent(id, source_, wallNow(), modifiers(event.modifiers(), event.buttons()), at.x(), at.y(), clickCount,
                      popup, button);
}

std::vector<InputTranslator::Routed> InputTranslator::mousePressed(const QMouseEvent& event)
{
    const int32_t pressed = button(event.button());
    // Presses of other buttons make no event and leave the click state untouched.
    if (pressed == MouseEvent::NOBUTTON)
        return {};
    const QPoint at = event.position().toPoint();
    const QStyleHints* hints = QGuiApplication::styleHints();
    // The distance is Manhattan: a press 2 right and 3 down from the last one is 5 away, compared
    // with the style's drag distance.
    const bool near = (at - lastPress_).manhattanLength() <= hints->startDragDistance();
    // The difference is unsigned, so a timestamp earlier than the last press wraps to a large
    // value and does not count as soon.
    const bool soon = event.timestamp() - lastPressTime_ <= static_cast<uint64_t>(hints->mouseDoubleClickInterval());
    // Three quick left presses in one spot count 1, 2, 3; a right press between them restarts the
    // count at 1.
    if (pressed == lastButton_ && near && soon)
        ++clickCount_;
    else
        clickCount_ = 1;
    // Qt's own double-click detection counts too.
    if (event.type() == QEvent::MouseButtonDblClick && clickCount_ < 2)
        clickCount_ = 2;
    lastButton_ = pressed;
    lastPress_ = at;
    lastPressTime_ = event.timestamp();
    // A press starts a new candidate click, so the drag flag is cleared here and set again only by
    // mouseMoved.
    dragged_ = false;
    // Only right-button presses are flagged as popup triggers.
    return {{mouse(MouseEvent::MOUSE_PRESSED, event, clickCount_, pressed == MouseEvent::BUTTON3, pressed)}};
}

std::vector<InputTranslator::Routed> InputTranslator::mouseReleased(const QMouseEvent& event)
{
    const int32_t released = button(event.button());
    if (released == MouseEvent::NOBUTTON)
        return {};
    // A release of a button other than the one pressed last reports count 1, since the counted
    // click belongs to that other button.
    const int32_t count = released == lastButton_ ? clickCount_ : 1;
    std::vector<Routed> out{{mouse(MouseEvent::MOUSE_RELEASED, event, count, false, released)}};
    // A click follows only a release of the button pressed last, with no drag since; with a drag
    // distance of 5, pressing, moving 10 pixels and releasing gives no click.
    if (released == lastButton_ && !dragged_)
        out.push_back({mouse(MouseEvent::MOUSE_CLICKED, event, count, false, released)});
    return out;
}

std::vector<InputTranslator::Routed> InputTranslator::mouseMoved(const QMouseEvent& event)
{
    // Only the three mapped buttons turn a move into a drag; a move with just an extra button held
    // stays a plain move.
    const bool held = (event.buttons() & (Qt::LeftButton | Qt::MiddleButton | Qt::RightButton)) != 0;
    // Once set, the drag flag stays set until the next press, even if the pointer comes back near
    // the press point.
    if (held
        && (event.position().toPoint() - lastPress_).manhattanLength()
            > QGuiApplication::styleHints()->startDragDistance())
        dragged_ = true;
    // Moves and drags carry click count 0 and no button.
    return {{mouse(held ? MouseEvent::MOUSE_DRAGGED : MouseEvent::MOUSE_MOVED, event, 0, false, MouseEvent::NOBUTTON)}};
}

std::vector<InputTranslator::Routed> InputTranslator::wheelMoved(const QWheelEvent& event)
{
    // Notches (120 eighths of a degree each), negative away from the user.
    wheelRemainder_ += event.angleDelta().y();
    // Division truncates toward zero, so the remainder keeps the turn's sign: deltas of 60 then 90
    // make 150, one notch with 30 kept, while -60 alone makes no notch.
    const int notches = wheelRemainder_ / 120;
    if (notches == 0)
        return {};
    wheelRemainder_ -= notches * 120;
    const QPoint at = event.position().toPoint();
    // Qt's angleDelta is positive away from the user, so the count is negated: one notch away
    // becomes -1.
    return {{MouseEvent(MouseEvent::MOUSE_WHEEL, source_, wallNow(), modifiers(event.modifiers(), event.buttons()),
                        at.x(), at.y(), 0, false, MouseEvent::NOBUTTON, -notches)}};
}

std::vector<InputTranslator::Routed> InputTranslator::entered(QPoint position)
{
    // Enter and exit events carry no modifier bits and no button, whatever is held.
    return {{MouseEvent(MouseEvent::MOUSE_ENTERED, source_, wallNow(), 0, position.x(), position.y(), 0, false,
                        MouseEvent::NOBUTTON)}};
}

std::vector<InputTranslator::Routed> InputTranslator::exited(QPoint position)
{
    return {{MouseEvent(MouseEvent::MOUSE_EXITED, source_, wallNow(), 0, position.x(), position.y(), 0, false,
                        MouseEvent::NOBUTTON)}};
}

} // namespace libs::kelvo::gfx::detail
