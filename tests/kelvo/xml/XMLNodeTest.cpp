/*
 * Tests XMLNode as a parent whose children form a circular, doubly linked ring of shared nodes,
 * along with its attribute list, typed attribute readers, copies, comparisons and sorts. Trees are
 * built either directly through node and parentOf, or by parsing text with XMLTree. childNames
 * walks the ring from the first child and checks every link on the way, so each operation tested
 * through it is also checked for a consistent ring and a matching count. Removals hand the node
 * back to the caller, outside any ring.
 */
#include "kelvo/xml/XMLNode.h"

#include "kelvo/xml/XMLTree.h"

#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

using libs::kelvo::xml::XMLAttribute;
using libs::kelvo::xml::XMLNode;
using libs::kelvo::xml::XMLObject;
using libs::kelvo::xml::XMLTree;

namespace {

// Made shared so that the tests may call shared_from_this on the node or its children.
std::shared_ptr<XMLNode> node(const QString& name)
{
    return std::make_shared<XMLNode>(name);
}

// The children's names in ring order from the first child, checking that
// the ring is consistent both ways.
QString childNames(const XMLNode& parent)
{
    QStringList names;
    // With no first child there is no ring to walk, and the answer is empty.
    const XMLNode* first = parent.getChild();
    if (!first)
        return QString();
    const XMLNode* at = first;
    // A do-while is needed because the walk starts and stops at the same first child; a single
    // child links to itself and is visited once.
    do {
        // Each node's next must point back to it, so back links that disagree with forward links
        // fail here.
        EXPECT_EQ(at->getNext()->getPrev(), at);
        EXPECT_EQ(at->getParent(), &parent);
        names << at->getName().value_or(u"?"_qs);
        at = at->getNext();
    } while (at != first);
    // The count the parent keeps must equal the nodes actually on the ring.
    EXPECT_EQ(names.size(), parent.countChildren());
    return names.join(u',');
}

// A parent with children named by the comma-separated list.
std::shared_ptr<XMLNode> parentOf(const QString& names)
{
    auto parent = node(u"p"_qs);
    // Splitting an empty string gives one empty name, so an empty list must make no children at
    // all.
    if (!names.isEmpty()) {
        for (const QString& name : names.split(u','))
            parent->addChild(node(name));
    }
    return parent;
}

TEST(XMLNodeTest, AddChildAtIndex)
{
    // Any index past the end, and any negative index, appends. So "a,b" with 9, -1 or -3 gives
    // a,b,x, and an empty parent takes x at any index.
    const struct {
        const char* children;
        int index;
        const char* expected;
    } cases[] = {
        {"", -1, "x"},           {"", 0, "x"},        {"", 5, "x"},         {"a,b", 0, "x,a,b"},  {"a,b", 1, "a,x,b"},
        {"a,b", 2, "a,b,x"},     {"a,b", 9, "a,b,x"}, {"a,b", -3, "a,b,x"}, {"a,b", -1, "a,b,x"}, {"a", 1, "a,x"},
        {"a,b,c", 2, "a,b,x,c"},
    };
    for (const auto& c : cases) {
        auto parent = parentOf(QString::fromLatin1(c.children));
        parent->addChild(node(u"x"_qs), c.index);
        EXPECT_EQ(childNames(*parent), QString::fromLatin1(c.expected)) << c.children << " @" << c.index;
    }
}

TEST(XMLNodeTest, GetChildAndIndexOf)
{
    auto parent = parentOf(u"a,b,c"_qs);
    const struct {
        int index;
        const char* expected; // nullptr: none
    } cases[] = {{0, "a"}, {1, "b"}, {2, "c"}, {3, nullptr}, {4, nullptr}, {-1, "c"}, {-7, "c"}};
    for (const auto& c : cases) {
        XMLNode* child = parent->getChild(c.index);
        if (!c.expected) {
            EXPECT_EQ(child, nullptr) << c.index;
            continue;
        }
        ASSERT_NE(child, nullptr) << c.index;
        EXPECT_EQ(child->getName(), QString::fromLatin1(c.expected));
    }
    EXPECT_EQ(parent->getChild(parent->countChildren()), nullptr);
    EXPECT_EQ(parent->getLastChild()->getName(), u"c"_qs);
    EXPECT_EQ(parent->indexOf(parent->getChild(2)), 2);
    // A node is not its own child, and null has no index.
    EXPECT_EQ(parent->indexOf(parent.get()), -1);
    EXPECT_EQ(parent->indexOf(nullptr), -1);

    // A node made with no children answers null for every index, and it is a ring of one linked to
    // itself.
    XMLNode empty;
    EXPECT_EQ(empty.getChild(0), nullptr);
    EXPECT_EQ(empty.getChild(-1), nullptr);
    EXPECT_EQ(empty.countChildren(), 0);
    EXPECT_EQ(empty.indexOf(parent.get()), -1);
    EXPECT_EQ(empty.getNext(), &empty);
    EXPECT_EQ(empty.getPrev(), &empty);
}

TEST(XMLNodeTest, RemovalsHandTheNodeOverOutOfAnyRing)
{
    // Each way of removing answers the removed node. When nothing matches (an unknown name, index
    // 7, null, an empty parent), it answers null and leaves the ring whole.
    const struct {
        const char* children;
        std::function<std::shared_ptr<XMLNode>(XMLNode&)> remove;
        const char* removed;
        const char* left;
    } cases[] = {
        {"a", [](XMLNode& p) { return p.removeChild(p.getChild()); }, "a", ""},
        {"a,b,c", [](XMLNode& p) { return p.removeChild(p.getChild()); }, "a", "b,c"},
        {"a,b,c", [](XMLNode& p) { return p.removeChild(1); }, "b", "a,c"},
        {"a,b,c", [](XMLNode& p) { return p.removeFirstChild(); }, "a", "b,c"},
        {"a,b,c", [](XMLNode& p) { return p.removeLastChild(); }, "c", "a,b"},
        {"a,b,c", [](XMLNode& p) { return p.removeChild(u"c"_qs); }, "c", "a,b"},
        {"a,b,c", [](XMLNode& p) { return p.removeChild(u"z"_qs); }, nullptr, "a,b,c"},
        {"a,b,c", [](XMLNode& p) { return p.removeChild(7); }, nullptr, "a,b,c"},
        {"a,b,c", [](XMLNode& p) { return p.removeChild(static_cast<XMLNode*>(nullptr)); }, nullptr, "a,b,c"},
        {"", [](XMLNode& p) { return p.removeFirstChild(); }, nullptr, ""},
    };
    for (const auto& c : cases) {
        auto parent = parentOf(QString::fromLatin1(c.children));
        std::shared_ptr<XMLNode> removed = c.remove(*parent);
        EXPECT_EQ(childNames(*parent), QString::fromLatin1(c.left)) << c.children;
        if (!c.removed) {
            EXPECT_EQ(removed, nullptr);
            continue;
        }
        ASSERT_NE(removed, nullptr);
        EXPECT_EQ(removed->getName(), QString::fromLatin1(c.removed));
        EXPECT_EQ(removed->getParent(), parent.get()); // still answers its old parent
        EXPECT_EQ(removed->getNext(), removed.get());  // but is in no ring
        EXPECT_EQ(removed->getPrev(), removed.get());
        EXPECT_EQ(removed.use_count(), 1); // and is the caller's alone
    }
}

TEST(XMLNodeTest, RemovingANodeOfAnotherParentChangesNothing)
{
    auto first = parentOf(u"a,b"_qs);
    auto second = parentOf(u"c,d"_qs);
    // A node on another parent's ring is refused, and both rings stay as they were.
    EXPECT_EQ(first->removeChild(second->getChild()), nullptr);
    EXPECT_EQ(childNames(*first), u"a,b"_qs);
    EXPECT_EQ(childNames(*second), u"c,d"_qs);

    auto removed = first->removeChild(first->getChild());
    // The removed node still answers this parent as its own, yet a second removal is refused.
    EXPECT_EQ(first->removeChild(removed.get()), nullptr); // removed twice
    EXPECT_EQ(childNames(*first), u"b"_qs);
}

TEST(XMLNodeTest, AddingAChildOfAnotherParentMovesIt)
{
    auto first = parentOf(u"a,b,c"_qs);
    auto second = parentOf(u"x"_qs);
    // shared_from_this gives the caller shared ownership of b. Adding it to second first unlinks
    // it from first, leaving a,c there and b,x in second.
    second->addChild(first->getChild(1)->shared_from_this(), 0);
    EXPECT_EQ(childNames(*first), u"a,c"_qs);
    EXPECT_EQ(childNames(*second), u"b,x"_qs);

    // A node never becomes its own descendant.
    XMLNode* x = second->getChild(1);
    // Both calls are ignored: neither second, the parent of x, nor x itself is linked under x.
    x->addChild(second);
    x->addChild(x->shared_from_this());
    EXPECT_EQ(x->countChildren(), 0);
}

TEST(XMLNodeTest, SetChildRotatesDropsOrReplaces)
{
    auto parent = parentOf(u"a,b,c"_qs);
    // Making an existing child the first one only rotates the ring, so the order after c is
    // unchanged.
    parent->setChild(parent->getChild(2)->shared_from_this());
    EXPECT_EQ(childNames(*parent), u"c,a,b"_qs);

    std::shared_ptr<XMLNode> kept = parent->getChild(1)->shared_from_this();
    // Null drops every child.
    parent->setChild(nullptr);
    EXPECT_EQ(parent->getChild(), nullptr);
    EXPECT_EQ(parent->countChildren(), 0);
    EXPECT_EQ(kept->getNext(), kept.get()); // dropped, but alive for its holder

    parent->addChild(node(u"y"_qs));
    // A node that is not yet a child replaces every child, so y is gone.
    parent->setChild(node(u"z"_qs));
    EXPECT_EQ(childNames(*parent), u"z"_qs);
}

TEST(XMLNodeTest, HeldChildrenOutliveTheirParent)
{
    std::shared_ptr<XMLNode> held;
    {
        XMLTree tree(u"<a><b><c/><d/></b><e/></a>"_qs);
        // The parsed root is a; held is b, at height 1 below it.
        held = tree.getRoot()->getChild()->shared_from_this();
        EXPECT_EQ(held->getHeight(), 1);
    }
    // Once the tree is gone, b is detached: no parent, no siblings and height 0. It still keeps
    // its own children c and d.
    EXPECT_EQ(held->getParent(), nullptr);
    EXPECT_EQ(held->getNext(), held.get());
    EXPECT_EQ(held->getHeight(), 0);
    EXPECT_EQ(childNames(*held), u"c,d"_qs);
}

TEST(XMLNodeTest, IntegerReaders)
{
    // The int reader takes an optional sign and leading zeros, but no spaces, hex, fraction or
    // empty text. It answers INT32_MIN for anything it cannot read or that is outside 32 bits. The
    // long reader does the same with INT64_MIN and 64 bits, so 2147483648 is read by the long
    // reader alone. A genuine minimum reads the same as a failure.
    const struct {
        std::optional<QString> value;
        int32_t asInt;
        int64_t asLong;
    } cases[] = {
        {u"12"_qs, 12, 12},
        {u"+12"_qs, 12, 12},
        {u"-12"_qs, -12, -12},
        {u"007"_qs, 7, 7},
        {u" 12"_qs, INT32_MIN, INT64_MIN},
        {u"12 "_qs, INT32_MIN, INT64_MIN},
        {u"0x10"_qs, INT32_MIN, INT64_MIN},
        {u""_qs, INT32_MIN, INT64_MIN},
        {u"+"_qs, INT32_MIN, INT64_MIN},
        {u"1.5"_qs, INT32_MIN, INT64_MIN},
        {u"2147483647"_qs, INT32_MAX, INT32_MAX},
        {u"-2147483648"_qs, INT32_MIN, INT32_MIN},
        {u"2147483648"_qs, INT32_MIN, 2147483648LL},
        {u"-2147483649"_qs, INT32_MIN, -2147483649LL},
        {u"9223372036854775807"_qs, INT32_MIN, INT64_MAX},
        {u"-9223372036854775808"_qs, INT32_MIN, INT64_MIN},
        {u"9223372036854775808"_qs, INT32_MIN, INT64_MIN},
        {u"-9223372036854775809"_qs, INT32_MIN, INT64_MIN},
        {std::nullopt, INT32_MIN, INT64_MIN},
    };
    for (const auto& c : cases) {
        XMLNode n(u"n"_qs);
        n.addAttribute(u"v"_qs, c.value);
        EXPECT_EQ(n.getIntAttribute(u"v"_qs), c.asInt) << c.value.value_or(u"(none)"_qs).toStdString();
        // With a stand-in, only a missing value gives it; a malformed one reads as ever.
        EXPECT_EQ(n.getIntAttribute(u"v"_qs, 7), c.value ? c.asInt : 7) << c.value.value_or(u"(none)"_qs).toStdString();
        EXPECT_EQ(n.getLongAttribute(u"v"_qs), c.asLong) << c.value.value_or(u"(none)"_qs).toStdString();
    }
    // A missing attribute gives the same minimum, or the default when one is passed.
    XMLNode n;
    EXPECT_EQ(n.getIntAttribute(u"missing"_qs), INT32_MIN);
    EXPECT_EQ(n.getIntAttribute(u"missing"_qs, -5), -5);
    EXPECT_EQ(n.getLongAttribute(u"missing"_qs), INT64_MIN);
}

TEST(XMLNodeTest, DoubleAndTruthReaders)
{
    // denorm_min, the smallest positive double, is what unreadable text reads as; being positive,
    // it differs from a parsed 0 such as 1e-400.
    const double fallback = std::numeric_limits<double>::denorm_min();
    // The double reader trims surrounding whitespace and a leading \x01, and accepts a bare
    // leading or trailing point and exponents. It turns values out of range into plus or minus
    // infinity or 0. It refuses commas, hex, suffixes, inner spaces and the words NaN and
    // Infinity.
    const struct {
        const char* value;
        double expected;
    } cases[] = {
        {"1.5", 1.5},
        {"-2", -2},
        {"+3.", 3},
        {".25", 0.25},
        {"1e3", 1000},
        {"1.5E-2", 0.015},
        {"  7.0 \t\r\n", 7},
        {"\x01"
         "8",
         8},
        {"1e400", INFINITY},
        {"-1e400", -INFINITY},
        {"1e-400", 0},
        {"", fallback},
        {".", fallback},
        {"e5", fallback},
        {"1e", fallback},
        {"1,5", fallback},
        {"0x10", fallback},
        {"NaN", fallback},
        {"Infinity", fallback},
        {"1.5d", fallback},
        {"1 5", fallback},
    };
    for (const auto& c : cases) {
        XMLNode n;
        n.addAttribute(u"v"_qs, QString::fromLatin1(c.value));
        EXPECT_EQ(n.getDoubleAttribute(u"v"_qs), c.expected) << c.value;
    }
    EXPECT_EQ(XMLNode().getDoubleAttribute(u"v"_qs), fallback);
    EXPECT_GT(fallback, 0);

    // Only lower-case true, yes and y read as true. Other cases, digits, on, padding, empty text
    // and a missing value all read as false.
    const struct {
        std::optional<QString> value;
        bool expected;
    } truths[] = {
        {u"true"_qs, true}, {u"yes"_qs, true}, {u"y"_qs, true},   {u"True"_qs, false}, {u"1"_qs, false},
        {u"on"_qs, false},  {u"Y"_qs, false},  {u" y"_qs, false}, {u""_qs, false},     {std::nullopt, false},
    };
    for (const auto& c : truths) {
        XMLNode n;
        n.addAttribute(u"v"_qs, c.value);
        EXPECT_EQ(n.getBooleanAttribute(u"v"_qs), c.expected) << c.value.value_or(u"(none)"_qs).toStdString();
    }
    EXPECT_FALSE(XMLNode().getBooleanAttribute(u"v"_qs));
}

TEST(XMLNodeTest, AttributeListOperations)
{
    XMLNode n(u"n"_qs);
    EXPECT_EQ(n.getAttributes(), std::nullopt);
    n.addAttribute(u"a"_qs, u"1"_qs);
    n.addAttribute(u"b"_qs, u"2"_qs);
    // A repeated name is appended, not merged, and both copies are written in order.
    n.addAttribute(u"a"_qs, u"3"_qs);
    EXPECT_EQ(n.getAttribute(u"a"_qs), u"1"_qs); // first match
    EXPECT_EQ(n.toString(), u"<n a=\"1\" b=\"2\" a=\"3\"/>"_qs);

    // setAttribute changes only the first match and ignores unknown names; setAttributeName
    // renames in place, keeping the position.
    n.setAttribute(u"a"_qs, u"4"_qs);
    n.setAttribute(u"z"_qs, u"5"_qs); // no such attribute: nothing
    n.setAttributeName(u"b"_qs, u"c"_qs);
    EXPECT_EQ(n.toString(), u"<n a=\"4\" c=\"2\" a=\"3\"/>"_qs);
    // Only the first a is taken out, and its value is answered; a=3 stays.
    EXPECT_EQ(n.removeAttribute(u"a"_qs), u"4"_qs);
    EXPECT_EQ(n.removeAttribute(u"zz"_qs), std::nullopt);
    EXPECT_EQ(n.toString(), u"<n c=\"2\" a=\"3\"/>"_qs);

    // setOrAddAttribute updates a present name in place and appends a new one at the end.
    n.setOrAddAttribute(u"c"_qs, u"6"_qs);
    n.setOrAddAttribute(u"d"_qs, u"7"_qs);
    EXPECT_EQ(n.toString(), u"<n c=\"6\" a=\"3\" d=\"7\"/>"_qs);

    // A present attribute with a none value gets a second one behind it;
    // the none value is not written.
    n.setAttributes(std::vector<XMLAttribute>{{u"e"_qs, std::nullopt}});
    n.setOrAddAttribute(u"e"_qs, u"8"_qs);
    ASSERT_TRUE(n.getAttributes());
    EXPECT_EQ(n.getAttributes()->size(), 2u);
    EXPECT_EQ(n.getAttribute(u"e"_qs), std::nullopt);
    EXPECT_EQ(n.toString(), u"<n e=\"8\"/>"_qs);

    // Adding an absent list changes nothing; setting one clears the list back to absent.
    n.addAttributes(std::nullopt);
    n.setAttributes(std::nullopt);
    EXPECT_EQ(n.getAttributes(), std::nullopt);
}

// Parsed and copied elements keep their attributes in storage of their own;
// they must still grow, shrink and outlive their document like any other,
// and values the parser shares between elements stay independent.
TEST(XMLNodeTest, ParsedAndCopiedElementsOwnTheirAttributes)
{
    std::shared_ptr<XMLNode> held;
    {
        XMLTree tree(u"<r><n a=\"1\" b=\"2\"/><m a=\"1\"/></r>"_qs);
        XMLNode* n = tree.getRoot()->getChild(0);
        XMLNode* m = tree.getRoot()->getChild(1);
        m->setAttribute(u"a"_qs, u"9"_qs);
        EXPECT_EQ(n->getAttribute(u"a"_qs), u"1"_qs);

        // Six more attributes grow n beyond what it was parsed with; the written order is
        // insertion order, with a taken from the front.
        for (int i = 0; i < 6; ++i)
            n->addAttribute(u"x%1"_qs.arg(i), QString::number(i));
        EXPECT_EQ(n->removeAttribute(u"a"_qs), u"1"_qs);
        EXPECT_EQ(n->toString(), u"<n b=\"2\" x0=\"0\" x1=\"1\" x2=\"2\" x3=\"3\" x4=\"4\" x5=\"5\"/>"_qs);

        // Changing the copy leaves the original alone: n keeps its seven attributes, b plus x0 to
        // x5.
        XMLTree copy(tree);
        copy.getRoot()->getChild(0)->setAttributes(std::vector<XMLAttribute>{{u"c"_qs, u"3"_qs}});
        EXPECT_EQ(copy.toString(), u"<r>\n  <n c=\"3\"/>\n  <m a=\"9\"/>\n</r>\n"_qs);
        EXPECT_EQ(n->getAttributes()->size(), 7u);

        // m is taken out while the tree is alive; it then outlives the tree with its changed
        // value.
        held = tree.getRoot()->removeChild(m);
        EXPECT_EQ(held->shared_from_this(), held);
    }
    EXPECT_EQ(held->toString(), u"<m a=\"9\"/>"_qs);
    // Removing the last attribute leaves the list absent, not empty.
    held->removeAttribute(u"a"_qs);
    EXPECT_EQ(held->getAttributes(), std::nullopt);
}

TEST(XMLNodeTest, FindChildren)
{
    XMLTree tree(u"<r><a k=\"1\" j=\"x\"/><b k=\"2\" j=\"y\"/><a k=\"2\" j=\"x\"/></r>"_qs);
    XMLNode& r = *tree.getRoot();
    // findChild answers the first child with the name, and findChildByAttribute the first whose
    // attribute has the value, so k=2 finds b, not the second a.
    EXPECT_EQ(r.findChild(u"a"_qs), r.getChild(0));
    EXPECT_EQ(r.findChild(u"zz"_qs), nullptr);
    EXPECT_EQ(r.findChildByAttribute(u"k"_qs, u"2"_qs), r.getChild(1));
    // An absent name or an absent value matches nothing.
    EXPECT_EQ(r.findChildByAttribute(std::nullopt, u"2"_qs), nullptr);
    EXPECT_EQ(r.findChildByAttribute(u"k"_qs, std::nullopt), nullptr);
    // Every name and value pair must match. Empty lists match the first child, while an absent or
    // shorter value list matches nothing.
    EXPECT_EQ(r.findChildByAttributes(QStringList{u"k"_qs, u"j"_qs}, QStringList{u"2"_qs, u"x"_qs}), r.getChild(2));
    EXPECT_EQ(r.findChildByAttributes(QStringList{}, QStringList{}), r.getChild(0));
    EXPECT_EQ(r.findChildByAttributes(QStringList{u"k"_qs}, std::nullopt), nullptr);
    EXPECT_EQ(r.findChildByAttributes(QStringList{u"k"_qs}, QStringList{}), nullptr);
    auto removed = r.removeChildByAttribute(u"j"_qs, u"y"_qs);
    ASSERT_NE(removed, nullptr);
    EXPECT_EQ(removed->getName(), u"b"_qs);
    EXPECT_EQ(childNames(r), u"a,a"_qs);
}

// Clone answers a new Payload one greater, so a copy reading 42 proves the 41 went through Clone.
struct Payload : XMLObject {
    explicit Payload(int v) : value(v) {}
    std::unique_ptr<XMLObject> Clone() const override { return std::make_unique<Payload>(value + 1); }
    int value;
};

TEST(XMLNodeTest, DeepCopy)
{
    XMLTree tree(u"<r a=\"1\"><x>hi</x><y b=\"&lt;\"><z/></y></r>"_qs);
    tree.getRoot()->getChild(1)->setObject(std::make_unique<Payload>(41));
    tree.getRoot()->getChild(0)->addAttribute(u"n"_qs, std::nullopt);

    // Copying a node copies its subtree, attributes and object, but not its place: the copy has no
    // parent and is a ring of one.
    XMLNode copy(*tree.getRoot()->getChild(1));
    EXPECT_EQ(copy.getParent(), nullptr);
    EXPECT_EQ(copy.getNext(), &copy);
    EXPECT_EQ(XMLTree(copy).toString(), u"<y b=\"&lt;\">\n  <z/>\n</y>\n"_qs);
    ASSERT_NE(dynamic_cast<Payload*>(copy.getObject()), nullptr);
    EXPECT_EQ(dynamic_cast<Payload*>(copy.getObject())->value, 42);

    XMLTree whole(tree);
    EXPECT_EQ(whole.toString(), tree.toString());
    EXPECT_NE(whole.getRoot(), tree.getRoot());
    EXPECT_EQ(whole.getRoot()->getChild(0)->getAttributes()->size(), 1u); // the none value is kept
    EXPECT_EQ(whole.getRoot()->getChild(0)->getAttributes()->at(0).getValue(), std::nullopt);
    // Copying an empty tree gives a tree with no root.
    EXPECT_EQ(XMLTree(XMLTree()).getRoot(), nullptr);
}

TEST(XMLNodeTest, ComparisonsUseTheElementText)
{
    XMLNode a(u"a"_qs);
    XMLNode b(u"b"_qs);
    // a is written as <a/>, so compareTo answers the difference of the first differing characters.
    // When one text is a prefix of the other, it answers the difference in length, as in -3 and 3
    // below.
    EXPECT_EQ(a.compareTo(b), int(u'a') - int(u'b'));
    EXPECT_EQ(a.compareTo(u"<a/>"_qs), 0);
    EXPECT_EQ(a.compareTo(u"<a/>xyz"_qs), -3);
    EXPECT_EQ(a.compareTo(u"<"_qs), 3);
    // equals with a string matches the name, not the element text.
    EXPECT_TRUE(a.equals(u"a"_qs));
    EXPECT_FALSE(a.equals(u"<a/>"_qs));

    XMLTree withChildren(u"<a k=\"1\"><b/></a>"_qs);
    XMLTree otherChildren(u"<a k=\"1\"><c>t</c></a>"_qs);
    // Node equality ignores children, since different children still compare equal; but <a></a>
    // and <a/> as parsed do not.
    EXPECT_TRUE(withChildren.getRoot()->equals(*otherChildren.getRoot()));
    XMLTree emptyText(u"<a k=\"1\"></a>"_qs);
    XMLTree noText(u"<a k=\"1\"/>"_qs);
    EXPECT_FALSE(emptyText.getRoot()->equals(*noText.getRoot()));
}

// The children's values of attribute "v" in ring order ("-" when missing).
QString values(const XMLNode& parent)
{
    QStringList out;
    for (int i = 0; i < parent.countChildren(); ++i)
        out << parent.getChild(i)->getAttribute(u"v"_qs).value_or(u"-"_qs);
    return out.join(u',');
}

// Every child is named c and gets attribute v unless its entry is -, so the sorts also see missing
// values.
std::shared_ptr<XMLNode> withValues(const QString& list)
{
    auto parent = node(u"p"_qs);
    for (const QString& v : list.split(u',')) {
        auto child = node(u"c"_qs);
        if (v != u"-")
            child->addAttribute(u"v"_qs, v);
        parent->addChild(child);
    }
    return parent;
}

TEST(XMLNodeTest, SortByAttribute)
{
    // Values compare as text, so 10 < 100 < 9, and upper case sorts before lower (B before a).
    // Missing values go last ascending and first descending.
    const struct {
        const char* values;
        bool descending;
        const char* expected;
    } cases[] = {
        {"9,10,100", false, "10,100,9"}, {"9,10,100", true, "9,100,10"}, {"c,a,b", false, "a,b,c"},
        {"d,c,b,a", false, "a,b,c,d"},   {"b,-,a", false, "a,b,-"},      {"b,-,a", true, "-,b,a"},
        {"-,-,-", false, "-,-,-"},       {"1,2,3", true, "3,2,1"},       {"x", true, "x"},
        {"B,a", false, "B,a"},
    };
    for (const auto& c : cases) {
        auto parent = withValues(QString::fromLatin1(c.values));
        parent->sortChildrenByAttribute(u"v"_qs, c.descending);
        EXPECT_EQ(values(*parent), QString::fromLatin1(c.expected)) << c.values << (c.descending ? " desc" : "");
        // Called only for its ring checks after the sort.
        childNames(*parent);
    }

    // c, a, b: the "a" child becomes the first by rotation alone.
    auto parent = withValues(u"c,a,b"_qs);
    XMLNode* a = parent->getChild(1);
    XMLNode* b = parent->getChild(2);
    parent->sortChildrenByAttribute(u"v"_qs);
    // The sort relinks the same node objects, so pointers taken before it still find a first and b
    // after it.
    EXPECT_EQ(parent->getChild(), a);
    EXPECT_EQ(a->getNext(), b);

    // A sort with no attribute anywhere but descending only reverses.
    auto none = withValues(u"-,-,-"_qs);
    XMLNode* first = none->getChild();
    none->sortChildrenByAttribute(u"v"_qs, true);
    EXPECT_EQ(none->getLastChild(), first);
}

TEST(XMLNodeTest, SortByNameAndAttribute)
{
    XMLTree tree(u"<p><b v=\"2\"/><a v=\"9\"/><b v=\"1\"/><a v=\"10\"/><c v=\"0\"/></p>"_qs);
    XMLNode& p = *tree.getRoot();
    // Children sort by name, then by v as text within a name: 10 before 9 under a, 1 before 2
    // under b.
    p.sortChildrenByNameAndAttribute(u"v"_qs);
    EXPECT_EQ(childNames(p), u"a,a,b,b,c"_qs);
    EXPECT_EQ(values(p), u"10,9,1,2,0"_qs);

    // Descending reverses the name order only; the values within each name stay in ascending text
    // order.
    p.sortChildrenByNameAndAttribute(u"v"_qs, true);
    EXPECT_EQ(childNames(p), u"c,b,b,a,a"_qs);
    EXPECT_EQ(values(p), u"0,1,2,10,9"_qs);

    // With the attribute missing everywhere, descending by name turns b,a into b,a unchanged.
    XMLTree plain(u"<p><b/><a/></p>"_qs);
    plain.getRoot()->sortChildrenByNameAndAttribute(u"v"_qs, true);
    EXPECT_EQ(childNames(*plain.getRoot()), u"b,a"_qs);
}

TEST(XMLNodeTest, ReverseChildren)
{
    const struct {
        const char* children;
        const char* expected;
    } cases[] = {{"", ""}, {"a", "a"}, {"a,b", "b,a"}, {"a,b,c,d", "d,c,b,a"}};
    // Reversal also handles empty and one-child parents, and childNames checks the ring
    // afterwards.
    for (const auto& c : cases) {
        auto parent = parentOf(QString::fromLatin1(c.children));
        parent->reverseChildren();
        EXPECT_EQ(childNames(*parent), QString::fromLatin1(c.expected));
    }
}

} // namespace
