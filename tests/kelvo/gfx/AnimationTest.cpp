/*
 * Checks the Animation scene node tree through TestNode, which appends notes such as "C:visible"
 * or "N:key" to a list it is given. Children sit in a circular doubly linked ring reached from the
 * parent's first child. The tests cover lookup, insert, remove and swap by index, name and
 * pointer, and check that foreign nodes, repeats and cycles are refused. A removed node keeps a
 * weak link to its former parent, which lapses once that parent is destroyed. Further tests cover
 * value limits, absolute values combined up the tree, recursive setters and walks on very deep or
 * changing trees, mutator lists, listener dispatch and text forms.
 */
#include "kelvo/gfx/Animation.h"

#include "kelvo/gfx/AnimationEvent.h"
#include "kelvo/gfx/AnimationListener.h"
#include "kelvo/gfx/FocusEvent.h"
#include "kelvo/gfx/InputListener.h"
#include "kelvo/gfx/KeyEvent.h"
#include "kelvo/gfx/MouseEvent.h"
#include "kelvo/gfx/mutators/OpacityMutator.h"

#include "kelvo/gfx/TestNode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

using kelvo_test::TestNode;
using libs::kelvo::gfx::Animation;
using libs::kelvo::gfx::AnimationEvent;
using libs::kelvo::gfx::AnimationListener;
using libs::kelvo::gfx::FocusEvent;
using libs::kelvo::gfx::InputListener;
using libs::kelvo::gfx::KeyEvent;
using libs::kelvo::gfx::MouseEvent;
using libs::kelvo::gfx::Rectangle;
using libs::kelvo::gfx::mutators::OpacityMutator;

namespace {

// Names of the children in ring order from the first child, read forwards,
// and checked against the ring read backwards from the last child.
QString ring(const Animation& parent)
{
    // The forward walk checks each node's parent and its next node's back link. The backward walk
    // then rebuilds the same order, so any broken back link shows up as a mismatch.
    QString forwards;
    QString backwards;
    if (Animation* first = parent.getChild()) {
        const Animation* node = first;
        do {
            forwards += node->getName().value_or(QStringLiteral("?"));
            EXPECT_EQ(node->getParent(), &parent);
            EXPECT_EQ(node->getNext()->getPrev(), node);
            node = node->getNext();
        } while (node != first);
        // Starts at the last child and stops once it comes round to it again, having visited every
        // child.
        node = first->getPrev();
        do {
            backwards.prepend(node->getName().value_or(QStringLiteral("?")));
            node = node->getPrev();
        } while (node != first->getPrev());
    }
    // With no children, both strings stay empty.
    EXPECT_EQ(forwards, backwards);
    return forwards;
}

// A parent with named children, one per letter.
struct Family {
    // Children are added in letter order, so the ring reads back as the given letters.
    explicit Family(const QString& letters) : parent(QStringLiteral("P"))
    {
        for (QChar letter : letters)
            add(letter);
    }
    TestNode* add(QChar letter)
    {
        children.push_back(std::make_unique<TestNode>(QString(letter)));
        parent.addChild(children.back().get());
        return children.back().get();
    }
    // Linear search by name; a letter with no child gives null, which the tables use for "none".
    TestNode* operator[](char letter) const
    {
        for (const auto& child : children) {
            if (child->getName() == QString(QChar::fromLatin1(letter)))
                return child.get();
        }
        return nullptr;
    }

    // Declared before the children, so it is destroyed after them and still lives while each child
    // leaves its ring.
    TestNode parent;
    std::vector<std::unique_ptr<TestNode>> children;
};

TEST(AnimationTest, NewNodeIsHiddenInertAndItsOwnRing)
{
    TestNode node;
    EXPECT_FALSE(node.isVisible());
    EXPECT_FALSE(node.isEnabled());
    EXPECT_FALSE(node.isFocusable());
    EXPECT_FALSE(node.isClickable());
    EXPECT_EQ(node.getBounds(), (Rectangle{0, 0, 0, 0}));
    EXPECT_EQ(node.getScaleX(), 1.0);
    EXPECT_EQ(node.getScaleY(), 1.0);
    EXPECT_EQ(node.getPivotX(), 0.0);
    EXPECT_EQ(node.getPivotY(), 0.0);
    EXPECT_EQ(node.getOpacity(), 1.0);
    EXPECT_EQ(node.getAngle(), 0);
    // A lone node is a ring of one: its own next and previous.
    EXPECT_EQ(node.getNext(), &node);
    EXPECT_EQ(node.getPrev(), &node);
    EXPECT_EQ(node.getParent(), nullptr);
    EXPECT_EQ(node.getChild(), nullptr);
    EXPECT_FALSE(node.getName().has_value());
    EXPECT_EQ(node.getMutators(), 0);
    EXPECT_EQ(node.countChildren(), 0);
    EXPECT_EQ(node.getChild(0), nullptr);
    EXPECT_EQ(node.getChild(-1), nullptr);
}

TEST(AnimationTest, ChildByIndex)
{
    Family family(QStringLiteral("ABC"));
    // Non-negative indexes count from the first child, and negative ones from the last (-1 is C).
    // Anything beyond either end gives null, including both int32 extremes.
    const struct {
        int32_t index;
        char expected; // 0 for none
    } cases[] = {{0, 'A'},
                 {1, 'B'},
                 {2, 'C'},
                 {3, 0},
                 {100, 0},
                 {-1, 'C'},
                 {-2, 'B'},
                 {-3, 'A'},
                 {-4, 0},
                 {std::numeric_limits<int32_t>::min(), 0},
                 {std::numeric_limits<int32_t>::max(), 0}};
    for (const auto& c : cases)
        EXPECT_EQ(family.parent.getChild(c.index), c.expected ? family[c.expected] : nullptr) << c.index;
    EXPECT_EQ(family.parent.countChildren(), 3);
    EXPECT_EQ(family.parent.getLastChild(), family['C']);

    Family single(QStringLiteral("A"));
    EXPECT_EQ(single.parent.getChild(0), single['A']);
    EXPECT_EQ(single.parent.getLastChild(), single['A']);
    EXPECT_EQ(single.parent.removeLastChild(), single['A']);
    EXPECT_EQ(single.parent.getChild(), nullptr);
    EXPECT_EQ(single.parent.countChildren(), 0);
}

TEST(AnimationTest, InsertAtIndex)
{
    const struct {
        int32_t index;
        const char* expected;
    } cases[] = {{0, "DABC"}, {1, "ADBC"}, {2, "ABDC"}, {3, "ABCD"}, {7, "ABCD"}, {-1, "ABCD"}, {-5, "ABCD"}};
    for (const auto& c : cases) {
        Family family(QStringLiteral("ABC"));
        TestNode d(QStringLiteral("D"));
        family.parent.addChild(&d, c.index);
        EXPECT_EQ(ring(family.parent), QString::fromLatin1(c.expected)) << c.index;
        EXPECT_EQ(d.getParent(), &family.parent);
        EXPECT_TRUE(d.isChildMember());
        family.parent.removeChild(&d);
    }
    // Without children any index makes the only child.
    TestNode parent;
    TestNode only(QStringLiteral("A"));
    parent.addChild(&only, 5);
    EXPECT_EQ(ring(parent), QStringLiteral("A"));
    // A lone child links to itself.
    EXPECT_EQ(only.getNext(), &only);
}

TEST(AnimationTest, RemoveKeepsParentLinkAndLeavesNoStaleNeighbours)
{
    Family family(QStringLiteral("BC"));
    TestNode* b = family['B'];
    // Removing the first child makes the next one first. The removed node keeps its parent pointer
    // but leaves membership, and it links only to itself.
    family.parent.removeChild(b);
    EXPECT_EQ(family.parent.getChild(), family['C']);
    EXPECT_EQ(ring(family.parent), QStringLiteral("C"));
    EXPECT_EQ(b->getParent(), &family.parent);
    EXPECT_FALSE(b->isChildMember());
    EXPECT_EQ(b->getNext(), b);
    EXPECT_EQ(b->getPrev(), b);

    // The cast selects the pointer overload over the name and index ones. A null node is ignored.
    family.parent.removeChild(static_cast<Animation*>(nullptr));
    EXPECT_EQ(ring(family.parent), QStringLiteral("C"));
    family.parent.removeChild(family['C']);
    EXPECT_EQ(family.parent.getChild(), nullptr);
    // On an empty parent this returns null.
    EXPECT_EQ(family.parent.removeFirstChild(), nullptr);

    // Back in, as the move-to-top step does through the kept parent link.
    b->getParent()->addChild(b);
    EXPECT_EQ(ring(family.parent), QStringLiteral("B"));
}

TEST(AnimationTest, RemoveByNameAndByIndex)
{
    Family family(QStringLiteral("ABC"));
    // Each removal returns the removed node, or null when the name is absent or the index is out
    // of range. Here -1 is the last child, C.
    EXPECT_EQ(family.parent.removeChild(QStringLiteral("B")), family['B']);
    EXPECT_EQ(family.parent.removeChild(QStringLiteral("Z")), nullptr);
    EXPECT_EQ(family.parent.removeChild(-1), family['C']);
    EXPECT_EQ(family.parent.removeChild(4), nullptr);
    EXPECT_EQ(ring(family.parent), QStringLiteral("A"));
}

TEST(AnimationTest, Swaps)
{
    const struct {
        int32_t i;
        int32_t j;
        const char* expected;
    } cases[] = {
        {0, 2, "ADCB"},                                 // the first child stays first: the order read from it rotates
        {1, 3, "ADCB"}, {0, 1, "ACDB"},                 // neighbours: D B A C, read from A
        {1, 2, "ACBD"}, {2, 1, "ACBD"}, {3, 0, "ADBC"}, // neighbours across the ring's seam: C A D B, read from A
        {1, 1, "ABCD"}, {1, 4, "ABCD"}, {-1, 1, "ADCB"},
    };
    for (const auto& c : cases) {
        Family family(QStringLiteral("ABCD"));
        family.parent.swapChildren(c.i, c.j);
        EXPECT_EQ(ring(family.parent), QString::fromLatin1(c.expected)) << c.i << "," << c.j;
        // The parent's first child stays the same node, A. Swapping index 0 with 2 turns A B C D
        // into C B A D, which reads A D C B from A.
        EXPECT_EQ(family.parent.getChild(), family['A']);
    }
    // Swapping the first and the second of A, B, C, D: A now sits after B.
    Family family(QStringLiteral("ABCD"));
    family.parent.swapChildren(family['A'], family['B']);
    // The ring is now B A C D, so A's previous is B and B's previous is D.
    EXPECT_EQ(family['A']->getPrev(), family['B']);
    EXPECT_EQ(family['B']->getPrev(), family['D']);

    Family two(QStringLiteral("AB"));
    // With two nodes, the swap gives B A, which still reads A B from A.
    two.parent.swapChildren(two['A'], two['B']);
    EXPECT_EQ(ring(two.parent), QStringLiteral("AB"));
}

TEST(AnimationTest, RingGuardsAgainstNodesThatAreNotChildren)
{
    Family first(QStringLiteral("ABC"));
    Family second(QStringLiteral("XY"));
    TestNode loose(QStringLiteral("L"));

    // A child of another parent, a loose node and a node removed twice.
    first.parent.removeChild(second['X']);
    first.parent.removeChild(&loose);
    first.parent.removeChild(first['B']);
    first.parent.removeChild(first['B']);
    EXPECT_EQ(ring(first.parent), QStringLiteral("AC"));
    EXPECT_EQ(ring(second.parent), QStringLiteral("XY"));

    // Swaps are ignored unless both nodes are current members of this ring. B left earlier, and
    // null is never a member.
    first.parent.swapChildren(first['A'], second['X']);
    first.parent.swapChildren(first['A'], first['B']);
    first.parent.swapChildren(first['A'], nullptr);
    EXPECT_EQ(ring(first.parent), QStringLiteral("AC"));
    EXPECT_EQ(ring(second.parent), QStringLiteral("XY"));

    // Adding a child of another parent moves it.
    first.parent.addChild(second['X'], 1);
    EXPECT_EQ(ring(first.parent), QStringLiteral("AXC"));
    EXPECT_EQ(ring(second.parent), QStringLiteral("Y"));
    // Adding a child again moves it within the ring.
    first.parent.addChild(first['A']);
    EXPECT_EQ(ring(first.parent), QStringLiteral("XCA"));

    // No cycles: the node itself and its ancestors are refused.
    TestNode grandchild(QStringLiteral("G"));
    first['A']->addChild(&grandchild);
    // Refused: a node under itself, the root P under its own descendant G, and G's parent A under
    // G.
    first['A']->addChild(first['A']);
    grandchild.addChild(&first.parent);
    grandchild.addChild(first['A']);
    EXPECT_EQ(ring(first.parent), QStringLiteral("XCA"));
    EXPECT_EQ(grandchild.getDepth(), 2);
    EXPECT_EQ(grandchild.getChild(), nullptr);
    // P is still a root, so no cycle was formed.
    EXPECT_EQ(first.parent.getAbsoluteX(), 0);
}

TEST(AnimationTest, FormerParentCanBeAddedUnderTheRemovedNode)
{
    TestNode p(QStringLiteral("P"));
    TestNode r(QStringLiteral("R"));
    p.addChild(&r);
    p.removeChild(&r);
    ASSERT_EQ(r.getParent(), &p);
    // R's parent link to P is stale, so P may go under R; the walk up ends.
    r.addChild(&p);
    EXPECT_EQ(p.getParent(), &r);
    EXPECT_EQ(r.getParent(), nullptr);
    EXPECT_EQ(p.getDepth(), 1);
    EXPECT_EQ(r.getDepth(), 0);
}

TEST(AnimationTest, ADestroyedFormerParentNoLongerCounts)
{
    // G (x 100) > P (x 20) > R (x 5). A removed node keeps its former parent
    // only while that parent lives; a member's parent lets it go itself.
    const struct {
        const char* what;
        bool removeR;
        bool removeP;
        char destroyed;
        const char* parentOfR; // none: no parent
        int32_t absoluteX;
        int32_t depth;
    } cases[] = {
        {"R removed, P destroyed", true, false, 'P', nullptr, 5, 0},
        {"R removed, G destroyed", true, false, 'G', "P", 25, 1},
        {"P removed, G destroyed", false, true, 'G', "P", 25, 1},
        {"both removed, G destroyed", true, true, 'G', "P", 25, 1},
        {"both removed, P destroyed", true, true, 'P', nullptr, 5, 0},
        {"R removed, nothing destroyed", true, false, '-', "P", 125, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto g = std::make_unique<TestNode>(QStringLiteral("G"));
        auto p = std::make_unique<TestNode>(QStringLiteral("P"));
        TestNode r(QStringLiteral("R"));
        g->setX(100);
        p->setX(20);
        r.setX(5);
        g->addChild(p.get());
        p->addChild(&r);
        if (c.removeR)
            p->removeChild(&r);
        if (c.removeP)
            g->removeChild(p.get());
        if (c.destroyed == 'P')
            p.reset();
        else if (c.destroyed == 'G')
            g.reset();
        const Animation* parent = r.getParent();
        EXPECT_EQ(parent != nullptr ? parent->getName() : std::nullopt,
                  c.parentOfR != nullptr ? std::optional<QString>(c.parentOfR) : std::nullopt);
        EXPECT_EQ(r.getAbsoluteX(), c.absoluteX);
        EXPECT_EQ(r.getDepth(), c.depth);
    }

    // A parent linked by hand, outside its ring, is weak the same way; a
    // node whose former parent is gone can join another ring.
    TestNode n(QStringLiteral("N"));
    auto q = std::make_unique<TestNode>(QStringLiteral("Q"));
    q->setOpacity(0.5);
    // Links a parent without putting the node into the parent's ring.
    n.setParent(q.get());
    EXPECT_EQ(n.getParent(), q.get());
    // Absolute opacity multiplies up the tree: 1.0 × 0.5.
    EXPECT_EQ(n.getAbsoluteOpacity(), 0.5);
    q.reset();
    EXPECT_EQ(n.getParent(), nullptr);
    EXPECT_EQ(n.getAbsoluteOpacity(), 1.0);
    TestNode home(QStringLiteral("H"));
    home.addChild(&n);
    EXPECT_EQ(n.getParent(), &home);
    EXPECT_EQ(ring(home), QStringLiteral("N"));

    // Removed, then given another parent by hand: only that one lets it go,
    // and neither touches it once it is gone.
    auto former = std::make_unique<TestNode>(QStringLiteral("F"));
    auto other = std::make_unique<TestNode>(QStringLiteral("O"));
    auto moved = std::make_unique<TestNode>(QStringLiteral("M"));
    former->addChild(moved.get());
    former->removeChild(moved.get());
    // The later hand-set parent replaces the former one, so destroying the former parent leaves it
    // in place.
    moved->setParent(other.get());
    former.reset();
    EXPECT_EQ(moved->getParent(), other.get());
    // Destroyed before its parent O, and O's destruction then leaves it alone.
    moved.reset();
    other.reset();
}

// Angles are stored in 0 to 360. A negative value d becomes 360 + d % 360, so -90 gives 270 and a
// negative multiple of 360 gives 360. A positive multiple gives 0, and 725 gives 5.
TEST(AnimationTest, AngleIsKeptInRange)
{
    const struct {
        int32_t degrees;
        int32_t stored;
    } cases[] = {{725, 5},
                 {-90, 270},
                 {-360, 360},
                 {360, 0},
                 {0, 0},
                 {-1, 359},
                 {359, 359},
                 {-720, 360},
                 {std::numeric_limits<int32_t>::min(), 360 + std::numeric_limits<int32_t>::min() % 360},
                 {std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::max() % 360}};
    for (const auto& c : cases) {
        TestNode node;
        node.setAngle(c.degrees);
        EXPECT_EQ(node.getAngle(), c.stored) << c.degrees;
    }
}

TEST(AnimationTest, ScalePivotAndOpacityLimits)
{
    TestNode node;
    // A negative scale becomes 0 on both axes. A NaN is stored as 0, while the other axis keeps
    // its value.
    node.setScale(-2);
    EXPECT_EQ(node.getScaleX(), 0.0);
    EXPECT_EQ(node.getScaleY(), 0.0);
    node.setScale(2.5, std::nan(""));
    EXPECT_EQ(node.getScaleX(), 2.5);
    EXPECT_EQ(node.getScaleY(), 0.0);
    node.setScaleY(3);
    EXPECT_EQ(node.getScaleY(), 3.0);

    // Pivots outside 0 to 1 become 0, not the nearer limit, so 1.5 gives 0.
    node.setPivot(-0.1);
    EXPECT_EQ(node.getPivotX(), 0.0);
    node.setPivot(0.5, 1.5);
    EXPECT_EQ(node.getPivotX(), 0.5);
    EXPECT_EQ(node.getPivotY(), 0.0);
    node.setPivotY(1.0);
    EXPECT_EQ(node.getPivotY(), 1.0);

    // Out-of-range and NaN opacities are ignored, so the 0.5 set first remains.
    node.setOpacity(0.5);
    node.setOpacity(1.5);
    node.setOpacity(-0.1);
    node.setOpacity(std::nan(""));
    EXPECT_EQ(node.getOpacity(), 0.5);
}

TEST(AnimationTest, AbsoluteValuesSumAndMultiplyUpTheTree)
{
    TestNode root;
    TestNode parent;
    TestNode node;
    root.addChild(&parent);
    parent.addChild(&node);
    root.setBounds(5, 7, 100, 100);
    parent.setLocation(20, -3);
    node.setBounds(Rectangle{10, 1, 4, 4});
    root.setOpacity(1.0);
    parent.setOpacity(0.5);
    node.setOpacity(0.5);
    root.setAngle(350);
    parent.setAngle(20);
    node.setScale(2);
    parent.setScale(0.5, 4);
    // X is 5 + 20 + 10 = 35 and Y is 7 - 3 + 1 = 5. Opacity is 1 × 0.5 × 0.5.
    EXPECT_EQ(node.getAbsoluteX(), 35);
    EXPECT_EQ(node.getAbsoluteY(), 5);
    EXPECT_EQ(node.getAbsoluteOpacity(), 0.25);
    // Angles add without wrapping: 350 + 20 gives 370.
    EXPECT_EQ(node.getAbsoluteAngle(), 370);
    // Scales multiply: X is 2 × 0.5 × 1, and Y is 2 × 4.
    EXPECT_EQ(node.getAbsoluteScaleX(), 1.0);
    EXPECT_EQ(node.getAbsoluteScaleY(), 8.0);
    EXPECT_EQ(node.getDepth(), 2);
    // Right and bottom use the node's own location, 10 + 4 and 1 + 4, not the absolute one.
    EXPECT_EQ(node.getRight(), 14);
    EXPECT_EQ(node.getBottom(), 5);

    // Sums beyond 32 bits saturate instead of wrapping.
    node.setX(std::numeric_limits<int32_t>::max());
    node.setWidth(10);
    EXPECT_EQ(node.getAbsoluteX(), std::numeric_limits<int32_t>::max());
    EXPECT_EQ(node.getRight(), std::numeric_limits<int32_t>::max());
}

TEST(AnimationTest, FindChildMatchesNamesExactly)
{
    TestNode parent;
    TestNode unnamed;
    TestNode first(QStringLiteral("same"));
    TestNode second(QStringLiteral("same"));
    parent.addChild(&unnamed);
    parent.addChild(&first);
    parent.addChild(&second);
    // The first match in ring order wins, and case counts. Neither nullopt nor an empty string
    // matches the unnamed child.
    EXPECT_EQ(parent.findChild(QStringLiteral("same")), &first);
    EXPECT_EQ(parent.findChild(QStringLiteral("Same")), nullptr);
    EXPECT_EQ(parent.findChild(std::nullopt), nullptr);
    EXPECT_EQ(parent.findChild(QString()), nullptr);
}

TEST(AnimationTest, RecursiveSettersCallDescendantsInPreOrderThenStoreTheirOwn)
{
    QStringList notes;
    TestNode n(QStringLiteral("N"));
    TestNode c(QStringLiteral("C"));
    TestNode g(QStringLiteral("G"));
    TestNode h(QStringLiteral("H"));
    TestNode d(QStringLiteral("D"));
    for (TestNode* node : {&n, &c, &g, &h, &d})
        node->notes = &notes;
    n.addChild(&c);
    n.addChild(&d);
    c.addChild(&g);
    g.addChild(&h);

    n.setVisible(true, true);
    // Only descendants leave notes, in pre-order C, G, H, D; N's own flag is stored without one,
    // as the loop below shows.
    EXPECT_EQ(notes, (QStringList{"C:visible", "G:visible", "H:visible", "D:visible"}));
    for (TestNode* node : {&n, &c, &g, &h, &d})
        EXPECT_TRUE(node->isVisible());

    notes.clear();
    // When not recursive, only N itself changes.
    n.setEnabled(true, false);
    EXPECT_TRUE(notes.isEmpty());
    EXPECT_TRUE(n.isEnabled());
    EXPECT_FALSE(c.isEnabled());
    n.setEnabled(true, true);
    EXPECT_EQ(notes, (QStringList{"C:enabled", "G:enabled", "H:enabled", "D:enabled"}));
    EXPECT_TRUE(h.isEnabled());
}

// Runs an action of the test's the first time its visibility is set.
class ActingNode : public TestNode {
public:
    using TestNode::setVisible;
    using TestNode::TestNode;
    // Also receives the calls that setVisible(bool, bool) makes on descendants, as the notes show.
    void setVisible(bool visible) override
    {
        TestNode::setVisible(visible);
        if (onVisible)
            std::exchange(onVisible, nullptr)();
    }
    std::function<void()> onVisible;
};

TEST(AnimationTest, RecursiveSettersSurviveOverridesThatChangeTheTree)
{
    // N has C (with G) and D; C's override acts. Nodes destroyed or taken
    // out before the walk got to them are not called, and once N is gone
    // nothing more is done.
    using Nodes = std::map<QString, std::unique_ptr<ActingNode>>;
    const struct {
        const char* what;
        void (*action)(Nodes&);
        QStringList expected;
    } cases[] = {
        {"destroys a later node", [](Nodes& n) { n.erase("D"); }, {"C:visible", "G:visible"}},
        {"destroys its own child", [](Nodes& n) { n.erase("G"); }, {"C:visible", "D:visible"}},
        {"takes out a later node", [](Nodes& n) { n["N"]->removeChild(n["D"].get()); }, {"C:visible", "G:visible"}},
        {"moves a later node below itself",
         [](Nodes& n) { n["C"]->addChild(n["D"].get()); },
         {"C:visible", "G:visible", "D:visible"}},
        {"destroys the node set", [](Nodes& n) { n.erase("N"); }, {"C:visible"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QStringList notes;
        Nodes nodes;
        for (const char* name : {"N", "C", "G", "D"}) {
            nodes[name] = std::make_unique<ActingNode>(QString::fromLatin1(name));
            nodes[name]->notes = &notes;
        }
        nodes["N"]->addChild(nodes["C"].get());
        nodes["N"]->addChild(nodes["D"].get());
        nodes["C"]->addChild(nodes["G"].get());
        // Runs inside C's setVisible, partway through N's recursive walk.
        nodes["C"]->onVisible = [&nodes, &c] { c.action(nodes); };
        nodes["N"]->setVisible(true, true);
        EXPECT_EQ(notes, c.expected);
        // If N survived, its own flag must still have been stored.
        EXPECT_TRUE(nodes.count("N") == 0 || nodes["N"]->isVisible());
    }
}

TEST(AnimationTest, DeepTreesNeedNoCallStack)
{
    // Deeper than any call stack allows for recursion per level.
    constexpr int depth = 300'000;
    std::vector<std::unique_ptr<TestNode>> chain;
    chain.reserve(depth);
    for (int i = 0; i < depth; ++i)
        chain.push_back(std::make_unique<TestNode>());
    // Built from the leaf up: each parent is still a root when it takes its child.
    for (int i = depth - 1; i > 0; --i) {
        chain[i - 1]->addChild(chain[i].get());
        // Every node but the root sits at x 1, so the leaf's absolute X is depth - 1, which is
        // 299999.
        chain[i]->setX(1);
    }
    chain[0]->setVisible(true, true);
    EXPECT_TRUE(chain.back()->isVisible());
    EXPECT_EQ(chain.back()->getAbsoluteX(), depth - 1);
    EXPECT_EQ(chain.back()->getDepth(), depth - 1);
    int visited = 0;
    // Returning true descends into each node. The count covers descendants only, not chain[0]
    // itself.
    chain[0]->forEachDescendant([&](Animation*) { return ++visited > 0; });
    EXPECT_EQ(visited, depth - 1);
    // Destroying from the root down lets each child go in turn.
    chain.clear();
}

TEST(AnimationTest, WalkCanSkipSubtrees)
{
    Family family(QStringLiteral("ABC"));
    TestNode a1(QStringLiteral("a"));
    TestNode b1(QStringLiteral("b"));
    family['A']->addChild(&a1);
    family['B']->addChild(&b1);
    QString order;
    // Returning false for A still visits A but skips its subtree, so "a" is missing from A B b C.
    family.parent.forEachDescendant([&](Animation* node) {
        order += *node->getName();
        return node != family['A'];
    });
    EXPECT_EQ(order, QStringLiteral("ABbC"));
}

TEST(AnimationTest, DestroyedNodesLeaveTheirRingsAndFreeTheirChildren)
{
    auto parent = std::make_unique<TestNode>(QStringLiteral("P"));
    TestNode a(QStringLiteral("A"));
    TestNode c(QStringLiteral("C"));
    {
        TestNode b(QStringLiteral("B"));
        parent->addChild(&a);
        parent->addChild(&b);
        parent->addChild(&c);
    }
    // B, destroyed at the end of its scope, has left the ring.
    EXPECT_EQ(ring(*parent), QStringLiteral("AC"));
    parent.reset();
    // Once P is destroyed, its children have no parent, no membership and only self links.
    EXPECT_EQ(a.getParent(), nullptr);
    EXPECT_FALSE(a.isChildMember());
    EXPECT_EQ(a.getNext(), &a);
    EXPECT_EQ(c.getPrev(), &c);
}

TEST(AnimationTest, MutatorListFollowsTheMutatorsLives)
{
    TestNode node;
    auto first = std::make_unique<OpacityMutator>(&node, nullptr);
    OpacityMutator second(&node, nullptr);
    // Each mutator registered itself with the node on construction.
    EXPECT_EQ(node.getMutators(), 2);
    // A repeated mutator is added a second time, and null is ignored, so the count becomes 3.
    node.addMutator(&second);
    node.addMutator(nullptr);
    EXPECT_EQ(node.getMutators(), 3);
    // Removal takes out a single occurrence, leaving first and one entry for second.
    node.removeMutator(&second);
    EXPECT_EQ(node.getMutator(0), first.get());
    EXPECT_EQ(node.getMutator(1), &second);
    EXPECT_EQ(node.getMutator(2), nullptr);
    EXPECT_EQ(node.getMutator(-1), nullptr);
    first.reset();
    // A destroyed mutator leaves the node's list.
    EXPECT_EQ(node.getMutators(), 1);

    auto owner = std::make_unique<TestNode>();
    OpacityMutator orphan(owner.get(), nullptr);
    owner.reset();
    // A mutator whose node is destroyed no longer refers to it.
    EXPECT_EQ(orphan.getAnimation(), nullptr);
}

class Recorder
    : public InputListener
    , public AnimationListener {
public:
    explicit Recorder(QStringList& notes, QString name) : notes_(notes), name_(std::move(name)) {}
    void handleKeyEvent(KeyEvent&, Animation*) override { notes_.append(name_ + ":key"); }
    void handleMouseEvent(MouseEvent& event, Animation*) override
    {
        // Records the event's x, so the test can see the translation the listeners received.
        notes_.append(name_ + ":mouse@" + QString::number(event.getX()));
    }
    void handleFocusEvent(FocusEvent&, Animation*) override { notes_.append(name_ + ":focus"); }
    void handleAnimationEvent(const AnimationEvent& event) override
    {
        notes_.append(name_ + ":" + event.toString().value_or(QStringLiteral("?")));
        if (onEvent)
            onEvent();
    }
    std::function<void()> onEvent;

private:
    QStringList& notes_;
    QString name_;
};

TEST(AnimationTest, DispatchGoesToTheNodeThenItsListenersRegisteredAtTheStart)
{
    QStringList notes;
    TestNode node(QStringLiteral("N"));
    node.notes = &notes;
    Recorder one(notes, QStringLiteral("1"));
    Recorder two(notes, QStringLiteral("2"));
    // The duplicate and the null are ignored: each listener is called once, in order of
    // registration.
    node.addInputListener(&one);
    node.addInputListener(&two);
    node.addInputListener(&one);
    node.addInputListener(nullptr);

    KeyEvent key(KeyEvent::KEY_PRESSED, nullptr, 0, 0, Qt::Key_A, u'a');
    MouseEvent mouse(MouseEvent::MOUSE_PRESSED, nullptr, 0, 0, 105, 52, 1, false, MouseEvent::BUTTON1);
    FocusEvent focus(FocusEvent::FOCUS_GAINED, nullptr);
    node.processKeyEvent(key);
    // Moves x from 105 to 5, which the listeners report as "mouse@5".
    mouse.translatePoint(-100, -50);
    node.processMouseEvent(mouse);
    node.processFocusEvent(focus);
    EXPECT_EQ(
        notes,
        (QStringList{"N:key", "1:key", "2:key", "N:mouse", "1:mouse@5", "2:mouse@5", "N:focus", "1:focus", "2:focus"}));

    notes.clear();
    node.removeInputListener(&one);
    node.processKeyEvent(key);
    EXPECT_EQ(notes, (QStringList{"N:key", "2:key"}));

    // Listeners added during a dispatch wait for the next one; the node
    // itself does not see animation events.
    notes.clear();
    node.addAnimationListener(&one);
    // Two is added while one is being notified, so it is only called from the next dispatch on.
    one.onEvent = [&] { node.addAnimationListener(&two); };
    node.processAnimationEvent(AnimationEvent(AnimationEvent::ANIMATION_ENDED, &node));
    EXPECT_EQ(notes, (QStringList{"1:AnimationEvent (id=ANIMATION_ENDED, source=N [0,0,0,0])"}));
    one.onEvent = nullptr;
    node.removeAnimationListener(&one);
    notes.clear();
    node.processAnimationEvent(AnimationEvent(AnimationEvent::ANIMATION_STARTED, &node));
    EXPECT_EQ(notes, (QStringList{"2:AnimationEvent (id=ANIMATION_STARTED, source=N [0,0,0,0])"}));
}

TEST(AnimationTest, TextForms)
{
    TestNode node;
    node.setBounds(1, 2, 3, 4);
    // An unnamed node prints "null" before its bounds [x,y,width,height].
    EXPECT_EQ(node.toString(), QStringLiteral("null [1,2,3,4]"));
    node.setName(QStringLiteral("box"));
    EXPECT_EQ(node.toString(), QStringLiteral("box [1,2,3,4]"));
    EXPECT_EQ(AnimationEvent(AnimationEvent::UNKNOWN_EVENT, nullptr).toString(),
              QStringLiteral("AnimationEvent (id=UNKNOWN_EVENT, source=null)"));
    EXPECT_EQ(AnimationEvent(AnimationEvent::ANIMATION_LOOPED, &node).toString(),
              QStringLiteral("AnimationEvent (id=ANIMATION_LOOPED, source=box [1,2,3,4])"));
    // Ids outside the event's known set have no text form.
    EXPECT_FALSE(AnimationEvent(5, &node).toString().has_value());
    EXPECT_FALSE(AnimationEvent(-1, &node).toString().has_value());
    EXPECT_EQ(Animation::FOCUS_TRAVERSE_FORWARD, QStringLiteral("FOCUS_TRAVERSE_FORWARD"));
}

} // namespace
