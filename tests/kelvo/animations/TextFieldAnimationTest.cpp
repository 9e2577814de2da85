// The text field: refusal at the width limit, filters, selection by keys
// and mouse, deletion at the ends, caret placement by clicks, the echo
// character, outside input that must not grow the field, and the caret's
// painting.
#include "kelvo/animations/TextFieldAnimation.h"

#include "kelvo/animations/TextEvent.h"
#include "kelvo/animations/TextListener.h"
#include "kelvo/gfx/FontManager.h"
#include "support/CapturedOutput.h"
#include "WidgetTesting.h"

using namespace libs::kelvo::gfx;
using namespace libs::kelvo::gfx::animations;
using kelvo_test::cellSkin;
using kelvo_test::focus;
using kelvo_test::mouse;
using libs::kelvo::sfx::SoundManager;
using libs::kelvo::util::Debugger;

namespace {

// Counts the text notifications a field sends and keeps the ID and source of the last one, so
// tests can check both how often and from whom. Tests set changes back to 0 when only later
// notifications matter.
class TextCounter : public TextListener {
public:
    void textValueChanged(const TextEvent& event) override
    {
        ++changes;
        lastId = event.getID();
        lastSource = event.getSource();
    }
    int changes = 0;
    int lastId = 0;
    Animation* lastSource = nullptr;
};

// Builds a KEY_PRESSED event with no source and time 0. A character of 0 is for keys that type
// nothing, such as the arrows or Delete.
KeyEvent press(int code, char16_t character = 0, int modifiers = 0)
{
    return KeyEvent(KeyEvent::KEY_PRESSED, nullptr, 0, modifiers, code, character);
}

class TextFieldAnimationTest : public kelvo_test::WidgetTest {
protected:
    // A 12 x 40 skin (cells 4 x 40): the text rectangle is (15, 12, width - 30, 16).
    std::unique_ptr<TextFieldAnimation> field(int textWidth)
    {
        // The skin's margins take 15 pixels on each side, so the field is made 30 wider than the
        // text rectangle it should have. For example, field(100) is 130 wide. The listener is set
        // before the field is enabled, so every change after creation is counted.
        auto made = std::make_unique<TextFieldAnimation>(skin(cellSkin(3, 1, 4, 40)), 0, 0, textWidth + 30, &actions);
        made->setTextListener(&texts);
        made->setEnabled(true);
        made->setVisible(true);
        return made;
    }
    static int width(const QString& text)
    {
        return FontManager::getStringWidth(TextFieldAnimation::DEFAULT_FONT, text);
    }
    static void keys(TextFieldAnimation& f, std::initializer_list<KeyEvent> events)
    {
        // Each event is copied out of the list, whose elements are const, into a local before it
        // is handled.
        for (KeyEvent e : events)
            f.processKeyEvent(e);
    }
    static void typeText(TextFieldAnimation& f, const QString& text)
    {
        for (QChar c : text) {
            // The key code is the character in upper case, like a virtual key, and the typed
            // character is the character itself: 'x' gives code 'X' (88) with character 'x'.
            auto e = press(c.toUpper().unicode(), c.unicode());
            f.processKeyEvent(e);
        }
    }
    TextCounter texts;
};

TEST_F(TextFieldAnimationTest, GeometryFollowsSkinAndMargins)
{
    auto f = field(100);
    EXPECT_EQ(f->getWidth(), 130);
    EXPECT_EQ(f->getHeight(), 40);
    EXPECT_EQ(f->getTextBounds(), (Rectangle{15, 12, 100, 16}));
    f->setHeight(5);
    EXPECT_EQ(f->getHeight(), 40) << "always the skin's height";
    f->setWidth(3);
    // The skin has three 4-pixel cells, so the width can't go below 12.
    EXPECT_EQ(f->getWidth(), 12) << "at least the skin's width";
    EXPECT_FALSE(f->getText().has_value());
}

TEST_F(TextFieldAnimationTest, TextAsWideAsTheRectangleIsRefusedOnePixelLessTaken)
{
    const QString text = QStringLiteral("abc");
    // The rectangle is exactly as wide as "abc". The limit is strict, so the text must be narrower
    // than the rectangle to be taken.
    auto exact = field(width(text));
    exact->setText(text);
    EXPECT_FALSE(exact->getText().has_value());
    // The listener hears a refused setText as well.
    EXPECT_EQ(texts.changes, 1) << "told also of a refused text";
    EXPECT_EQ(texts.lastId, TextEvent::TEXT_VALUE_CHANGED);
    EXPECT_EQ(texts.lastSource, exact.get());

    auto roomier = field(width(text) + 1);
    roomier->setText(text);
    EXPECT_EQ(roomier->getText(), text);
}

TEST_F(TextFieldAnimationTest, TypedCharacterAtTheLimitIsRefusedKeepingTextAndCaret)
{
    // The field takes "abc" but not "axbc": the rectangle is exactly as wide.
    auto f = field(width(QStringLiteral("axbc")));
    // With the caret at 1, an 'x' would make "axbc", whose width equals the rectangle, so the key
    // is refused.
    f->setText(QStringLiteral("abc"));
    f->setCaretIndex(1);
    texts.changes = 0;
    auto x = press('X', u'x');
    f->processKeyEvent(x);
    EXPECT_EQ(f->getText(), QStringLiteral("abc"));
    EXPECT_EQ(f->getCaretIndex(), 1) << "the caret stays in the middle too";
    EXPECT_EQ(f->getDisplayedText(), QStringLiteral("abc"));
    // A refused character still plays the typed sound once and still notifies the listener once.
    EXPECT_EQ(started(SoundManager::DEFAULT_TYPED_SOUND), 1);
    EXPECT_EQ(texts.changes, 1);
}

TEST_F(TextFieldAnimationTest, RefusedShorterTextPullsTheCaretBack)
{
    auto f = field(width(QStringLiteral("abcdef")) + 1);
    f->setText(QStringLiteral("abcdef"));
    f->setCaretIndex(6);
    // Five W's are wider than the field and are refused. The caret at 6 is still moved back to 5,
    // the length of the refused text.
    f->setText(QStringLiteral("WWWWWWWWWWWWWWWWWW").left(5)); // too wide, shorter than the caret
    EXPECT_EQ(f->getText(), QStringLiteral("abcdef"));
    EXPECT_EQ(f->getCaretIndex(), 5);
}

TEST_F(TextFieldAnimationTest, CharacterFilters)
{
    struct Case {
        bool limited, cyrillic, universal;
        char16_t c;
        bool accepted;
    };
    // With no filter, printable ASCII and the Latin-1 symbols shown (§, ½) are taken, but ä is
    // not. Cyrillic adds ä, Ж, № and € but still refuses CJK. Limited refuses a blank but takes
    // letters and digits. Universal takes CJK and U+FFFE but not U+FFFF. The control character
    // U+001F is refused with no filter.
    const Case cases[] = {
        {false, false, false, u'a', true},       {false, false, false, u'~', true},
        {false, false, false, u'\u00a7', true},  {false, false, false, u'\u00bd', true},
        {false, false, false, u'\u00e4', false}, {false, true, false, u'\u00e4', true},
        {false, true, false, u'\u0416', true},   {false, true, false, u'\u2116', true},
        {false, true, false, u'\u20ac', true},   {false, true, false, u'\u4e2d', false},
        {true, false, false, u' ', false},       {true, false, false, u'Z', true},
        {true, false, false, u'7', true},        {true, true, false, u'\u0416', true},
        {false, false, true, u'\u4e2d', true},   {false, false, true, u'\ufffe', true},
        {false, false, true, u'\uffff', false},  {false, false, false, u'\u001f', false},
    };
    for (const Case& c : cases) {
        auto f = field(400);
        f->setLimited(c.limited);
        f->setCyrillic(c.cyrillic);
        f->setUniversal(c.universal);
        // VK_UNDEFINED leaves the character alone to decide. Because the field starts with no
        // text, acceptance shows as text becoming present.
        auto e = press(KeyEvent::VK_UNDEFINED, c.c);
        f->processKeyEvent(e);
        EXPECT_EQ(f->getText().has_value(), c.accepted) << "U+" << std::hex << int(c.c) << " limited " << c.limited
                                                        << " cyrillic " << c.cyrillic << " universal " << c.universal;
    }
    // An empty text counts as English, but no text at all does not.
    EXPECT_TRUE(TextFieldAnimation::isEnglish(QString()));
    EXPECT_FALSE(TextFieldAnimation::isEnglish(std::nullopt));
    EXPECT_TRUE(TextFieldAnimation::isCyrillic(QStringLiteral("\u0401\u0451 ok")));
    EXPECT_FALSE(TextFieldAnimation::isUniversal(QStringLiteral("a\u0001")));
    EXPECT_FALSE(TextFieldAnimation::isLimited(QChar(u'a'), false));
    EXPECT_EQ(TextFieldAnimation::CYRILLIC.size(), 68u);
}

TEST_F(TextFieldAnimationTest, ShiftRightThenTypingReplacesTheSelection)
{
    auto f = field(300);
    f->setText(QStringLiteral("abcde"));
    f->setCaretIndex(1);
    // From caret 1, three Shift+Right presses keep the anchor at 1 and move the caret to 4, which
    // selects "bcd".
    for (int i = 0; i < 3; ++i) {
        auto right = press(KeyEvent::VK_RIGHT, 0, InputEvent::SHIFT_DOWN_MASK);
        f->processKeyEvent(right);
    }
    EXPECT_EQ(f->getSelectionIndex(), 1);
    EXPECT_EQ(f->getCaretIndex(), 4);
    // Typing replaces "bcd" with x, giving "axe". The caret lands after the x at 2, and the
    // selection is cleared to -1.
    typeText(*f, QStringLiteral("x"));
    EXPECT_EQ(f->getText(), QStringLiteral("axe"));
    EXPECT_EQ(f->getCaretIndex(), 2);
    EXPECT_EQ(f->getSelectionIndex(), -1);

    // A movement without Shift drops the selection; Home and End move fully.
    keys(*f, {press(KeyEvent::VK_HOME, 0, InputEvent::SHIFT_DOWN_MASK)});
    EXPECT_EQ(f->getSelectionIndex(), 2);
    // End without Shift clears the selection and puts the caret at 3, the length of "axe".
    keys(*f, {press(KeyEvent::VK_END)});
    EXPECT_EQ(f->getSelectionIndex(), -1);
    EXPECT_EQ(f->getCaretIndex(), 3);
}

TEST_F(TextFieldAnimationTest, CtrlASelectsAllAndBackspaceLeavesNoText)
{
    auto f = field(300);
    f->setText(QStringLiteral("hello"));
    f->setCaretIndex(2);
    for (int code : {'C', 'V', 'X', 'Z'}) {
        // The control characters are the letter codes minus 64, so Ctrl+C types character 3. None
        // of these four changes the text or the caret.
        auto e = press(code, static_cast<char16_t>(code - 64), InputEvent::CTRL_DOWN_MASK);
        f->processKeyEvent(e);
    }
    EXPECT_EQ(f->getText(), QStringLiteral("hello")) << "no clipboard";
    EXPECT_EQ(f->getCaretIndex(), 2);
    // Ctrl+A (character 1) anchors at 0 and puts the caret at the end, 5.
    keys(*f, {press('A', 1, InputEvent::CTRL_DOWN_MASK)});
    EXPECT_EQ(f->getSelectionIndex(), 0);
    EXPECT_EQ(f->getCaretIndex(), 5);
    // Deleting the whole selection leaves no text at all, not an empty string.
    keys(*f, {press(KeyEvent::VK_BACK_SPACE)});
    EXPECT_FALSE(f->getText().has_value()) << "none, not an empty text";
    EXPECT_EQ(f->getCaretIndex(), 0);
}

TEST_F(TextFieldAnimationTest, DeleteAndBackspaceAtBothEndsAndBesideThem)
{
    struct Case {
        int code;
        int caret;
        std::optional<QString> text;
        int caretAfter;
    };
    // Delete removes the character after the caret, and Backspace removes the one before and moves
    // the caret back by one. Delete at the end and Backspace at the start change nothing.
    const Case cases[] = {
        {KeyEvent::VK_DELETE, 0, QStringLiteral("bcd"), 0},      {KeyEvent::VK_DELETE, 1, QStringLiteral("acd"), 1},
        {KeyEvent::VK_DELETE, 3, QStringLiteral("abc"), 3},      {KeyEvent::VK_DELETE, 4, QStringLiteral("abcd"), 4},
        {KeyEvent::VK_BACK_SPACE, 0, QStringLiteral("abcd"), 0}, {KeyEvent::VK_BACK_SPACE, 1, QStringLiteral("bcd"), 0},
        {KeyEvent::VK_BACK_SPACE, 3, QStringLiteral("abd"), 2},  {KeyEvent::VK_BACK_SPACE, 4, QStringLiteral("abc"), 3},
    };
    int typed = 0;
    for (const Case& c : cases) {
        auto f = field(300);
        f->setText(QStringLiteral("abcd"));
        f->setCaretIndex(c.caret);
        auto e = press(c.code);
        f->processKeyEvent(e);
        EXPECT_EQ(f->getText(), c.text) << c.code << " at " << c.caret;
        EXPECT_EQ(f->getCaretIndex(), c.caretAfter) << c.code << " at " << c.caret;
        // The typed sound plays even when nothing was removed, so the count grows with every case.
        EXPECT_EQ(started(SoundManager::DEFAULT_TYPED_SOUND), ++typed) << "every one plays the typed sound";
    }
    // One character left: either key leaves none.
    for (int code : {KeyEvent::VK_DELETE, KeyEvent::VK_BACK_SPACE}) {
        auto f = field(300);
        f->setText(QStringLiteral("a"));
        // The caret is put on the side where each key removes the only character.
        f->setCaretIndex(code == KeyEvent::VK_DELETE ? 0 : 1);
        auto e = press(code);
        f->processKeyEvent(e);
        EXPECT_FALSE(f->getText().has_value()) << code;
    }
}

TEST_F(TextFieldAnimationTest, ClicksOnEitherHalfOfACharacterAndBesideTheRectangle)
{
    auto f = field(300);
    const QString text = QStringLiteral("WiW");
    f->setText(text);
    f->setCaretIndex(3); // at the end: no character is shifted by the caret bar
    const QFont& font = f->getFont();
    const int w0 = FontManager::getCharWidth(font, u'W');
    const int w1 = FontManager::getCharWidth(font, u'i');
    const auto clickAt = [&](int x, int y) {
        auto down = mouse(MouseEvent::MOUSE_PRESSED, x, y);
        f->processMouseEvent(down);
        auto up = mouse(MouseEvent::MOUSE_RELEASED, x, y);
        f->processMouseEvent(up);
        return f->getCaretIndex();
    };
    const int left = 15;
    // With w0 the width of W and w1 the width of i, this x falls just inside the left half of i,
    // so the caret goes before it, to index 1.
    EXPECT_EQ(clickAt(left + w0 + w1 / 2 - 1, 20), 1) << "left half of i: before it";
    // Now the caret is at 1: characters from 1 on are drawn 2 pixels right.
    EXPECT_EQ(clickAt(left + w0 + 2 + w1 / 2 + 1, 20), 2) << "right half of i: after it";
    EXPECT_EQ(clickAt(left + w0 / 2 - 2, 20), 0);
    // A click left of the rectangle (x 3 < 15) puts the caret at 0, and one past its right end
    // puts it at the end, 3.
    EXPECT_EQ(clickAt(3, 20), 0) << "left of the rectangle";
    EXPECT_EQ(clickAt(15 + 300 + 1, 20), 3) << "right of the rectangle";
    f->setCaretIndex(1);
    // Rows 11 and 29 lie outside the rectangle vertically, so these clicks leave the caret at 1.
    EXPECT_EQ(clickAt(40, 11), 1) << "above the rectangle";
    EXPECT_EQ(clickAt(40, 29), 1) << "below the rectangle";
    EXPECT_EQ(clickAt(3, 12), 0) << "its top edge belongs to it";
    // Row 28, which is 12 + 16, still counts as inside. So only row 29 falls below the rectangle's
    // vertical range.
    EXPECT_EQ(clickAt(400, 28), 3) << "so does its bottom edge";
}

TEST_F(TextFieldAnimationTest, ShiftClickAndDragSelect)
{
    auto f = field(300);
    f->setText(QStringLiteral("abcdef"));
    f->setCaretIndex(0);
    // Pressing left of the rectangle anchors at 0. Dragging far right then moves the caret to the
    // end, 6, and the anchor stays at 0.
    auto down = mouse(MouseEvent::MOUSE_PRESSED, 3, 20);
    f->processMouseEvent(down);
    auto drag = mouse(MouseEvent::MOUSE_DRAGGED, 500, 20, MouseEvent::NOBUTTON);
    f->processMouseEvent(drag);
    EXPECT_EQ(f->getSelectionIndex(), 0);
    EXPECT_EQ(f->getCaretIndex(), 6);
    auto up = mouse(MouseEvent::MOUSE_RELEASED, 500, 20);
    f->processMouseEvent(up);
    // Once the button is released, drags no longer move the caret.
    auto afterRelease = mouse(MouseEvent::MOUSE_DRAGGED, 3, 20, MouseEvent::NOBUTTON);
    f->processMouseEvent(afterRelease);
    EXPECT_EQ(f->getCaretIndex(), 6) << "no drag selection after the release";
}

TEST_F(TextFieldAnimationTest, EchoCharacterShowsOnePerCharacterAndLogsNothing)
{
    kelvo_test::CapturedOutput out;
    // At FLOOD level, key presses are logged with their character and its number. A key with no
    // character, like Shift, logs 65535.
    Debugger::setDebugLevel(Debugger::FLOOD);
    auto f = field(300);
    typeText(*f, QStringLiteral("ab"));
    auto shift = press(KeyEvent::VK_SHIFT);
    f->processKeyEvent(shift);
    // The echo character is set after "ab" was typed, yet it masks all three characters. Once it
    // is set, typed keys are no longer logged.
    f->setEchoChar(QChar(u'*'));
    typeText(*f, QStringLiteral("c"));
    // The level is set back before the checks, so output from later code is not captured at FLOOD.
    Debugger::setDebugLevel(Debugger::SILENT);
    EXPECT_EQ(f->getText(), QStringLiteral("abc"));
    EXPECT_EQ(f->getDisplayedText(), QStringLiteral("***"));
    const QString log = out.text();
    EXPECT_TRUE(log.contains(QStringLiteral("Key pressed: a (97)"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("Key pressed: b (98)"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral(" (65535)"))) << "a key without a character";
    EXPECT_FALSE(log.contains(QStringLiteral("Key pressed: c"))) << log.toStdString();

    // Echo characters too wide for the field: the old display stays.
    auto narrow = field(width(QStringLiteral("iii")) + 1);
    narrow->setText(QStringLiteral("iii"));
    narrow->setEchoChar(QChar(u'W'));
    EXPECT_EQ(narrow->getDisplayedText(), QStringLiteral("iii"));
}

TEST_F(TextFieldAnimationTest, EnterEscapeAndTabSendCommands)
{
    auto f = field(300);
    f->setActionCommand(QStringLiteral("login"));
    f->setText(QStringLiteral("ab"));
    // A selection is made first, so the test can see that Escape drops it.
    f->setSelectionIndex(0);
    keys(*f,
         {press(KeyEvent::VK_ENTER), press(KeyEvent::VK_ESCAPE), press(KeyEvent::VK_TAB),
          press(KeyEvent::VK_TAB, 0, InputEvent::SHIFT_DOWN_MASK)});
    // Enter sends the action command and plays the click sound. Escape, Tab and Shift+Tab send
    // traversal commands, and each plays the tab sound.
    EXPECT_EQ(actions.commands,
              (QStringList{"login", "FOCUS_TRAVERSE_ESCAPE", "FOCUS_TRAVERSE_FORWARD", "FOCUS_TRAVERSE_BACKWARD"}));
    EXPECT_EQ(f->getSelectionIndex(), -1) << "Escape drops the selection";
    EXPECT_EQ(started(SoundManager::DEFAULT_CLICK_SOUND), 1);
    EXPECT_EQ(started(SoundManager::DEFAULT_TAB_SOUND), 3);
    f->setEnabled(false);
    keys(*f, {press(KeyEvent::VK_ENTER)});
    // A disabled field sends no command, so the count stays at 4.
    EXPECT_EQ(actions.commands.size(), 4) << "a disabled field tells nobody";
}

TEST_F(TextFieldAnimationTest, LongKeyRepeatNeverGrowsTheFieldPastItsLimit)
{
    auto f = field(120);
    f->setUniversal(true);
    // After 5000 wide W's, the text must still be narrower than the 120-pixel rectangle.
    for (int i = 0; i < 5000; ++i) {
        auto wide = press('W', u'W');
        f->processKeyEvent(wide);
    }
    EXPECT_LT(width(*f->getText()), 120);
    // Characters that take no width (a zero-width space, a lone surrogate)
    // still take a pixel column of room each.
    for (char16_t c : {char16_t(0x200b), char16_t(0xd800)}) {
        auto g = field(60);
        g->setUniversal(true);
        // A character with no width still takes one pixel column, so a 60-pixel field holds fewer
        // than 60 of them.
        for (int i = 0; i < 5000; ++i) {
            auto e = press(KeyEvent::VK_UNDEFINED, c);
            g->processKeyEvent(e);
        }
        ASSERT_TRUE(g->getText().has_value());
        EXPECT_LT(g->getText()->size(), 60) << std::hex << int(c);
        // Focus and a frame with the caret showing exercise painting of such text. It must simply
        // render without failing.
        auto gained = focus(FocusEvent::FOCUS_GAINED);
        g->processFocusEvent(gained);
        render(*g, g->getWidth(), g->getHeight());
    }
}

TEST_F(TextFieldAnimationTest, CharactersTheFontLacksMeasureAndDraw)
{
    auto f = field(300);
    f->setUniversal(true);
    // Six UTF-16 units: a, a private-use character, a two-unit emoji, U+FFFE and b.
    const QString odd = QStringLiteral("a\ue000\U0001F600\ufffeb");
    f->setText(odd);
    ASSERT_EQ(f->getText(), odd);
    EXPECT_GT(width(odd), width(QStringLiteral("ab")));
    auto gained = focus(FocusEvent::FOCUS_GAINED);
    f->processFocusEvent(gained);
    f->setCaretIndex(2); // between the halves of a surrogate pair
    const QImage shown = render(*f, f->getWidth(), f->getHeight());
    EXPECT_FALSE(shown.isNull());
    // Clicks across the whole rectangle must always leave the caret between 0 and the text's
    // length, even beside the split pair.
    for (int x = 15; x < 315; x += 7) {
        auto click = mouse(MouseEvent::MOUSE_PRESSED, x, 20);
        f->processMouseEvent(click);
        EXPECT_GE(f->getCaretIndex(), 0);
        EXPECT_LE(f->getCaretIndex(), odd.size());
    }
}

TEST_F(TextFieldAnimationTest, CaretAndSelectionArePaintedOnlyWhileActive)
{
    auto f = field(200);
    f->setText(QStringLiteral("ab"));
    f->setCaretIndex(1);
    // With the caret at 1, the bar's left column is the rectangle's left edge plus the width of
    // "a".
    const int barX = 15 + FontManager::getStringWidth(f->getFont(), QStringLiteral("a"));
    const QRgb caret = TextFieldAnimation::CARET_COLOR.rgba();
    EXPECT_NE(render(*f, f->getWidth(), f->getHeight()).pixel(barX, 14), caret) << "not focused: no caret";
    auto gained = focus(FocusEvent::FOCUS_GAINED);
    f->processFocusEvent(gained);
    QImage shown = render(*f, f->getWidth(), f->getHeight());
    // The bar runs from the rectangle's top row, 12, to row 27, covering its 16-pixel height, and
    // is two columns wide.
    EXPECT_EQ(shown.pixel(barX, 12), caret);
    EXPECT_EQ(shown.pixel(barX + 1, 27), caret);
    EXPECT_NE(shown.pixel(barX + 2, 12), caret) << "two pixels wide";
    f->setEnabled(false);
    EXPECT_NE(render(*f, f->getWidth(), f->getHeight()).pixel(barX, 12), caret) << "disabled: no caret";

    // Without text, a right-aligned field shows only the bar at the right end.
    auto empty = field(200);
    empty->setAlign(TextFieldAnimation::ALIGN_RIGHT);
    // This reuses the focus event from above. With no text and right alignment, the bar fills the
    // rectangle's last two columns, 213 and 214.
    empty->processFocusEvent(gained);
    shown = render(*empty, empty->getWidth(), empty->getHeight());
    EXPECT_EQ(shown.pixel(15 + 200 - 2, 20), caret);
    EXPECT_EQ(shown.pixel(15 + 200 - 1, 20), caret);
    EXPECT_NE(shown.pixel(15 + 200 - 3, 20), caret);
}

} // namespace
