// What the widget base gives a widget by the parts it uses: only the
// controls drawn with a focus ring keep a special cursor showing as the
// pointer enters them; every other widget shows its own cursor or none. And
// which sequencer a widget asks, with several alive: the one that draws it,
// the one that routes to it.
#include "kelvo/animations/WidgetAnimation.h"

#include "kelvo/animations/ButtonAnimation.h"
#include "kelvo/animations/CheckBoxAnimation.h"
#include "kelvo/animations/LabelAnimation.h"
#include "kelvo/animations/LayerAnimation.h"
#include "kelvo/animations/SelectionFieldAnimation.h"
#include "kelvo/animations/TextAreaAnimation.h"
#include "kelvo/animations/TextFieldAnimation.h"
#include "kelvo/animations/ToolTipAnimation.h"
#include "kelvo/animations/ValueFieldAnimation.h"
#include "kelvo/gfx/MouseCursor.h"
#include "kelvo/gfx/Sequencer.h"
#include "support/CapturedOutput.h"
#include "support/Watchdog.h"
#include "WidgetTesting.h"

#include <QImage>
#include <QPainter>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

using namespace libs::kelvo::gfx;
using namespace libs::kelvo::gfx::animations;
using kelvo_test::cellSkin;
using libs::kelvo::util::Debugger;

namespace {

class WidgetAnimationTest : public kelvo_test::WidgetTest {};

// The cursor showing once the pointer moved onto the widget, which is the
// screen's root for the move.
std::shared_ptr<MouseCursor> shownOver(Sequencer& screen, Animation& widget)
{
    widget.setVisible(true);
    widget.setFocusable(true);
    screen.setRoot(&widget);
    auto moved = kelvo_test::mouse(MouseEvent::MOUSE_MOVED, 1, 1, MouseEvent::NOBUTTON);
    screen.mouseMoved(moved);
    return screen.getMouseCursor();
}

std::shared_ptr<MouseCursor> newCursor()
{
    return std::make_shared<MouseCursor>(ImageManager::createImage(8, 8));
}

TEST_F(WidgetAnimationTest, OnlyControlsWithAFocusRingKeepASpecialCursor)
{
    Sequencer sequencer(200, 100);
    const auto fallback = newCursor();
    const auto special = newCursor();
    const auto own = newCursor();
    sequencer.setDefaultCursor(fallback);

    const QString threeByThree = skin(cellSkin(3, 3, 20, 20));
    ButtonAnimation button(threeByThree, 0, 0, 60, nullptr);
    CheckBoxAnimation box(skin(cellSkin(1, 4, 20, 20)), 0, 0, 60, nullptr);
    ValueFieldAnimation spinner(threeByThree, 0, 0, 60, nullptr);
    SelectionFieldAnimation chooser(threeByThree, 0, 0, 60, nullptr);
    TextFieldAnimation field(skin(cellSkin(3, 1, 20, 40)), 0, 0, 60, nullptr);
    LabelAnimation label(0, 0, 60, 20);
    TextAreaAnimation area(std::nullopt, 0, 0, 60, 60, nullptr);
    ToolTipAnimation tip;
    struct Case {
        const char* name;
        WidgetAnimation* widget;
        bool keepsSpecial;
    };
    const Case cases[] = {
        {"button", &button, true},   {"check box", &box, true},     {"spinner", &spinner, true},
        {"chooser", &chooser, true}, {"text field", &field, false}, {"label", &label, false},
        {"text area", &area, false}, {"tooltip", &tip, false},
    };
    for (const Case& c : cases) {
        sequencer.setMouseCursor(special);
        EXPECT_EQ(shownOver(sequencer, *c.widget), c.keepsSpecial ? special : fallback) << c.name;
        c.widget->setCursor(own);
        sequencer.setMouseCursor(special);
        EXPECT_EQ(shownOver(sequencer, *c.widget), own) << c.name << ": its own cursor first";
        EXPECT_EQ(c.widget->getCursor(), own) << c.name;
    }
    button.setCursor(nullptr);
    sequencer.setMouseCursor(special);
    EXPECT_EQ(button.getCursor(), nullptr) << "asked outside every sequencer's call: none to keep";
}

// Screens side by side: the next screen is made before the old one goes, and
// either may be the first sequencer made. A widget asks the sequencer that
// draws it whether the canvas has the focus (only then is its picture checked
// for lost contents), and the one that routes to it for the cursor showing.
TEST_F(WidgetAnimationTest, AWidgetSeesTheFocusOfTheSequencerThatDrawsIt)
{
    const struct Checks {
        Checks()
        {
            ImageManager::setVolatileImageChecks(nullptr, [](const QImage&) { return true; });
        }
        ~Checks() { ImageManager::setVolatileImageChecks(nullptr, nullptr); }
    } alwaysLost;
    struct Case {
        const char* name;
        bool keepOld;
        bool oldFocused;
        bool screenFocused;
        bool checked;
    };
    const Case cases[] = {
        {"the old screen kept without the focus", true, false, true, true},
        {"the old screen gone", false, false, true, true},
        {"the old screen kept with the focus, the new one without", true, true, false, false},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(Animation::gfx.load(), nullptr);
        auto old = std::make_unique<Sequencer>(40, 40);
        old->setFocused(c.oldFocused);
        Sequencer screen(100, 40);
        if (!c.keepOld)
            old.reset();
        screen.setFocused(c.screenFocused);
        LabelAnimation label(0, 0, 100, 40);
        label.setText(QStringLiteral("Score"));
        label.setVisible(true);
        screen.setRoot(&label);

        kelvo_test::CapturedOutput output;
        Debugger::setDebugLevel(Debugger::FLOOD);
        QImage frame(100, 40, QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&frame);
        screen.runPass(&painter); // makes the picture
        screen.runPass(&painter); // checks it, when the screen has the focus
        painter.end();
        EXPECT_EQ(output.lines().filter("contents lost").size(), c.checked ? 1 : 0) << c.name;
        Debugger::setDebugLevel(Debugger::SILENT);
    }
}

TEST_F(WidgetAnimationTest, AControlKeepsTheCursorOfTheSequencerThatRoutesToIt)
{
    for (const bool keepOld : {true, false}) {
        ASSERT_EQ(Animation::gfx.load(), nullptr);
        // The old screen shows a special cursor of its own.
        auto old = std::make_unique<Sequencer>(40, 40);
        old->setDefaultCursor(newCursor());
        old->setMouseCursor(newCursor());
        Sequencer screen(200, 100);
        if (!keepOld)
            old.reset();
        const auto special = newCursor();
        screen.setDefaultCursor(newCursor());
        screen.setMouseCursor(special);
        ButtonAnimation button(skin(cellSkin(3, 3, 20, 20)), 0, 0, 60, nullptr);
        EXPECT_EQ(shownOver(screen, button), special) << (keepOld ? "the old screen kept" : "the old screen gone");
    }
}

// The next screen draws its many widgets on its loop while the GUI thread
// destroys the old screen, then opens and closes small dialogs: no widget
// drawn there reads a sequencer that goes meanwhile (the ThreadSanitizer
// preset runs this one).
TEST_F(WidgetAnimationTest, AScreenDrawsOnWhileOtherSequencersComeAndGo)
{
    auto old = std::make_unique<Sequencer>(40, 40);
    LayerAnimation root(0, 0, 400, 400);
    std::vector<std::unique_ptr<LabelAnimation>> labels;
    for (int i = 0; i < 400; ++i) {
        labels.push_back(std::make_unique<LabelAnimation>(i % 20 * 20, i / 20 * 20, 20, 20));
        labels.back()->setText(QString::number(i));
        root.addChild(labels.back().get());
    }
    root.setVisible(true, true);
    auto screen = std::make_unique<Sequencer>(400, 400);
    screen->setRoot(&root);
    screen->start();
    // Until the screen has drawn a whole pass since.
    const auto drawnOn = [&] {
        const int64_t from = screen->getFramesDrawn();
        const auto deadline = std::chrono::steady_clock::now() + kelvo_test::patience;
        while (screen->getFramesDrawn() < from + 2 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        return screen->getFramesDrawn() >= from + 2;
    };
    ASSERT_TRUE(drawnOn());
    old.reset();
    constexpr int dialogs = 20;
    for (int i = 0; i < dialogs; ++i) {
        auto dialog = std::make_unique<Sequencer>(20, 20);
        ASSERT_TRUE(drawnOn()) << "dialog " << i;
        dialog.reset();
    }
    EXPECT_TRUE(drawnOn());
    screen.reset();
}

} // namespace
