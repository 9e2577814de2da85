// The spinner: arrow rows, limits, steps by key and mouse with their
// sounds, the release that would run past the bound, geometry.
#include "kelvo/animations/ValueFieldAnimation.h"

#include "FieldTesting.h"

#include <climits>

using namespace libs::kelvo::gfx;
using namespace libs::kelvo::gfx::animations;
using kelvo_test::cellPixel;
using kelvo_test::focus;
using kelvo_test::key;
using kelvo_test::mouse;
using libs::kelvo::sfx::SoundManager;

namespace {

// The fixture gives field<>, press, mouseAt, arrowRows, the recorded actions and the started
// sounds. arrowRows gives one skin row per arrow: 0 unavailable, 1 normal, 2 pressed.
class ValueFieldAnimationTest : public kelvo_test::FieldTest {};
constexpr int kWidth = kelvo_test::kWidth;

TEST_F(ValueFieldAnimationTest, SpinnerStepsToItsBoundsAndStops)
{
    auto spinner = field<ValueFieldAnimation>();
    EXPECT_EQ(spinner->getValue(), 0);
    // The default range is −1 to 1, as the steps below show, so 0 leaves both arrows available.
    EXPECT_EQ(arrowRows(*spinner), std::make_pair(1, 1));
    press(*spinner, KeyEvent::VK_RIGHT);
    // Right reaches the maximum 1. Plus then finds the bound, so it neither steps nor makes a
    // sound or an action.
    press(*spinner, KeyEvent::VK_PLUS);
    EXPECT_EQ(spinner->getValue(), 1);
    EXPECT_EQ(arrowRows(*spinner), std::make_pair(1, 0)) << "right arrow unavailable";
    press(*spinner, KeyEvent::VK_ADD);
    EXPECT_EQ(spinner->getValue(), 1);
    EXPECT_EQ(actions.commands, QStringList{"step"});
    EXPECT_EQ(allStarted(), (std::array<int, 4>{1, 0, 0, 0}));

    // Every step key, both ways.
    spinner->setRange(-100, 100);
    spinner->setValue(0);
    for (int code :
         {KeyEvent::VK_LEFT, KeyEvent::VK_MINUS, KeyEvent::VK_NUMPAD0 + 4, KeyEvent::VK_SUBTRACT, KeyEvent::VK_KP_LEFT})
        press(*spinner, code);
    // From 0, each of these five keys steps down by one.
    EXPECT_EQ(spinner->getValue(), -5);
    for (int code : {KeyEvent::VK_RIGHT, KeyEvent::VK_NUMPAD0 + 6, KeyEvent::VK_ADD, KeyEvent::VK_KP_RIGHT,
                     KeyEvent::VK_PLUS, KeyEvent::VK_UP, KeyEvent::VK_NUMPAD0 + 5})
        press(*spinner, code);
    // From −5 back to 0 takes five steps, so two of these seven keys do not step.
    EXPECT_EQ(spinner->getValue(), 0);
    auto released = key(KeyEvent::VK_RIGHT, 0, KeyEvent::KEY_RELEASED);
    spinner->processKeyEvent(released);
    EXPECT_EQ(spinner->getValue(), 0) << "only pressed keys act";
    // 11 clicks: 1 from the first part and 5 each way. Keys that do not step make no click.
    EXPECT_EQ(started(SoundManager::DEFAULT_CLICK_SOUND), 11);

    spinner->setEnabled(false);
    press(*spinner, KeyEvent::VK_RIGHT);
    EXPECT_EQ(spinner->getValue(), 0);
    EXPECT_EQ(arrowRows(*spinner), std::make_pair(0, 0));
}

TEST_F(ValueFieldAnimationTest, SpinnerRangeAndValueAreIndependent)
{
    auto spinner = field<ValueFieldAnimation>();
    spinner->setRange(5, 5);
    EXPECT_FALSE(spinner->isAdjustable());
    auto gained = focus(FocusEvent::FOCUS_GAINED);
    spinner->processFocusEvent(gained);
    spinner->setValue(5);
    EXPECT_EQ(arrowRows(*spinner), std::make_pair(0, 0));
    // (30, 0) is on the focus ring. With the range 5 to 5 it is not drawn even though the field
    // has the focus; with 0 to 10 it is.
    EXPECT_EQ(render(*spinner, kWidth, 20).pixel(30, 0), cellPixel(1, 0, 10)) << "no ring when not adjustable";
    spinner->setRange(0, 10);
    EXPECT_NE(render(*spinner, kWidth, 20).pixel(30, 0), cellPixel(1, 0, 10)) << "ring when adjustable";

    spinner->setRange(3, 2);
    EXPECT_EQ(spinner->getMinimumValue(), 0) << "a reversed range is ignored";
    EXPECT_EQ(spinner->getMaximumValue(), 10);

    spinner->setRange(-1, 1);
    // The value is not clamped to the range. At 10, above the maximum 1, right is refused while
    // left steps down to 9.
    spinner->setValue(10);
    EXPECT_EQ(spinner->getValue(), 10);
    press(*spinner, KeyEvent::VK_RIGHT);
    EXPECT_EQ(spinner->getValue(), 10);
    press(*spinner, KeyEvent::VK_LEFT);
    EXPECT_EQ(spinner->getValue(), 9);
}

TEST_F(ValueFieldAnimationTest, SpinnerArrowsStepOnReleaseInsideOnly)
{
    auto spinner = field<ValueFieldAnimation>();
    spinner->setValue(-1);
    // x 5 hits the left arrow and kWidth − 5 the right. A step happens only on the release.
    mouseAt(*spinner, MouseEvent::MOUSE_PRESSED, 5);
    EXPECT_EQ(arrowRows(*spinner), std::make_pair(0, 1)) << "the press at the minimum is ignored";
    mouseAt(*spinner, MouseEvent::MOUSE_RELEASED, 5);
    EXPECT_EQ(spinner->getValue(), -1);

    mouseAt(*spinner, MouseEvent::MOUSE_PRESSED, kWidth - 5);
    EXPECT_EQ(arrowRows(*spinner), std::make_pair(0, 2));
    mouseAt(*spinner, MouseEvent::MOUSE_RELEASED, kWidth - 5);
    EXPECT_EQ(spinner->getValue(), 0);
    EXPECT_EQ(arrowRows(*spinner), std::make_pair(1, 1));

    mouseAt(*spinner, MouseEvent::MOUSE_PRESSED, kWidth - 5);
    mouseAt(*spinner, MouseEvent::MOUSE_RELEASED, 50);
    mouseAt(*spinner, MouseEvent::MOUSE_PRESSED, 5);
    mouseAt(*spinner, MouseEvent::MOUSE_EXITED, 500);
    mouseAt(*spinner, MouseEvent::MOUSE_RELEASED, 5);
    mouseAt(*spinner, MouseEvent::MOUSE_PRESSED, 5);
    auto lost = focus(FocusEvent::FOCUS_LOST);
    spinner->processFocusEvent(lost);
    mouseAt(*spinner, MouseEvent::MOUSE_RELEASED, 5);
    EXPECT_EQ(spinner->getValue(), 0);
    EXPECT_EQ(actions.commands, QStringList{"step"});
}

TEST_F(ValueFieldAnimationTest, ReleaseAfterAKeyReachedTheBoundDoesNotStepPastIt)
{
    auto spinner = field<ValueFieldAnimation>();
    spinner->setRange(INT_MAX - 1, INT_MAX);
    spinner->setValue(INT_MAX - 1);
    // The press arms a step on the right arrow, then the key takes the value to INT_MAX. The
    // release then finds the bound and must not add one past it.
    mouseAt(*spinner, MouseEvent::MOUSE_PRESSED, kWidth - 5);
    press(*spinner, KeyEvent::VK_RIGHT);
    EXPECT_EQ(spinner->getValue(), INT_MAX);
    const auto before = allStarted();
    mouseAt(*spinner, MouseEvent::MOUSE_RELEASED, kWidth - 5);
    EXPECT_EQ(spinner->getValue(), INT_MAX) << "no step past the maximum, no overflow";
    // The one action is the key's step.
    EXPECT_EQ(actions.commands.size(), 1) << "no action event";
    EXPECT_EQ(allStarted(), before) << "no sound";

    spinner->setRange(INT_MIN, INT_MIN + 1);
    spinner->setValue(INT_MIN + 1);
    mouseAt(*spinner, MouseEvent::MOUSE_PRESSED, 5);
    press(*spinner, KeyEvent::VK_LEFT);
    mouseAt(*spinner, MouseEvent::MOUSE_RELEASED, 5);
    EXPECT_EQ(spinner->getValue(), INT_MIN);
    // The second action is the left key's step to INT_MIN; the release adds none.
    EXPECT_EQ(actions.commands.size(), 2);
}

} // namespace
