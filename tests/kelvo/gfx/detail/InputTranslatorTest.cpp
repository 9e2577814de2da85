// Qt input as the toolkit's events: key codes (the keypad by its modifier),
// modifier bits, typed characters from the key's text, clicks and their counts.
#include "kelvo/gfx/detail/InputTranslator.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyleHints>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <memory>

using namespace libs::kelvo::gfx;
using libs::kelvo::gfx::detail::InputTranslator;

namespace {

// Each row pairs a Qt key and its modifiers with the code keyCode must return. The same Qt key can
// map differently on the keypad (Key_0 gives 48 alone but 96 with KeypadModifier, Key_Left 37
// against 226), while Home and Delete keep their code there. A key with no mapping, Eject here,
// yields 0.
TEST(InputTranslator, KeyCodeTable)
{
    const Qt::KeyboardModifiers none = Qt::NoModifier;
    const Qt::KeyboardModifiers pad = Qt::KeypadModifier;
    const struct {
        int key;
        Qt::KeyboardModifiers modifiers;
        int32_t code;
    } cases[] = {
        {Qt::Key_A, none, 65},
        {Qt::Key_Z, none, 90},
        {Qt::Key_0, none, 48},
        {Qt::Key_9, none, 57},
        {Qt::Key_Return, none, 10},
        {Qt::Key_Enter, pad, 10},
        {Qt::Key_Backspace, none, 8},
        {Qt::Key_Tab, none, 9},
        {Qt::Key_Backtab, Qt::ShiftModifier, 9},
        {Qt::Key_Escape, none, 27},
        {Qt::Key_Space, none, 32},
        {Qt::Key_PageUp, none, 33},
        {Qt::Key_PageDown, none, 34},
        {Qt::Key_End, none, 35},
        {Qt::Key_Home, none, 36},
        {Qt::Key_Left, none, 37},
        {Qt::Key_Up, none, 38},
        {Qt::Key_Right, none, 39},
        {Qt::Key_Down, none, 40},
        {Qt::Key_Minus, none, 45},
        {Qt::Key_Delete, none, 127},
        {Qt::Key_Plus, none, 521},
        {Qt::Key_F1, none, 112},
        {Qt::Key_F12, none, 123},
        {Qt::Key_F13, none, 61440},
        {Qt::Key_Shift, none, 16},
        {Qt::Key_Control, none, 17},
        {Qt::Key_Alt, none, 18},
        {Qt::Key_Insert, none, 155},
        {Qt::Key_Apostrophe, none, 222},
        // The numeric keypad arrives with KeypadModifier.
        {Qt::Key_0, pad, 96},
        {Qt::Key_4, pad, 100},
        {Qt::Key_6, pad, 102},
        {Qt::Key_9, pad, 105},
        {Qt::Key_Plus, pad, 107},
        {Qt::Key_Minus, pad, 109},
        {Qt::Key_Asterisk, pad, 106},
        {Qt::Key_Slash, pad, 111},
        {Qt::Key_Period, pad, 110},
        {Qt::Key_Left, pad, 226},
        {Qt::Key_Right, pad, 227},
        {Qt::Key_Up, pad, 224},
        {Qt::Key_Down, pad, 225},
        {Qt::Key_Home, pad, 36},
        {Qt::Key_Delete, pad, 127},
        {Qt::Key_Eject, none, 0},
    };
    // Printing the Qt key in hex on failure names the row that broke, since the table rows carry
    // no labels.
    for (const auto& c : cases)
        EXPECT_EQ(InputTranslator::keyCode(c.key, c.modifiers), c.code) << std::hex << c.key;
}

// Each modifier and each held button sets its own bit, and the bits are OR'd together.
// KeypadModifier adds no bit: Meta with Keypad gives 256, the same as Meta alone. button() maps
// only left, middle and right, to 1 to 3; any other button gives 0.
TEST(InputTranslator, ModifierBits)
{
    EXPECT_EQ(InputTranslator::modifiers(Qt::ShiftModifier, Qt::NoButton), 64);
    EXPECT_EQ(InputTranslator::modifiers(Qt::ControlModifier | Qt::AltModifier, Qt::NoButton), 128 | 512);
    EXPECT_EQ(InputTranslator::modifiers(Qt::MetaModifier | Qt::KeypadModifier, Qt::NoButton), 256);
    EXPECT_EQ(InputTranslator::modifiers(Qt::NoModifier, Qt::LeftButton | Qt::RightButton), 1024 | 4096);
    EXPECT_EQ(InputTranslator::modifiers(Qt::ShiftModifier, Qt::MiddleButton), 64 | 2048);
    EXPECT_EQ(InputTranslator::button(Qt::LeftButton), 1);
    EXPECT_EQ(InputTranslator::button(Qt::MiddleButton), 2);
    EXPECT_EQ(InputTranslator::button(Qt::RightButton), 3);
    EXPECT_EQ(InputTranslator::button(Qt::BackButton), 0);
}

// Flattens routed output to (id, character) pairs. std::get throws if a routed event is not a
// KeyEvent, so this helper only suits output from the key methods.
std::vector<std::pair<int32_t, char16_t>> keys(const std::vector<InputTranslator::Routed>& routed)
{
    std::vector<std::pair<int32_t, char16_t>> out;
    for (const auto& r : routed) {
        const auto& key = std::get<KeyEvent>(r.event);
        out.emplace_back(key.getID(), key.getKeyChar());
    }
    return out;
}

TEST(InputTranslator, KeyPressTypesEachCharacterOfItsText)
{
    InputTranslator translator(nullptr);
    using Keys = std::vector<std::pair<int32_t, char16_t>>;
    // Shift+A with text "A" gives one 401 event carrying key code 65 and modifier bit 64, then one
    // 400 event for the character, whose key code is VK_UNDEFINED.
    QKeyEvent a(QEvent::KeyPress, Qt::Key_A, Qt::ShiftModifier, QStringLiteral("A"));
    auto routed = translator.keyPressed(a);
    EXPECT_EQ(keys(routed), (Keys{{401, u'A'}, {400, u'A'}}));
    EXPECT_EQ(std::get<KeyEvent>(routed[0].event).getKeyCode(), 65);
    EXPECT_EQ(std::get<KeyEvent>(routed[0].event).getModifiers(), 64);
    EXPECT_EQ(std::get<KeyEvent>(routed[1].event).getKeyCode(), KeyEvent::VK_UNDEFINED);

    // A key with no text yields only the 401 event, with character 0. Return's "\r" is typed as
    // '\n', and Backtab types '\t' even though its event has no text.
    QKeyEvent left(QEvent::KeyPress, Qt::Key_Left, Qt::NoModifier);
    EXPECT_EQ(keys(translator.keyPressed(left)), (Keys{{401, 0}}));
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    EXPECT_EQ(keys(translator.keyPressed(enter)), (Keys{{401, u'\n'}, {400, u'\n'}}));
    QKeyEvent backTab(QEvent::KeyPress, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(keys(translator.keyPressed(backTab)), (Keys{{401, u'\t'}, {400, u'\t'}}));
    // With two characters of text, the 401 event carries only the first, and a 400 event follows
    // for each character: three events in all.
    QKeyEvent composed(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QStringLiteral("\u00e4x"));
    EXPECT_EQ(keys(translator.keyPressed(composed)), (Keys{{401, u'\u00e4'}, {400, u'\u00e4'}, {400, u'x'}}));

    QKeyEvent release(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    EXPECT_EQ(keys(translator.keyReleased(release)), (Keys{{402, u'a'}}));
    // The last argument marks the release as auto-repeated, and the translator drops such releases
    // entirely.
    QKeyEvent repeated(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"), true);
    EXPECT_TRUE(translator.keyReleased(repeated).empty());
}

// Qt's events cannot be copied or moved: made on the heap, used in place.
std::unique_ptr<QMouseEvent> qtMouse(QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held,
                                     quint64 time)
{
    // The local and window positions are both set to `at`. The timestamp is set afterwards because
    // the click counting reads it.
    auto event = std::make_unique<QMouseEvent>(type, QPointF(at), QPointF(at), button, held, Qt::NoModifier);
    event->setTimestamp(time);
    return event;
}

// Each translated mouse event as "id:count:button".
QStringList mice(const std::vector<InputTranslator::Routed>& routed)
{
    QStringList out;
    for (const auto& r : routed) {
        const auto& e = std::get<MouseEvent>(r.event);
        out << QStringLiteral("%1:%2:%3").arg(e.getID()).arg(e.getClickCount()).arg(e.getButton());
    }
    return out;
}

// The double-click interval comes from the platform's style hints, so every press time here is
// scaled from it instead of fixed.
TEST(InputTranslator, ClicksAndTheirCounts)
{
    InputTranslator translator(nullptr);
    const quint64 interval = static_cast<quint64>(QGuiApplication::styleHints()->mouseDoubleClickInterval());
    const QPoint at(10, 10);
    const auto click = [&](quint64 time, QPoint where, QEvent::Type type = QEvent::MouseButtonPress) {
        QStringList out = mice(translator.mousePressed(*qtMouse(type, where, Qt::LeftButton, Qt::LeftButton, time)));
        out += mice(translator.mouseReleased(
            *qtMouse(QEvent::MouseButtonRelease, where, Qt::LeftButton, Qt::NoButton, time + 5)));
        return out;
    };
    // A full click gives press 501, release 502 and click 500, all with count 1 and button 1.
    EXPECT_EQ(click(1000, at), (QStringList{"501:1:1", "502:1:1", "500:1:1"}));
    // Half an interval after the first press gives count 2. The press at 1000 + interval is also
    // only half an interval after that one, so it gives count 3.
    EXPECT_EQ(click(1000 + interval / 2, at, QEvent::MouseButtonDblClick),
              (QStringList{"501:2:1", "502:2:1", "500:2:1"}));
    EXPECT_EQ(click(1000 + interval, at), (QStringList{"501:3:1", "502:3:1", "500:3:1"}));
    // Too late, or somewhere else: a new count.
    EXPECT_EQ(click(5000 + 3 * interval, at), (QStringList{"501:1:1", "502:1:1", "500:1:1"}));
    EXPECT_EQ(click(5000 + 3 * interval + 10, QPoint(60, 60)), (QStringList{"501:1:1", "502:1:1", "500:1:1"}));

    // A press dragged away makes no click; the drag names no button.
    translator.mousePressed(*qtMouse(QEvent::MouseButtonPress, at, Qt::RightButton, Qt::RightButton, 90000));
    // Moving with the right button held gives a 506 event with count 0 and button 0. The held
    // button shows only in the modifiers, as 4096, the right-button bit.
    const auto drag =
        translator.mouseMoved(*qtMouse(QEvent::MouseMove, QPoint(40, 40), Qt::NoButton, Qt::RightButton, 90010));
    EXPECT_EQ(mice(drag), QStringList{"506:0:0"});
    EXPECT_EQ(std::get<MouseEvent>(drag[0].event).getModifiers(), 4096);
    // Releasing after the drag gives only the 502 event; no 500 click follows, because the press
    // moved away.
    EXPECT_EQ(mice(translator.mouseReleased(
                  *qtMouse(QEvent::MouseButtonRelease, QPoint(40, 40), Qt::RightButton, Qt::NoButton, 90020))),
              QStringList{"502:1:3"});
    // A move with nothing held is reported as 503.
    EXPECT_EQ(mice(translator.mouseMoved(*qtMouse(QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton, 90030))),
              QStringList{"503:0:0"});
}

// A delta of 120 makes one notch, reported as rotation -1, so the sign is inverted. Deltas of -60
// accumulate: the first yields nothing, and the second completes a notch with rotation +1.
TEST(InputTranslator, WheelNotchesAndCrossings)
{
    InputTranslator translator(nullptr);
    const auto wheel = [&](int delta) {
        QWheelEvent event(QPointF(5, 6), QPointF(5, 6), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        return translator.wheelMoved(event);
    };
    auto away = wheel(120);
    ASSERT_EQ(away.size(), 1u);
    EXPECT_EQ(std::get<MouseEvent>(away[0].event).getWheelRotation(), -1);
    EXPECT_EQ(std::get<MouseEvent>(away[0].event).getID(), MouseEvent::MOUSE_WHEEL);
    EXPECT_TRUE(wheel(-60).empty()); // half a notch waits
    auto toward = wheel(-60);
    ASSERT_EQ(toward.size(), 1u);
    EXPECT_EQ(std::get<MouseEvent>(toward[0].event).getWheelRotation(), 1);

    // Each of these calls must return at least one routed event, since [0] is read unchecked.
    EXPECT_EQ(translator.entered(QPoint(1, 2))[0].id(), MouseEvent::MOUSE_ENTERED);
    EXPECT_EQ(translator.exited(QPoint(1, 2))[0].id(), MouseEvent::MOUSE_EXITED);
    EXPECT_EQ(translator.focusChanged(true)[0].id(), FocusEvent::FOCUS_GAINED);
    EXPECT_EQ(translator.focusChanged(false)[0].id(), FocusEvent::FOCUS_LOST);
}

} // namespace
