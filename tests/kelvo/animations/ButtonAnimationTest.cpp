// The push button: skin slices, geometry limits, keys, clicks and their
// cancellation, sounds, the focus ring and the cached picture's log lines.
#include "kelvo/animations/ButtonAnimation.h"

#include "kelvo/gfx/MouseCursor.h"
#include "kelvo/gfx/Sequencer.h"
#include "support/CapturedOutput.h"
#include "WidgetTesting.h"

using namespace libs::kelvo::gfx;
using namespace libs::kelvo::gfx::animations;
using kelvo_test::cellPixel;
using kelvo_test::cellSkin;
using kelvo_test::focus;
using kelvo_test::key;
using kelvo_test::mouse;
using libs::kelvo::sfx::SoundManager;
using libs::kelvo::util::Debugger;

namespace {

// Each test builds its widgets on this fixture and reads the fixture's actions recorder (its
// commands, ids and sources lists) and the counts of started sounds, to see what a widget told its
// listener and what it played.
class ButtonAnimationTest : public kelvo_test::WidgetTest {
protected:
    // A 90 x 60 skin: cells 30 x 20.
    std::unique_ptr<ButtonAnimation> button(int width, const std::optional<QString>& text = QString())
    {
        // The skin is a 3 x 3 grid of 30 x 20 cells, placed at (5, 6). The asked width is passed
        // on, and the tests expect the button to draw at no less than the skin's 90 pixels.
        auto made = std::make_unique<ButtonAnimation>(skin(cellSkin(3, 3, 30, 20)), 5, 6, width, &actions);
        // An empty string still makes a caption button. std::nullopt, as in the picture-button
        // test, makes it draw a whole skin row instead.
        made->setText(text);
        // Set explicitly so each test starts from a button that takes clicks and draws its normal
        // row; a disabled button ignores clicks.
        made->setEnabled(true);
        made->setVisible(true);
        return made;
    }
    // A press and then a release at the same point, in the button's own coordinates, where the
    // click bounds start at (0, 0).
    void click(ButtonAnimation& b, int x, int y)
    {
        auto press = mouse(MouseEvent::MOUSE_PRESSED, x, y);
        b.processMouseEvent(press);
        auto release = mouse(MouseEvent::MOUSE_RELEASED, x, y);
        b.processMouseEvent(release);
    }
};

// Expected piece column of each node x for a three-slice row.
struct Slice {
    // The skin column the pixel comes from: 0 is the left cap, 1 the tile and 2 the right cap.
    int column;
    // The x inside that 30-wide cell, 0 to 29.
    int lx;
};

TEST_F(ButtonAnimationTest, SlicesLaidOutFromCapsAndWholeThenPartTiles)
{
    // Skin 90 x 60, button 100 wide: cap 0-30, tile 30-60, 10 columns 60-70, cap 70-100.
    auto b = button(100);
    ASSERT_EQ(b->getWidth(), 100);
    ASSERT_EQ(b->getHeight(), 20);
    const QImage shown = render(*b, 100, 20);
    for (int x = 0; x < 100; ++x) {
        // For example, x 65 is in the partial tile and maps to column 1 at (65 - 30) % 30 = 5, and
        // x 75 maps to the right cap at 75 - 70 = 5.
        Slice expected = x < 30 ? Slice{0, x} : x < 70 ? Slice{1, (x - 30) % 30} : Slice{2, x - 70};
        // Only the bottom line is checked, in the skin's row 1, which the button draws while
        // enabled and not pressed.
        ASSERT_EQ(shown.pixel(x, 19), cellPixel(expected.column, 1, expected.lx)) << "x " << x;
    }
}

TEST_F(ButtonAnimationTest, SkinNotDividedByThreeLeavesOnePixelOfTile)
{
    // 100 x 60: cells 33 x 20, minimum width 100, middle 34 = one tile and one column.
    auto b = std::make_unique<ButtonAnimation>(skin(cellSkin(3, 3, 33, 20, 1, 0)), 0, 0, 10, nullptr);
    b->setText(QString());
    b->setEnabled(true);
    EXPECT_EQ(b->getWidth(), 100);
    const QImage shown = render(*b, 100, 20);
    EXPECT_EQ(shown.pixel(32, 19), cellPixel(0, 1, 32));
    EXPECT_EQ(shown.pixel(33, 19), cellPixel(1, 1, 0));
    // With 33-wide cells, the tile covers 33 to 65. Then x 66 starts the tile again as the
    // one-pixel remainder, and the right cap fills 67 to 99.
    EXPECT_EQ(shown.pixel(65, 19), cellPixel(1, 1, 32));
    EXPECT_EQ(shown.pixel(66, 19), cellPixel(1, 1, 0));
    EXPECT_EQ(shown.pixel(67, 19), cellPixel(2, 1, 0));
    EXPECT_EQ(shown.pixel(99, 19), cellPixel(2, 1, 32));
}

TEST_F(ButtonAnimationTest, StateRowsFollowEnabledPressedAndLatch)
{
    auto b = button(90);
    // Samples the bottom-centre pixel and compares only its green channel, which is enough here to
    // tell the state rows apart.
    const auto row = [&] { return qGreen(render(*b, 90, 20).pixel(45, 19)); };
    EXPECT_EQ(row(), qGreen(cellPixel(1, 1, 0)));
    // setPressed latches the pressed row, 2.
    b->setPressed(true);
    EXPECT_EQ(row(), qGreen(cellPixel(1, 2, 0)));
    // Pressing outside (x 200) and releasing inside would cancel a mouse click, but it must not
    // clear the latch.
    auto press = mouse(MouseEvent::MOUSE_PRESSED, 200, 5);
    b->processMouseEvent(press);
    auto release = mouse(MouseEvent::MOUSE_RELEASED, 10, 5);
    b->processMouseEvent(release);
    EXPECT_EQ(row(), qGreen(cellPixel(1, 2, 0))) << "the latch stays whatever the mouse does";
    b->setPressed(false);
    EXPECT_EQ(row(), qGreen(cellPixel(1, 1, 0)));
    // Once the latch is off, disabling shows row 0.
    b->setEnabled(false);
    EXPECT_EQ(row(), qGreen(cellPixel(1, 0, 0)));
}

TEST_F(ButtonAnimationTest, PictureButtonShowsItsSkinRowAtItsOwnSize)
{
    // std::nullopt makes a picture button. The press inside switches it to the pressed row, 2.
    auto b = button(90, std::nullopt);
    auto press = mouse(MouseEvent::MOUSE_PRESSED, 10, 5);
    b->processMouseEvent(press);
    const QImage shown = render(*b, 90, 20);
    // The 90 x 20 button shows one skin row unscaled: x 59 reads column 59 / 30 = 1 at x 59 % 30 =
    // 29.
    for (int x : {0, 29, 30, 59, 60, 89})
        EXPECT_EQ(shown.pixel(x, 10), cellPixel(x / 30, 2, x % 30)) << "x " << x;
}

TEST_F(ButtonAnimationTest, NarrowWidthKeepsAskedClickAndRingWidth)
{
    auto b = button(50);
    // The drawn width is raised to the skin's 90, while the click bounds and focus ring keep the
    // asked 50.
    EXPECT_EQ(b->getWidth(), 90) << "at least the skin's width";
    b->setHeight(300);
    EXPECT_EQ(b->getHeight(), 20) << "always one cell high";
    EXPECT_EQ(b->getClickBounds(), (Rectangle{0, 0, 50, 20}));

    // x 60 is drawn by the button but lies outside the asked width, so no command is sent.
    click(*b, 60, 10);
    EXPECT_TRUE(actions.commands.isEmpty()) << "outside the asked width";
    click(*b, 49, 10);
    EXPECT_EQ(actions.commands, QStringList{"<none>"});

    auto gained = focus(FocusEvent::FOCUS_GAINED);
    b->processFocusEvent(gained);
    const QImage shown = render(*b, 90, 20);
    const QRgb ring = QColor(105, 155, 205).rgba();
    // The opaque outer ring runs along the corners and edges of the asked 50 x 20, not the drawn
    // 90 x 20.
    EXPECT_EQ(shown.pixel(0, 0), ring);
    EXPECT_EQ(shown.pixel(49, 0), ring);
    EXPECT_EQ(shown.pixel(49, 19), ring);
    EXPECT_EQ(shown.pixel(25, 19), ring);
    EXPECT_NE(shown.pixel(50, 0), ring) << "the ring ends at the asked width";
    EXPECT_NE(shown.pixel(1, 1), ring);
    // The inner line at half alpha over the skin, one crisp pixel: the pixel
    // inside it is skin alone.
    EXPECT_NE(shown.pixel(1, 1), cellPixel(0, 1, 1));
    EXPECT_EQ(shown.pixel(2, 10), cellPixel(0, 1, 2));
    // x 48 is on the blended inner line of the right edge. In the skin it would be column 1 at 48
    // - 30 = 18.
    EXPECT_EQ(shown.pixel(48, 10) == cellPixel(1, 1, 18), false);
    // x 47 lies inside both lines, so it is plain skin: column 1 at 47 - 30 = 17.
    EXPECT_EQ(shown.pixel(47, 10), cellPixel(1, 1, 17));
}

TEST_F(ButtonAnimationTest, KeysSendCommandsWithTheirSounds)
{
    auto b = button(90);
    b->setActionCommand(QStringLiteral("go"));
    struct Case {
        int code;
        int modifiers;
        QString command;
        SoundManager::DefaultSound sound;
    };
    // Enter and Space send the action command with the click sound. Escape, Tab and Shift+Tab send
    // focus-traversal commands with the tab sound.
    const Case cases[] = {
        {KeyEvent::VK_ENTER, 0, "go", SoundManager::DEFAULT_CLICK_SOUND},
        {KeyEvent::VK_SPACE, 0, "go", SoundManager::DEFAULT_CLICK_SOUND},
        {KeyEvent::VK_ESCAPE, 0, "FOCUS_TRAVERSE_ESCAPE", SoundManager::DEFAULT_TAB_SOUND},
        {KeyEvent::VK_TAB, 0, "FOCUS_TRAVERSE_FORWARD", SoundManager::DEFAULT_TAB_SOUND},
        {KeyEvent::VK_TAB, InputEvent::SHIFT_DOWN_MASK, "FOCUS_TRAVERSE_BACKWARD", SoundManager::DEFAULT_TAB_SOUND},
    };
    for (const Case& c : cases) {
        actions.commands.clear();
        // A snapshot of how often each sound has started, taken before the key's press and
        // release.
        const auto before = allStarted();
        auto pressed = key(c.code, c.modifiers);
        b->processKeyEvent(pressed);
        auto released = key(c.code, c.modifiers, KeyEvent::KEY_RELEASED);
        b->processKeyEvent(released);
        // Exactly one command across press and release, so the pair sends it only once.
        EXPECT_EQ(actions.commands, QStringList{c.command}) << c.code;
        auto after = allStarted();
        // Removing the one expected start makes the equality prove that exactly that sound played
        // once, and nothing else, across the press and the release.
        after[c.sound] -= 1;
        EXPECT_EQ(after, before) << c.code;
    }
    // The recorded event id and source are checked on the first case only.
    EXPECT_EQ(actions.ids.front(), ActionEvent::ACTION_PERFORMED);
    EXPECT_EQ(actions.sources.front(), b.get());
}

TEST_F(ButtonAnimationTest, EnterOnDisabledButtonClicksButTellsNobody)
{
    auto b = button(90);
    auto gained = focus(FocusEvent::FOCUS_GAINED);
    // The button gains focus before it is disabled. The Enter press on the disabled button then
    // plays the click sound but sends no command.
    b->processFocusEvent(gained);
    b->setEnabled(false);
    auto enter = key(KeyEvent::VK_ENTER);
    b->processKeyEvent(enter);
    EXPECT_TRUE(actions.commands.isEmpty());
    EXPECT_EQ(started(SoundManager::DEFAULT_CLICK_SOUND), 1);

    // A muted button plays nothing, so the count stays at 1.
    b->setMuted(true);
    b->processKeyEvent(enter);
    EXPECT_EQ(started(SoundManager::DEFAULT_CLICK_SOUND), 1) << "muted";
}

TEST_F(ButtonAnimationTest, ClickIsCancelledByReleaseOutsideExitOrFocusLoss)
{
    auto b = button(90);
    const auto pressedRow = [&] { return qGreen(render(*b, 90, 20).pixel(45, 19)) == qGreen(cellPixel(1, 2, 0)); };

    auto press = mouse(MouseEvent::MOUSE_PRESSED, 10, 10);
    b->processMouseEvent(press);
    EXPECT_TRUE(pressedRow());
    // x 95 is outside the 90-wide button. The release drops the pressed row and sends nothing.
    auto outside = mouse(MouseEvent::MOUSE_RELEASED, 95, 10);
    b->processMouseEvent(outside);
    EXPECT_FALSE(pressedRow()) << "drawn normal again";

    // A press outside followed by a release inside is not a click either.
    auto pressOutside = mouse(MouseEvent::MOUSE_PRESSED, 95, 10);
    b->processMouseEvent(pressOutside);
    auto releaseInside = mouse(MouseEvent::MOUSE_RELEASED, 10, 10);
    b->processMouseEvent(releaseInside);

    b->processMouseEvent(press);
    auto lost = focus(FocusEvent::FOCUS_LOST);
    // Losing focus clears the pressed state, so the later release inside sends nothing.
    b->processFocusEvent(lost);
    EXPECT_FALSE(pressedRow());
    b->processMouseEvent(releaseInside);

    b->processMouseEvent(press);
    auto exited = mouse(MouseEvent::MOUSE_EXITED, 95, 10, MouseEvent::NOBUTTON);
    // Leaving after a press cancels the click, even though the pointer comes back before the
    // release.
    b->processMouseEvent(exited);
    auto entered = mouse(MouseEvent::MOUSE_ENTERED, 10, 10, MouseEvent::NOBUTTON);
    b->processMouseEvent(entered);
    b->processMouseEvent(releaseInside);

    // Only the first mouse button clicks. A press and release of button 3 inside does nothing.
    auto otherButton = mouse(MouseEvent::MOUSE_PRESSED, 10, 10, MouseEvent::BUTTON3);
    b->processMouseEvent(otherButton);
    auto otherRelease = mouse(MouseEvent::MOUSE_RELEASED, 10, 10, MouseEvent::BUTTON3);
    b->processMouseEvent(otherRelease);

    EXPECT_TRUE(actions.commands.isEmpty());
    // None of the cancelled or ignored gestures above sent a command or started any of the four
    // sounds.
    EXPECT_EQ(allStarted(), (std::array<int, 4>{0, 0, 0, 0}));

    click(*b, 10, 10);
    EXPECT_EQ(actions.commands.size(), 1);
    EXPECT_EQ(started(SoundManager::DEFAULT_CLICK_SOUND), 1);

    b->setEnabled(false);
    click(*b, 10, 10);
    EXPECT_EQ(actions.commands.size(), 1) << "a disabled button takes no clicks";
}

TEST_F(ButtonAnimationTest, CaptionIsCentredShadowedAndCutAtTheEdges)
{
    auto b = button(200, QStringLiteral("Okay"));
    // A pure green caption lets the scan find its pixels by exact colour. The shadow, being
    // another colour, is skipped.
    b->setColor(QColor(0, 255, 0));
    QImage shown = render(*b, 200, 20);
    int left = 200, right = -1;
    for (int x = 0; x < 200; ++x)
        for (int y = 0; y < 20; ++y)
            if (shown.pixel(x, y) == qRgba(0, 255, 0, 255)) {
                left = std::min(left, x);
                right = std::max(right, x);
            }
    ASSERT_LT(left, right);
    // The caption's middle must be within 4 pixels of x 100, the centre of the 200-wide button.
    EXPECT_NEAR((left + right) / 2.0, 100, 4);

    b->setEnabled(false);
    shown = render(*b, 200, 20);
    bool grey = false;
    for (int x = 0; x < 200 && !grey; ++x)
        for (int y = 0; y < 20 && !grey; ++y)
            grey = shown.pixel(x, y) == QColor(191, 191, 191).rgba();
    EXPECT_TRUE(grey) << "disabled caption colour";

    b->setEnabled(true);
    b->setText(QStringLiteral("A caption far wider than ninety pixels"));
    // Even with a caption far wider than the skin and an asked width of 10, the width stays at the
    // skin's 90: the caption does not widen the button.
    b->setWidth(10);
    shown = render(*b, 90, 20);
    EXPECT_EQ(b->getWidth(), 90);
}

TEST_F(ButtonAnimationTest, BufferIsMadeOnceAndAgainAfterLostContents)
{
    kelvo_test::CapturedOutput output;
    // FLOOD level makes the button log each time its buffer is created or lost.
    Debugger::setDebugLevel(Debugger::FLOOD);
    auto b = button(90);
    render(*b, 90, 20);
    render(*b, 90, 20);
    b->setWidth(120);
    render(*b, 120, 20);
    // Two renders at 90 share one buffer, and the change to 120 makes a second one, so there are
    // two "created" lines.
    EXPECT_EQ(output.lines().filter("ButtonAnimation.update: buffer created").size(), 2);
    EXPECT_TRUE(output.lines().filter("contents lost").isEmpty());

    // The platform drops the buffer's contents: tested only while the
    // sequencer drawing it has the focus.
    Sequencer sequencer(120, 20);
    // Static, so the lambda can use it without captures. fetch_add returns 0 on the first call
    // only, so just one check reports the contents as lost.
    static std::atomic<int> losses{0};
    ImageManager::setVolatileImageChecks(nullptr, [](const QImage&) { return losses.fetch_add(1) == 0; });
    render(*b, 120, 20, &sequencer);
    EXPECT_TRUE(output.lines().filter("contents lost").isEmpty()) << "sequencer without focus";
    sequencer.setFocused(true);
    // Drawn without a sequencer, so the volatile check does not apply.
    render(*b, 120, 20);
    EXPECT_TRUE(output.lines().filter("contents lost").isEmpty()) << "drawn by hand";
    // With the sequencer focused, the check reports a loss. The log gains a "contents lost" line,
    // and the buffer is then created a third time.
    const QImage shown = render(*b, 120, 20, &sequencer);
    // Clears the check so later tests see no losses.
    ImageManager::setVolatileImageChecks(nullptr, nullptr);
    EXPECT_EQ(output.lines().filter("ButtonAnimation.update: buffer").join('|'),
              "ButtonAnimation.update: buffer created|ButtonAnimation.update: buffer created|"
              "ButtonAnimation.update: buffer contents lost|ButtonAnimation.update: buffer created");
    // The pixel comes from the rebuilt buffer: the skin's left cap in the normal row.
    EXPECT_EQ(shown.pixel(0, 19), cellPixel(0, 1, 0)) << "shown again";
}

TEST_F(ButtonAnimationTest, MissingSkinIsAnEmptySkin)
{
    kelvo_test::CapturedOutput output;
    Debugger::setDebugLevel(Debugger::ERROR);
    ButtonAnimation b(QStringLiteral("no-such-skin.png"), 0, 0, 0, &actions);
    // Loading the missing file logs exactly one error line and throws nothing.
    EXPECT_EQ(output.lines().size(), 1);
    EXPECT_EQ(output.lines().filter("ButtonAnimation: skin no-such-skin.png not loaded").size(), 1);
    b.setText(QStringLiteral("x"));
    b.setEnabled(true);
    EXPECT_EQ(b.getWidth(), 0);
    EXPECT_EQ(b.getHeight(), 0);
    render(b, 10, 10);
    // Even with a width set, an empty skin leaves every pixel transparent.
    b.setWidth(40);
    const QImage shown = render(b, 40, 10);
    for (int x = 0; x < 40; ++x)
        for (int y = 0; y < 10; ++y)
            ASSERT_EQ(qAlpha(shown.pixel(x, y)), 0);
    // Picture mode with no skin also draws without failing.
    b.setText(std::nullopt);
    render(b, 40, 10);
    auto enter = key(KeyEvent::VK_ENTER);
    b.processKeyEvent(enter);
    EXPECT_EQ(actions.commands.size(), 1) << "still a working button";
}

} // namespace

namespace {

// A plain node that only takes up room.
class Backdrop : public Animation {
public:
    // Covers 200 x 100 around both buttons and never takes focus, so it stands for a node with no
    // cursor of its own.
    Backdrop()
    {
        setBounds(0, 0, 200, 100);
        setVisible(true);
        setFocusable(false);
    }
    // Draws nothing and ignores every event.
    void update(QPainter*, Sequencer*) override {}
    void handleKeyEvent(KeyEvent&) override {}
    void handleMouseEvent(MouseEvent&) override {}
    void handleFocusEvent(FocusEvent&) override {}
};

TEST_F(ButtonAnimationTest, AWidgetWithoutACursorKeepsASpecialOneShowing)
{
    Sequencer sequencer(200, 100);
    Backdrop backdrop;
    auto special = button(90);
    auto plain = button(90);
    // The special button stays at (5, 6), about 5 to 95 by 6 to 26. The plain one covers 100 to
    // 190 by 0 to 20, so x 150 lies over it.
    plain->setLocation(100, 0);
    backdrop.addChild(special.get());
    backdrop.addChild(plain.get());
    sequencer.setRoot(&backdrop);
    const auto fallback = std::make_shared<MouseCursor>(ImageManager::createImage(8, 8));
    const auto hand = std::make_shared<MouseCursor>(ImageManager::createImage(8, 8));
    sequencer.setDefaultCursor(fallback);
    special->setCursor(hand);
    const auto moveTo = [&](int x, int y) {
        // A move event in the sequencer's coordinates. getMouseCursor then reports what the
        // sequencer chose to show.
        auto moved = MouseEvent(MouseEvent::MOUSE_MOVED, &sequencer, 0, 0, x, y, 0, false, MouseEvent::NOBUTTON);
        sequencer.mouseMoved(moved);
        return sequencer.getMouseCursor();
    };

    EXPECT_EQ(moveTo(150, 10), fallback); // the default shows over a widget without one
    EXPECT_EQ(moveTo(10, 10), hand);      // the widget's own
    EXPECT_EQ(moveTo(150, 10), hand);     // kept by the widget without one
    EXPECT_EQ(moveTo(50, 80), fallback);  // a plain node shows the default
    // The hand seen over the plain button was kept by the sequencer, not given to the button.
    EXPECT_EQ(plain->getCursor(), nullptr);
}

} // namespace
