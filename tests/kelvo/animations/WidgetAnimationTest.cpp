// What the widget base gives a widget by the parts it uses: only the
// controls drawn with a focus ring keep a special cursor showing as the
// pointer enters them; every other widget shows its own cursor or none.
#include "kelvo/animations/WidgetAnimation.h"

#include "kelvo/animations/ButtonAnimation.h"
#include "kelvo/animations/CheckBoxAnimation.h"
#include "kelvo/animations/LabelAnimation.h"
#include "kelvo/animations/SelectionFieldAnimation.h"
#include "kelvo/animations/TextAreaAnimation.h"
#include "kelvo/animations/TextFieldAnimation.h"
#include "kelvo/animations/ToolTipAnimation.h"
#include "kelvo/animations/ValueFieldAnimation.h"
#include "kelvo/gfx/MouseCursor.h"
#include "kelvo/gfx/Sequencer.h"
#include "WidgetTesting.h"

using namespace libs::kelvo::gfx;
using namespace libs::kelvo::gfx::animations;
using kelvo_test::cellSkin;

namespace {

class WidgetAnimationTest : public kelvo_test::WidgetTest {};

TEST_F(WidgetAnimationTest, OnlyControlsWithAFocusRingKeepASpecialCursor)
{
    Sequencer sequencer(200, 100);
    ASSERT_EQ(Animation::gfx.load(), &sequencer);
    const auto fallback = std::make_shared<MouseCursor>(ImageManager::createImage(8, 8));
    const auto special = std::make_shared<MouseCursor>(ImageManager::createImage(8, 8));
    const auto own = std::make_shared<MouseCursor>(ImageManager::createImage(8, 8));
    sequencer.setDefaultCursor(fallback);
    sequencer.setMouseCursor(special);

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
        EXPECT_EQ(c.widget->getCursor(), c.keepsSpecial ? special : nullptr) << c.name;
        c.widget->setCursor(own);
        EXPECT_EQ(c.widget->getCursor(), own) << c.name << ": its own cursor first";
    }
    sequencer.setMouseCursor(fallback);
    EXPECT_EQ(button.getCursor(), own);
    button.setCursor(nullptr);
    EXPECT_EQ(button.getCursor(), nullptr) << "the default is not kept: the sequencer shows it anyway";
}

} // namespace
