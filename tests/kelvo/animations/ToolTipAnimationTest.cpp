// The tooltip: its least size, the box sized to its text, and the size
// setters that keep the minimum.
#include "kelvo/animations/ToolTipAnimation.h"

#include "kelvo/animations/TextAreaAnimation.h"
#include "kelvo/gfx/FontManager.h"
#include "WidgetTesting.h"

using namespace libs::kelvo::gfx;
using namespace libs::kelvo::gfx::animations;

namespace {

using ToolTipAnimationTest = kelvo_test::WidgetTest;

// A text of exactly that width in the font: blanks and dots, trimmed of
// neither (it starts and ends with a dot).
QString textOfWidth(const QFont& font, int width)
{
    // Keeps adding dots while the longer string still fits. The result is the longest run of dots
    // whose width does not pass the given width, and it is at least one dot.
    QString text = QStringLiteral(".");
    while (FontManager::getStringWidth(font, text + u'.') <= width)
        text += u'.';
    return text;
}

TEST_F(ToolTipAnimationTest, BoxFitsTheTextWithItsMargins)
{
    ToolTipAnimation tip;
    // A default tip is 320 x 320 at the origin.
    EXPECT_EQ(tip.getBounds(), (Rectangle{0, 0, 320, 320}));
    const QString text = textOfWidth(ToolTipAnimation::DEFAULT_FONT, 100);
    const int w = FontManager::getStringWidth(ToolTipAnimation::DEFAULT_FONT, text);
    tip.setText(text);
    // Margin 8 on each side across and 5 above and below: 16 and 10 in all.
    EXPECT_EQ(tip.getContentWidth(), w + 16);
    EXPECT_EQ(tip.getContentHeight(), FontManager::getMaxHeight(ToolTipAnimation::DEFAULT_FONT) + 10);
    auto* area = dynamic_cast<TextAreaAnimation*>(tip.getChild());
    ASSERT_NE(area, nullptr);
    // The text area spans the whole tip less the margins, not the text's size: 320 − 16 = 304 and
    // 320 − 10 = 310.
    EXPECT_EQ(area->getBounds(), (Rectangle{8, 5, 304, 310}));
    EXPECT_EQ(area->getScrollBar(), TextAreaAnimation::NO_BARS);

    const QImage shown = kelvo_test::WidgetTest::render(tip, 320, 320);
    const int cw = tip.getContentWidth();
    const int ch = tip.getContentHeight();
    // The box is filled across the content size only. The outline is one pixel in from its edges,
    // so the last column and row are fill again.
    EXPECT_EQ(shown.pixel(0, 0), ToolTipAnimation::FILL_COLOR.rgba()) << "fill";
    EXPECT_EQ(shown.pixel(cw - 1, ch - 1), ToolTipAnimation::FILL_COLOR.rgba());
    EXPECT_EQ(shown.pixel(cw, ch - 1), qRgba(0, 0, 0, 0)) << "nothing right of the box";
    EXPECT_EQ(shown.pixel(cw - 2, ch - 1), ToolTipAnimation::FILL_COLOR.rgba()) << "below the outline";
    EXPECT_NE(shown.pixel(1, 1), ToolTipAnimation::FILL_COLOR.rgba()) << "the outline";
    EXPECT_NE(shown.pixel(cw - 2, ch - 2), ToolTipAnimation::FILL_COLOR.rgba()) << "the outline's far corner";
}

TEST_F(ToolTipAnimationTest, SizeSettersKeepTheMinimum)
{
    ToolTipAnimation tip;
    tip.setWidth(50);
    // A tip is never smaller than 128 x 64; smaller widths and heights are raised to those.
    EXPECT_EQ(tip.getWidth(), 128);
    tip.setHeight(10);
    EXPECT_EQ(tip.getHeight(), 64);
    tip.setSize(300, 300);
    tip.setLocation(5, 6);
    tip.setBounds(0, 0, 50, 50);
    // A 50 x 50 size is under the minimum, so the whole call is refused: the location stays 5, 6
    // and the size stays 300.
    EXPECT_EQ(tip.getBounds(), (Rectangle{5, 6, 300, 300})) << "ignored whole, the position too";
    Animation& node = tip;
    // The setter is refused the same way through the base reference.
    node.setWidth(20);
    EXPECT_EQ(tip.getWidth(), 300) << "through the node: ignored";
}

TEST_F(ToolTipAnimationTest, TooSmallAtConstructionIsRaisedToTheMinimum)
{
    ToolTipAnimation tip(20, 10);
    EXPECT_EQ(tip.getBounds(), (Rectangle{0, 0, 128, 64}));
    auto* area = dynamic_cast<TextAreaAnimation*>(tip.getChild());
    ASSERT_NE(area, nullptr);
    // The area gets 128 − 16 = 112 across and 64 − 10 = 54 down.
    EXPECT_EQ(area->getWidth(), 128 - 16) << "no negative text width";
    EXPECT_EQ(area->getHeight(), 64 - 10);
    tip.setText(QStringLiteral("a few words to wrap across lines"));
    // At 112 pixels the sentence wraps onto more than one line.
    EXPECT_GT(area->getLines()->size(), 1);
    kelvo_test::WidgetTest::render(tip, 128, 64);
    tip.setMargin(40);
    // 40 is outside 0 to 32, so the margin stays at its default of 8.
    EXPECT_EQ(tip.getMargin(), 8) << "ignored outside 0 to 32";
    tip.setMargin(0);
    // With no margin, the tip's content width is just the area's.
    EXPECT_EQ(tip.getContentWidth(), area->getContentWidth());
}

} // namespace
