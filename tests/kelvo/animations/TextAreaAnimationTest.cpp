// The text area: word wrapping, paragraphs, content size, drawing of the
// visible lines under the bars, wheel scrolling and its commands.
#include "kelvo/animations/TextAreaAnimation.h"

#include "kelvo/gfx/FontManager.h"
#include "WidgetTesting.h"

#include <algorithm>
#include <functional>
#include <random>

using namespace libs::kelvo::gfx;
using namespace libs::kelvo::gfx::animations;
using kelvo_test::cellPixel;
using kelvo_test::cellSkin;
using kelvo_test::key;
using libs::kelvo::sfx::SoundManager;

namespace {

class TextAreaAnimationTest : public kelvo_test::WidgetTest {
protected:
    // Without a skin: no bars, the wrap width is the node's width.
    std::unique_ptr<TextAreaAnimation> area(int width, int height = 200)
    {
        auto made = std::make_unique<TextAreaAnimation>(std::nullopt, 0, 0, width, height, &actions);
        made->setEnabled(true);
        made->setVisible(true);
        return made;
    }
    static int width(const QString& text) { return FontManager::getStringWidth(TextAreaAnimation::DEFAULT_FONT, text); }
    static int lineHeight() { return FontManager::getMaxHeight(TextAreaAnimation::DEFAULT_FONT); }
};

TEST_F(TextAreaAnimationTest, WordsWrapAtBlanksToTheWidth)
{
    struct Case {
        QString text;
        int width;
        QStringList lines;
    };
    const Case cases[] = {
        // Each word fits alone, both together do not.
        {"alpha beta", width("alpha beta") - 1, {"alpha", "beta"}},
        {"alpha beta", width("alpha beta"), {"alpha beta"}},
        // Two blanks in a row stay inside their line.
        {"a  b", 300, {"a  b"}},
        // Blanks at the end give no word.
        {"a b   ", 300, {"a b"}},
        // Paragraphs: an empty one between two, a trailing line feed dropped.
        {"one\n\ntwo", 300, {"one", "", "two"}},
        {"one\n", 300, {"one"}},
        {"", 300, {""}},
    };
    for (const Case& c : cases) {
        auto a = area(c.width);
        a->setText(c.text);
        ASSERT_TRUE(a->getLines().has_value());
        EXPECT_EQ(*a->getLines(), c.lines) << c.text.toStdString() << " in " << c.width;
        EXPECT_EQ(a->getContentHeight(), lineHeight() * c.lines.size()) << c.text.toStdString();
    }
}

TEST_F(TextAreaAnimationTest, ALongWordStandsAloneAndWidensTheContent)
{
    auto a = area(60);
    a->setText(QStringLiteral("a extraordinarily b"));
    EXPECT_EQ(*a->getLines(), (QStringList{"a", "extraordinarily", "b"}));
    EXPECT_EQ(a->getContentWidth(), width(QStringLiteral("extraordinarily")));
    EXPECT_GT(a->getContentWidth(), 60);
}

// The greedy wrap written plainly: every candidate line measured whole, the
// lines trimmed of blanks and control characters. The area must give the
// same lines and content width, however it gets there.
struct Wrapped {
    QStringList lines;
    int contentWidth = 0;
};

Wrapped plainWrap(const QString& text, int wrapWidth)
{
    const QFont& font = TextAreaAnimation::DEFAULT_FONT;
    const auto trimmed = [](const QString& line) {
        qsizetype from = 0;
        qsizetype to = line.size();
        while (from < to && line[from].unicode() <= u' ')
            ++from;
        while (to > from && line[to - 1].unicode() <= u' ')
            --to;
        return line.mid(from, to - from);
    };
    const auto split = [](const QString& whole, QChar separator) {
        QStringList parts = whole.split(separator);
        while (!parts.isEmpty() && parts.last().isEmpty())
            parts.removeLast();
        return parts;
    };
    Wrapped result;
    const auto finish = [&](const QString& line) {
        result.lines.append(trimmed(line));
        result.contentWidth = std::max(result.contentWidth, FontManager::getStringWidth(font, result.lines.last()));
    };
    for (const QString& paragraph : text.contains(u'\n') ? split(text, u'\n') : QStringList{text}) {
        QString line;
        for (const QString& word : split(paragraph, u' ')) {
            const int w = FontManager::getStringWidth(font, line + word);
            if (w > wrapWidth && !trimmed(line).isEmpty()) {
                finish(line);
                line = word + u' ';
            } else {
                result.contentWidth = std::max(result.contentWidth, w);
                line += word + u' ';
            }
        }
        finish(line);
    }
    return result;
}

TEST_F(TextAreaAnimationTest, WrapsAnyMixOfWordsAndBlanksLikeThePlainGreedyWrap)
{
    // Seeded texts of words (a few longer than the narrower lines), runs of
    // blanks, tabs, carriage returns and line feeds.
    const QStringList tokens = {
        "the",
        "hero",
        "of",
        "Tarvik",
        "walks",
        "into",
        "a",
        "dark",
        "forest,",
        "émigré",
        "wolves.",
        "I",
        "mountains",
        "castle",
        " ",
        "  ",
        "     ",
        "\t",
        "\t ",
        " \t",
        "\t\t  ",
        "\r",
        "\n",
        "\n",
        "\n\n",
        "\n   ",
        "\n\t",
        "        ",
        "x\ty",
        "-",
        "Donaudampfschifffahrtsgesellschaftskapitaensmuetze",
    };
    std::mt19937 random(38);
    for (int sample = 0; sample < 150; ++sample) {
        QString text;
        const int count = 1 + int(random() % 120);
        for (int i = 0; i < count; ++i) {
            text += tokens[qsizetype(random() % tokens.size())];
            if (random() % 3 != 0)
                text += u' ';
        }
        for (const int wrapWidth : {1, 45, 130, 400}) {
            const Wrapped expected = plainWrap(text, wrapWidth);
            auto a = area(wrapWidth);
            a->setText(text);
            ASSERT_EQ(*a->getLines(), expected.lines) << text.toStdString() << " in " << wrapWidth;
            ASSERT_EQ(a->getContentWidth(), expected.contentWidth) << text.toStdString() << " in " << wrapWidth;
        }
    }
}

// Wrapping does work in proportion to the text, whatever its shape: four
// times the text measures about four times as many characters, far from the
// sixteen of a wrap that measures a growing line again for every piece. The
// work is counted rather than timed, so a busy machine cannot change it;
// TextAreaBench times it.
TEST_F(TextAreaAnimationTest, WrapWorkGrowsInProportionToTheText)
{
    const auto repeated = [](const QString& piece, qsizetype length) {
        QString text;
        while (text.size() < length)
            text += piece;
        return text;
    };
    const struct {
        const char* name;
        std::function<QString(qsizetype)> make;
        // The lines of the text of that length, when they are few.
        std::function<QStringList(qsizetype)> lines;
    } shapes[] = {
        {"a run of blanks between two words", [&](qsizetype n) { return u'a' + QString(n, u' ') + u'b'; },
         [](qsizetype) {
             return QStringList{"a", "b"};
         }},
        {"tabs and blanks", [&](qsizetype n) { return u'a' + repeated("\t ", n) + u'b'; },
         [](qsizetype) {
             return QStringList{"a", "b"};
         }},
        {"blanks only", [&](qsizetype n) { return QString(n, u' '); }, [](qsizetype) { return QStringList{""}; }},
        {"a word longer than the line", [&](qsizetype n) { return QString(n, u'x') + " y"; },
         [](qsizetype n) {
             return QStringList{QString(n, u'x'), "y"};
         }},
        {"many short lines", [&](qsizetype n) { return repeated("ab\n", n); }, nullptr},
        {"words", [&](qsizetype n) { return repeated("alpha beta gamma ", n); }, nullptr},
    };
    auto a = area(200);
    const auto measured = [&](const QString& text) {
        const int64_t before = FontManager::getMeasuredLength();
        a->setText(text);
        return FontManager::getMeasuredLength() - before;
    };
    constexpr qsizetype n = 1000;
    for (const auto& shape : shapes) {
        SCOPED_TRACE(shape.name);
        const int64_t small = measured(shape.make(n));
        const int64_t large = measured(shape.make(4 * n));
        EXPECT_LE(large, 5 * small) << n << " characters measured " << small << ", four times as many " << large;
        if (shape.lines) {
            EXPECT_EQ(*a->getLines(), shape.lines(4 * n));
        }
    }
}

TEST_F(TextAreaAnimationTest, TextOfLineFeedsOnlyHasNoLinesAndReadsBackEmpty)
{
    auto a = area(100);
    EXPECT_FALSE(a->getText().has_value());
    a->setText(QStringLiteral("\n"));
    EXPECT_EQ(a->getText(), QString());
    EXPECT_EQ(a->getContentHeight(), 0);
    a->setText(QStringLiteral("x y\nz"));
    EXPECT_EQ(a->getText(), QStringLiteral("x y\nz"));
    a->setText(std::nullopt);
    EXPECT_FALSE(a->getText().has_value());
    EXPECT_EQ(a->getContentWidth(), 0);
}

TEST_F(TextAreaAnimationTest, TheBarsTakeTheirColumnFromTheWrapWidth)
{
    // A 120 x 60 skin (cells 20 x 20): the wrap width is 20 less, bar or not.
    const QString skinFile = skin(cellSkin(6, 3, 20, 20));
    TextAreaAnimation a(skinFile, 0, 0, width("alpha beta") + 10, 200, nullptr);
    a.setText(QStringLiteral("alpha beta"));
    EXPECT_EQ(a.getLines()->size(), 2);
}

TEST_F(TextAreaAnimationTest, VisibleLinesAreDrawnUnderTheBars)
{
    const QString skinFile = skin(cellSkin(6, 3, 20, 20));
    TextAreaAnimation a(skinFile, 0, 0, 200, 100, &actions);
    a.setEnabled(true);
    a.setVisible(true);
    QStringList many;
    for (int i = 0; i < 40; ++i)
        many.append(QStringLiteral("█████"));
    a.setText(many.join(u'\n'));
    ASSERT_GT(a.getContentHeight(), 100);
    const auto inked = [](const QImage& image, int x0, int x1) {
        int count = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = x0; x < x1; ++x)
                count += qAlpha(image.pixel(x, y)) > 0 ? 1 : 0;
        return count;
    };
    QImage shown = render(a, 200, 100);
    EXPECT_GT(inked(shown, 0, 180), 0) << "text in the view";
    EXPECT_EQ(shown.pixel(181, 5), cellPixel(4, 0, 1)) << "the up arrow over it";
    EXPECT_EQ(inked(shown, 100, 180), 0) << "nothing right of the left-aligned lines";

    // Scrolled by the wheel, the text moves with the offset.
    auto wheel = MouseEvent(MouseEvent::MOUSE_WHEEL, nullptr, 0, 0, 50, 50, 0, false, MouseEvent::NOBUTTON, 3);
    a.processMouseEvent(wheel);
    EXPECT_EQ(a.getViewportY(), 60);
    auto sideways = MouseEvent(MouseEvent::MOUSE_WHEEL, nullptr, 0, InputEvent::CTRL_DOWN_MASK, 50, 50, 0, false,
                               MouseEvent::NOBUTTON, 1);
    a.processMouseEvent(sideways);
    EXPECT_EQ(a.getViewportX(), 0) << "nothing to scroll across";

    a.setAlign(TextAreaAnimation::ALIGN_RIGHT);
    shown = render(a, 200, 100);
    EXPECT_EQ(inked(shown, 0, 60), 0) << "right-aligned lines leave the left free";
    a.setAlign(7);
    shown = render(a, 200, 100);
    EXPECT_EQ(inked(shown, 0, 180), 0) << "an unknown alignment draws no line";
}

TEST_F(TextAreaAnimationTest, ViewMovedBySetterShowsTheSameAsOneDrawnThereFirst)
{
    // Moved after a frame, the cached picture must not stay at the old view.
    QStringList many;
    for (int i = 0; i < 40; ++i)
        many.append(QString::number(i));
    auto a = area(100, 100);
    a->setText(many.join(u'\n'));
    render(*a, 100, 100);
    a->setViewportY(lineHeight() * 5);
    const QImage moved = render(*a, 100, 100);
    auto b = area(100, 100);
    b->setText(many.join(u'\n'));
    b->setViewportY(lineHeight() * 5);
    EXPECT_EQ(moved, render(*b, 100, 100));
}

TEST_F(TextAreaAnimationTest, AResizedAreaShowsTheSameAsOneMadeAtItsNewSize)
{
    // Resized after a frame, the cached picture must not stay at the old size.
    const QString text = QStringLiteral("One\nTwo");
    auto a = area(100, 100);
    a->setAlign(TextAreaAnimation::ALIGN_RIGHT);
    a->setText(text);
    render(*a, 200, 100);
    a->setSize(200, 100);
    const QImage resized = render(*a, 200, 100);
    auto b = area(200, 100);
    b->setAlign(TextAreaAnimation::ALIGN_RIGHT);
    b->setText(text);
    EXPECT_EQ(resized, render(*b, 200, 100));
}

TEST_F(TextAreaAnimationTest, EndThenPageUpScrollsAWholeNumberOfSteps)
{
    const QString skinFile = skin(cellSkin(6, 3, 20, 20));
    TextAreaAnimation a(skinFile, 0, 0, 200, 190, &actions);
    a.setEnabled(true);
    QStringList many;
    for (int i = 0; i < 60; ++i)
        many.append(QString::number(i));
    a.setText(many.join(u'\n'));
    auto end = key(KeyEvent::VK_END);
    a.processKeyEvent(end);
    const int bottom = a.getContentHeight() - 190;
    EXPECT_EQ(a.getViewportY(), bottom);
    auto pageUp = key(KeyEvent::VK_PAGE_UP);
    a.processKeyEvent(pageUp);
    EXPECT_EQ(a.getViewportY(), bottom - 180);
    EXPECT_TRUE(actions.commands.isEmpty()) << "viewport keys send nothing";
}

TEST_F(TextAreaAnimationTest, EnterEscapeAndTabSendCommandsWithSounds)
{
    auto a = area(100);
    a->setActionCommand(QStringLiteral("next"));
    for (int code : {KeyEvent::VK_ENTER, KeyEvent::VK_ESCAPE, KeyEvent::VK_TAB}) {
        auto e = key(code);
        a->processKeyEvent(e);
    }
    auto back = key(KeyEvent::VK_TAB, InputEvent::SHIFT_DOWN_MASK);
    a->processKeyEvent(back);
    EXPECT_EQ(actions.commands,
              (QStringList{"next", "FOCUS_TRAVERSE_ESCAPE", "FOCUS_TRAVERSE_FORWARD", "FOCUS_TRAVERSE_BACKWARD"}));
    EXPECT_EQ(started(SoundManager::DEFAULT_CLICK_SOUND), 1);
    EXPECT_EQ(started(SoundManager::DEFAULT_TAB_SOUND), 3);
}

TEST_F(TextAreaAnimationTest, AFontWithoutLineHeightShowsNoLine)
{
    // A tenth of a point rounds to lines 0 pixels high.
    QFont dust = TextAreaAnimation::DEFAULT_FONT;
    dust.setPointSizeF(0.1);
    ASSERT_EQ(FontManager::getMaxHeight(dust), 0);
    auto a = area(100);
    a->setFont(dust);
    a->setText(QStringLiteral("a b c\nd e f"));
    EXPECT_EQ(a->getContentHeight(), 0);
    const QImage shown = render(*a, 100, 200);
    for (int y = 0; y < 200; y += 5)
        for (int x = 0; x < 100; x += 5)
            ASSERT_EQ(shown.pixel(x, y), qRgba(0, 0, 0, 0));
}

} // namespace
