// The message box: its children, the one-shot command of "Okay", and the
// traversal commands that never reach its listener.
#include "kelvo/animations/MessageBoxAnimation.h"

#include "kelvo/animations/ButtonAnimation.h"
#include "kelvo/animations/TextAreaAnimation.h"
#include "kelvo/animations/TextFieldAnimation.h"
#include "WidgetTesting.h"

using namespace libs::kelvo::gfx;
using namespace libs::kelvo::gfx::animations;
using kelvo_test::cellSkin;
using kelvo_test::focus;
using kelvo_test::key;
using kelvo_test::mouse;
using libs::kelvo::sfx::SoundManager;

namespace {

// Builds message boxes from the base fixture's skin() files and its recording actions listener,
// and checks sounds through started() and pixels through render().
class MessageBoxAnimationTest : public kelvo_test::WidgetTest {
protected:
    std::unique_ptr<MessageBoxAnimation> box()
    {
        // The window sits at (10, 10) at 300 x 200, its text area at (20, 20) at 260 x 120, and
        // its button at (100, 160) with width 100. The button's height is not passed here; it
        // comes out as 20. Every report goes to the shared actions listener.
        auto made = std::make_unique<MessageBoxAnimation>(skin(cellSkin(3, 3, 16, 10)), 10, 10, 300, 200,
                                                          skin(cellSkin(6, 3, 20, 20)), 20, 20, 260, 120,
                                                          skin(cellSkin(3, 3, 30, 20)), 100, 160, 100, &actions);
        // Enabled so the box and its children answer input; the box itself stays invisible until
        // show().
        made->setEnabled(true);
        return made;
    }
    static void clickOkay(MessageBoxAnimation& b)
    {
        // The focus target is the Okay button, so the click is sent straight to it and not through
        // the box's own mouse handling.
        ButtonAnimation* okay = b.getFocusTarget();
        auto down = mouse(MouseEvent::MOUSE_PRESSED, 5, 5);
        okay->processMouseEvent(down);
        // A press followed by a release at the same point makes one click, which fires the button.
        auto up = mouse(MouseEvent::MOUSE_RELEASED, 5, 5);
        okay->processMouseEvent(up);
    }
};

TEST_F(MessageBoxAnimationTest, HoldsACentredTextAndAnOkayButton)
{
    auto b = box();
    EXPECT_EQ(b->getName(), QStringLiteral("MessageBoxAnimationAnimation"));
    EXPECT_FALSE(b->isVisible());
    ASSERT_EQ(b->countChildren(), 2);
    auto* text = dynamic_cast<TextAreaAnimation*>(b->getChild(0));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->getAlign(), TextAreaAnimation::ALIGN_CENTER);
    EXPECT_EQ(text->getColor(), MessageBoxAnimation::DEFAULT_COLOR);
    EXPECT_TRUE(text->isVisible() && text->isEnabled());
    // Child 1, the button, is also what the box hands out as its focus target.
    EXPECT_EQ(b->getChild(1), b->getFocusTarget());
    EXPECT_EQ(b->getFocusTarget()->getText(), QStringLiteral("Okay"));
    EXPECT_EQ(b->getFocusTarget()->getBounds(), (Rectangle{100, 160, 100, 20}));
}

TEST_F(MessageBoxAnimationTest, OkayReportsTheShownCommandOnceThenNone)
{
    auto b = box();
    // show() both makes the box visible and arms the command that Okay will report.
    b->show(QStringLiteral("Saved."), QStringLiteral("saved"));
    EXPECT_TRUE(b->isVisible());
    EXPECT_EQ(b->getText(), QStringLiteral("Saved."));
    clickOkay(*b);
    EXPECT_EQ(actions.commands, QStringList{"saved"});
    // The event names the box as its source, not the button inside it.
    EXPECT_EQ(actions.sources.back(), b.get());
    EXPECT_EQ(actions.ids.back(), ActionEvent::ACTION_PERFORMED);
    EXPECT_FALSE(b->getActionCommand().has_value()) << "cleared";
    clickOkay(*b);
    EXPECT_EQ(actions.commands, (QStringList{"saved", "<none>"}));
    EXPECT_TRUE(b->isVisible()) << "the box does not hide itself";
    // A new show() arms a fresh command, and Enter on the focused button reports it just as a
    // click does.
    b->show(QStringLiteral("Again."), QStringLiteral("again"));
    auto enter = key(KeyEvent::VK_ENTER);
    b->getFocusTarget()->processKeyEvent(enter);
    EXPECT_EQ(actions.commands.back(), QStringLiteral("again"));
}

TEST_F(MessageBoxAnimationTest, TabAndEscapeOnTheButtonNeverReachTheListener)
{
    auto b = box();
    b->show(QStringLiteral("Hi"), QStringLiteral("hi"));
    // Plain Tab and Escape go to the button first; Shift+Tab follows with the shift mask, then
    // Enter goes to the text area.
    for (int code : {KeyEvent::VK_TAB, KeyEvent::VK_ESCAPE}) {
        auto e = key(code);
        b->getFocusTarget()->processKeyEvent(e);
    }
    auto shiftTab = key(KeyEvent::VK_TAB, InputEvent::SHIFT_DOWN_MASK);
    b->getFocusTarget()->processKeyEvent(shiftTab);
    // The text area's keys neither.
    auto* text = dynamic_cast<TextAreaAnimation*>(b->getChild(0));
    auto enter = key(KeyEvent::VK_ENTER);
    text->processKeyEvent(enter);
    EXPECT_TRUE(actions.commands.isEmpty());
    EXPECT_EQ(b->getActionCommand(), QStringLiteral("hi")) << "still waiting for Okay";
    // started() counts how often the tab sound began: the four keys sent here must have started it
    // three times.
    EXPECT_EQ(started(SoundManager::DEFAULT_TAB_SOUND), 3);
}

TEST_F(MessageBoxAnimationTest, IsNeverDragged)
{
    auto b = box();
    // Even when marked movable, the box must stay where it was built after a press and a drag of
    // 45 pixels each way.
    b->setMovable(true);
    auto down = mouse(MouseEvent::MOUSE_PRESSED, 5, 5);
    b->processMouseEvent(down);
    auto drag = mouse(MouseEvent::MOUSE_DRAGGED, 50, 50, MouseEvent::NOBUTTON);
    b->processMouseEvent(drag);
    EXPECT_EQ(b->getLocation(), (Point{10, 10}));
}

// Skins whose cells are 0 pixels wide or high, or that are missing: the
// text field, the text area with its bars, the window and the message box
// divide by no cell size, take input, and a missing skin draws no piece.
TEST_F(MessageBoxAnimationTest, DegenerateAndMissingSkins)
{
    const QString skins[] = {skin(cellSkin(1, 1, 2, 6)), skin(cellSkin(1, 1, 6, 2)), QStringLiteral("missing.png")};
    for (const QString& name : skins) {
        // Each skin gets a fresh set of widgets, so no state carries from one skin to the next.
        std::vector<std::unique_ptr<Animation>> widgets;
        auto field = std::make_unique<TextFieldAnimation>(name, 0, 0, 50, &actions);
        field->setText(QStringLiteral("x"));
        widgets.push_back(std::move(field));
        auto area = std::make_unique<TextAreaAnimation>(name, 0, 0, 50, 30, &actions);
        area->setText(QStringLiteral("a long text that overflows the little area in both directions\n1\n2\n3"));
        widgets.push_back(std::move(area));
        widgets.push_back(std::make_unique<WindowAnimation>(name, 0, 0, 50, 30));
        auto message =
            std::make_unique<MessageBoxAnimation>(name, 0, 0, 50, 30, name, 0, 0, 50, 10, name, 0, 20, 50, &actions);
        message->show(QStringLiteral("Hi"), QStringLiteral("hi"));
        widgets.push_back(std::move(message));
        for (auto& widget : widgets) {
            widget->setEnabled(true);
            widget->setVisible(true);
            auto gained = focus(FocusEvent::FOCUS_GAINED);
            // Each widget is enabled, shown and given focus before it is drawn and sent any input.
            widget->processFocusEvent(gained);
            const QImage shown = render(*widget, 60, 40);
            // With the missing skin, the window and the message box must leave every pixel of the
            // 60 x 40 image transparent. The text field and the text area are left out of this
            // check.
            if (name == QLatin1String("missing.png") && dynamic_cast<TextFieldAnimation*>(widget.get()) == nullptr
                && dynamic_cast<TextAreaAnimation*>(widget.get()) == nullptr) {
                for (int x = 0; x < 60; ++x)
                    for (int y = 0; y < 40; ++y)
                        ASSERT_EQ(qAlpha(shown.pixel(x, y)), 0) << qPrintable(*widget->getName());
            }
            // Keys that move through the overflowing text; every widget gets them, whether or not
            // it uses them.
            for (int code : {KeyEvent::VK_END, KeyEvent::VK_PAGE_UP, KeyEvent::VK_RIGHT}) {
                auto e = key(code);
                widget->processKeyEvent(e);
            }
            // x = 48 is two pixels inside the right edge of the 50-wide widgets, and y = 29 is the
            // last row of the 30-high ones. y = 25 and 29 fall on the message box's button row,
            // placed at y = 20. Each press is dragged 28 left and 10 up before release.
            for (int y : {1, 25, 29}) {
                auto down = mouse(MouseEvent::MOUSE_PRESSED, 48, y);
                widget->processMouseEvent(down);
                auto drag = mouse(MouseEvent::MOUSE_DRAGGED, 20, y - 10, MouseEvent::NOBUTTON);
                widget->processMouseEvent(drag);
                auto up = mouse(MouseEvent::MOUSE_RELEASED, 20, y - 10);
                widget->processMouseEvent(up);
            }
            // A second render draws the state left by the keys and drags, which must also draw
            // without failing.
            render(*widget, 60, 40);
        }
    }
}

} // namespace
