// The check box: its four skin rows, the title beside the box, toggles by
// key and mouse with their one check sound, and setChecked's silence.
#include "kelvo/animations/CheckBoxAnimation.h"

#include "WidgetTesting.h"

using namespace libs::kelvo::gfx;
using namespace libs::kelvo::gfx::animations;
using kelvo_test::cellPixel;
using kelvo_test::cellSkin;
using kelvo_test::focus;
using kelvo_test::key;
using kelvo_test::mouse;
using libs::kelvo::sfx::SoundManager;

namespace {

// Builds check boxes on the shared widget fixture and reads the shown skin row back from a
// rendered frame.
class CheckBoxAnimationTest : public kelvo_test::WidgetTest {
protected:
    // A 20 x 80 skin: one column of four 20 x 20 cells.
    std::unique_ptr<CheckBoxAnimation> box(int width, const std::optional<QString>& title = std::nullopt)
    {
        // The tests show the rows in order: disabled unchecked, disabled checked, unchecked,
        // checked.
        auto made = std::make_unique<CheckBoxAnimation>(skin(cellSkin(1, 4, 20, 20)), 0, 0, width, &actions);
        made->setTitle(title);
        made->setEnabled(true);
        return made;
    }
    // Maps the box centre's green channel to a row: green 190 gives (190 - 40) / 50 = 3.
    int shownRow(CheckBoxAnimation& b) { return (qGreen(render(b, b.getWidth(), 20).pixel(10, 10)) - 40) / 50; }
};

TEST_F(CheckBoxAnimationTest, RowsFollowEnabledAndChecked)
{
    // Each step is run without a title and then with one, to show the title does not change which
    // row the box uses.
    for (const auto& title : {std::optional<QString>(), std::optional<QString>(QStringLiteral("Music"))}) {
        auto b = box(120, title);
        EXPECT_EQ(b->getHeight(), 20);
        EXPECT_EQ(shownRow(*b), 2);
        b->setChecked(true);
        EXPECT_EQ(shownRow(*b), 3);
        b->setEnabled(false);
        EXPECT_EQ(shownRow(*b), 1);
        b->setChecked(false);
        EXPECT_EQ(shownRow(*b), 0);
    }
    EXPECT_TRUE(actions.commands.isEmpty()) << "setChecked sends nothing";
    EXPECT_EQ(allStarted(), (std::array<int, 4>{0, 0, 0, 0})) << "and plays nothing";
}

TEST_F(CheckBoxAnimationTest, TitleIsDrawnRightOfTheBoxInItsColours)
{
    auto b = box(150, QStringLiteral("Sound"));
    b->setColor(QColor(0, 255, 0), false);
    QImage shown = render(*b, 150, 20);
    int left = 150;
    for (int x = 0; x < 150; ++x)
        for (int y = 0; y < 20; ++y)
            if (shown.pixel(x, y) == qRgba(0, 255, 0, 255))
                left = std::min(left, x);
    // The box is 20 wide, so the title must start at x 21 or later, within 5 pixels.
    EXPECT_GE(left, 21) << "title starts one pixel right of the box";
    EXPECT_LT(left, 26);
    EXPECT_EQ(shown.pixel(19, 19), cellPixel(0, 2, 19)) << "the box at its skin's width";

    b->setEnabled(false);
    shown = render(*b, 150, 20);
    bool grey = false;
    for (int x = 20; x < 150; ++x)
        for (int y = 0; y < 20; ++y)
            grey = grey || shown.pixel(x, y) == QColor(191, 191, 191).rgba();
    EXPECT_TRUE(grey);
}

TEST_F(CheckBoxAnimationTest, MouseToggleTellsOnceAndClicksCheckSoundOnce)
{
    auto b = box(150, QStringLiteral("Sound"));
    b->setActionCommand(QStringLiteral("kept only"));
    // The press at 100 and release at 120 are both on the title, yet inside the box's 150 width,
    // so the title counts as part of the target.
    auto press = mouse(MouseEvent::MOUSE_PRESSED, 100, 10);
    b->processMouseEvent(press);
    auto release = mouse(MouseEvent::MOUSE_RELEASED, 120, 10);
    b->processMouseEvent(release);
    EXPECT_TRUE(b->isChecked());
    // A toggle sends FOCUS_TRAVERSE_SELECT, not the action command, which is only stored.
    EXPECT_EQ(actions.commands, QStringList{"FOCUS_TRAVERSE_SELECT"});
    EXPECT_EQ(actions.sources, std::vector<Animation*>{b.get()});
    // A single start of the check sound for the one toggle.
    EXPECT_EQ(allStarted(), (std::array<int, 4>{0, 1, 0, 0}));
    EXPECT_EQ(b->getActionCommand(), QStringLiteral("kept only"));

    // Leaving, or a release outside, cancels.
    b->processMouseEvent(press);
    auto exited = mouse(MouseEvent::MOUSE_EXITED, 200, 10, MouseEvent::NOBUTTON);
    b->processMouseEvent(exited);
    // This release follows an exit, so it sends nothing.
    b->processMouseEvent(release);
    b->processMouseEvent(press);
    // x 150 is one past the last pixel of a 150-wide box.
    auto outside = mouse(MouseEvent::MOUSE_RELEASED, 150, 10);
    b->processMouseEvent(outside);
    EXPECT_TRUE(b->isChecked());
    EXPECT_EQ(actions.commands.size(), 1);
}

TEST_F(CheckBoxAnimationTest, KeysToggleEvenWhenDisabledButOnlyEnabledBoxesTell)
{
    auto b = box(20);
    b->setEnabled(false);
    auto space = key(KeyEvent::VK_SPACE);
    // A disabled box still toggles and plays the check sound, but sends no command.
    b->processKeyEvent(space);
    EXPECT_TRUE(b->isChecked());
    EXPECT_TRUE(actions.commands.isEmpty());
    EXPECT_EQ(started(SoundManager::DEFAULT_CHECK_SOUND), 1);

    b->setEnabled(true);
    auto enter = key(KeyEvent::VK_ENTER);
    b->processKeyEvent(enter);
    // The KEY_TYPED Enter toggles nothing. Only the pressed Space and Enter toggle, so the box
    // ends unchecked.
    auto typed = key(KeyEvent::VK_ENTER, 0, KeyEvent::KEY_TYPED);
    b->processKeyEvent(typed);
    auto escape = key(KeyEvent::VK_ESCAPE);
    b->processKeyEvent(escape);
    auto backTab = key(KeyEvent::VK_TAB, InputEvent::SHIFT_DOWN_MASK);
    b->processKeyEvent(backTab);
    EXPECT_FALSE(b->isChecked());
    EXPECT_EQ(actions.commands,
              (QStringList{"FOCUS_TRAVERSE_SELECT", "FOCUS_TRAVERSE_ESCAPE", "FOCUS_TRAVERSE_BACKWARD"}));
    // Two check sounds, for Space and Enter, and two more at index 3, for Escape and Shift+Tab.
    EXPECT_EQ(allStarted(), (std::array<int, 4>{0, 2, 0, 2}));
}

TEST_F(CheckBoxAnimationTest, FocusRingTracesTheGivenBounds)
{
    auto b = box(100, QStringLiteral("x"));
    auto gained = focus(FocusEvent::FOCUS_GAINED);
    b->processFocusEvent(gained);
    // The ring follows these bounds, which here wrap only the 20 x 20 box.
    b->setFocusBounds(0, 0, 19, 19);
    const QImage shown = render(*b, 100, 20);
    const QRgb ring = qRgba(255, 191, 0, 127);
    // Drawn over opaque skin: the ring pixel is blended, not the skin.
    EXPECT_NE(shown.pixel(19, 10), cellPixel(0, 2, 19));
    EXPECT_NE(shown.pixel(19, 10), ring);
    EXPECT_EQ(shown.pixel(10, 10), cellPixel(0, 2, 10)) << "inside both lines";
    auto lost = focus(FocusEvent::FOCUS_LOST);
    b->processFocusEvent(lost);
    // After the focus is lost, the edge pixel is plain skin again.
    EXPECT_EQ(render(*b, 100, 20).pixel(19, 10), cellPixel(0, 2, 19));
}

} // namespace
