/*
 * Tests the view state kept for each tree node: the flags each constructor sets, the toggles, and
 * copying and cloning, also through a copied XML node. It then covers colour parsing from "r,g,b"
 * text and building an image from a list of pixel values. The last part checks the shared set of
 * built-in 16 × 16 icons and the pixel layout of their connector drawings. Pixels are compared
 * against the colour constants shared with the panel tests.
 */
#include "kelvo/swing/TreeObject.h"

#include "kelvo/xml/XMLNode.h"

#include "TreeColours.h"

#include <gtest/gtest.h>

#include <vector>

using libs::kelvo::swing::TreeObject;
using libs::kelvo::xml::XMLNode;

using namespace tree_colours;

namespace {

// The five flags compared as one value, so a single assertion covers the whole state a constructor
// leaves.
struct Values {
    bool selectable, expandable, selected, expanded, visible;
    bool operator==(const Values&) const = default;
};

Values valuesOf(const TreeObject& object)
{
    return {object.isSelectable(), object.isExpandable(), object.isSelected(), object.isExpanded(), object.isVisible()};
}

TEST(TreeObjectTest, ConstructorsAndToggles)
{
    EXPECT_EQ(valuesOf(TreeObject()), (Values{true, false, false, false, true}));
    EXPECT_FALSE(TreeObject().getIcon());
    EXPECT_EQ(valuesOf(TreeObject(nullptr)), (Values{true, false, false, false, true}));
    // The three-argument form sets selectable and expandable and leaves visible on.
    EXPECT_EQ(valuesOf(TreeObject(false, true, std::nullopt)), (Values{false, true, false, false, true}));
    // The expected values show that the fourth flag given to this form turns visibility off.
    EXPECT_EQ(valuesOf(TreeObject(true, false, false, std::nullopt)), (Values{true, false, false, false, false}));

    TreeObject object;
    object.toggleSelected();
    object.toggleExpanded();
    object.toggleVisible();
    // Each toggle flips exactly one flag away from its default, and selectable is left as it was.
    EXPECT_EQ(valuesOf(object), (Values{true, false, true, true, false}));
}

TEST(TreeObjectTest, CopiesAndClonesKeepAllSixValues)
{
    // Flags and an icon that differ from the defaults, so a copy that dropped any of them would
    // fail.
    TreeObject original(false, true, false, TreeObject::icons().MODULE_ICON);
    original.setSelected(true);
    original.setExpanded(true);

    const TreeObject copy(&original);
    EXPECT_EQ(valuesOf(copy), valuesOf(original));
    ASSERT_TRUE(copy.getIcon());
    EXPECT_EQ(*copy.getIcon(), TreeObject::icons().MODULE_ICON);

    // A node copied with its payload carries the view state along.
    XMLNode node(QStringLiteral("n"));
    node.setObject(original.Clone());
    const XMLNode copied(node);
    const auto* cloned = dynamic_cast<const TreeObject*>(copied.getObject());
    ASSERT_NE(cloned, nullptr);
    // The copied node holds its own clone, not the same object as the original node's payload.
    EXPECT_NE(cloned, node.getObject());
    EXPECT_EQ(valuesOf(*cloned), valuesOf(original));
    EXPECT_EQ(*cloned->getIcon(), TreeObject::icons().MODULE_ICON);
}

TEST(TreeObjectTest, ParseColor)
{
    struct Case {
        std::optional<QString> text;
        std::optional<QColor> colour;
        bool complains; // a line on standard output
    };
    // Out-of-range numbers, the wrong field count, an empty text and no text fail silently. Fields
    // that do not read as integers fail with one line on standard output. This covers a word, a
    // space, an empty last field and a number too big for an int. A leading plus sign is accepted.
    const Case cases[] = {
        {QStringLiteral("1,2,3"), QColor(1, 2, 3), false},
        {QStringLiteral("255,0,+7"), QColor(255, 0, 7), false},
        {QStringLiteral("256,0,0"), std::nullopt, false},
        {QStringLiteral("0,-1,0"), std::nullopt, false},
        {QStringLiteral("1,2"), std::nullopt, false},
        {QStringLiteral("1,2,3,4"), std::nullopt, false},
        {QString(), std::nullopt, false},
        {std::nullopt, std::nullopt, false},
        {QStringLiteral("red,0,0"), std::nullopt, true},
        {QStringLiteral("1, 2,3"), std::nullopt, true},
        {QStringLiteral("1,2,"), std::nullopt, true},
        {QStringLiteral("1,2,99999999999"), std::nullopt, true},
    };
    for (const Case& c : cases) {
        // Standard output is captured around each call, so every case's complaint count is checked
        // on its own.
        testing::internal::CaptureStdout();
        const std::optional<QColor> colour = TreeObject::parseColor(c.text);
        const std::string output = testing::internal::GetCapturedStdout();
        const std::string text = c.text ? c.text->toStdString() : "none";
        EXPECT_EQ(colour, c.colour) << text;
        if (colour) {
            // Any colour that parses comes out fully opaque.
            EXPECT_EQ(colour->alpha(), 255) << text;
        }
        EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), c.complains ? 1 : 0) << text << ": " << output;
    }
}

TEST(TreeObjectTest, CreateIconLaysValuesOutInRows)
{
    // Values are laid out row by row: value k goes to column k % 3, row k / 3. For example, k = 4
    // lands at (1, 1).
    const std::vector<uint32_t> values = {0xFF000001, 0xFF000002, 0xFF000003, 0x80000004, 0x00000005, 0xFF000006};
    const std::optional<QImage> image = TreeObject::createIcon(values, 3, 2);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->format(), QImage::Format_ARGB32);
    EXPECT_EQ(image->size(), QSize(3, 2));
    for (size_t k = 0; k < values.size(); ++k)
        EXPECT_EQ(image->pixel(static_cast<int>(k % 3), static_cast<int>(k / 3)), values[k]) << k;

    // The number of values must equal width × height: 2 × 2 = 4 and 4 × 2 = 8 both differ from 6.
    EXPECT_FALSE(TreeObject::createIcon(values, 2, 2)) << "too many values";
    EXPECT_FALSE(TreeObject::createIcon(values, 4, 2)) << "too few values";
    EXPECT_FALSE(TreeObject::createIcon(values, 0, 6));
    // Negative sizes are rejected even though (−3) × (−2) = 6 matches the count. An empty list
    // with a 0 × 0 size is rejected too.
    EXPECT_FALSE(TreeObject::createIcon(values, -3, -2));
    EXPECT_FALSE(TreeObject::createIcon({}, 0, 0));
}

TEST(TreeObjectTest, BuiltInIconsAreOpaqueOnWhiteWithTwoBlankTopRows)
{
    const TreeObject::Icons& icons = TreeObject::icons();
    EXPECT_EQ(&icons, &TreeObject::icons()) << "made once and shared";
    std::vector<const QImage*> all = {&icons.MODULE_ICON,  &icons.TARGET_ICON,  &icons.TARGET_FOLDER,
                                      &icons.DEVELOP_LINK, &icons.RELEASE_LINK, &icons.DEPEND_LINK};
    for (const QImage& icon : icons.FOLDER_ICONS)
        all.push_back(&icon);
    for (const QImage& icon : icons.SWITCH_ICONS)
        all.push_back(&icon);
    // The six named icons plus both arrays make 16, so the two arrays hold 10 icons between them.
    ASSERT_EQ(all.size(), 16u);
    for (size_t i = 0; i < all.size(); ++i) {
        const QImage& icon = *all[i];
        EXPECT_EQ(icon.size(), QSize(16, 16)) << i;
        EXPECT_EQ(icon.format(), QImage::Format_ARGB32) << i;
        int drawn = 0;
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 16; ++x) {
                EXPECT_EQ(qAlpha(icon.pixel(x, y)), 255) << i;
                if (y < 2) {
                    EXPECT_EQ(icon.pixel(x, y), WHITE) << i << ": " << x << "," << y;
                }
                drawn += icon.pixel(x, y) != WHITE;
            }
        }
        EXPECT_GE(drawn, 7) << i; // the plainest is a line of seven dots
        // Each icon is compared with every earlier one, so no two of the 16 are the same picture.
        for (size_t j = 0; j < i; ++j)
            EXPECT_NE(icon, *all[j]) << i << " and " << j;
    }
}

TEST(TreeObjectTest, ConnectorsShareTheirColumnsAndBox)
{
    const auto& switches = TreeObject::icons().SWITCH_ICONS;
    // Dots on every other pixel of column 4 (the line) and row 8 (the turn).
    const auto dotsOnLine = [&](int icon, int from, int to) {
        for (int y = from; y <= to; ++y)
            if (switches[icon].pixel(4, y) != (y % 2 == 0 ? DOT : WHITE))
                return false;
        return true;
    };
    // Icon 0 runs its line only down to the turn at row 8, while icons 1 and 6 carry it on to the
    // bottom row.
    EXPECT_TRUE(dotsOnLine(0, 2, 8));
    EXPECT_TRUE(dotsOnLine(1, 2, 15));
    EXPECT_TRUE(dotsOnLine(6, 2, 15));
    for (int y = 9; y < 16; ++y)
        EXPECT_EQ(switches[0].pixel(4, y), WHITE) << y;
    for (int x = 4; x < 16; ++x) {
        EXPECT_EQ(switches[0].pixel(x, 8), x % 2 == 0 ? DOT : WHITE) << x;
        // Icon 6 has no turn. Row 8 has a dot only where the line crosses it at x 4.
        EXPECT_EQ(switches[6].pixel(x, 8), x == 4 ? DOT : WHITE) << x;
    }
    // 2 to 5: the 9 x 9 box in columns 0 to 8, rows 4 to 12, its sign in
    // dark grey; the plus has a vertical bar, the minus does not.
    for (int icon = 2; icon <= 5; ++icon) {
        for (int k = 0; k <= 8; ++k) {
            EXPECT_EQ(switches[icon].pixel(k, 4), DOT) << icon;
            EXPECT_EQ(switches[icon].pixel(k, 12), DOT) << icon;
            EXPECT_EQ(switches[icon].pixel(0, 4 + k), DOT) << icon;
            EXPECT_EQ(switches[icon].pixel(8, 4 + k), DOT) << icon;
        }
        EXPECT_EQ(switches[icon].pixel(4, 8), SIGN) << icon;
        // Icons 2 and 3 draw the plus's vertical bar, and 4 and 5 do not.
        EXPECT_EQ(switches[icon].pixel(4, 6), icon < 4 ? SIGN : WHITE) << icon;
        // Icons 3 and 5 carry the dotted line on below the box at row 14. Icons 2 and 4 stop at
        // the box.
        EXPECT_EQ(switches[icon].pixel(4, 14), icon % 2 == 1 ? DOT : WHITE) << icon;
        // All four draw the turn to the right of the box, reaching x 14.
        EXPECT_EQ(switches[icon].pixel(14, 8), DOT) << icon;
    }
}

} // namespace
