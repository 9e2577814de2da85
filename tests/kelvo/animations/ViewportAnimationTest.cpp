// The scrolling viewport over content of a given size: viewable sizes,
// clamped offsets, the bars' pieces and thumbs, keys, arrow and track
// clicks, thumb drags, and the guards of a zero step, no content and no
// track.
#include "kelvo/animations/ViewportAnimation.h"

#include "WidgetTesting.h"

using namespace libs::kelvo::gfx;
using namespace libs::kelvo::gfx::animations;
using kelvo_test::cellPixel;
using kelvo_test::cellSkin;
using kelvo_test::key;
using kelvo_test::mouse;
using libs::kelvo::sfx::SoundManager;

namespace {

// Content of a set size and nothing drawn but the bars.
class Content : public ViewportAnimation {
public:
    Content(int width, int height, int contentWidth, int contentHeight, Image skin)
        : contentWidth(contentWidth)
        , contentHeight(contentHeight)
        , skin(std::move(skin))
    {
        setBounds(0, 0, width, height);
        setScrollBarThickness(20);
        setEnabled(true);
        setVisible(true);
    }
    int32_t getContentWidth() const override { return contentWidth; }
    int32_t getContentHeight() const override { return contentHeight; }
    Image getScrollBarImage() const override { return skin; }

    int contentWidth;
    int contentHeight;
    Image skin;
};

class ViewportAnimationTest : public kelvo_test::WidgetTest {
protected:
    // A 120 x 60 skin: cells 20 x 20.
    static std::unique_ptr<Content> view(int width, int height, int contentWidth, int contentHeight)
    {
        return std::make_unique<Content>(width, height, contentWidth, contentHeight, cellSkin(6, 3, 20, 20));
    }
    static void pressAndRelease(ViewportAnimation& v, int x, int y)
    {
        auto down = mouse(MouseEvent::MOUSE_PRESSED, x, y);
        v.processMouseEvent(down);
        auto up = mouse(MouseEvent::MOUSE_RELEASED, x, y);
        v.processMouseEvent(up);
    }
    static void drag(ViewportAnimation& v, int x, int y)
    {
        auto moved = mouse(MouseEvent::MOUSE_DRAGGED, x, y, MouseEvent::NOBUTTON);
        v.processMouseEvent(moved);
    }
    static QRgb thumbFill() { return ViewportAnimation::ENABLED_COLOR.rgba(); }
};

TEST_F(ViewportAnimationTest, ContentThatFitsShowsNoBarAndNeverScrolls)
{
    auto v = view(200, 200, 150, 200);
    EXPECT_EQ(v->getViewableWidth(), 200);
    EXPECT_EQ(v->getViewableHeight(), 200);
    v->setViewportLocation(50, 50);
    EXPECT_EQ(v->getViewportX(), 0);
    EXPECT_EQ(v->getViewportY(), 0);
    const QImage shown = render(*v, 200, 200);
    EXPECT_EQ(shown.pixel(190, 10), qRgba(0, 0, 0, 0)) << "no bar drawn";
}

TEST_F(ViewportAnimationTest, TallContentShowsTheVerticalBarWithA64PixelThumb)
{
    auto v = view(200, 200, 100, 500);
    EXPECT_EQ(v->getViewableWidth(), 180);
    EXPECT_EQ(v->getViewableHeight(), 200);
    const QImage shown = render(*v, 200, 200);
    // Up arrow (column 4 = normal, row 0), track tiles (row 1), down arrow (row 2).
    EXPECT_EQ(shown.pixel(181, 5), cellPixel(4, 0, 1));
    EXPECT_EQ(shown.pixel(181, 190), cellPixel(4, 2, 1));
    // The thumb: rows 20 to 83, ⌊200 / 500 × 160⌋ = 64 long, an outline round a fill.
    EXPECT_EQ(shown.pixel(190, 50), thumbFill());
    EXPECT_EQ(shown.pixel(190, 82), thumbFill());
    EXPECT_NE(shown.pixel(190, 83), thumbFill()) << "its outline";
    EXPECT_NE(shown.pixel(190, 20), thumbFill()) << "its outline";
    EXPECT_EQ(shown.pixel(190, 84), cellPixel(4, 1, 10)) << "track below the thumb";
    EXPECT_EQ(shown.pixel(10, 199), qRgba(0, 0, 0, 0)) << "no horizontal bar";
}

TEST_F(ViewportAnimationTest, OffsetsAreClampedToTheContent)
{
    auto v = view(200, 200, 100, 500);
    v->setViewportY(10000);
    EXPECT_EQ(v->getViewportY(), 300);
    v->setViewportY(-5);
    EXPECT_EQ(v->getViewportY(), 0);
    v->setViewportY(std::numeric_limits<int32_t>::max());
    EXPECT_EQ(v->getViewportY(), 300) << "no overflow near the top of the range";
    v->setViewportX(40);
    EXPECT_EQ(v->getViewportX(), 0) << "the content's width fits";
}

TEST_F(ViewportAnimationTest, KeysScrollByStepsAndPages)
{
    auto v = view(200, 190, 100, 500); // viewable height 190
    v->setIncrement(20);
    const auto pressKey = [&](int code) {
        auto e = key(code);
        v->processKeyEvent(e);
        return v->getViewportY();
    };
    EXPECT_EQ(pressKey(KeyEvent::VK_END), 310);
    EXPECT_EQ(pressKey(KeyEvent::VK_PAGE_UP), 130) << "up by ⌊190 / 20⌋ × 20 = 180";
    EXPECT_EQ(pressKey(KeyEvent::VK_UP), 110);
    EXPECT_EQ(pressKey(KeyEvent::VK_NUMPAD0 + 2), 130);
    EXPECT_EQ(pressKey(KeyEvent::VK_PAGE_DOWN), 310);
    EXPECT_EQ(pressKey(KeyEvent::VK_HOME), 0);
    auto released = key(KeyEvent::VK_END, 0, KeyEvent::KEY_RELEASED);
    v->processKeyEvent(released);
    EXPECT_EQ(v->getViewportY(), 0) << "only presses act";
    v->setEnabled(false);
    EXPECT_EQ(pressKey(KeyEvent::VK_END), 0) << "disabled";
    EXPECT_TRUE(ViewportAnimation::isViewportKey(KeyEvent::VK_KP_RIGHT));
    EXPECT_FALSE(ViewportAnimation::isViewportKey(KeyEvent::VK_ENTER));
}

TEST_F(ViewportAnimationTest, ArrowsAndTrackClicksScrollAndArrowsClick)
{
    auto v = view(200, 200, 100, 500);
    v->setIncrement(20);
    pressAndRelease(*v, 190, 190); // down arrow
    EXPECT_EQ(v->getViewportY(), 20);
    EXPECT_EQ(started(SoundManager::DEFAULT_CLICK_SOUND), 1);
    pressAndRelease(*v, 190, 150); // track below the thumb: a page
    EXPECT_EQ(v->getViewportY(), 220);
    pressAndRelease(*v, 190, 25); // track above the thumb
    EXPECT_EQ(v->getViewportY(), 20);
    pressAndRelease(*v, 190, 5); // up arrow
    EXPECT_EQ(v->getViewportY(), 0);
    EXPECT_EQ(started(SoundManager::DEFAULT_CLICK_SOUND), 2) << "track clicks are silent";

    // Held down, an arrow scrolls on every drag event; released, it is drawn normal again.
    auto down = mouse(MouseEvent::MOUSE_PRESSED, 190, 190);
    v->processMouseEvent(down);
    EXPECT_EQ(render(*v, 200, 200).pixel(181, 190), cellPixel(5, 2, 1)) << "pressed";
    drag(*v, 190, 190);
    drag(*v, 190, 190);
    EXPECT_EQ(v->getViewportY(), 60);
    auto up = mouse(MouseEvent::MOUSE_RELEASED, 190, 190);
    v->processMouseEvent(up);
    EXPECT_EQ(render(*v, 200, 200).pixel(181, 190), cellPixel(4, 2, 1)) << "normal after the release";
}

TEST_F(ViewportAnimationTest, ThumbDragsByContentPixelsAndClamps)
{
    auto v = view(200, 200, 100, 500); // track 160 for content 500
    auto down = mouse(MouseEvent::MOUSE_PRESSED, 190, 40);
    v->processMouseEvent(down);
    EXPECT_EQ(render(*v, 200, 200).pixel(190, 50), ViewportAnimation::PRESSED_COLOR.rgba()) << "held";
    drag(*v, 190, 56);
    EXPECT_EQ(v->getViewportY(), 50) << "16 × 500 / 160";
    drag(*v, 190, 56);
    EXPECT_EQ(v->getViewportY(), 50);
    drag(*v, 190, 5000);
    EXPECT_EQ(v->getViewportY(), 300) << "clamped at the end";
    drag(*v, 190, -5000);
    EXPECT_EQ(v->getViewportY(), 0) << "clamped at the start";
}

TEST_F(ViewportAnimationTest, ThumbScrolledToTheEndTouchesTheEndArrow)
{
    // Content so long that the thumb is raised to its least length of 2.
    for (int content : {700, 333, 1000000}) {
        auto v = view(200, 200, 100, content);
        v->setViewportY(content);
        const QImage shown = render(*v, 200, 200);
        EXPECT_NE(shown.pixel(190, 179), cellPixel(4, 1, 10)) << content << ": the thumb's last row";
        EXPECT_EQ(shown.pixel(190, 180), cellPixel(4, 2, 10)) << content << ": the arrow";
    }
}

TEST_F(ViewportAnimationTest, ZeroStepNoContentAndNoTrackScrollNothing)
{
    // A step of 0: keys, arrows and pages do nothing.
    auto v = view(200, 200, 100, 500);
    v->setIncrement(0);
    v->setViewportY(100);
    for (int code : {KeyEvent::VK_PAGE_DOWN, KeyEvent::VK_PAGE_UP, KeyEvent::VK_DOWN, KeyEvent::VK_UP}) {
        auto e = key(code);
        v->processKeyEvent(e);
        EXPECT_EQ(v->getViewportY(), 100) << code;
    }
    pressAndRelease(*v, 190, 190);
    EXPECT_EQ(v->getViewportY(), 100);

    // No content across while the vertical bar narrows the view: the
    // horizontal bar shows (below the node) with a thumb that fills its
    // track, and dragging it scrolls nothing.
    auto flat = view(200, 200, 0, 500);
    EXPECT_EQ(flat->getViewableWidth(), 180);
    render(*flat, 200, 220);
    auto down = mouse(MouseEvent::MOUSE_PRESSED, 90, 205);
    flat->processMouseEvent(down);
    drag(*flat, 150, 205);
    EXPECT_EQ(flat->getViewportX(), 0);
    QImage below(200, 220, QImage::Format_ARGB32);
    below.fill(Qt::transparent);
    {
        QPainter painter(&below);
        flat->update(&painter, nullptr);
    }
    // The buffer is the node's size: what lies below it is cut off, and
    // nothing was divided by zero on the way.
    EXPECT_EQ(below.pixel(90, 205), qRgba(0, 0, 0, 0));

    // A node only two cells high: the vertical track has no length.
    auto low = view(200, 40, 100, 500);
    render(*low, 200, 40);
    pressAndRelease(*low, 190, 30);
    EXPECT_EQ(low->getViewportY(), 4) << "the down arrow still steps";
    auto hold = mouse(MouseEvent::MOUSE_PRESSED, 190, 20); // the down arrow again
    low->processMouseEvent(hold);
    drag(*low, 190, 35);
    EXPECT_EQ(low->getViewportY(), 12) << "press and drag step; nothing divides by the track";
}

TEST_F(ViewportAnimationTest, ModesAndThicknessDecideWhichBarsShow)
{
    auto v = view(200, 200, 500, 500);
    EXPECT_EQ(v->getViewableWidth(), 180);
    EXPECT_EQ(v->getViewableHeight(), 180);
    v->setScrollBar(ViewportAnimation::NO_BARS);
    EXPECT_EQ(v->getViewableWidth(), 200);
    v->setScrollBar(7);
    EXPECT_EQ(v->getScrollBar(), ViewportAnimation::NO_BARS) << "ignored outside 0 to 3";
    v->setScrollBar(ViewportAnimation::VERTICAL);
    QImage shown = render(*v, 200, 200);
    EXPECT_EQ(shown.pixel(181, 5), cellPixel(4, 0, 1));
    EXPECT_EQ(shown.pixel(5, 181), qRgba(0, 0, 0, 0)) << "no horizontal bar in VERTICAL mode";
    v->setScrollBarThickness(0);
    EXPECT_EQ(v->getViewableWidth(), 200) << "thickness 0 hides both bars";
    v->setEnabled(false);
    v->setScrollBarThickness(20);
    v->setScrollBar(ViewportAnimation::BOTH_BARS);
    shown = render(*v, 200, 200);
    EXPECT_EQ(shown.pixel(181, 5), cellPixel(3, 0, 1)) << "disabled column";
    EXPECT_EQ(shown.pixel(5, 181), cellPixel(0, 0, 5)) << "disabled row";
    EXPECT_EQ(shown.pixel(190, 50), ViewportAnimation::DISABLED_COLOR.rgba());
}

} // namespace
