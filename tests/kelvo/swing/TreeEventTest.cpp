/*
 * Checks that a tree event keeps its id, position, source node and panel, and how its text form is
 * built. The text form names each of the four known ids and shows null for a missing node or
 * panel. An id outside the known range gives no text at all.
 */
#include "kelvo/swing/TreeEvent.h"

#include "kelvo/swing/TreePanel.h"
#include "kelvo/xml/XMLNode.h"

#include <gtest/gtest.h>

using libs::kelvo::swing::TreeEvent;
using libs::kelvo::swing::TreePanel;
using libs::kelvo::xml::XMLNode;

namespace {

TEST(TreeEventTest, TextNamesTheIdNodeAndPanel)
{
    TreePanel panel(QStringLiteral("tree"), 240);
    XMLNode node(QStringLiteral("item"));
    node.addAttribute(QStringLiteral("name"), QStringLiteral("first"));

    const TreeEvent event(TreeEvent::NODE_ACCESSED, 12, 34, &node, &panel);
    EXPECT_EQ(event.getID(), TreeEvent::NODE_ACCESSED);
    EXPECT_EQ(event.getX(), 12);
    EXPECT_EQ(event.getY(), 34);
    EXPECT_EQ(event.getSource(), &node);
    EXPECT_EQ(event.getPanel(), &panel);
    EXPECT_EQ(event.toString(),
              QStringLiteral("TreeEvent (id=NODE_ACCESSED, x=12, y=34, src=") + node.toString()
                  + QStringLiteral(", panel=<tree tableOffset=\"240\"/>)"));

    // The array index equals the event id, so names[id] is the expected name for ids 0 to 3.
    const char* const names[] = {"UNKNOWN_EVENT", "MENU_TRIGGERED", "NODE_ACCESSED", "NODE_EXPANDED"};
    for (int id = 0; id < 4; ++id) {
        // x −1 and a null source show that a negative position and a missing node are still
        // written out.
        const std::optional<QString> text = TreeEvent(id, -1, 0, nullptr, &panel).toString();
        ASSERT_TRUE(text) << id;
        EXPECT_TRUE(
            text->startsWith(QStringLiteral("TreeEvent (id=") + QLatin1String(names[id]) + ", x=-1, y=0, src=null,"))
            << text->toStdString();
    }
    EXPECT_EQ(TreeEvent(1, 0, 0, nullptr, nullptr).toString(),
              QStringLiteral("TreeEvent (id=MENU_TRIGGERED, x=0, y=0, src=null, panel=null)"));
    // Ids just outside 0..3, on either side, give an empty optional rather than a text.
    EXPECT_FALSE(TreeEvent(4, 0, 0, nullptr, nullptr).toString());
    EXPECT_FALSE(TreeEvent(-1, 0, 0, nullptr, nullptr).toString());
}

} // namespace
