// The chooser: wrapping, setIndex and setSelections, traversal keys while
// disabled, text colours and arrow rows, and the hit rectangles (with the
// spinner beside it where both share the rule).
#include "kelvo/animations/SelectionFieldAnimation.h"
#include "kelvo/animations/ButtonAnimation.h"
#include "kelvo/animations/CheckBoxAnimation.h"
#include "kelvo/animations/ValueFieldAnimation.h"

#include "FieldTesting.h"

#include <climits>

using namespace libs::kelvo::gfx;
using namespace libs::kelvo::gfx::animations;
using kelvo_test::cellPixel;
using kelvo_test::cellSkin;
using kelvo_test::focus;
using kelvo_test::key;

namespace {

// Shares the field fixture, which builds widgets with field<T>(), drives them with press and
// mouseAt, renders them and records the commands they send in actions.
class SelectionFieldAnimationTest : public kelvo_test::FieldTest {};
constexpr int kWidth = kelvo_test::kWidth;

// Enter and Escape on a disabled chooser send no command, yet they still change the started
// counters to {1, 0, 0, 1}; once enabled, Enter sends "step" and Shift+Tab sends
// FOCUS_TRAVERSE_BACKWARD.
TEST_F(SelectionFieldAnimationTest, EnterEscapeAndTabActEvenWhenDisabled)
{
    auto chooser = field<SelectionFieldAnimation>();
    chooser->setEnabled(false);
    press(*chooser, KeyEvent::VK_ENTER);
    press(*chooser, KeyEvent::VK_ESCAPE);
    EXPECT_TRUE(actions.commands.isEmpty());
    EXPECT_EQ(allStarted(), (std::array<int, 4>{1, 0, 0, 1}));
    chooser->setEnabled(true);
    press(*chooser, KeyEvent::VK_ENTER);
    auto backTab = key(KeyEvent::VK_TAB, InputEvent::SHIFT_DOWN_MASK);
    chooser->processKeyEvent(backTab);
    EXPECT_EQ(actions.commands, (QStringList{"step", "FOCUS_TRAVERSE_BACKWARD"}));
}

// The default chooser has ten selections, so Left from 0 wraps to 9 and Right from 9 wraps back to
// 0. A press and release at x = 5 falls in the left arrow and steps back to 9. Each of the three
// steps sends one command.
TEST_F(SelectionFieldAnimationTest, ChooserWrapsAndSetIndexReducesIntoRange)
{
    auto chooser = field<SelectionFieldAnimation>();
    press(*chooser, KeyEvent::VK_LEFT);
    EXPECT_EQ(chooser->getIndex(), 9);
    press(*chooser, KeyEvent::VK_RIGHT);
    EXPECT_EQ(chooser->getIndex(), 0);
    mouseAt(*chooser, MouseEvent::MOUSE_PRESSED, 5);
    mouseAt(*chooser, MouseEvent::MOUSE_RELEASED, 5);
    EXPECT_EQ(chooser->getIndex(), 9);
    EXPECT_EQ(actions.commands.size(), 3);

    // setIndex reduces any int into 0..9 rather than clamping it: -1 gives 9, -11 gives 9 and 23
    // gives 3. INT_MIN is -2147483648, which leaves -8 after taking the remainder by 10; adding 10
    // gives 2. INT_MAX leaves 7.
    const std::pair<int, int> cases[] = {{-1, 9}, {-10, 0}, {-20, 0}, {23, 3}, {-11, 9}, {INT_MIN, 2}, {INT_MAX, 7}};
    for (auto [asked, expected] : cases) {
        chooser->setIndex(asked);
        EXPECT_EQ(chooser->getIndex(), expected) << asked;
    }

    // Shrinking the count to 4 reduces the index again, so 7 becomes 3. A count of 0 or -3 is
    // ignored and leaves both the count and the index unchanged.
    chooser->setIndex(7);
    chooser->setSelections(4);
    EXPECT_EQ(chooser->getIndex(), 3);
    EXPECT_EQ(chooser->getSelections(), 4);
    chooser->setSelections(0);
    chooser->setSelections(-3);
    EXPECT_EQ(chooser->getSelections(), 4);
    EXPECT_EQ(chooser->getIndex(), 3);

    // With a single selection, Right and Left both stay at index 0, but each key still sends a
    // "step".
    chooser->setSelections(1);
    actions.commands.clear();
    press(*chooser, KeyEvent::VK_RIGHT);
    press(*chooser, KeyEvent::VK_LEFT);
    EXPECT_EQ(chooser->getIndex(), 0);
    EXPECT_EQ(actions.commands, (QStringList{"step", "step"}));
}

// Disabling the chooser draws its title in grey 191 instead of the set colour and moves both
// arrows from row 1 to row 0. A disabled spinner keeps its value colour.
TEST_F(SelectionFieldAnimationTest, TextColoursAndArrowRowsWhenDisabled)
{
    auto chooser = field<SelectionFieldAnimation>();
    EXPECT_TRUE(textColours(render(*chooser, kWidth, 20)).isEmpty()) << "no title draws no text";
    chooser->setTitle(QStringLiteral("Warrior"));
    chooser->setColor(QColor(0, 255, 0));
    EXPECT_TRUE(textColours(render(*chooser, kWidth, 20)).contains(qRgb(0, 255, 0)));
    EXPECT_EQ(arrowRows(*chooser), std::make_pair(1, 1));
    chooser->setEnabled(false);
    EXPECT_TRUE(textColours(render(*chooser, kWidth, 20)).contains(qRgb(191, 191, 191)));
    EXPECT_EQ(arrowRows(*chooser), std::make_pair(0, 0));

    auto spinner = field<ValueFieldAnimation>();
    spinner->setColor(QColor(0, 255, 0));
    spinner->setEnabled(false);
    EXPECT_TRUE(textColours(render(*spinner, kWidth, 20)).contains(qRgb(0, 255, 0))) << "value keeps its colour";
    // The middle is always drawn from row 0.
    EXPECT_EQ(render(*spinner, kWidth, 20).pixel(21, 19), cellPixel(1, 0, 1));
}

// The spinner's hit rectangles are relative to the widget, so setLocation does not move them.
// setRightBounds keeps the width of 30 but anchors the rectangle to the right edge, so 120 - 30
// places it at x = 90.
TEST_F(SelectionFieldAnimationTest, RightHitRectangleFollowsTheRightEdge)
{
    auto spinner = field<ValueFieldAnimation>();
    EXPECT_EQ(spinner->getLeftBounds(), (Rectangle{0, 0, 20, 20}));
    EXPECT_EQ(spinner->getRightBounds(), (Rectangle{100, 0, 20, 20}));
    EXPECT_EQ(spinner->getTextBounds(), (Rectangle{20, 0, 80, 20}));
    spinner->setRightBounds(50, 0, 30, 20);
    spinner->setLocation(7, 8);
    EXPECT_EQ(spinner->getRightBounds(), (Rectangle{90, 0, 30, 20}));

    // A chooser asked for width 40 reports width 60, with the right arrow placed after the asked
    // width. The focus ring still spans only the asked 40 by 20.
    auto narrow = std::make_unique<SelectionFieldAnimation>(skin(cellSkin(3, 3, 20, 20)), 0, 0, 40, nullptr);
    EXPECT_EQ(narrow->getWidth(), 60);
    EXPECT_EQ(narrow->getHeight(), 20);
    EXPECT_EQ(narrow->getRightBounds(), (Rectangle{40, 0, 20, 20}));
    EXPECT_EQ(narrow->getFocusBounds(), (Rectangle{0, 0, 39, 19})) << "the ring keeps the asked width";
}

} // namespace

namespace {

// Skins whose cells are 0 pixels wide or high, or that are missing: nothing
// divides by the zero cell width, whatever the widget, and a missing skin
// draws nothing at all.
TEST_F(SelectionFieldAnimationTest, DegenerateAndMissingSkinsDrawNothing)
{
    const QString skins[] = {skin(cellSkin(1, 1, 2, 6)), skin(cellSkin(1, 1, 6, 2)), QStringLiteral("missing.png")};
    for (const QString& name : skins) {
        std::vector<std::unique_ptr<Animation>> widgets;
        auto button = std::make_unique<ButtonAnimation>(name, 0, 0, 50, &actions);
        button->setText(QStringLiteral("x"));
        widgets.push_back(std::move(button));
        widgets.push_back(std::make_unique<ButtonAnimation>(name, 0, 0, 50, &actions));
        auto box = std::make_unique<CheckBoxAnimation>(name, 0, 0, 50, &actions);
        box->setTitle(QStringLiteral("x"));
        widgets.push_back(std::move(box));
        widgets.push_back(std::make_unique<CheckBoxAnimation>(name, 0, 0, 50, &actions));
        widgets.push_back(std::make_unique<ValueFieldAnimation>(name, 0, 0, 50, &actions));
        auto chooser = std::make_unique<SelectionFieldAnimation>(name, 0, 0, 50, &actions);
        chooser->setTitle(QStringLiteral("x"));
        widgets.push_back(std::move(chooser));
        // Every widget is enabled, focused, rendered, then sent a key and a click, so each drawing
        // and input path runs on each skin.
        for (auto& widget : widgets) {
            widget->setEnabled(true);
            auto gained = focus(FocusEvent::FOCUS_GAINED);
            widget->processFocusEvent(gained);
            const QImage shown = render(*widget, 60, 10);
            // With the missing skin, every pixel of the 60 by 10 render must stay fully
            // transparent.
            if (name == QLatin1String("missing.png")) {
                for (int x = 0; x < 60; ++x) {
                    for (int y = 0; y < 10; ++y)
                        ASSERT_EQ(qAlpha(shown.pixel(x, y)), 0) << qPrintable(*widget->getName());
                }
            }
            // Nothing is checked after these steps. They only have to run through on the
            // zero-sized and missing skins.
            auto right = key(KeyEvent::VK_RIGHT);
            widget->processKeyEvent(right);
            mouseAt(*widget, MouseEvent::MOUSE_PRESSED, 1);
            mouseAt(*widget, MouseEvent::MOUSE_RELEASED, 1);
        }
    }
}

} // namespace
