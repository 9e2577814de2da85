// A widget, or the dialog that holds it, deleted by a listener that the
// widget's own input called: the usual way to close a message box or a
// dialog. Input goes through a sequencer's routing, as from the window; once
// the listener returns, neither the widget code nor the routing touches the
// deleted nodes (the sanitizer build sees any read of them).
#include "kelvo/animations/ButtonAnimation.h"
#include "kelvo/animations/CheckBoxAnimation.h"
#include "kelvo/animations/MessageBoxAnimation.h"
#include "kelvo/animations/SelectionFieldAnimation.h"
#include "kelvo/animations/TextEvent.h"
#include "kelvo/animations/TextFieldAnimation.h"
#include "kelvo/animations/TextListener.h"
#include "kelvo/animations/ValueFieldAnimation.h"
#include "kelvo/animations/WindowAnimation.h"
#include "kelvo/gfx/InputListener.h"
#include "kelvo/gfx/Sequencer.h"
#include "WidgetTesting.h"

#include <functional>

using namespace libs::kelvo::gfx;
using namespace libs::kelvo::gfx::animations;
using kelvo_test::cellSkin;

namespace {

// The scene's root: takes up room and no input.
class Backdrop : public Animation {
public:
    Backdrop()
    {
        setBounds(0, 0, 400, 300);
        setVisible(true);
    }
    void update(QPainter*, Sequencer*) override {}
    void handleKeyEvent(KeyEvent&) override {}
    void handleMouseEvent(MouseEvent&) override {}
    void handleFocusEvent(FocusEvent&) override {}
};

// A dialog that owns its one widget, as a message box owns its button:
// deleting the dialog deletes the widget.
class Dialog : public WindowAnimation {
public:
    explicit Dialog(const QString& skin) : WindowAnimation(skin, 20, 20, 360, 260)
    {
        setVisible(true);
        setEnabled(true);
    }
    void hold(std::unique_ptr<Animation> node)
    {
        widget = std::move(node);
        widget->setVisible(true);
        widget->setEnabled(true);
        addChild(widget.get());
    }
    std::unique_ptr<Animation> widget;
};

// Every kind of listener a widget calls; the first call deletes the victim.
class Deleter
    : public ActionListener
    , public TextListener
    , public InputListener {
public:
    void actionPerformed(const ActionEvent&) override { fire(); }
    void textValueChanged(const TextEvent&) override { fire(); }
    void handleKeyEvent(KeyEvent&, Animation*) override { fire(); }
    void handleMouseEvent(MouseEvent&, Animation*) override { fire(); }
    void handleFocusEvent(FocusEvent&, Animation*) override {}

    std::function<void()> victim;
    int calls = 0;

private:
    void fire()
    {
        if (++calls == 1)
            victim();
    }
};

enum class Input { MOUSE, KEY };
enum class Victim { WIDGET, DIALOG };

class WidgetDeletedByItsListenerTest : public kelvo_test::WidgetTest {
protected:
    // One row of the table: how to make the widget with the deleter as its
    // listener, the node that takes the input (the widget, or the message
    // box's button), where a click reaches the listener in that node, and the
    // key that does.
    struct Case {
        const char* name;
        std::function<std::unique_ptr<Animation>(WidgetDeletedByItsListenerTest&, Deleter*)> make;
        // None: the widget itself.
        std::function<Animation*(Animation*)> target;
        Point click{5, 5};
        KeyEvent key{KeyEvent::KEY_PRESSED, nullptr, 0, 0, KeyEvent::VK_ENTER, u'\n'};
    };

    static KeyEvent typed(int code, char16_t character, int modifiers = 0)
    {
        return KeyEvent(KeyEvent::KEY_PRESSED, nullptr, 0, modifiers, code, character);
    }

    std::vector<Case> cases()
    {
        const auto field = [](WidgetDeletedByItsListenerTest& t, Deleter* d) {
            auto made = std::make_unique<TextFieldAnimation>(t.skin(cellSkin(3, 1, 20, 40)), 10, 10, 150, d);
            made->addInputListener(d);
            return made;
        };
        return {
            {"button",
             [](auto& t, Deleter* d) {
                 auto made = std::make_unique<ButtonAnimation>(t.skin(cellSkin(3, 3, 30, 20)), 10, 10, 90, d);
                 made->setText(QStringLiteral("Close"));
                 return made;
             },
             {}},
            {"check box",
             [](auto& t, Deleter* d) {
                 return std::make_unique<CheckBoxAnimation>(t.skin(cellSkin(1, 4, 20, 20)), 10, 10, 120, d);
             },
             {},
             {5, 5},
             typed(KeyEvent::VK_SPACE, u' ')},
            {"value field",
             [](auto& t, Deleter* d) {
                 return std::make_unique<ValueFieldAnimation>(t.skin(cellSkin(3, 3, 20, 20)), 10, 10, 120, d);
             },
             {},
             {110, 10},
             typed(KeyEvent::VK_RIGHT, 0)},
            {"selection field",
             [](auto& t, Deleter* d) {
                 return std::make_unique<SelectionFieldAnimation>(t.skin(cellSkin(3, 3, 20, 20)), 10, 10, 120, d);
             },
             {},
             {110, 10},
             typed(KeyEvent::VK_RIGHT, 0)},
            // The field calls no listener of its own for the mouse: its
            // input listener hears the press. Keys reach its text listener.
            {"text field, typed",
             [field](auto& t, Deleter* d) {
                 auto made = field(t, d);
                 made->setTextListener(d);
                 return made;
             },
             {},
             {20, 20},
             typed(KeyEvent::VK_A, u'a')},
            {"text field, a selection erased",
             [field](auto& t, Deleter* d) {
                 auto made = field(t, d);
                 made->setText(QStringLiteral("abc"));
                 made->setCaretIndex(3);
                 made->setSelectionIndex(0);
                 made->setTextListener(d);
                 return made;
             },
             {},
             {20, 20},
             typed(KeyEvent::VK_BACK_SPACE, u'\b')},
            {"text field, Enter", field, {}, {20, 20}},
            // The window's listeners are its input listeners.
            {"window",
             [](auto& t, Deleter* d) {
                 auto made = std::make_unique<WindowAnimation>(t.skin(cellSkin(3, 3, 10, 10)), 10, 10, 100, 80);
                 made->setClosable(true);
                 made->setMovable(true);
                 made->setFocusable(true);
                 made->addInputListener(d);
                 return made;
             },
             {},
             {5, 5},
             typed(KeyEvent::VK_ESCAPE, 0)},
            {"message box",
             [](auto& t, Deleter* d) {
                 auto made = std::make_unique<MessageBoxAnimation>(t.skin(cellSkin(3, 3, 16, 10)), 10, 10, 300, 200,
                                                                   t.skin(cellSkin(6, 3, 20, 20)), 20, 20, 260, 120,
                                                                   t.skin(cellSkin(3, 3, 30, 20)), 100, 160, 100, d);
                 made->show(QStringLiteral("Done."), QStringLiteral("done"));
                 return made;
             },
             [](Animation* box) { return static_cast<MessageBoxAnimation*>(box)->getFocusTarget(); }},
        };
    }

    Backdrop backdrop;
};

TEST_F(WidgetDeletedByItsListenerTest, NothingOfItIsTouchedAfterTheListenerReturns)
{
    Sequencer sequencer(400, 300);
    sequencer.setRoot(&backdrop);
    const QString dialogSkin = skin(cellSkin(3, 3, 10, 10));
    for (const Case& row : cases()) {
        for (const Input input : {Input::MOUSE, Input::KEY}) {
            for (const Victim victim : {Victim::WIDGET, Victim::DIALOG}) {
                const std::string what = std::string(row.name) + (input == Input::MOUSE ? ", mouse" : ", key")
                    + (victim == Victim::WIDGET ? ", the widget deleted" : ", its dialog deleted");
                SCOPED_TRACE(what);
                Deleter deleter;
                auto dialog = std::make_unique<Dialog>(dialogSkin);
                backdrop.addChild(dialog.get());
                dialog->hold(row.make(*this, &deleter));
                if (victim == Victim::WIDGET)
                    deleter.victim = [&] { dialog->widget.reset(); };
                else
                    deleter.victim = [&] { dialog.reset(); };
                Animation* target = row.target ? row.target(dialog->widget.get()) : dialog->widget.get();
                const int32_t x = target->getAbsoluteX() + row.click.x;
                const int32_t y = target->getAbsoluteY() + row.click.y;
                const auto click = [&] {
                    MouseEvent down(MouseEvent::MOUSE_PRESSED, &sequencer, 0, InputEvent::BUTTON1_DOWN_MASK, x, y, 1,
                                    false, MouseEvent::BUTTON1);
                    sequencer.mousePressed(down);
                    MouseEvent up(MouseEvent::MOUSE_RELEASED, &sequencer, 0, 0, x, y, 1, false, MouseEvent::BUTTON1);
                    sequencer.mouseReleased(up);
                };
                const auto press = [&] {
                    KeyEvent key = row.key;
                    sequencer.keyPressed(key);
                };

                if (input == Input::MOUSE) {
                    click();
                } else {
                    sequencer.requestFocus(target);
                    ASSERT_EQ(sequencer.getFocusOwner(), target);
                    press();
                }
                ASSERT_EQ(deleter.calls, 1);
                if (victim == Victim::WIDGET) {
                    ASSERT_TRUE(dialog);
                    EXPECT_EQ(dialog->widget, nullptr);
                    EXPECT_EQ(dialog->getChild(), nullptr) << "the widget left its dialog";
                } else {
                    EXPECT_EQ(dialog, nullptr);
                    EXPECT_EQ(backdrop.getChild(), nullptr) << "the dialog left the tree";
                }
                EXPECT_EQ(sequencer.getFocusOwner(), nullptr);
                // The routing goes on with what is left.
                click();
                press();
                EXPECT_EQ(deleter.calls, 1);
                dialog.reset();
            }
        }
    }
}

} // namespace
