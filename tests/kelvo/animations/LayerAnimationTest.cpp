// A layer groups its children: hiding or fading it hides or fades them all,
// moving it moves them, and it draws nothing of its own.
#include "kelvo/animations/LayerAnimation.h"

#include "kelvo/gfx/Sequencer.h"
#include "support/ManualClock.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

using namespace libs::kelvo::gfx;
using kelvo_test::ManualClock;
using libs::kelvo::gfx::animations::LayerAnimation;

namespace {

// Fills its bounds in white.
class WhiteNode : public Animation {
public:
    WhiteNode(int32_t x, int32_t y) : Animation(QStringLiteral("white"))
    {
        setBounds(x, y, 4, 4);
        setVisible(true);
    }
    // Fills from (0, 0): the pass places it at its absolute position, as the pixel checks show.
    void update(QPainter* context, Sequencer*) override { context->fillRect(0, 0, getWidth(), getHeight(), Qt::white); }
    void handleKeyEvent(KeyEvent&) override {}
    void handleMouseEvent(MouseEvent&) override {}
    void handleFocusEvent(FocusEvent&) override {}
};

class LayerAnimationTest : public ::testing::Test {
protected:
    // Each pass draws onto a fresh black 40 x 40 frame, so white means a child was drawn.
    QImage pass()
    {
        QImage frame(40, 40, QImage::Format_ARGB32);
        frame.fill(Qt::black);
        QPainter painter(&frame);
        sequencer.runPass(&painter);
        return frame;
    }

    ManualClock clock;
    // Declared before the sequencer, so the clock is in place when it is built and outlasts it.
    ManualClock::Installed installed{clock};
    Sequencer sequencer{40, 40};
    // A 30 x 20 layer at (10, 20); its children's positions are relative to it, so second draws at
    // (18, 22).
    LayerAnimation layer{10, 20, 30, 20};
    WhiteNode first{0, 0};
    WhiteNode second{8, 2};
    void SetUp() override
    {
        layer.setVisible(true);
        layer.addChild(&first);
        layer.addChild(&second);
        sequencer.setRoot(&layer);
    }
};

TEST_F(LayerAnimationTest, BuildsWithBoundsAndNameAndDrawsNothingItself)
{
    EXPECT_EQ(layer.getBounds(), (Rectangle{10, 20, 30, 20}));
    EXPECT_EQ(layer.getName(), QStringLiteral("LayerAnimation"));
    EXPECT_EQ(LayerAnimation(0, 0, 1, 1, QStringLiteral("hud")).getName(), QStringLiteral("hud"));

    // With both children gone the whole frame keeps its black fill: the layer paints nothing.
    layer.removeChild(&first);
    layer.removeChild(&second);
    const QImage frame = pass();
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x)
            ASSERT_EQ(frame.pixel(x, y), qRgb(0, 0, 0)) << x << "," << y;
}

TEST_F(LayerAnimationTest, ChildrenMoveHideAndFadeWithTheLayer)
{
    QImage frame = pass();
    EXPECT_EQ(frame.pixel(10, 20), qRgb(255, 255, 255));
    EXPECT_EQ(frame.pixel(18, 22), qRgb(255, 255, 255));
    // Just left of the layer stays black.
    EXPECT_EQ(frame.pixel(9, 20), qRgb(0, 0, 0));

    // Moving the layer to the origin takes both children with it.
    layer.setLocation(0, 0);
    frame = pass();
    EXPECT_EQ(frame.pixel(0, 0), qRgb(255, 255, 255));
    EXPECT_EQ(frame.pixel(8, 2), qRgb(255, 255, 255));
    EXPECT_EQ(frame.pixel(10, 20), qRgb(0, 0, 0));

    // Half opacity over black: white's 255 becomes about 128, and each child's absolute opacity is
    // the layer's 0.5.
    layer.setOpacity(0.5);
    frame = pass();
    for (const QPoint point : {QPoint(0, 0), QPoint(8, 2)}) {
        EXPECT_NEAR(qRed(frame.pixel(point)), 128, 1);
        EXPECT_EQ(first.getAbsoluteOpacity(), 0.5);
    }

    // Hiding the layer hides both children.
    layer.setVisible(false);
    frame = pass();
    EXPECT_EQ(frame.pixel(0, 0), qRgb(0, 0, 0));
    EXPECT_EQ(frame.pixel(8, 2), qRgb(0, 0, 0));
}

} // namespace
