// How the sequencer routes the canvas's input to the scene: hit testing,
// focus and its forwarding, moves across nodes, repeat ticks, the software
// cursor, failures of handlers caught at the routing boundary, and nodes
// destroyed while the sequencer still refers to them (before an event, or by
// a handler within one); which sequencer the code it calls finds asking.
#include "kelvo/gfx/Animation.h"
#include "kelvo/gfx/FocusEvent.h"
#include "kelvo/gfx/ImageManager.h"
#include "kelvo/gfx/InputListener.h"
#include "kelvo/gfx/KeyEvent.h"
#include "kelvo/gfx/MouseCursor.h"
#include "kelvo/gfx/MouseCursorEvent.h"
#include "kelvo/gfx/MouseCursorListener.h"
#include "kelvo/gfx/MouseEvent.h"
#include "kelvo/gfx/Sequencer.h"
#include "support/ManualClock.h"
#include "support/Watchdog.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QStringList>
#include <QWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <stdexcept>
#include <utility>

using namespace libs::kelvo::gfx;
using kelvo_test::ManualClock;

namespace {

// Notes every event as "name:id@x,y" (mouse, with " b<button> m<modifiers>"
// for ticks), "name:id" (focus) or "name:id key<code>" (keys).
class Node : public Animation {
public:
    Node(const QString& name, QStringList& notes, int x, int y, int w, int h) : Animation(name), notes_(notes)
    {
        setBounds(x, y, w, h);
        setVisible(true);
        setFocusable(true);
    }
    void update(QPainter*, Sequencer*) override
    {
        if (onDraw)
            onDraw();
    }
    void handleKeyEvent(KeyEvent& e) override
    {
        note(QStringLiteral("%1 key%2").arg(e.getID()).arg(e.getKeyCode()));
        after(e.getID());
    }
    void handleMouseEvent(MouseEvent& e) override
    {
        if (throwOnMouse)
            throw std::runtime_error("handler failed");
        QString text = QStringLiteral("%1@%2,%3").arg(e.getID()).arg(e.getX()).arg(e.getY());
        if (e.getID() == Sequencer::MOUSE_TICKED)
            text += QStringLiteral(" b%1 m%2").arg(e.getButton()).arg(e.getModifiers());
        note(text);
        after(e.getID());
    }
    void handleFocusEvent(FocusEvent& e) override
    {
        note(QString::number(e.getID()));
        after(e.getID());
    }

    bool throwOnMouse = false;
    // Runs with each event's id once it is noted (a handler with work of its own).
    std::function<void(int32_t)> onEvent;
    // Runs as the node is drawn.
    std::function<void()> onDraw;

private:
    void note(const QString& text) { notes_.append(*getName() + u':' + text); }
    void after(int32_t id)
    {
        if (onEvent)
            onEvent(id);
    }
    QStringList& notes_;
};

class CursorNotes : public MouseCursorListener {
public:
    void handleMouseCursorEvent(const MouseCursorEvent& e) override { events.push_back(e); }
    std::vector<MouseCursorEvent> events;
};

std::shared_ptr<MouseCursor> cursor()
{
    return std::make_shared<MouseCursor>(ImageManager::createImage(8, 8));
}

// A sequencer with an unhittable root, named nodes that a case may destroy
// (a destroyed node's notes stay) and the helpers that route input to it.
// The fixture is one; cases that need a fresh one per row make their own.
// The fixture's clock drives them all.
class Scene {
public:
    Scene()
    {
        root.setFocusable(false);
        sequencer.setRoot(&root);
    }

    // A node under the parent (the root by default), focusable.
    Node& add(const QString& name, int x, int y, int w, int h, Animation* parent = nullptr)
    {
        auto& node = nodes[name];
        node = std::make_unique<Node>(name, notes, x, y, w, h);
        (parent != nullptr ? parent : &root)->addChild(node.get());
        return *node;
    }
    Node& operator[](const QString& name) { return *nodes.at(name); }
    void destroy(const QString& name) { nodes.erase(name); }
    QString nameOf(const Animation* node) const { return node != nullptr ? *node->getName() : "none"; }

    void key()
    {
        KeyEvent e(KeyEvent::KEY_PRESSED, &sequencer, 0, 0, KeyEvent::VK_TAB, u'\t');
        sequencer.keyPressed(e);
    }
    void mouse(void (Sequencer::*entry)(MouseEvent&), int32_t id, int x, int y, int32_t button = MouseEvent::NOBUTTON)
    {
        MouseEvent e(id, &sequencer, 0, 0, x, y, 1, false, button);
        (sequencer.*entry)(e);
    }
    void press(int x, int y, int32_t button = MouseEvent::BUTTON1)
    {
        mouse(&Sequencer::mousePressed, MouseEvent::MOUSE_PRESSED, x, y, button);
    }
    void release(int x, int y, int32_t button = MouseEvent::BUTTON1)
    {
        mouse(&Sequencer::mouseReleased, MouseEvent::MOUSE_RELEASED, x, y, button);
    }
    void move(int x, int y) { mouse(&Sequencer::mouseMoved, MouseEvent::MOUSE_MOVED, x, y); }
    void drag(int x, int y) { mouse(&Sequencer::mouseDragged, MouseEvent::MOUSE_DRAGGED, x, y); }
    void pass()
    {
        QImage frame(200, 200, QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&frame);
        sequencer.runPass(&painter);
    }
    QStringList take() { return std::exchange(notes, {}); }

    QStringList notes;
    Sequencer sequencer{200, 200};
    Node root{QStringLiteral("root"), notes, 0, 0, 200, 200};
    std::map<QString, std::unique_ptr<Node>> nodes;
};

// The fixture's clock, installed before its scene's sequencer is made.
struct InstalledClock {
    ManualClock clock;
    ManualClock::Installed installed{clock};
};

class SequencerRoutingTest
    : public ::testing::Test
    , protected InstalledClock
    , protected Scene {};

TEST_F(SequencerRoutingTest, HitTestIncludesBothEdgesAndPrefersTheLaterSibling)
{
    Node a(QStringLiteral("a"), notes, 100, 50, 10, 10);
    Node b(QStringLiteral("b"), notes, 105, 50, 10, 10);
    Node hidden(QStringLiteral("hidden"), notes, 0, 0, 200, 200);
    hidden.setVisible(false);
    root.setClickable(true);
    root.addChild(&a);
    root.addChild(&b);
    root.addChild(&hidden);
    const struct {
        int x, y;
        Animation* hit;
    } cases[] = {
        {100, 50, &a},    {104, 60, &a},   {107, 55, &b}, // overlap: the later sibling
        {110, 55, &b},    {115, 60, &b},                  // right and bottom edges count
        {116, 55, &root}, {99, 49, &root},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sequencer.hitTest(c.x, c.y), c.hit) << c.x << "," << c.y;

    root.setClickable(false);
    b.setFocusable(false); // neither focusable nor clickable: not hit
    EXPECT_EQ(sequencer.hitTest(112, 55), nullptr);
    b.setClickable(true);
    EXPECT_EQ(sequencer.hitTest(112, 55), &b);
}

TEST_F(SequencerRoutingTest, PressDeliversInNodeCoordinatesThenMovesTheFocus)
{
    Node a(QStringLiteral("a"), notes, 100, 50, 10, 10);
    Node old(QStringLiteral("old"), notes, 0, 0, 5, 5);
    root.addChild(&a);
    root.addChild(&old);
    sequencer.requestFocus(&old);
    take();
    press(105, 52);
    EXPECT_EQ(take(), (QStringList{"a:501@5,2", "old:1005", "a:1004"}));
    EXPECT_EQ(sequencer.getFocusOwner(), &a);
    EXPECT_EQ(sequencer.getMouseOver(), &a);
    press(105, 52); // already the owner
    EXPECT_EQ(take(), QStringList{"a:501@5,2"});

    a.setFocusable(false);
    a.setClickable(true);
    sequencer.requestFocus(&old);
    take();
    press(105, 52); // only clickable: the focus stays
    EXPECT_EQ(take(), QStringList{"a:501@5,2"});
    EXPECT_EQ(sequencer.getFocusOwner(), &old);
}

TEST_F(SequencerRoutingTest, PressWhileAFocusForwardIsPending)
{
    Node a(QStringLiteral("a"), notes, 10, 10, 10, 10);
    Node b(QStringLiteral("b"), notes, 50, 50, 10, 10);
    Node old(QStringLiteral("old"), notes, 100, 100, 10, 10);
    root.addChild(&a);
    root.addChild(&b);
    root.addChild(&old);
    sequencer.requestFocus(&old);
    sequencer.forwardFocusTo(&b);
    take();
    press(15, 15);
    EXPECT_EQ(take(), (QStringList{"a:501@5,5", "old:1005", "a:1004", "a:1005"}));
    EXPECT_EQ(sequencer.getFocusOwner(), &b);
    press(15, 15); // the forward is spent: a takes the focus normally
    EXPECT_EQ(take(), (QStringList{"a:501@5,5", "b:1005", "a:1004"}));
    EXPECT_EQ(sequencer.getFocusOwner(), &a);
}

TEST_F(SequencerRoutingTest, RequestFocusTable)
{
    Node a(QStringLiteral("a"), notes, 0, 0, 1, 1);
    Node b(QStringLiteral("b"), notes, 0, 0, 1, 1);
    sequencer.requestFocus(&a);
    EXPECT_EQ(take(), QStringList{"a:1004"});
    sequencer.requestFocus(&a); // the owner again: lost, then gained
    EXPECT_EQ(take(), (QStringList{"a:1005", "a:1004"}));
    sequencer.forwardFocusTo(&b);
    sequencer.requestFocus(nullptr); // the forward target takes it, silently
    EXPECT_EQ(take(), QStringList{"a:1005"});
    EXPECT_EQ(sequencer.getFocusOwner(), &b);
    sequencer.requestFocus(nullptr);
    EXPECT_EQ(take(), QStringList{"b:1005"});
    EXPECT_EQ(sequencer.getFocusOwner(), nullptr);
}

TEST_F(SequencerRoutingTest, KeysAndCanvasFocusGoToTheOwnerOrNowhere)
{
    KeyEvent key(KeyEvent::KEY_PRESSED, &sequencer, 0, 0, KeyEvent::VK_TAB, u'\t');
    sequencer.keyPressed(key);
    FocusEvent canvasFocus(FocusEvent::FOCUS_GAINED, &sequencer);
    sequencer.focusGained(canvasFocus);
    EXPECT_TRUE(take().isEmpty());
    Node a(QStringLiteral("a"), notes, 0, 0, 1, 1);
    sequencer.requestFocus(&a);
    take();
    sequencer.keyPressed(key);
    sequencer.focusLost(canvasFocus);
    EXPECT_EQ(take(), (QStringList{"a:401 key9", "a:1005"}));
}

TEST_F(SequencerRoutingTest, ReleaseOutsideEveryNodeGoesToTheFocusOwner)
{
    root.setFocusable(false);
    root.setVisible(false);
    Node owner(QStringLiteral("owner"), notes, 30, 40, 10, 10);
    Node other(QStringLiteral("other"), notes, 0, 0, 10, 10);
    Node top(QStringLiteral("top"), notes, 0, 0, 0, 0);
    top.addChild(&owner);
    top.addChild(&other);
    sequencer.setRoot(&top);
    sequencer.requestFocus(&owner);
    take();
    release(100, 100);
    EXPECT_EQ(take(), QStringList{"owner:502@70,60"});
    release(5, 5); // over a node: that node, and the focus stays
    EXPECT_EQ(take(), QStringList{"other:502@5,5"});
    EXPECT_EQ(sequencer.getFocusOwner(), &owner);
    move(5, 5);
    take();
    drag(100, 100); // a drag outside: to the owner, shifted, and the exit sees that shift
    EXPECT_EQ(take(), (QStringList{"owner:506@70,60", "other:505@70,60"}));
    EXPECT_EQ(sequencer.getMouseOver(), nullptr);
}

TEST_F(SequencerRoutingTest, MoveFromAToBEntersBThenExitsAAndCarriesNoCursorEvent)
{
    Node a(QStringLiteral("a"), notes, 0, 0, 10, 10);
    Node b(QStringLiteral("b"), notes, 50, 50, 10, 10);
    root.setFocusable(false);
    root.setVisible(false);
    Node top(QStringLiteral("top"), notes, 0, 0, 0, 0);
    top.addChild(&a);
    top.addChild(&b);
    sequencer.setRoot(&top);
    auto fallback = cursor();
    auto bCursor = cursor();
    b.setCursor(bCursor);
    sequencer.setDefaultCursor(fallback);
    CursorNotes cursorNotes;
    sequencer.addMouseCursorListener(&cursorNotes);

    move(5, 5);
    EXPECT_EQ(take(), (QStringList{"a:503@5,5", "a:504@5,5"}));
    EXPECT_EQ(sequencer.getMouseCursor(), fallback);
    move(52, 53);
    EXPECT_EQ(take(), (QStringList{"b:503@2,3", "b:504@2,3", "a:505@2,3"}));
    EXPECT_EQ(sequencer.getMouseCursor(), bCursor);
    EXPECT_EQ(bCursor->getX(), 52);
    EXPECT_EQ(bCursor->getY(), 53);
    move(100, 100);
    EXPECT_EQ(take(), QStringList{"b:505@100,100"});
    EXPECT_EQ(sequencer.getMouseOver(), nullptr);
    EXPECT_EQ(sequencer.getMouseCursor(), fallback);
    EXPECT_TRUE(cursorNotes.events.empty());

    // Leaving the canvas brings the default cursor back with its report.
    sequencer.setMouseCursor(bCursor);
    cursorNotes.events.clear();
    mouse(&Sequencer::mouseExited, MouseEvent::MOUSE_EXITED, 300, 300);
    ASSERT_EQ(cursorNotes.events.size(), 1u);
    EXPECT_EQ(cursorNotes.events[0].getNewCursor(), fallback);
    sequencer.removeMouseCursorListener(&cursorNotes);
}

TEST_F(SequencerRoutingTest, HeldButtonsTickEveryDelayAtTheLastPressPosition)
{
    Node a(QStringLiteral("a"), notes, 10, 20, 50, 50);
    root.addChild(&a);
    press(15, 25);
    take();
    const struct {
        int64_t advance;
        QStringList ticks;
    } steps[] = {
        {333, {}}, // not more than the delay yet
        {1, {"a:508@5,5 b1 m1024"}},
        {300, {}},
        {34, {"a:508@5,5 b1 m1024"}},
        {334, {"a:508@5,5 b1 m1024"}},
    };
    for (const auto& step : steps) {
        clock.advance(step.advance);
        pass();
        EXPECT_EQ(take(), step.ticks) << "after " << step.advance << " ms more";
    }
    press(16, 26, MouseEvent::BUTTON3); // another button: the delay is not restarted
    take();
    clock.advance(334);
    pass();
    EXPECT_EQ(take(), (QStringList{"a:508@6,6 b1 m1024", "a:508@6,6 b3 m4096"}));
    release(16, 26);
    release(16, 26, MouseEvent::BUTTON3);
    take();
    clock.advance(1000);
    pass();
    EXPECT_TRUE(take().isEmpty());
}

TEST_F(SequencerRoutingTest, TickDelayHasAFloor)
{
    EXPECT_EQ(sequencer.getMouseTickDelay(), 333);
    sequencer.setMouseTickDelay(10);
    EXPECT_EQ(sequencer.getMouseTickDelay(), 50);
    sequencer.setMouseTickDelay(120);
    EXPECT_EQ(sequencer.getMouseTickDelay(), 120);
}

TEST_F(SequencerRoutingTest, SetMouseCursorCarriesThePositionOverAndReportsChangesOnly)
{
    CursorNotes cursorNotes;
    sequencer.addMouseCursorListener(&cursorNotes);
    auto first = cursor();
    auto second = cursor();
    sequencer.setMouseCursor(first);
    first->setLocation(40, 30);
    cursorNotes.events.clear();
    sequencer.setMouseCursor(second);
    EXPECT_EQ(second->getX(), 40);
    EXPECT_EQ(second->getY(), 30);
    ASSERT_EQ(cursorNotes.events.size(), 1u);
    EXPECT_EQ(cursorNotes.events[0].getOldCursor(), first);
    EXPECT_EQ(cursorNotes.events[0].getNewCursor(), second);
    EXPECT_TRUE(cursorNotes.events[0].toString()->startsWith("MouseCursorEvent (id=CURSOR_CHANGED"));
    sequencer.setMouseCursor(second);
    EXPECT_EQ(cursorNotes.events.size(), 1u);
    sequencer.setMouseCursor(nullptr); // no default: none
    EXPECT_EQ(sequencer.getMouseCursor(), nullptr);
    EXPECT_EQ(cursorNotes.events.size(), 2u);
    sequencer.removeMouseCursorListener(&cursorNotes);
}

TEST_F(SequencerRoutingTest, DefaultCursorBlanksThePlatformPointer)
{
    QWidget* canvas = sequencer.getCanvas();
    ASSERT_NE(canvas, nullptr);
    sequencer.setDefaultCursor(cursor());
    const QPixmap blank = canvas->cursor().pixmap();
    ASSERT_EQ(blank.size(), QSize(1, 1));
    EXPECT_EQ(qAlpha(blank.toImage().pixel(0, 0)), 0);
    sequencer.setDefaultCursor(nullptr);
    EXPECT_EQ(canvas->cursor().shape(), Qt::ArrowCursor);
}

TEST_F(SequencerRoutingTest, SoftwareCursorIsDrawnLastAtItsHotSpot)
{
    auto image = ImageManager::createImage(4, 4);
    image->fill(Qt::red);
    auto pointer = std::make_shared<MouseCursor>(image, 2, 2);
    sequencer.setMouseCursor(pointer);
    pointer->setLocation(50, 60);
    QImage frame(200, 200, QImage::Format_ARGB32);
    frame.fill(Qt::black);
    {
        QPainter painter(&frame);
        sequencer.runPass(&painter);
    }
    EXPECT_EQ(frame.pixel(48, 58), qRgb(255, 0, 0));
    EXPECT_EQ(frame.pixel(51, 61), qRgb(255, 0, 0));
    EXPECT_EQ(frame.pixel(52, 62), qRgb(0, 0, 0));
}

TEST_F(SequencerRoutingTest, FailingHandlerIsCaughtAtTheRoutingBoundary)
{
    Node a(QStringLiteral("a"), notes, 10, 10, 10, 10);
    a.throwOnMouse = true;
    root.addChild(&a);
    EXPECT_NO_THROW(press(15, 15));
    EXPECT_NO_THROW(move(16, 16));
    // Routing goes on: the scene lock was released and the state is sound.
    a.throwOnMouse = false;
    release(15, 15);
    EXPECT_EQ(take().last(), "a:502@5,5");

    // Through the widget as the window toolkit calls it.
    a.throwOnMouse = true;
    QMouseEvent qtPress(QEvent::MouseButtonPress, QPointF(15, 15), QPointF(15, 15), Qt::LeftButton, Qt::LeftButton,
                        Qt::NoModifier);
    EXPECT_NO_THROW(QApplication::sendEvent(sequencer.getCanvas(), &qtPress));
}

TEST_F(SequencerRoutingTest, CanvasKeepsTabAndShiftTabForTheScene)
{
    Node a(QStringLiteral("a"), notes, 0, 0, 1, 1);
    sequencer.requestFocus(&a);
    take();
    QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier, QStringLiteral("\t"));
    QApplication::sendEvent(sequencer.getCanvas(), &tab);
    QKeyEvent backTab(QEvent::KeyPress, Qt::Key_Backtab, Qt::ShiftModifier);
    QApplication::sendEvent(sequencer.getCanvas(), &backTab);
    EXPECT_EQ(take(), (QStringList{"a:401 key9", "a:400 key0", "a:401 key9", "a:400 key0"}));
}

// ---- Destroyed nodes

TEST_F(SequencerRoutingTest, DestroyedNodesAreNeverReached)
{
    // Each case makes the sequencer refer to V (at 50,50), destroys V, then
    // routes a key, a pass with the tick delay over, a release and a move
    // where no node is, and a press on A (at 10,10).
    const struct {
        const char* what;
        void (*setUp)(Scene&);
        QStringList expected;
        const char* owner;
    } cases[] = {
        {"the focus owner", [](Scene& s) { s.sequencer.requestFocus(&s["V"]); }, {"A:501@5,5", "A:1004"}, "A"},
        {"the focus owner, removed from the tree first",
         [](Scene& s) {
             s.sequencer.requestFocus(&s["V"]);
             s.root.removeChild(&s["V"]);
         },
         {"A:501@5,5", "A:1004"},
         "A"},
        {"the forward target", [](Scene& s) { s.sequencer.forwardFocusTo(&s["V"]); }, {"A:501@5,5", "A:1004"}, "A"},
        {"the node under the pointer, with a button held",
         [](Scene& s) {
             s["V"].setFocusable(false);
             s["V"].setClickable(true);
             s.press(55, 55);
         },
         {"A:501@5,5", "A:1004"},
         "A"},
        {"a node waiting to be moved to the top",
         [](Scene& s) { s.sequencer.moveTopMost(&s["V"]); },
         {"A:501@5,5", "A:1004"},
         "A"},
        {"the root",
         [](Scene& s) {
             s.root.removeChild(&s["A"]);
             s["V"].addChild(&s["A"]);
             s.sequencer.setRoot(&s["V"]);
         },
         {},
         "none"},
        // R (at 5,5 in V) was removed from V and kept the focus: it now
        // stands alone, at 5,5 on the canvas.
        {"the former parent of the focus owner",
         [](Scene& s) {
             Node& r = s.add("R", 5, 5, 10, 10, &s["V"]);
             s["V"].removeChild(&r);
             s.sequencer.requestFocus(&r);
         },
         {"R:401 key9", "R:502@145,145", "A:501@5,5", "R:1005", "A:1004"},
         "A"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Scene scene;
        scene.add("A", 10, 10, 10, 10);
        const Animation* victim = &scene.add("V", 50, 50, 10, 10);
        c.setUp(scene);
        scene.take();
        scene.destroy("V");
        EXPECT_NE(scene.sequencer.getFocusOwner(), victim);
        EXPECT_NE(scene.sequencer.getMouseOver(), victim);
        EXPECT_NE(scene.sequencer.getRoot(), victim);

        scene.key();
        clock.advance(1000);
        scene.pass();
        scene.release(150, 150);
        scene.move(150, 150);
        scene.press(15, 15);
        EXPECT_EQ(scene.take(), c.expected);
        EXPECT_EQ(scene.nameOf(scene.sequencer.getFocusOwner()), c.owner);
        EXPECT_EQ(scene.nameOf(scene.sequencer.getMouseOver()), c.owner);
    }
}

TEST_F(SequencerRoutingTest, HandlersMayDestroyNodesTheSameEventWouldReachLater)
{
    // O (100,100), A (10,10), B (50,50), P (150,150, 40 x 40) with its child
    // C (P's top-left corner). A case sets the owner and the forward target,
    // puts the pointer somewhere, and gives one node a handler that destroys
    // another when it gets an event of that id; then one press, move or drag.
    enum Action { PRESS, MOVE, DRAG };
    const struct {
        const char* what;
        const char* owner;
        const char* forward;
        int hoverX, hoverY; // -1: the pointer was nowhere
        const char* handler;
        int32_t id;
        const char* destroyed;
        Action action;
        int x, y;
        QStringList expected;
        const char* ownerAfter;
    } cases[] = {
        {"the pressed node's press handler destroys the old owner",
         "O",
         nullptr,
         -1,
         -1,
         "A",
         MouseEvent::MOUSE_PRESSED,
         "O",
         PRESS,
         15,
         15,
         {"A:501@5,5", "A:1004"},
         "A"},
        {"the old owner's focus-lost handler destroys the pressed node",
         "O",
         nullptr,
         -1,
         -1,
         "O",
         FocusEvent::FOCUS_LOST,
         "A",
         PRESS,
         15,
         15,
         {"A:501@5,5", "O:1005"},
         "none"},
        {"the pressed node's focus-gained handler destroys the forward target",
         nullptr,
         "B",
         -1,
         -1,
         "A",
         FocusEvent::FOCUS_GAINED,
         "B",
         PRESS,
         15,
         15,
         {"A:501@5,5", "A:1004"},
         "A"},
        {"a parent's move handler destroys the child the pointer leaves",
         nullptr,
         nullptr,
         152,
         152,
         "P",
         MouseEvent::MOUSE_MOVED,
         "C",
         MOVE,
         180,
         180,
         {"P:503@30,30", "P:504@30,30"},
         "none"},
        {"the entered handler destroys the node the pointer leaves",
         nullptr,
         nullptr,
         55,
         55,
         "A",
         MouseEvent::MOUSE_ENTERED,
         "B",
         MOVE,
         15,
         15,
         {"A:503@5,5", "A:504@5,5"},
         "none"},
        {"the owner's drag handler destroys the node the pointer leaves",
         "O",
         nullptr,
         55,
         55,
         "O",
         MouseEvent::MOUSE_DRAGGED,
         "B",
         DRAG,
         195,
         5,
         {"O:506@95,-95"},
         "O"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Scene scene;
        scene.add("O", 100, 100, 10, 10);
        scene.add("A", 10, 10, 10, 10);
        scene.add("B", 50, 50, 10, 10);
        scene.add("C", 0, 0, 10, 10, &scene.add("P", 150, 150, 40, 40));
        if (c.owner != nullptr)
            scene.sequencer.requestFocus(&scene[c.owner]);
        if (c.forward != nullptr)
            scene.sequencer.forwardFocusTo(&scene[c.forward]);
        if (c.hoverX >= 0)
            scene.move(c.hoverX, c.hoverY);
        scene.take();
        scene[c.handler].onEvent = [&scene, &c](int32_t id) {
            if (id == c.id)
                scene.destroy(c.destroyed);
        };
        switch (c.action) {
        case PRESS: scene.press(c.x, c.y); break;
        case MOVE: scene.move(c.x, c.y); break;
        case DRAG: scene.drag(c.x, c.y); break;
        }
        EXPECT_EQ(scene.take(), c.expected);
        EXPECT_EQ(scene.nameOf(scene.sequencer.getFocusOwner()), c.ownerAfter);
        // Nothing reaches a destroyed node later either.
        scene.key();
        scene.move(199, 199);
        clock.advance(1000);
        scene.pass();
    }
}

// Destroys a node of its scene when its node gets an event of that id.
class Destroyer : public InputListener {
public:
    Destroyer(Scene& scene, int32_t id, QString victim) : scene_(scene), id_(id), victim_(std::move(victim)) {}
    void handleKeyEvent(KeyEvent& e, Animation*) override { act(e.getID()); }
    void handleMouseEvent(MouseEvent& e, Animation*) override { act(e.getID()); }
    void handleFocusEvent(FocusEvent& e, Animation*) override { act(e.getID()); }

private:
    void act(int32_t id)
    {
        if (id == id_)
            scene_.destroy(victim_);
    }
    Scene& scene_;
    const int32_t id_;
    const QString victim_;
};

TEST_F(SequencerRoutingTest, AListenerMayDestroyTheNodeItHearsOrItsParent)
{
    // P (100,100, 40 x 40) with its child C at P's top-left, and A (10,10).
    // A listener of C destroys C or P on one event; routing goes on without
    // touching either again, and later events find neither.
    enum Action { PRESS, RELEASE, MOVE_IN, MOVE_OUT, KEY, TICK };
    const struct {
        const char* what;
        int32_t id;
        const char* victim;
        Action action;
        const char* ownerAfter;
    } cases[] = {
        {"C's press destroys C", MouseEvent::MOUSE_PRESSED, "C", PRESS, "none"},
        {"C's press destroys P", MouseEvent::MOUSE_PRESSED, "P", PRESS, "C"},
        {"C's focus gained destroys C", FocusEvent::FOCUS_GAINED, "C", PRESS, "none"},
        {"C's focus gained destroys P", FocusEvent::FOCUS_GAINED, "P", PRESS, "C"},
        {"C's release destroys C", MouseEvent::MOUSE_RELEASED, "C", RELEASE, "none"},
        {"C's enter destroys C", MouseEvent::MOUSE_ENTERED, "C", MOVE_IN, "A"},
        {"C's enter destroys P", MouseEvent::MOUSE_ENTERED, "P", MOVE_IN, "A"},
        {"C's exit destroys C", MouseEvent::MOUSE_EXITED, "C", MOVE_OUT, "A"},
        {"C's exit destroys P", MouseEvent::MOUSE_EXITED, "P", MOVE_OUT, "A"},
        {"C's key destroys C", KeyEvent::KEY_PRESSED, "C", KEY, "none"},
        {"C's repeat tick destroys C", Sequencer::MOUSE_TICKED, "C", TICK, "none"},
        {"C's repeat tick destroys P", Sequencer::MOUSE_TICKED, "P", TICK, "C"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Scene scene;
        scene.add("A", 10, 10, 10, 10);
        scene.add("C", 0, 0, 10, 10, &scene.add("P", 100, 100, 40, 40));
        Destroyer listener(scene, c.id, c.victim);
        const Animation* victim = &scene[c.victim];
        switch (c.action) {
        case PRESS: break;
        case RELEASE:
        case TICK: scene.press(105, 105); break;
        case MOVE_IN: scene.press(15, 15); break;
        case MOVE_OUT:
        case KEY:
            scene.press(15, 15);
            scene.move(105, 105);
            if (c.action == KEY)
                scene.sequencer.requestFocus(&scene["C"]);
            break;
        }
        scene["C"].addInputListener(&listener);
        switch (c.action) {
        case PRESS: scene.press(105, 105); break;
        case RELEASE: scene.release(105, 105); break;
        case MOVE_IN: scene.move(105, 105); break;
        case MOVE_OUT: scene.move(15, 15); break;
        case KEY: scene.key(); break;
        case TICK:
            clock.advance(1000);
            scene.pass();
            break;
        }
        EXPECT_EQ(scene.nodes.count(c.victim), 0u);
        EXPECT_NE(scene.sequencer.getFocusOwner(), victim);
        EXPECT_NE(scene.sequencer.getMouseOver(), victim);
        EXPECT_EQ(scene.nameOf(scene.sequencer.getFocusOwner()), c.ownerAfter);
        // Nothing reaches a destroyed node later either.
        scene.key();
        scene.move(105, 105);
        clock.advance(1000);
        scene.pass();
        scene.release(105, 105);
        if (scene.nodes.count("C") != 0)
            scene["C"].removeInputListener(&listener);
    }
}

// Code that a sequencer's call reaches (a node's handler or drawing, and a
// widget's cursor answer through them) finds that sequencer as current():
// the innermost call on its thread, a pass on the loop too; none outside
// every call, and none once a handler destroyed the sequencer.
TEST_F(SequencerRoutingTest, CurrentIsTheSequencerWhoseCallIsInProgressOnThisThread)
{
    auto screen = std::make_unique<Sequencer>(100, 100);
    Sequencer dialog(100, 100);
    const Sequencer* const screenAddress = screen.get();
    Node onScreen(QStringLiteral("S"), notes, 0, 0, 50, 50);
    Node onDialog(QStringLiteral("D"), notes, 0, 0, 50, 50);
    screen->setRoot(&onScreen);
    dialog.setRoot(&onDialog);
    const auto name = [&](const Sequencer* sequencer) -> QString {
        if (sequencer == nullptr)
            return "none";
        return sequencer == screenAddress ? "screen" : sequencer == &dialog ? "dialog" : "another";
    };
    QStringList asked;
    onDialog.onEvent = [&](int32_t) { asked << "D:" + name(Sequencer::current()); };
    onScreen.onEvent = [&](int32_t id) {
        asked << "S:" + name(Sequencer::current());
        if (id == MouseEvent::MOUSE_PRESSED) {
            // The dialog's call runs inside the screen's, then the screen's goes on.
            dialog.requestFocus(&onDialog);
            asked << "S:" + name(Sequencer::current());
        } else if (id == KeyEvent::KEY_PRESSED) {
            screen.reset();
            asked << "S gone:" + name(Sequencer::current());
        }
    };
    EXPECT_EQ(Sequencer::current(), nullptr);

    MouseEvent press(MouseEvent::MOUSE_PRESSED, nullptr, 0, 0, 10, 10, 1, false, MouseEvent::BUTTON1);
    screen->mousePressed(press); // S gets the press, then the focus
    EXPECT_EQ(asked.join(' '), "S:screen D:dialog S:screen S:screen");
    EXPECT_EQ(Sequencer::current(), nullptr);

    asked.clear();
    KeyEvent key(KeyEvent::KEY_PRESSED, nullptr, 0, 0, KeyEvent::VK_A, u'a');
    screen->keyPressed(key);
    EXPECT_EQ(asked.join(' '), "S:screen S gone:none");

    std::promise<const Sequencer*> drawing;
    std::atomic<bool> told{false};
    onDialog.onDraw = [&] {
        if (!told.exchange(true))
            drawing.set_value(Sequencer::current());
    };
    dialog.start();
    auto seen = drawing.get_future();
    ASSERT_EQ(seen.wait_for(kelvo_test::patience), std::future_status::ready);
    dialog.stop();
    EXPECT_EQ(seen.get(), &dialog) << "on its loop";
}

} // namespace
