// The window: its least size, nine-slice tiling, dragging kept inside the
// parent, raising on a press, a window without a parent, Escape.
#include "kelvo/animations/WindowAnimation.h"

#include "../gfx/TestNode.h"
#include "support/CapturedOutput.h"
#include "WidgetTesting.h"

using namespace libs::kelvo::gfx;
using namespace libs::kelvo::gfx::animations;
using kelvo_test::cellPixel;
using kelvo_test::cellSkin;
using kelvo_test::key;
using kelvo_test::mouse;
using libs::kelvo::util::Debugger;

namespace {

// Each window gets a fresh skin file from the fixture's `skin`, so a resize or render in one test
// never reuses another test's cached image.
class WindowAnimationTest : public kelvo_test::WidgetTest {
protected:
    // A 48 x 30 skin: cells 16 x 10.
    std::unique_ptr<WindowAnimation> window(int x, int y, int width, int height)
    {
        auto made = std::make_unique<WindowAnimation>(skin(cellSkin(3, 3, 16, 10)), x, y, width, height);
        // Enabled and visible from the start, so Escape and mouse handling act unless a test turns
        // them off.
        made->setEnabled(true);
        made->setVisible(true);
        return made;
    }
    // One whole gesture: press, a single drag to the offset point, then release; positions are
    // relative to the window.
    static void dragBy(WindowAnimation& w, int fromX, int fromY, int dx, int dy)
    {
        auto down = mouse(MouseEvent::MOUSE_PRESSED, fromX, fromY);
        w.processMouseEvent(down);
        auto moved = mouse(MouseEvent::MOUSE_DRAGGED, fromX + dx, fromY + dy, MouseEvent::NOBUTTON);
        w.processMouseEvent(moved);
        auto up = mouse(MouseEvent::MOUSE_RELEASED, fromX + dx, fromY + dy);
        w.processMouseEvent(up);
    }
};

TEST_F(WindowAnimationTest, AtLeastAsLargeAsItsSkin)
{
    auto w = window(3, 4, 10, 10);
    // The asked 10 x 10 grows to the skin's 48 x 30, but the position is kept as given.
    EXPECT_EQ(w->getBounds(), (Rectangle{3, 4, 48, 30}));
    EXPECT_FALSE(w->isMovable());
    EXPECT_FALSE(w->isClosable());
}

TEST_F(WindowAnimationTest, WindowOfTwoCellsShowsItsCornersOnly)
{
    auto w = window(0, 0, 32, 20);
    ASSERT_EQ(w->getWidth(), 48) << "the skin is larger";
    // setSize may go below the skin's size, which the constructor does not allow.
    w->setSize(32, 20);
    const QImage shown = render(*w, 32, 20);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 32; ++x) {
            // Only corner cells show: e.g. pixel (20, 12) maps to column 2, row 2, local column 4.
            const int column = x < 16 ? 0 : 2;
            const int row = y < 10 ? 0 : 2;
            ASSERT_EQ(shown.pixel(x, y), cellPixel(column, row, x % 16)) << x << "," << y;
        }
}

TEST_F(WindowAnimationTest, EdgesAndInsideAreTiledWithCutPieces)
{
    // 16 + 40 + 16 wide (two tiles and 8 columns), 10 + 25 + 10 high (two tiles and 5 rows).
    auto w = window(0, 0, 72, 45);
    const QImage shown = render(*w, 72, 45);
    const auto piece = [&](int x, int y) {
        // E.g. x = 30 gives column 1, lx 14; x = 50 gives column 1, lx (50 - 16) % 16 = 2, inside
        // the 8-column cut tile; x = 60 gives column 2, lx 4.
        const int column = x < 16 ? 0 : x >= 56 ? 2 : 1;
        const int row = y < 10 ? 0 : y >= 35 ? 2 : 1;
        const int lx = column == 1 ? (x - 16) % 16 : column == 0 ? x : x - 56;
        return cellPixel(column, row, lx);
    };
    for (int y = 0; y < 45; ++y)
        for (int x = 0; x < 72; ++x)
            ASSERT_EQ(shown.pixel(x, y), piece(x, y)) << x << "," << y;
}

TEST_F(WindowAnimationTest, RepaintedOnlyWhenItsBufferIsMade)
{
    kelvo_test::CapturedOutput out;
    // FLOOD makes the window log each buffer it makes, which the captured output counts.
    Debugger::setDebugLevel(Debugger::FLOOD);
    auto w = window(0, 0, 60, 40);
    render(*w, 60, 40);
    render(*w, 60, 40);
    w->setSize(70, 40);
    render(*w, 70, 40);
    Debugger::setDebugLevel(Debugger::SILENT);
    // Two buffers: one at the first render and one after the resize; the second render at 60 x 40
    // reuses the first.
    EXPECT_EQ(out.lines().count(QStringLiteral("WindowAnimation.update: buffer created")), 2);
}

TEST_F(WindowAnimationTest, DragIsKeptInsideTheParent)
{
    kelvo_test::TestNode parent(QStringLiteral("parent"));
    parent.setBounds(0, 0, 300, 200);
    auto w = window(100, 50, 80, 60);
    w->setMovable(true);
    parent.addChild(w.get());

    dragBy(*w, 10, 10, 30, 20);
    // (100, 50) moved by (30, 20).
    EXPECT_EQ(w->getLocation(), (Point{130, 70}));
    dragBy(*w, 10, 10, 500, 0);
    // 130 + 500 is clamped to parent width minus window width.
    EXPECT_EQ(w->getX(), 300 - 80) << "stops at the right edge";
    dragBy(*w, 10, 10, -1000, -1000);
    EXPECT_EQ(w->getLocation(), (Point{0, 0})) << "stops at the top left";
    dragBy(*w, 10, 10, 0, 1000);
    EXPECT_EQ(w->getY(), 200 - 60);

    // The press position stays: two drags from one press move by the pointer's total.
    auto down = mouse(MouseEvent::MOUSE_PRESSED, 10, 10);
    w->setLocation(50, 50);
    w->processMouseEvent(down);
    auto first = mouse(MouseEvent::MOUSE_DRAGGED, 15, 10, MouseEvent::NOBUTTON);
    w->processMouseEvent(first);
    auto second = mouse(MouseEvent::MOUSE_DRAGGED, 15, 10, MouseEvent::NOBUTTON);
    w->processMouseEvent(second);
    // Each drag is measured from the press point 10, so local 15 moves the window by 5 each time:
    // 50 -> 55 -> 60.
    EXPECT_EQ(w->getX(), 60);
    auto up = mouse(MouseEvent::MOUSE_RELEASED, 15, 10);
    w->processMouseEvent(up);
    // A drag after the release must not move the window.
    w->processMouseEvent(first);
    EXPECT_EQ(w->getX(), 60) << "released: drags do nothing";

    // A window larger than its parent ends at a negative position.
    auto wide = window(0, 0, 400, 60);
    wide->setMovable(true);
    parent.addChild(wide.get());
    dragBy(*wide, 10, 10, 5, 0);
    // Clamping to 300 - 400 = -100 wins over the left edge at 0, so even a rightward drag puts it
    // at -100.
    EXPECT_EQ(wide->getX(), -100);
}

TEST_F(WindowAnimationTest, PressRaisesAMovableWindowAboveItsSiblings)
{
    kelvo_test::TestNode parent(QStringLiteral("parent"));
    parent.setBounds(0, 0, 300, 200);
    auto w = window(0, 0, 60, 40);
    kelvo_test::TestNode sibling(QStringLiteral("sibling"));
    parent.addChild(w.get());
    parent.addChild(&sibling);
    auto down = mouse(MouseEvent::MOUSE_PRESSED, 5, 5);
    w->processMouseEvent(down);
    // The sibling was added last, and a press on a window that is not movable changes no order.
    EXPECT_EQ(parent.getLastChild(), &sibling) << "not movable: stays";
    w->setMovable(true);
    w->processMouseEvent(down);
    EXPECT_EQ(parent.getLastChild(), w.get());
    // Raising reorders; it does not add the window a second time.
    EXPECT_EQ(parent.countChildren(), 2);
}

TEST_F(WindowAnimationTest, WithoutAParentNeitherRaisedNorClamped)
{
    auto w = window(10, 10, 60, 40);
    w->setMovable(true);
    dragBy(*w, 5, 5, -50, -50);
    // 10 - 50 = -40, with no parent to clamp to.
    EXPECT_EQ(w->getLocation(), (Point{-40, -40}));
    EXPECT_EQ(w->getParent(), nullptr);

    // Removed from its parent it keeps the link but is no child: the same.
    kelvo_test::TestNode parent(QStringLiteral("parent"));
    parent.setBounds(0, 0, 100, 100);
    parent.addChild(w.get());
    parent.removeChild(w.get());
    dragBy(*w, 5, 5, 500, 0);
    // From -40 plus 500; a 100-wide parent would have stopped it at 40.
    EXPECT_EQ(w->getX(), 460);
    // Raising does not put a removed window back into its parent's children.
    EXPECT_EQ(parent.countChildren(), 0) << "not linked back";
}

TEST_F(WindowAnimationTest, EscapeHidesAnEnabledClosableWindowOnly)
{
    auto w = window(0, 0, 60, 40);
    // A press event by default.
    auto escape = key(KeyEvent::VK_ESCAPE);
    w->processKeyEvent(escape);
    EXPECT_TRUE(w->isVisible()) << "not closable";
    w->setClosable(true);
    w->setEnabled(false);
    w->processKeyEvent(escape);
    EXPECT_TRUE(w->isVisible()) << "disabled";
    w->setEnabled(true);
    auto released = key(KeyEvent::VK_ESCAPE, 0, KeyEvent::KEY_RELEASED);
    w->processKeyEvent(released);
    EXPECT_TRUE(w->isVisible()) << "only presses act";
    w->processKeyEvent(escape);
    EXPECT_FALSE(w->isVisible());
}

} // namespace
