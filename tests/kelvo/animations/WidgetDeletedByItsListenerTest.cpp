// A widget, or the dialog that holds it, deleted by a listener that the
// widget's own input called: the usual way to close a message box or a
// dialog. Input goes through a sequencer's routing, as from the window; once
// the listener returns, neither the widget code nor the routing touches the
// deleted nodes (the sanitizer build sees any read of them).
#include "kelvo/animations/ButtonAnimation.h"
#include "kelvo/animations/CheckBoxAnimation.h"
#include "kelvo/animations/MessageBoxAnimation.h"
#include "kelvo/animations/SelectionFieldAnimation.h"
#include "kelvo/animations/TextAreaAnimation.h"
#include "kelvo/animations/TextEvent.h"
#include "kelvo/animations/TextFieldAnimation.h"
#include "kelvo/animations/TextListener.h"
#include "kelvo/animations/ValueFieldAnimation.h"
#include "kelvo/animations/WindowAnimation.h"
#include "kelvo/gfx/InputListener.h"
#include "kelvo/gfx/Sequencer.h"
#include "WidgetTesting.h"

#include <QImage>
#include <QPainter>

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

// A notice that goes once it has expired: its own redraw() deletes it, or
// the dialog that holds it.
class ExpiringNotice : public WidgetAnimation {
public:
    ExpiringNotice()
        : WidgetAnimation(QStringLiteral("notice"), Kind{QStringLiteral("ExpiringNotice"), QFont(), QColor(Qt::white)})
    {
        setBounds(10, 10, 60, 20);
    }
    std::function<void()> expire = [] {};

protected:
    void redraw(QPainter* context) override
    {
        context->fillRect(0, 0, getWidth(), getHeight(), Qt::red);
        expire();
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

    static void click(Sequencer& sequencer, int32_t x, int32_t y)
    {
        MouseEvent down(MouseEvent::MOUSE_PRESSED, &sequencer, 0, InputEvent::BUTTON1_DOWN_MASK, x, y, 1, false,
                        MouseEvent::BUTTON1);
        sequencer.mousePressed(down);
        MouseEvent up(MouseEvent::MOUSE_RELEASED, &sequencer, 0, 0, x, y, 1, false, MouseEvent::BUTTON1);
        sequencer.mouseReleased(up);
    }
    static void press(Sequencer& sequencer, const KeyEvent& key)
    {
        KeyEvent copy = key;
        sequencer.keyPressed(copy);
    }
    // One round: the widget, held by a dialog in the scene, takes the input
    // through the sequencer's routing (a click at `at` in the target, or
    // the key while the target has the focus), and the deleter's first call
    // deletes the victim. Then the victim is gone, nothing has the focus,
    // and the routing goes on with what is left without calling the deleter
    // again.
    template <typename Deleter>
    void deleteWithin(Sequencer& sequencer, const QString& dialogSkin, Deleter& deleter,
                      std::unique_ptr<Animation> widget, Input input, Victim victim,
                      const std::function<Animation*(Animation*)>& targetOf, Point at, const KeyEvent& key)
    {
        auto dialog = std::make_unique<Dialog>(dialogSkin);
        backdrop.addChild(dialog.get());
        dialog->hold(std::move(widget));
        if (victim == Victim::WIDGET)
            deleter.victim = [&] { dialog->widget.reset(); };
        else
            deleter.victim = [&] { dialog.reset(); };
        Animation* target = targetOf ? targetOf(dialog->widget.get()) : dialog->widget.get();
        const int32_t x = target->getAbsoluteX() + at.x;
        const int32_t y = target->getAbsoluteY() + at.y;

        if (input == Input::MOUSE) {
            click(sequencer, x, y);
        } else {
            sequencer.requestFocus(target);
            ASSERT_EQ(sequencer.getFocusOwner(), target);
            press(sequencer, key);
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
        click(sequencer, x, y);
        press(sequencer, key);
        EXPECT_EQ(deleter.calls, 1);
    }
    static std::vector<std::shared_ptr<libs::kelvo::sfx::BufferedSound>> defaultSounds()
    {
        std::vector<std::shared_ptr<libs::kelvo::sfx::BufferedSound>> sounds;
        for (int slot = 0; slot < 4; ++slot)
            sounds.push_back(libs::kelvo::sfx::SoundManager::getDefaultSound(
                static_cast<libs::kelvo::sfx::SoundManager::DefaultSound>(slot)));
        return sounds;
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
                deleteWithin(sequencer, dialogSkin, deleter, row.make(*this, &deleter), input, victim, row.target,
                             row.click, row.key);
            }
        }
    }
}

// A widget's redraw() is program code too: drawn by a pass, a notice whose
// redraw deletes it (or its dialog) leaves its picture and everything else of
// it untouched.
TEST_F(WidgetDeletedByItsListenerTest, NothingOfItIsTouchedAfterItsOwnRedrawDeletedIt)
{
    Sequencer sequencer(400, 300);
    sequencer.setRoot(&backdrop);
    const QString dialogSkin = skin(cellSkin(3, 3, 10, 10));
    for (const Victim victim : {Victim::WIDGET, Victim::DIALOG}) {
        SCOPED_TRACE(victim == Victim::WIDGET ? "the notice deleted" : "its dialog deleted");
        auto* dialog = new Dialog(dialogSkin);
        auto made = std::make_unique<ExpiringNotice>();
        ExpiringNotice* notice = made.get();
        dialog->hold(std::move(made));
        backdrop.addChild(dialog);
        int expired = 0;
        notice->expire = [&expired, victim, dialog, notice] {
            ++expired;
            if (victim == Victim::WIDGET) {
                static_cast<void>(dialog->widget.release());
                delete notice;
            } else {
                delete dialog;
            }
        };
        QImage frame(400, 300, QImage::Format_ARGB32_Premultiplied);
        {
            QPainter painter(&frame);
            sequencer.runPass(&painter);
        }
        EXPECT_EQ(expired, 1);
        if (victim == Victim::WIDGET) {
            EXPECT_EQ(dialog->getChild(), nullptr);
            delete dialog;
        }
        EXPECT_EQ(backdrop.getChild(), nullptr);
    }
}

// The listener of the sound that a widget plays (a default sound's) may
// delete the widget, or its dialog, as well: a click that closes what it
// clicked. The widget's own listener is there too and hears first where the
// widget tells it first.
TEST_F(WidgetDeletedByItsListenerTest, NothingOfItIsTouchedAfterItsSoundStarted)
{
    struct SoundDeleter : libs::kelvo::sfx::SoundListener {
        void handleSoundEvent(const libs::kelvo::sfx::SoundEvent& event) override
        {
            if (event.getID() == libs::kelvo::sfx::SoundEvent::SOUND_STARTED && ++calls == 1)
                victim();
        }
        std::function<void()> victim;
        int calls = 0;
    };
    struct Case {
        const char* name;
        std::function<std::unique_ptr<Animation>()> make;
        Input input;
        Point click{5, 5};
        KeyEvent key{KeyEvent::KEY_PRESSED, nullptr, 0, 0, KeyEvent::VK_ENTER, u'\n'};
        // None: the widget itself.
        std::function<Animation*(Animation*)> target = {};
    };
    const auto field = [this] {
        auto made = std::make_unique<TextFieldAnimation>(skin(cellSkin(3, 1, 20, 40)), 10, 10, 150, &actions);
        made->setText(QStringLiteral("abc"));
        made->setCaretIndex(3);
        return made;
    };
    const auto area = [this] {
        auto made = std::make_unique<TextAreaAnimation>(skin(cellSkin(6, 3, 20, 20)), 10, 10, 150, 60, &actions);
        made->setText(QStringLiteral("one\ntwo\nthree\nfour\nfive\nsix\nseven\neight"));
        made->setFocusable(true);
        return made;
    };
    const auto button = [this] {
        return std::make_unique<ButtonAnimation>(skin(cellSkin(3, 3, 30, 20)), 10, 10, 90, &actions);
    };
    const auto checkBox = [this] {
        return std::make_unique<CheckBoxAnimation>(skin(cellSkin(1, 4, 20, 20)), 10, 10, 120, &actions);
    };
    const auto valueField = [this] {
        return std::make_unique<ValueFieldAnimation>(skin(cellSkin(3, 3, 20, 20)), 10, 10, 120, &actions);
    };
    const auto messageBox = [this] {
        auto made = std::make_unique<MessageBoxAnimation>(skin(cellSkin(3, 3, 16, 10)), 10, 10, 300, 200,
                                                          skin(cellSkin(6, 3, 20, 20)), 20, 20, 260, 120,
                                                          skin(cellSkin(3, 3, 30, 20)), 100, 160, 100, &actions);
        made->show(QStringLiteral("Done."), QStringLiteral("done"));
        return made;
    };
    const std::vector<Case> cases{
        {"button, clicked", button, Input::MOUSE},
        {"button, Enter", button, Input::KEY},
        {"check box, clicked", checkBox, Input::MOUSE},
        {"check box, Space", checkBox, Input::KEY, {5, 5}, typed(KeyEvent::VK_SPACE, u' ')},
        {"value field, an arrow clicked", valueField, Input::MOUSE, {110, 10}},
        {"value field, Right", valueField, Input::KEY, {5, 5}, typed(KeyEvent::VK_RIGHT, 0)},
        {"text field, typed", field, Input::KEY, {5, 5}, typed(KeyEvent::VK_A, u'a')},
        {"text field, Backspace", field, Input::KEY, {5, 5}, typed(KeyEvent::VK_BACK_SPACE, u'\b')},
        {"text field, Delete", field, Input::KEY, {5, 5}, typed(KeyEvent::VK_DELETE, 0)},
        {"text area, its scroll arrow clicked", area, Input::MOUSE, {140, 5}},
        {"text area, Enter", area, Input::KEY},
        {"message box, its button clicked",
         messageBox,
         Input::MOUSE,
         {5, 5},
         typed(KeyEvent::VK_ENTER, u'\n'),
         [](Animation* box) { return static_cast<MessageBoxAnimation*>(box)->getFocusTarget(); }},
    };

    Sequencer sequencer(400, 300);
    sequencer.setRoot(&backdrop);
    const QString dialogSkin = skin(cellSkin(3, 3, 10, 10));
    for (const Case& row : cases) {
        for (const Victim victim : {Victim::WIDGET, Victim::DIALOG}) {
            SCOPED_TRACE(std::string(row.name)
                         + (victim == Victim::WIDGET ? ", the widget deleted" : ", its dialog deleted"));
            SoundDeleter deleter;
            for (const auto& sound : defaultSounds())
                sound->addSoundListener(&deleter);
            deleteWithin(sequencer, dialogSkin, deleter, row.make(), row.input, victim, row.target, row.click, row.key);
            for (const auto& sound : defaultSounds())
                sound->removeSoundListener(&deleter);
        }
    }
}

} // namespace
