// The label: its colour-code table, runs and plain text, alignment, the
// background image's size, and what a label without text shows.
#include "kelvo/animations/LabelAnimation.h"

#include "WidgetTesting.h"

#include "kelvo/gfx/FontManager.h"

using namespace libs::kelvo::gfx;
using namespace libs::kelvo::gfx::animations;
using kelvo_test::cellSkin;

namespace {

class LabelAnimationTest : public kelvo_test::WidgetTest {
protected:
    // "text|#rrggbb" per run.
    static QStringList runs(const QString& text, const QColor& color = LabelAnimation::DEFAULT_COLOR)
    {
        QStringList out;
        for (const auto& run : LabelAnimation::getStringTokens(text, color))
            out.append(run.getText() + u'|' + run.getColor().name());
        return out;
    }
    // Leftmost column holding a pixel of the colour.
    static int leftmost(const QImage& shown, QRgb colour)
    {
        // Columns are scanned left to right, each top to bottom; -1 when no pixel matches exactly.
        for (int x = 0; x < shown.width(); ++x)
            for (int y = 0; y < shown.height(); ++y)
                if (shown.pixel(x, y) == colour)
                    return x;
        return -1;
    }
};

TEST_F(LabelAnimationTest, ColourCodesMakeRunsAndPlainText)
{
    struct Case {
        QString text;
        QString plain;
        QStringList runs;
    };
    const QString gold = "#df9f00";
    // The rules these cases show: $ and a digit 0 to 7 start a run in that entry of COLORS ($1
    // #ff3f3f, $0 #df9f00, $7 #ffffff); $$ is one literal $; $ and any other character, 8
    // included, start a #df9f00 run that keeps the character; a lone trailing $ is dropped; each
    // code closes the run before it, even an empty one, while an empty last run is left out.
    const Case cases[] = {
        {"Hello $1World", "Hello World", {"Hello |#0000ff", "World|#ff3f3f"}},
        {"Price: 5$$", "Price: 5$", {"Price: 5$|#0000ff"}},
        {"A$xB", "AxB", {"A|#0000ff", "xB|" + gold}},
        {"A$", "A", {"A|#0000ff"}},
        {"$2", "", {"|#0000ff"}},
        {"a$0b", "ab", {"a|#0000ff", "b|" + gold}},
        {"$8x", "8x", {"|#0000ff", "8x|" + gold}},
        {"$7$3", "", {"|#0000ff", "|#ffffff"}},
        {"", "", {}},
        {"$$$", "$", {"$|#0000ff"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LabelAnimation::getShadowString(c.text), c.plain) << c.text.toStdString();
        EXPECT_EQ(runs(c.text, QColor(0, 0, 255)), c.runs) << c.text.toStdString();
    }
    EXPECT_EQ(LabelAnimation::COLORS.size(), 8u);
    EXPECT_EQ(LabelAnimation::COLORS[3], QColor(111, 111, 255));
    EXPECT_EQ(LabelAnimation::COLORS[5], QColor(191, 31, 191));
}

TEST_F(LabelAnimationTest, RunsAreDrawnInTheirColoursOverOneShadow)
{
    LabelAnimation label(0, 0, 200, 30);
    label.setText(QStringLiteral("Hello $1World"));
    // Hello shows in (223, 159, 0) and World in COLORS[1], to its right.
    const QImage shown = render(label, 200, 30);
    const int gold = leftmost(shown, QColor(223, 159, 0).rgba());
    const int red = leftmost(shown, QColor(255, 63, 63).rgba());
    ASSERT_GE(gold, 0);
    ASSERT_GT(red, gold);
    // Left-aligned text starts its pen at x 1, so World's pen is 1 plus the measured width of the
    // first run.
    const int pen = 1 + FontManager::getStringWidth(label.getFont(), QStringLiteral("Hello "));
    EXPECT_NEAR(red, pen, 3) << "World starts where Hello and its blank end";
    // An opaque black pixel is the hard shadow.
    EXPECT_GE(leftmost(shown, qRgba(0, 0, 0, 255)), 0) << "hard shadow";
}

TEST_F(LabelAnimationTest, AFontAtAFractionalSizeIsDrawnAsMeasured)
{
    // The system's DejaVu Sans is copied into the test folder as sans.ttf; without that file the
    // test fails here.
    ASSERT_TRUE(QFile::copy(QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"),
                            dir.filePath(QStringLiteral("sans.ttf"))));
    const QString first = QStringLiteral("Hello ");
    const QString second = QStringLiteral("The quick brown fox jumps over the lazy dog");
    const QRgb red = QColor(255, 63, 63).rgba();
    for (double size : {12.5, 15.0, 19.5}) {
        LabelAnimation label(0, 0, 500, 40);
        label.setFont(FontManager::loadFont(QStringLiteral("sans.ttf"), FontManager::PLAIN, size));
        label.setText(first + QStringLiteral("$1") + second);
        const QImage shown = render(label, 500, 40);
        // Edges blend the red into the shadow: any clearly red pixel counts.
        int rightmost = -1;
        for (int x = 0; x < shown.width(); ++x)
            for (int y = 0; y < shown.height(); ++y)
                if (const QColor c = shown.pixelColor(x, y); c.red() > 100 && c.red() > c.green() + 60)
                    rightmost = x;
        // The second run starts where the first one's measure ends, and its
        // ink ends within its own measure.
        const int pen = 1 + FontManager::getStringWidth(label.getFont(), first);
        const int end = pen + FontManager::getStringWidth(label.getFont(), second);
        EXPECT_NEAR(leftmost(shown, red), pen, 3) << size;
        EXPECT_LE(rightmost, end) << size;
        // The last red pixel must fall within the 4 px before the measured end, and not past it.
        EXPECT_GE(rightmost, end - 4) << size;
    }
}

TEST_F(LabelAnimationTest, AlignmentPlacesTheText)
{
    LabelAnimation label(0, 0, 100, 30);
    label.setColor(QColor(0, 255, 0), false);
    label.setText(QStringLiteral("II"));
    const int sw = FontManager::getStringWidth(label.getFont(), QStringLiteral("II"));
    const auto start = [&] { return leftmost(render(label, 100, 30), qRgb(0, 255, 0)); };
    // Taken before any setAlign(), with the pen at 1 as for ALIGN_LEFT.
    const int bearing = start() - 1; // glyph ink starts a little right of the pen
    struct Case {
        int align;
        int x;
    };
    // Expected pens: right leaves 1 px at the right edge, centre splits the spare width (sw 14
    // gives (100 - 14) / 2 = 43), and the unlisted value 7 gives the left pen.
    for (const Case& c :
         {Case{LabelAnimation::ALIGN_RIGHT, 100 - sw - 1}, Case{LabelAnimation::ALIGN_CENTER, (100 - sw) / 2},
          Case{LabelAnimation::ALIGN_LEFT, 1}, Case{7, 1}}) {
        label.setAlign(c.align);
        EXPECT_EQ(start(), c.x + bearing) << c.align;
    }
}

TEST_F(LabelAnimationTest, BackgroundKeepsItsSizeAndNeedsText)
{
    LabelAnimation label(skin(cellSkin(1, 1, 40, 24)), 3, 4);
    EXPECT_EQ(label.getBounds(), (Rectangle{3, 4, 40, 24}));
    // Size requests are ignored while a background sets the size.
    label.setSize(100, 100);
    EXPECT_EQ(label.getWidth(), 40);
    EXPECT_EQ(label.getHeight(), 24);
    // No text set yet: the label draws nothing at all.
    EXPECT_EQ(qAlpha(render(label, 40, 24).pixel(5, 5)), 0) << "no text: not even the background";
    // An empty text counts as set: the background's pixel now shows.
    label.setText(QString());
    EXPECT_EQ(render(label, 40, 24).pixel(5, 5), kelvo_test::cellPixel(0, 0, 5));

    // A background that cannot be loaded leaves the width 0; rendering it with text still runs.
    LabelAnimation missing(QStringLiteral("no-such-background.png"), 0, 0);
    missing.setText(QStringLiteral("x"));
    EXPECT_EQ(missing.getWidth(), 0);
    render(missing, 4, 4);

    KeyEvent typed = kelvo_test::key(KeyEvent::VK_A);
    // A typed key leaves the label neither focusable nor enabled.
    label.processKeyEvent(typed);
    EXPECT_FALSE(label.isFocusable());
    EXPECT_FALSE(label.isEnabled());
}

} // namespace
