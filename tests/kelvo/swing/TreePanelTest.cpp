/*
 * Drives the tree panel inside a scroll area with synthetic mouse events. It checks shown rows,
 * selection, expansion, dragging the divider, listeners and the painted picture pixel by pixel.
 * Each test parses a small document, and load() gives every node a view state and hands the tree
 * to the panel. Pending events are processed before anything is read. Rows are 16 pixels tall from
 * y 1, so most positions are written through top(). The last test calls the panel's input steps
 * directly, to check that a panel deleted by its own listener is not touched again.
 */
#include "kelvo/swing/TreePanel.h"

#include "kelvo/swing/TreeEvent.h"
#include "kelvo/swing/TreeListener.h"
#include "kelvo/swing/TreeObject.h"
#include "kelvo/xml/XMLNode.h"
#include "kelvo/xml/XMLTree.h"

#include <QApplication>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>

#include "TreeColours.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using libs::kelvo::swing::TreeEvent;
using libs::kelvo::swing::TreeListener;
using libs::kelvo::swing::TreeObject;
using libs::kelvo::swing::TreePanel;
using libs::kelvo::xml::XMLNode;
using libs::kelvo::xml::XMLObject;
using libs::kelvo::xml::XMLTree;

using namespace tree_colours;

namespace {

// The top of shown row r.
int top(int row)
{
    // Row r covers y 16r + 1 to 16r + 16. For example, row 2 starts at 33 and row 0 at 1.
    return 16 * row + 1;
}

// Mouse input as the window system delivers it: every press has its
// release, and the second press of a double click is followed by the
// double-click event.
class Mouse {
public:
    explicit Mouse(QWidget& target) : target_(target) {}

    void click(int x, int y, Qt::MouseButton button = Qt::LeftButton, Qt::KeyboardModifiers modifiers = {})
    {
        send(QEvent::MouseButtonPress, x, y, button, button, modifiers);
        send(QEvent::MouseButtonRelease, x, y, button, {}, modifiers);
    }
    void doubleClick(int x, int y)
    {
        click(x, y);
        send(QEvent::MouseButtonPress, x, y, Qt::LeftButton, Qt::LeftButton, {});
        send(QEvent::MouseButtonDblClick, x, y, Qt::LeftButton, Qt::LeftButton, {});
        send(QEvent::MouseButtonRelease, x, y, Qt::LeftButton, {}, {});
    }
    void press(int x, int y) { send(QEvent::MouseButtonPress, x, y, Qt::LeftButton, Qt::LeftButton, {}); }
    // A move carries no button of its own but reports the left button as held, which is what makes
    // it a drag.
    void drag(int x, int y) { send(QEvent::MouseMove, x, y, Qt::NoButton, Qt::LeftButton, {}); }
    void release(int x, int y) { send(QEvent::MouseButtonRelease, x, y, Qt::LeftButton, {}, {}); }

private:
    void send(QEvent::Type type, int x, int y, Qt::MouseButton button, Qt::MouseButtons buttons,
              Qt::KeyboardModifiers modifiers)
    {
        const QPointF at(x, y);
        // The event carries both the local position and the global one mapped from the target, as
        // a real event does.
        QMouseEvent event(type, at, target_.mapToGlobal(at), button, buttons, modifiers);
        QApplication::sendEvent(&target_, &event);
    }

    QWidget& target_;
};

// Listener that logs the fields of each event together with a tag. Tests can then tell which
// registration heard it, and in what order.
class Recorder : public TreeListener {
public:
    struct Heard {
        int id;
        int x;
        int y;
        XMLNode* source;
        TreePanel* panel;
        int by;
    };

    Recorder(std::vector<Heard>& log, int tag) : log_(log), tag_(tag) {}
    void handleTreeEvent(const TreeEvent& event) override
    {
        log_.push_back({event.getID(), event.getX(), event.getY(), event.getSource(), event.getPanel(), tag_});
    }

private:
    std::vector<Heard>& log_;
    int tag_;
};

// A payload of another kind than the panel's.
class Foreign : public XMLObject {
public:
    // Clone gives a new Foreign, so a copied node keeps a payload that is not a TreeObject.
    std::unique_ptr<XMLObject> Clone() const override { return std::make_unique<Foreign>(); }
};

class TreePanelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        area_.setFrameShape(QFrame::NoFrame);
        // With the horizontal bar off, the panel takes the viewport's width.
        area_.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        panel_ = new TreePanel(QStringLiteral("layout"));
        area_.setWidget(panel_);
        area_.resize(400, 300);
        area_.show();
        // Shows the area and processes events so the panel has its real size before a test starts.
        QApplication::processEvents();
    }

    // Parses the document and gives every element a view state: expandable
    // when it has children, and then expanded as asked.
    void load(const QString& text, bool expanded = true)
    {
        tree_ = std::make_shared<XMLTree>(text);
        for (XMLNode* node : tree_->toVector()) {
            auto object = std::make_unique<TreeObject>(true, node->getChild() != nullptr, std::nullopt);
            // Only nodes with children are marked expanded, so a leaf never counts as open.
            object->setExpanded(expanded && node->getChild() != nullptr);
            node->setObject(std::move(object));
        }
        panel_->setTree(tree_);
        settle();
    }

    static void settle() { QApplication::processEvents(); }

    XMLNode* node(const QString& name) const { return tree_->findNode(name); }
    // Dereferences the cast result, so the node's payload has to be a TreeObject.
    static TreeObject& view(XMLNode* node) { return *dynamic_cast<TreeObject*>(node->getObject()); }

    // The element names of the shown rows.
    QStringList rows() const
    {
        QStringList names;
        // getNodeAtRow gives null past the last shown row, and that ends the loop.
        for (int row = 0; XMLNode* node = panel_->getNodeAtRow(row); ++row)
            names << node->getName().value_or(QString());
        return names;
    }
    static QStringList namesOf(const std::vector<XMLNode*>& nodes)
    {
        QStringList names;
        for (const XMLNode* node : nodes)
            names << node->getName().value_or(QString());
        return names;
    }
    // With false the selection is read without being cleared. The call with no argument clears
    // what it returns, as the click test shows.
    QStringList selected() const { return namesOf(panel_->getSelectedNodes(false)); }

    // What the scroll area shows, in viewport coordinates.
    QImage picture()
    {
        settle();
        // Grabbing the scroll area gives viewport coordinates, so scrolled content appears shifted
        // up by the scroll value.
        return area_.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    }

    QScrollArea area_;
    TreePanel* panel_ = nullptr;
    std::shared_ptr<XMLTree> tree_;
};

// A root with seven leaves: fully expanded, eight rows r and a to g.
const QString FLAT = QStringLiteral("<r><a/><b/><c/><d/><e/><f/><g/></r>");

TEST_F(TreePanelTest, DividerStaysAtOrRightOfItsMinimum)
{
    EXPECT_EQ(TreePanel(QStringLiteral("p"), 100).getTableOffset(), 100); // the constructor does not test
    EXPECT_EQ(panel_->getTableOffset(), 200);
    EXPECT_EQ(panel_->getMinTableOffset(), 150);

    panel_->setTableOffset(100);
    EXPECT_EQ(panel_->getTableOffset(), 150);
    panel_->setTableOffset(200);
    // Raising the minimum above the divider pulls the divider up to it. Lowering the minimum later
    // leaves the divider where it is.
    panel_->setMinTableOffset(300);
    EXPECT_EQ(panel_->getTableOffset(), 300);
    panel_->setMinTableOffset(100);
    EXPECT_EQ(panel_->getTableOffset(), 300);
}

TEST_F(TreePanelTest, LayoutTextRestoresTheDivider)
{
    panel_->setTableOffset(321);
    EXPECT_EQ(panel_->toString(), QStringLiteral("<layout tableOffset=\"321\"/>"));

    TreePanel other(QStringLiteral("layout"));
    // fromString reads the tableOffset attribute of the root element back into the divider.
    other.fromString(panel_->toString());
    EXPECT_EQ(other.getTableOffset(), 321);
    // Texts without a root element change nothing.
    for (const QString& text : {QString(), QStringLiteral("no element"), QStringLiteral("<open")}) {
        other.fromString(text);
        EXPECT_EQ(other.getTableOffset(), 321) << text.toStdString();
    }
}

TEST_F(TreePanelTest, DraggingTheDividerMovesItUntilRelease)
{
    load(FLAT);
    Mouse mouse(*panel_);
    mouse.press(250, top(1) + 8); // right of the divider: a drag, not a selection
    mouse.drag(290, top(1) + 8);
    // The divider moves by the drag distance: 200 + (290 − 250) = 240.
    EXPECT_EQ(panel_->getTableOffset(), 240);
    mouse.drag(100, top(1) + 8);
    EXPECT_EQ(panel_->getTableOffset(), 150); // the minimum holds during a drag
    mouse.release(100, top(1) + 8);
    // After the release, moves no longer drag the divider.
    mouse.drag(390, top(1) + 8);
    EXPECT_EQ(panel_->getTableOffset(), 150);
    EXPECT_TRUE(selected().isEmpty());
}

TEST_F(TreePanelTest, ShownRowsFollowExpansionAndFiltering)
{
    load(QStringLiteral("<r><a><a1/><a2><x/></a2></a><b/></r>"), false);
    EXPECT_EQ(rows(), QStringList({"r"}));
    // Any row outside 0 to count − 1 gives null, on either side.
    EXPECT_EQ(panel_->getNodeAtRow(1), nullptr);
    EXPECT_EQ(panel_->getNodeAtRow(-1), nullptr);

    panel_->expandAllNodes(true);
    EXPECT_EQ(rows(), QStringList({"r", "a", "a1", "a2", "x", "b"}));
    // Collapsing a2 hides x but keeps a2's own row.
    view(node("a2")).setExpanded(false);
    EXPECT_EQ(rows(), QStringList({"r", "a", "a1", "a2", "b"}));

    // Filtering hides an invisible node with its subtree; without the
    // filter invisibility does nothing.
    view(node("a")).setVisible(false);
    EXPECT_EQ(rows(), QStringList({"r", "a", "a1", "a2", "b"}));
    panel_->setFiltered(true);
    EXPECT_EQ(rows(), QStringList({"r", "b"}));
    panel_->toggleFiltered();
    EXPECT_FALSE(panel_->isFiltered());
    EXPECT_EQ(rows().size(), 5);

    // An invisible root leaves nothing to show.
    view(node("r")).setVisible(false);
    panel_->setFiltered(true);
    EXPECT_TRUE(rows().isEmpty());
    // With no rows, the preferred size is 0 wide and 1 high, the single pixel above row 0.
    EXPECT_EQ(panel_->getPreferredSize(), QSize(0, 1));
}

TEST_F(TreePanelTest, NodesWithoutViewStateTakeARowButNeverOpen)
{
    load(QStringLiteral("<r><bare><hidden/></bare><foreign><hidden/></foreign><b/></r>"));
    // bare has no payload at all. Both it and foreign still take a row, but their children stay
    // hidden even after expand-all.
    node("bare")->setObject(nullptr);
    node("foreign")->setObject(std::make_unique<Foreign>()); // not a TreeObject: counts as none
    panel_->expandAllNodes(true);
    EXPECT_EQ(rows(), QStringList({"r", "bare", "foreign", "b"}));

    panel_->setFiltered(true); // no view state is visible
    EXPECT_EQ(rows(), QStringList({"r", "bare", "foreign", "b"}));

    panel_->selectAllNodes(true);
    // Selecting all walks the whole document, so both hidden children are selected. bare and
    // foreign have no state that can be selected.
    EXPECT_EQ(selected(), QStringList({"r", "hidden", "hidden", "b"}));
    panel_->selectAllNodes(false);
    Mouse(*panel_).click(100, top(2) + 8); // on the foreign row: nothing to select
    Mouse(*panel_).click(10, top(2) + 8);  // its expander: nothing to expand
    EXPECT_TRUE(selected().isEmpty());
    EXPECT_EQ(rows().size(), 4);
    // Painted like any other row without view state: no icon or label.
    const QImage image = picture();
    // The row is blank from the left edge up to x 150, the divider's minimum.
    for (int x = 0; x < 150; ++x)
        ASSERT_EQ(image.pixel(x, top(2) + 8), WHITE) << x;
}

TEST_F(TreePanelTest, PreferredHeightIsCachedUntilRevalidate)
{
    load(QStringLiteral("<r><a><a1/><a2/></a><b/></r>"), false);
    panel_->expandAllNodes(false);
    view(node("r")).setExpanded(true);
    panel_->revalidate();
    // Three rows r, a and b give 3 × 16 + 1 = 49. The width is reported as 0.
    EXPECT_EQ(panel_->getPreferredSize(), QSize(0, 3 * 16 + 1));

    view(node("a")).setExpanded(true); // behind the panel's back
    // The cached height ignores the change until revalidate recounts it. Five rows then give 5 ×
    // 16 + 1 = 81.
    EXPECT_EQ(panel_->getPreferredSize(), QSize(0, 3 * 16 + 1));
    panel_->revalidate();
    EXPECT_EQ(panel_->getPreferredSize(), QSize(0, 5 * 16 + 1));
}

TEST_F(TreePanelTest, ScrollAreaTakesThePreferredHeightAndViewportWidth)
{
    QString text = QStringLiteral("<r>");
    for (int i = 0; i < 40; ++i)
        text += QStringLiteral("<n/>");
    load(text + QStringLiteral("</r>"), false);
    EXPECT_EQ(panel_->height(), area_.viewport()->height()); // one row: as tall as the viewport
    panel_->expandAllNodes(true);
    settle();
    // The root plus 40 children make 41 rows: 41 × 16 + 1 = 657 pixels. That is taller than the
    // viewport, so the panel takes its preferred height.
    EXPECT_EQ(panel_->height(), 41 * 16 + 1);
    EXPECT_EQ(panel_->width(), area_.viewport()->width());
}

TEST_F(TreePanelTest, RowsArePaintedSixteenApartFromYOne)
{
    // Each row's band has its own colour; scrolled, the rows in view are
    // painted where the viewport shows them.
    QString text = QStringLiteral("<r BackgroundColor=\"0,0,200\">");
    for (int i = 1; i < 60; ++i)
        text += QStringLiteral("<n BackgroundColor=\"%1,0,200\"/>").arg(i);
    load(text + QStringLiteral("</r>"));

    QImage image = picture();
    // The band starts 18 right of the icon (x 3) and 2 below the row top.
    EXPECT_EQ(image.pixel(3 + 18, top(0) + 2), qRgb(0, 0, 200));
    EXPECT_EQ(image.pixel(3 + 18, top(0) + 1), WHITE);
    for (int row = 1; row < 5; ++row) {
        // The children sit at depth 1, so their icon and band start 19 pixels further right than
        // the root's.
        EXPECT_EQ(image.pixel(3 + 19 + 18, top(row) + 2), qRgb(row, 0, 200)) << row;
        EXPECT_EQ(image.pixel(3 + 19 + 18, top(row) + 15), qRgb(row, 0, 200)) << row;
        EXPECT_EQ(image.pixel(3 + 19 + 18, top(row) + 1), WHITE) << row;
    }

    // Scrolling by 30 rows puts row 30's top at viewport y 1.
    area_.verticalScrollBar()->setValue(16 * 30);
    image = picture();
    // The expected point is top(30) + 2 − 480 = 483 − 480 = 3.
    EXPECT_EQ(image.pixel(3 + 19 + 18, top(30) + 2 - 16 * 30), qRgb(30, 0, 200));
    EXPECT_EQ(image.pixel(3 + 19 + 18, top(40) + 2 - 16 * 30), qRgb(40, 0, 200));
}

TEST_F(TreePanelTest, ConnectorsFollowTheShownSiblings)
{
    // Connectors of depth 1 sit at panel x 6, their line at x 10; depth 2
    // draws the line of its parent's level at the same x.
    load(QStringLiteral("<r><a><a1/></a><b/><c><c1/></c></r>"));
    view(node("c")).setVisible(false);
    // x 10 = 6 + 4: column 4 of a connector icon drawn at x 6, where the switch icons draw their
    // line.
    const int line = 3 + 3 + 4;

    QImage image = picture(); // rows r, a, a1, b, c, c1
    EXPECT_EQ(image.pixel(line, top(2) + 6), DOT) << "a1: the line of a, which has siblings after it";
    EXPECT_EQ(image.pixel(line, top(3) + 14), DOT) << "b: more siblings after it";
    EXPECT_EQ(image.pixel(line, top(4) + 14), WHITE) << "c: the last sibling";

    panel_->setFiltered(true); // rows r, a, a1, b
    image = picture();
    EXPECT_EQ(image.pixel(line, top(3) + 2), DOT) << "b: the line from the top";
    EXPECT_EQ(image.pixel(line, top(3) + 8), DOT) << "b: the turn";
    EXPECT_EQ(image.pixel(line, top(3) + 14), WHITE) << "b: now the last shown sibling";
    EXPECT_EQ(image.pixel(line, top(2) + 6), DOT) << "a1: b still follows a";

    // Hiding b as well leaves a as the last shown child of r.
    view(node("b")).setVisible(false);
    panel_->revalidate(); // rows r, a, a1
    image = picture();
    EXPECT_EQ(image.pixel(line, top(2) + 6), WHITE) << "a1: a is now the last shown child";
    EXPECT_EQ(image.pixel(line, top(1) + 14), WHITE) << "a: its box is the last-sibling form";
}

TEST_F(TreePanelTest, ExpanderBoxIsDrawnWhereItsHitAreaIs)
{
    // a at depth 1: the box covers panel columns 6 to 14, row pixels 4 to 12.
    load(QStringLiteral("<r><a><a1/><a2/></a><b/></r>"), false);
    view(node("r")).setExpanded(true);
    panel_->revalidate();
    QImage image = picture();
    EXPECT_EQ(image.pixel(6, top(1) + 4), DOT);
    EXPECT_EQ(image.pixel(14, top(1) + 12), DOT);
    EXPECT_EQ(image.pixel(15, top(1) + 4), WHITE);
    EXPECT_EQ(image.pixel(10, top(1) + 6), SIGN) << "plus while collapsed";

    struct Case {
        int x;
        int inRow; // (y - 1) mod 16
        bool toggles;
    };
    // The hit area accepted here spans x 6 to 14 and offsets 5 to 13 within the row. x 5, x 15 and
    // offsets 4 and 14 miss, as do x 18 and 21, which lie between the box and the label.
    const Case cases[] = {
        {6, 5, true},   {14, 13, true},  {10, 8, true},  {5, 8, false},  {15, 8, false},
        {10, 4, false}, {10, 14, false}, {18, 8, false}, {21, 8, false},
    };
    for (const Case& c : cases) {
        Mouse(*panel_).click(c.x, top(1) + c.inRow);
        EXPECT_EQ(view(node("a")).isExpanded(), c.toggles) << c.x << "," << c.inRow;
        EXPECT_EQ(rows().size(), c.toggles ? 5 : 3) << c.x << "," << c.inRow;
        EXPECT_TRUE(selected().isEmpty()) << c.x << "," << c.inRow; // left of the label nothing selects
        // Collapses a again and recounts the rows, so each case starts from three rows.
        view(node("a")).setExpanded(false);
        panel_->revalidate();
    }

    Mouse(*panel_).click(10, top(1) + 8);
    image = picture();
    EXPECT_EQ(image.pixel(10, top(1) + 6), WHITE) << "minus while expanded";
    EXPECT_EQ(image.pixel(8, top(1) + 8), SIGN);
    // Five rows (81 pixels) still fit inside the viewport, so the panel stays as tall as the
    // viewport.
    EXPECT_EQ(panel_->height(), area_.viewport()->height());
    EXPECT_EQ(panel_->getPreferredSize().height(), 5 * 16 + 1);
}

TEST_F(TreePanelTest, PressesAtSixteenAndSeventeenMeetRowsZeroAndOne)
{
    load(FLAT);
    struct Case {
        int y;
        QStringList selected;
    };
    // y 0 and y 16 both fall in row 0, and row 1 starts at 17. A press is matched to row (y − 1) /
    // 16, and y 0 counts as row 0.
    const Case cases[] = {
        {0, {"r"}}, {1, {"r"}}, {16, {"r"}}, {17, {"a"}}, {32, {"a"}}, {33, {"b"}},
    };
    for (const Case& c : cases) {
        Mouse(*panel_).click(100, c.y);
        EXPECT_EQ(selected(), c.selected) << c.y;
    }
}

TEST_F(TreePanelTest, ShiftSelectsTheRangeFromTheAnchor)
{
    load(FLAT); // rows r, a .. g
    Mouse mouse(*panel_);
    const auto at = [](int row) { return top(row) + 8; };
    mouse.click(100, at(2));
    // Shift on the anchor itself selects only that row.
    mouse.click(100, at(2), Qt::LeftButton, Qt::ShiftModifier);
    EXPECT_EQ(selected(), QStringList({"b"}));
    mouse.click(100, at(5), Qt::LeftButton, Qt::ShiftModifier);
    EXPECT_EQ(selected(), QStringList({"b", "c", "d", "e"}));
    mouse.click(100, at(0), Qt::LeftButton, Qt::ShiftModifier); // the anchor stays at b
    EXPECT_EQ(selected(), QStringList({"r", "a", "b"}));

    // Ctrl toggles one row and moves the anchor.
    mouse.click(100, at(6), Qt::LeftButton, Qt::ControlModifier);
    EXPECT_EQ(selected(), QStringList({"r", "a", "b", "f"}));
    mouse.click(100, at(7), Qt::LeftButton, Qt::ShiftModifier);
    // The Ctrl click moved the anchor to f, so Shift on g replaces the selection with f to g.
    EXPECT_EQ(selected(), QStringList({"f", "g"}));
    mouse.click(100, at(7), Qt::LeftButton, Qt::ControlModifier);
    // Ctrl on a row that is already selected deselects it.
    EXPECT_EQ(selected(), QStringList({"f"}));

    // toggleSelectionRange takes its ends in any order and toggles.
    panel_->toggleSelectionRange(7, 5);
    // Toggling rows 5 to 7 (e, f, g) when only f is selected gives e and g.
    EXPECT_EQ(selected(), QStringList({"e", "g"}));
}

TEST_F(TreePanelTest, ClicksSelectOneNodeAndTheDocumentKeepsTheState)
{
    load(QStringLiteral("<r><a><a1/></a><b/></r>"));
    view(node("a")).setExpanded(false);
    panel_->revalidate();               // rows r, a, b
    view(node("a1")).setSelected(true); // hidden, still deselected by a click
    Mouse mouse(*panel_);
    mouse.click(100, top(2) + 8);
    EXPECT_EQ(selected(), QStringList({"b"}));
    mouse.click(100, top(9) + 8); // below the last row
    EXPECT_EQ(selected(), QStringList({"b"}));

    panel_->selectAllNodes(true);
    EXPECT_EQ(selected(), QStringList({"r", "a", "a1", "b"}));
    EXPECT_EQ(namesOf(panel_->getMergeableNodes()), QStringList({"r", "a", "a1", "b"}));
    EXPECT_EQ(namesOf(panel_->getSelectedNodes()), QStringList({"r", "a", "a1", "b"}));
    EXPECT_TRUE(selected().isEmpty()) << "getSelectedNodes() deselects what it returns";
    EXPECT_EQ(namesOf(panel_->getMergeableNodes()), QStringList({"r"})) << "expanded only";

    // A copied subtree keeps its look.
    view(node("a")).setSelected(true);
    // Copying a node clones its payload, so the copy carries its own view state.
    const XMLNode copy(*node("a"));
    const auto* copied = dynamic_cast<const TreeObject*>(copy.getObject());
    ASSERT_NE(copied, nullptr);
    EXPECT_TRUE(copied->isSelected());
    EXPECT_TRUE(copied->isExpandable());
}

TEST_F(TreePanelTest, SelectionIsHighlightedOnlyWhenSelectable)
{
    load(QStringLiteral("<r><a/><b/></r>"));
    view(node("a")).setSelected(true);
    view(node("b")).setSelected(true);
    view(node("b")).setSelectable(false);
    const QImage image = picture();
    const int x = 3 + 19 + 18; // the highlight starts where the band would
    // The highlight colour painted for a row that is both selected and selectable.
    EXPECT_EQ(image.pixel(x, top(1) + 2), qRgb(223, 223, 223));
    EXPECT_EQ(image.pixel(x, top(2) + 2), WHITE);
    EXPECT_EQ(selected(), QStringList({"a", "b"})) << "selectable only decides the highlight";
}

TEST_F(TreePanelTest, LookupsUseTheDocument)
{
    // Before any tree is set, each lookup gives null or an empty list.
    EXPECT_EQ(panel_->findNode(QStringLiteral("a")), nullptr);
    EXPECT_EQ(panel_->findNodeByAttribute(QStringLiteral("k"), QStringLiteral("v")), nullptr);
    EXPECT_EQ(panel_->getNodeAtRow(0), nullptr);
    EXPECT_TRUE(panel_->getSelectedNodes().empty());
    load(QStringLiteral("<r><a/><b k=\"v\"/></r>"));
    EXPECT_EQ(panel_->findNode(QStringLiteral("a")), tree_->getRoot()->getChild());
    EXPECT_EQ(panel_->findNodeByAttribute(QStringLiteral("k"), QStringLiteral("v")), node("b"));
}

TEST_F(TreePanelTest, ListenersHearDoubleAndMenuClicks)
{
    load(FLAT);
    std::vector<Recorder::Heard> log;
    Recorder first(log, 1);
    Recorder second(log, 2);
    panel_->addTreeListener(&first);
    panel_->addTreeListener(&second);
    // first is registered twice, and it is called once for each registration, in registration
    // order.
    panel_->addTreeListener(&first);
    Mouse mouse(*panel_);

    mouse.doubleClick(100, top(1) + 8);
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].id, TreeEvent::NODE_ACCESSED);
    EXPECT_EQ(log[0].x, 100);
    EXPECT_EQ(log[0].y, top(1) + 8);
    EXPECT_EQ(log[0].source, node("a"));
    EXPECT_EQ(log[0].panel, panel_);
    EXPECT_EQ(log[0].by, 1);
    EXPECT_EQ(log[1].by, 2);
    EXPECT_EQ(log[2].by, 1);
    EXPECT_EQ(selected(), QStringList({"a"}));

    panel_->removeTreeListener(&first); // the first registration only
    log.clear();
    mouse.click(100, top(2) + 8, Qt::RightButton);
    mouse.click(100, top(3) + 8, Qt::MiddleButton);
    // Two menu clicks, right and middle, each reach both remaining registrations: four entries in
    // all.
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0].id, TreeEvent::MENU_TRIGGERED);
    EXPECT_EQ(log[0].source, node("b"));
    EXPECT_EQ(log[0].by, 2);
    EXPECT_EQ(log[1].by, 1);
    EXPECT_EQ(log[2].source, node("c"));
    EXPECT_EQ(selected(), QStringList({"a"})) << "menu clicks do not select";

    log.clear();
    mouse.doubleClick(100, top(20) + 8); // below the last row
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].id, TreeEvent::NODE_ACCESSED);
    // A double click below the rows still notifies the listeners, but with no source node, and the
    // selection stays.
    EXPECT_EQ(log[0].source, nullptr);
    EXPECT_EQ(selected(), QStringList({"a"}));

    log.clear();
    // Right of the divider, neither a double click nor a menu click notifies anyone.
    mouse.doubleClick(250, top(1) + 8); // on the divider side
    mouse.click(250, top(1) + 8, Qt::RightButton);
    EXPECT_TRUE(log.empty());
}

TEST_F(TreePanelTest, ListenerMayRemoveItselfWhileCalled)
{
    load(FLAT);
    // A listener that unregisters during its own call. The listener after it must still hear that
    // event, and the next event skips the one that left.
    struct Leaving : TreeListener {
        TreePanel* panel;
        int calls = 0;
        void handleTreeEvent(const TreeEvent&) override
        {
            ++calls;
            panel->removeTreeListener(this);
        }
    } leaving;
    leaving.panel = panel_;
    std::vector<Recorder::Heard> log;
    Recorder after(log, 1);
    panel_->addTreeListener(&leaving);
    panel_->addTreeListener(&after);
    // y 8 lies in row 0, so both clicks are menu clicks on r.
    Mouse(*panel_).click(100, 8, Qt::RightButton);
    Mouse(*panel_).click(100, 8, Qt::RightButton);
    EXPECT_EQ(leaving.calls, 1);
    EXPECT_EQ(log.size(), 2u);
}

// Table cells: where each width entry puts its cell, on a panel whose
// divider is at 200.
class TreePanelCellsTest : public TreePanelTest {
protected:
    // The runs of cell colour on the cells' top line (y + 2), right of the
    // divider: start and width of each.
    std::vector<std::pair<int, int>> cells(const QImage& image, int row)
    {
        std::vector<std::pair<int, int>> runs;
        const int y = top(row) + 2;
        // The scan starts 5 left of the divider, so a cell that begins at the divider is seen
        // whole.
        for (int x = panel_->getTableOffset() - 5; x < image.width(); ++x) {
            if (image.pixel(x, y) != CELL)
                continue;
            const int start = x;
            // Walks to the end of the run. The loop's own increment then skips the pixel after it,
            // which is not cell colour anyway.
            while (x < image.width() && image.pixel(x, y) == CELL)
                ++x;
            runs.emplace_back(start, x - start);
        }
        return runs;
    }
    // The width the panel itself gives the text, so expectations follow whatever font is in use.
    int widthOf(const char* text) const { return panel_->getStringWidth(QString::fromLatin1(text)); }
};

TEST_F(TreePanelCellsTest, LabelFixedAndFillingCells)
{
    // Values without ascenders keep the top line of each cell clear.
    load(QStringLiteral(
        "<r TreeTableSorting=\"p,q,s\" TreeTableCellWidths=\"-1,40,0\" p=\"ace\" q=\"mon\" s=\"sun\"/>"));
    const QImage image = picture();
    const int divider = 200;
    const int right = panel_->width();
    ASSERT_EQ(image.width(), right);

    // The grey label ends 5 pixels left of the divider.
    int inked = 0;
    // Every pixel of row 0 from the label's start up to the divider is checked: the last 5 are
    // blank, and any ink is grey.
    for (int y = top(0); y < top(1); ++y) {
        for (int x = divider - 5; x < divider; ++x)
            ASSERT_EQ(image.pixel(x, y), WHITE) << x << "," << y;
        for (int x = divider - 5 - widthOf("ace"); x < divider - 5; ++x) {
            const QRgb pixel = image.pixel(x, y);
            if (pixel != WHITE) {
                ++inked;
                EXPECT_TRUE(qRed(pixel) == qGreen(pixel) && qGreen(pixel) == qBlue(pixel)) << x << "," << y;
            }
        }
    }
    EXPECT_GT(inked, 0);

    const auto runs = cells(image, 0);
    ASSERT_EQ(runs.size(), 2u);
    // Width −1 is the label, so the first cell is the fixed one: 40 pixels from the divider.
    EXPECT_EQ(runs[0], std::make_pair(divider, 40));
    // Cells are 2 apart, and the 0-width cell fills to 3 short of the right edge. On a panel 400
    // wide it starts at 242 and is 155 wide.
    EXPECT_EQ(runs[1], std::make_pair(divider + 42, right - 3 - (divider + 42)));
    // Each cell's shadow lies one pixel right of the cell and one below its top line.
    EXPECT_EQ(image.pixel(divider + 40, top(0) + 3), SHADOW);
    EXPECT_EQ(image.pixel(right - 3, top(0) + 3), SHADOW);
    EXPECT_EQ(image.pixel(right - 2, top(0) + 3), WHITE);
}

TEST_F(TreePanelCellsTest, OtherWidthEntries)
{
    const int divider = 200;
    const int ace = widthOf("ace");
    const int mon = widthOf("mon");
    struct Case {
        const char* widths;
        std::vector<std::pair<int, int>> cells;
    };
    const Case cases[] = {
        // No list, or too short a list: text width + 20.
        {nullptr, {{divider, ace + 20}, {divider + ace + 22, mon + 20}}},
        {"30", {{divider, 30}, {divider + 32, mon + 20}}},
        // An entry that is not a whole number counts as none.
        {"x,1.5", {{divider, ace + 20}, {divider + ace + 22, mon + 20}}},
        // Below -1: no width, the next cell 2 further on.
        {"-2,30", {{divider + 2, 30}}},
        // A filling cell is never narrower than its text + 20.
        {"170,0", {{divider, 170}, {divider + 172, mon + 20}}},
    };
    for (const Case& c : cases) {
        QString text = QStringLiteral("<r TreeTableSorting=\"p,q\" p=\"ace\" q=\"mon\"");
        if (c.widths)
            text += QStringLiteral(" TreeTableCellWidths=\"%1\"").arg(QLatin1String(c.widths));
        load(text + QStringLiteral("/>"));
        const QImage image = picture();
        std::vector<std::pair<int, int>> expected;
        for (const auto& cell : c.cells)
            if (cell.first < image.width())
                expected.emplace_back(cell.first, std::min(cell.second, image.width() - cell.first));
        EXPECT_EQ(cells(image, 0), expected) << (c.widths ? c.widths : "none");
    }
}

TEST_F(TreePanelCellsTest, CellColourAndHugeWidths)
{
    // Widths at the int maximum still paint the cell colour from the divider to the right edge.
    load(QStringLiteral("<r TreeTableSorting=\"p,q,s\" TreeTableCellWidths=\"2147483647,2147483647,0\" "
                        "TreeTableCellColor=\"10,20,30\" p=\"ace\"/>"));
    const QImage image = picture();
    EXPECT_EQ(image.pixel(200, top(0) + 2), qRgb(10, 20, 30));
    EXPECT_EQ(image.pixel(image.width() - 1, top(0) + 2), qRgb(10, 20, 30));

    load(QStringLiteral("<r TreeTableSorting=\"p\" TreeTableCellColor=\"10,20\" p=\"ace\"/>"));
    EXPECT_EQ(picture().pixel(200, top(0) + 2), CELL) << "a malformed colour gives the default";
}

TEST_F(TreePanelTest, DeepDocumentOpensExpandsAndCloses)
{
    // Each n holds the next, so fully expanded there is one row per level.
    constexpr int DEPTH = 100000;
    QString text;
    // Each level adds 7 characters: 3 for <n> and 4 for </n>.
    text.reserve(DEPTH * 7);
    for (int i = 0; i < DEPTH; ++i)
        text += QStringLiteral("<n>");
    for (int i = 0; i < DEPTH; ++i)
        text += QStringLiteral("</n>");
    load(text, false);
    EXPECT_EQ(rows().size(), 1);

    panel_->expandAllNodes(true);
    // 100000 rows of 16 pixels plus the top pixel: 1,600,001.
    EXPECT_EQ(panel_->getPreferredSize().height(), DEPTH * 16 + 1);
    XMLNode* deepest = panel_->getNodeAtRow(DEPTH - 1);
    ASSERT_NE(deepest, nullptr);
    // The last row is the innermost element, which has no child.
    EXPECT_EQ(deepest->getChild(), nullptr);
    EXPECT_EQ(panel_->getNodeAtRow(DEPTH), nullptr);

    area_.verticalScrollBar()->setValue(area_.verticalScrollBar()->maximum());
    const QImage image = picture();
    EXPECT_FALSE(image.isNull());
    panel_->selectAllNodes(true);
    EXPECT_EQ(panel_->getSelectedNodes().size(), size_t{DEPTH});

    panel_->expandAllNodes(false);
    EXPECT_EQ(panel_->getPreferredSize().height(), 16 + 1);
    // With the tree dropped, the panel has no rows left.
    panel_->setTree(nullptr);
    tree_.reset();
    EXPECT_EQ(panel_->getNodeAtRow(0), nullptr);
}

// A panel deleted by its listener (a browser window closed from a double
// click on a node): the panel's input step ends there and touches nothing of
// the panel (the sanitizer build sees any read of it), and the listeners
// after that one are not called. The steps are called as the widget's
// events call them, without the window toolkit in between.
TEST(TreePanelDeletedByItsListenerTest, TheInputStepEndsThere)
{
    // Exposes the protected input steps so the test can call them directly, without the window
    // toolkit.
    class Panel : public TreePanel {
    public:
        Panel() : TreePanel(QStringLiteral("layout")) { resize(400, 300); }
        using TreePanel::mouseDoubleClicked;
        using TreePanel::mousePressed;
    };
    // Listener that deletes the panel from inside its own call.
    struct Deleter : TreeListener {
        std::unique_ptr<Panel> panel;
        int calls = 0;
        void handleTreeEvent(const TreeEvent&) override
        {
            ++calls;
            panel.reset();
        }
    };
    const auto tree = std::make_shared<XMLTree>(FLAT);
    for (XMLNode* node : tree->toVector())
        node->setObject(std::make_unique<TreeObject>(true, node->getChild() != nullptr, std::nullopt));
    const struct {
        const char* name;
        void (*input)(Panel&);
    } inputs[] = {
        {"a menu click", [](Panel& panel) { panel.mousePressed(100, top(1) + 8, Qt::RightButton, {}); }},
        {"a double click", [](Panel& panel) { panel.mouseDoubleClicked(100, top(1) + 8, Qt::LeftButton); }},
    };
    for (const auto& input : inputs) {
        SCOPED_TRACE(input.name);
        Deleter deleter;
        std::vector<Recorder::Heard> log;
        Recorder after(log, 1);
        // Each input gets a new panel, and every panel shares the same tree.
        deleter.panel = std::make_unique<Panel>();
        deleter.panel->setTree(tree);
        deleter.panel->addTreeListener(&deleter);
        deleter.panel->addTreeListener(&after);
        // The panel is gone after this call, so the checks below read only the deleter and the
        // log.
        input.input(*deleter.panel);
        EXPECT_EQ(deleter.panel, nullptr);
        EXPECT_EQ(deleter.calls, 1);
        EXPECT_TRUE(log.empty()) << "the listener after the one that deleted the panel";
    }
}

} // namespace
