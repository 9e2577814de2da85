#include "kelvo/xml/XMLTree.h"

#include "kelvo/util/Debugger.h"
#include "kelvo/util/LineBudget.h"
#include "kelvo/util/LogText.h"
#include "kelvo/xml/XMLNode.h"
#include "kelvo/xml/detail/TextPool.h"

#include "support/CapturedOutput.h"
#include "support/ManualClock.h"

#include <QString>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <malloc.h>
#include <pthread.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

using libs::kelvo::util::Debugger;
using libs::kelvo::util::LineBudget;
using libs::kelvo::util::LogText;
using libs::kelvo::xml::TextPool;
using libs::kelvo::xml::XMLTree;

namespace {

QString text16(const char16_t* text)
{
    return QString::fromUtf16(text);
}

const QString FAILED = u"XMLTree.parseEntities failed to parse:"_qs;

// The failure reports are a few a second; the tests' clock moves only when
// told to.
class EntityTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Debugger::setDebugLevel(Debugger::ERROR);
        freshSecond();
    }
    void TearDown() override { Debugger::setDebugLevel(Debugger::SILENT); }

    // A second in which no failure was reported yet, with nothing left out
    // before it: what earlier reports left out is written now, aside.
    void freshSecond()
    {
        clock_.advance(LineBudget::PERIOD);
        {
            kelvo_test::CapturedOutput aside;
            XMLTree::parseEntities(u"&"_qs);
        }
        clock_.advance(LineBudget::PERIOD);
    }

    kelvo_test::ManualClock clock_;
    kelvo_test::ManualClock::Installed installed_{clock_};
};

TEST_F(EntityTest, AddEntitiesTable)
{
    const struct {
        const char16_t* text;
        const char16_t* escaped;
    } cases[] = {
        {u"", u""},
        {u"plain text, 'quoted' \t\r\n", u"plain text, 'quoted' \t\r\n"},
        {u"\"&<>=", u"&quot;&amp;&lt;&gt;&equal;"},
        {u"a=b", u"a&equal;b"},
        {u"\u00e9", u"&#233;"},
        {u"\u007f\u0080", u"\u007f&#128;"},
        {u"x\uffffy", u"x&#65535;y"},
        {u"\U0001F600", u"&#55357;&#56832;"}, // a surrogate pair is two characters
        {u"<\u00e9>", u"&lt;&#233;&gt;"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(XMLTree::addEntities(text16(c.text)), text16(c.escaped)) << QString::fromUtf16(c.text).toStdString();
}

TEST_F(EntityTest, ParseEntitiesTable)
{
    const struct {
        const char16_t* text;
        std::optional<QString> resolved;
    } cases[] = {
        {u"", u""_qs},
        {u"no entities", u"no entities"_qs},
        {u"&quot;&amp;&lt;&gt;&equal;", u"\"&<>="_qs},
        {u"&lt;b&gt; &amp; &equal;", u"<b> & ="_qs},
        {u"&#65;", u"A"_qs},
        {u"&#65601;", u"A"_qs}, // only the low 16 bits count
        {u"&#-1;", text16(u"\uffff")},
        {u"&#+66;", u"B"_qs},
        {u"&#233;", text16(u"\u00e9")},
        {u"&#2147483647;", text16(u"\uffff")},
        {u"&#-2147483648;", QString(QChar(u'\0'))},
        {u"&apos;x", u"x"_qs}, // unknown names are dropped
        {u"&;x", u"x"_qs},
        {u"a & b; c", u"a  c"_qs}, // the first ';' ends the entity, however far
        {u"&QUOT;", u""_qs},
        {u"&#;", std::nullopt},
        {u"&#x41;", std::nullopt},
        {u"&# 65;", std::nullopt},
        {u"&#2147483648;", std::nullopt},
        {u"&#-2147483649;", std::nullopt},
        {u"&", std::nullopt},
        {u"x&y", std::nullopt},
        {u"&amp;&", std::nullopt},
    };
    for (const auto& c : cases) {
        freshSecond();
        kelvo_test::CapturedOutput output;
        const QString text = text16(c.text);
        EXPECT_EQ(XMLTree::parseEntities(text), c.resolved) << text.toStdString();
        EXPECT_EQ(XMLTree::parseEntities(QStringView(text)), c.resolved) << text.toStdString();
        if (c.resolved)
            EXPECT_EQ(output.text(), QString()) << text.toStdString();
        else
            EXPECT_EQ(output.lines(), QStringList({FAILED, u' ' + text, FAILED, u' ' + text})) << text.toStdString();
    }
}

// What a client sends may be as long as a message and hold anything: the
// report of a text that fails shows a bounded excerpt of it on a line that
// starts with a blank, with no control character left to start a line of
// its own.
TEST_F(EntityTest, FailureReportsShowABoundedEscapedExcerpt)
{
    const struct {
        QString text;
        QString excerptStart;
    } cases[] = {
        {u"<msg id=\"sesinit\" pad=\"&"_qs + QString(1048576, u'x') + u"\"/>"_qs, u"<msg id=\"sesinit\" pad=\"&xxx"_qs},
        {u"<msg id=\"sesinit\" x=\"&\n"_qs + QString(10, u'\n') + u"Tarvik Server (Port: 1)\r\n\"/>"_qs,
         u"<msg id=\"sesinit\" x=\"&\\n\\n"_qs},
    };
    for (const auto& c : cases) {
        freshSecond();
        kelvo_test::CapturedOutput output;
        EXPECT_EQ(XMLTree::parseEntities(c.text), std::nullopt);
        const QStringList lines = output.lines();
        ASSERT_EQ(lines.size(), 2) << output.text().left(1000).toStdString();
        EXPECT_EQ(lines[0], FAILED);
        EXPECT_TRUE(lines[1].startsWith(u' ' + c.excerptStart)) << lines[1].toStdString();
        EXPECT_LE(lines[1].size(), LogText::EXCERPT_LENGTH + 40) << lines[1].toStdString();
        EXPECT_FALSE(output.text().contains(u'\r'));
    }
}

// A program names its secrets: a text that names one, or a value of an
// attribute that is one, is reported as the mask, never as it is.
TEST_F(EntityTest, FailureReportsMaskSecrets)
{
    const QString digest = u"2fd4e1c67a2d28fced849ee1bb76e7391b93eb12"_qs;
    LogText::setSecretNames({u"password"_qs});
    kelvo_test::CapturedOutput output;
    // As the framing sees a malformed request: the whole text.
    EXPECT_EQ(XMLTree::parseEntities(u"<msg id=\"usercreate\" password=\""_qs + digest + u"\" x=\"&\"/>"_qs),
              std::nullopt);
    // As the parser sees a malformed value: the value alone, under its name.
    XMLTree tree(u"<msg id=\"usercreate\" password=\"p&ss\" other=\"p&ss\"><a>&</a></msg>"_qs);
    ASSERT_TRUE(tree.getRoot());
    EXPECT_EQ(tree.getRoot()->getAttribute(u"password"_qs), std::nullopt);
    LogText::setSecretNames({});
    EXPECT_EQ(output.lines(),
              QStringList({FAILED, u" ********"_qs, FAILED, u" ********"_qs, FAILED, u" p&ss"_qs, FAILED, u" &"_qs}));
    EXPECT_FALSE(output.text().contains(digest));
}

// A flood of malformed texts costs the output ten reports a second; the
// first report after that says how many were left out.
TEST_F(EntityTest, AFloodOfFailuresIsReportedTenASecond)
{
    kelvo_test::CapturedOutput output;
    for (int i = 0; i < 1000; ++i)
        EXPECT_EQ(XMLTree::parseEntities(u"x&y"_qs), std::nullopt);
    clock_.advance(LineBudget::PERIOD - 1);
    XMLTree tree(u"<a v=\"&x\"/>"_qs);
    EXPECT_EQ(output.lines().count(FAILED), 10);
    EXPECT_EQ(output.lines().size(), 20);

    clock_.advance(1);
    XMLTree::parseEntities(u"&last"_qs);
    EXPECT_EQ(output.lines().mid(20),
              QStringList({u"XMLTree.parseEntities: 991 more failures left out"_qs, FAILED, u" &last"_qs}));
}

// The parser keeps resolved values between documents; a malformed one must
// still be reported each time it is read.
TEST_F(EntityTest, MalformedValuesAreReportedEachTime)
{
    kelvo_test::CapturedOutput output;
    for (int i = 0; i < 2; ++i) {
        XMLTree tree(u"<a v=\"&x\" w=\"&amp;\"/>"_qs);
        ASSERT_TRUE(tree.getRoot());
        EXPECT_EQ(tree.getRoot()->getAttribute(u"v"_qs), std::nullopt);
        EXPECT_EQ(tree.getRoot()->getAttribute(u"w"_qs), u"&"_qs);
    }
    EXPECT_EQ(output.lines().count(FAILED), 2);
}

TEST_F(EntityTest, RoundTripOfEveryCharacter)
{
    QString all;
    for (int c = 0; c <= 0xFFFF; ++c)
        all.append(QChar(char16_t(c)));
    const QString escaped = XMLTree::addEntities(all);
    EXPECT_TRUE(std::all_of(escaped.begin(), escaped.end(), [](QChar c) { return c.unicode() < 128; }));
    EXPECT_EQ(XMLTree::parseEntities(escaped), all);
}

} // namespace

namespace {

using libs::kelvo::xml::XMLNode;

class FormatTest : public EntityTest {};

// The written document, or "(none)" without root.
QString parsed(const QString& text)
{
    const XMLTree tree(text);
    return tree.getRoot() ? tree.toString() : u"(none)"_qs;
}

TEST_F(FormatTest, ParserQuirks)
{
    const struct {
        const char16_t* text;
        const char16_t* written;
    } cases[] = {
        {u"", u"(none)"},
        {u"no tags at all", u"(none)"},
        {u"  \n\n <a/>", u"<a/>\n"},
        {u"<a></a>", u"<a></a>\n"},
        {u"<a/>", u"<a/>\n"},
        {u"<a x=\"1\"y=\"2\"/>", u"(none)"}, // value directly followed by a name
        {u"<a x=\"1\" y=\"2\"/>", u"<a x=\"1\" y=\"2\"/>\n"},
        {u"<a x=\"1\"\n/>", u"<a x=\"1\"/>\n"}, // the line feed is consumed first
        {u"<a x=\"&lt;b&gt; &amp; &equal;\"/>", u"<a x=\"&lt;b&gt; &amp; &equal;\"/>\n"},
        {u"<a>x<b/>y</a>", u"<a>\n  <b/>\n</a>\n"},     // text around a child is lost
        {u"<a><b></c></a>", u"<a>\n  <b></b>\n</a>\n"}, // end tags are not matched by name
        {u"<a/><b/>", u"<a/>\n"},
        {u"</a>", u"(none)"},
        {u"</a><b/>", u"(none)"},
        {u"<a><b></b", u"<a>\n  <b></b>\n</a>\n"}, // no '>' after the end tag: done
        {u"<a x = \"1\"/>", u"<a x =\"1\"/>\n"},   // blanks before '=' join the name
        {u"<a x=junk\"1\"/>", u"<a x=\"1\"/>\n"},  // anything before the quote is ignored
        {u"<a x=\"<>\">1 > 0</a>", u"<a x=\"&lt;&gt;\">1 &gt; 0</a>\n"},
        {u"<a\nb c\nd=\"1\"/>", u"<ab cd=\"1\"/>\n"}, // line feeds in names vanish
        {u"<a>\tx\r\n y </a>", u"<a>\tx\r\n y </a>\n"},
        {u"<a><b>t</b>tail</a>", u"<a>\n  <b>t</b>\n</a>\n"},
        {u"<a", u"(none)"},
        {u"<a ", u"<a/>\n"}, // never-closed elements stay
        {u"<a><b x=\"1", u"<a>\n  <b/>\n</a>\n"},
        {u"<a x=\"1\"", u"<a/>\n"}, // added only on the next character
        {u"<a>text", u"<a/>\n"},
        {u"<a>text<", u"<a/>\n"},
        {u"<a\tb/>", u"<a\tb/>\n"}, // a tab is no blank
        {u"<a/ junk", u"<a/>\n"},
        {u"<a x=\"\"/>", u"<a x=\"\"/>\n"},
        {u"<a>&#233;</a>", u"<a>&#233;</a>\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parsed(text16(c.text)), text16(c.written)) << QString::fromUtf16(c.text).toStdString();
}

TEST_F(FormatTest, TextAndValuesOnTheWayIn)
{
    XMLTree tree(u"<r v=\"\nfirst\nsecond\" w=\"x&y\"><e></e><n/><t>  a\nb  </t><m>&bad;&#;</m></r>"_qs);
    const XMLNode& r = *tree.getRoot();
    EXPECT_EQ(r.getAttribute(u"v"_qs), u"first\nsecond"_qs); // a leading line feed is dropped
    EXPECT_EQ(r.getAttributes()->at(1).getValue(), std::nullopt);
    EXPECT_EQ(r.getChild(0)->getData(), u""_qs);
    EXPECT_EQ(r.getChild(1)->getData(), std::nullopt);
    EXPECT_EQ(r.getChild(2)->getData(), u"  a\nb  "_qs);
    EXPECT_EQ(r.getChild(3)->getData(), std::nullopt);
    EXPECT_EQ(r.getData(), std::nullopt);
}

TEST_F(FormatTest, WrittenExampleIsByteExact)
{
    auto root = std::make_shared<XMLNode>(u"r"_qs);
    root->addAttribute(u"a"_qs, u"1"_qs);
    auto x = std::make_shared<XMLNode>(u"x"_qs);
    x->setData(u"hi"_qs);
    auto y = std::make_shared<XMLNode>(u"y"_qs);
    y->addAttribute(u"b"_qs, u"<"_qs);
    root->addChild(x);
    root->addChild(y);
    XMLTree tree;
    tree.setRoot(root);
    EXPECT_EQ(tree.toString(), u"<r a=\"1\">\n  <x>hi</x>\n  <y b=\"&lt;\"/>\n</r>\n"_qs);
    EXPECT_EQ(XMLTree().toString(), QString());

    // Text of an element with children and none values are not written;
    // closing tags come right after the last descendant, at their own depth.
    x->addChild(std::make_shared<XMLNode>(u"z"_qs));
    y->addAttribute(u"gone"_qs, std::nullopt);
    EXPECT_EQ(tree.toString(), u"<r a=\"1\">\n  <x>\n    <z/>\n  </x>\n  <y b=\"&lt;\"/>\n</r>\n"_qs);
    EXPECT_EQ(x->toString(3), u"      <x>"_qs);
}

TEST_F(FormatTest, SetRootGivesTheOldRootUpWithoutDestroyingIt)
{
    XMLTree parsedTree(u"<hero name=\"x\"/>"_qs);
    XMLTree store(u"<heroes/>"_qs);
    store.getRoot()->addChild(parsedTree.getRoot());
    parsedTree.setRoot(nullptr);
    EXPECT_EQ(store.toString(), u"<heroes>\n  <hero name=\"x\"/>\n</heroes>\n"_qs);
}

TEST_F(FormatTest, RepeatedRoundTripsKeepDeepText)
{
    QString text = u"<a><b><c>t</c></b></a>"_qs;
    for (int i = 0; i < 5; ++i)
        text = XMLTree(text).toString();
    EXPECT_EQ(XMLTree(text).findNode(u"c"_qs)->getData(), u"t"_qs);
}

QString nested(int depth)
{
    QString text;
    text.reserve(depth * 13 + 4);
    for (int i = 0; i < depth; ++i)
        text += u"<e k=\"1\">";
    text += u"deep";
    for (int i = 0; i < depth; ++i)
        text += u"</e>";
    return text;
}

// Runs the work on a thread with a stack far too small for one frame per
// level of the documents it handles.
void onSmallStack(const std::function<void()>& work)
{
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 256 * 1024);
    pthread_t thread;
    auto call = [](void* argument) -> void* {
        (*static_cast<const std::function<void()>*>(argument))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attributes, call, const_cast<std::function<void()>*>(&work)), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
}

// Parsing, copying, walking, sorting and destroying a chain 400,000 levels
// deep must not cost stack per level.
TEST(XMLTreeTest, DeepDocumentsNeedNoStack)
{
    constexpr int depth = 400000;
    const QString text = nested(depth);
    onSmallStack([&] {
        auto tree = std::make_unique<XMLTree>(text);
        ASSERT_TRUE(tree->getRoot());
        XMLNode* leaf = tree->getRoot().get();
        while (leaf->getChild())
            leaf = leaf->getChild();
        EXPECT_EQ(leaf->getHeight(), depth - 1);
        EXPECT_EQ(leaf->getData(), u"deep"_qs);

        auto copy = std::make_unique<XMLTree>(*tree);
        EXPECT_EQ(copy->toVector().size(), size_t(depth));
        EXPECT_EQ(tree->findNodeByAttribute(u"k"_qs, u"2"_qs), nullptr);
        tree->sortChildrenByAttribute(u"k"_qs);
        tree.reset();
        copy.reset();
    });
}

// Names and short values are shared through tables of fixed size, other
// values through buffers of their document: none of it may change what is
// read, whatever the number and length of the names or the threads reading
// them at once.
TEST(XMLTreeTest, ManyNamesReadTheSameOnEveryThread)
{
    constexpr int count = 6000;
    const QString longName = QString(30, u'n');
    QString text = u"<r>"_qs;
    for (int i = 0; i < count; ++i)
        text += u"<e%1 a%1=\"v%1\" %2=\"%1\"/>"_qs.arg(i).arg(longName);
    text += u"</r>"_qs;

    const auto readsBack = [&] {
        const XMLTree tree(text);
        if (!tree.getRoot() || tree.getRoot()->countChildren() != count)
            return false;
        int i = 0;
        for (XMLNode* e = tree.getRoot()->getChild(); i < count; e = e->getNext(), ++i) {
            const QString n = QString::number(i);
            if (e->getName() != u"e"_qs + n || e->getAttribute(u"a"_qs + n) != u"v"_qs + n
                || e->getAttribute(longName) != n || e->getAttributes()->size() != 2)
                return false;
        }
        return true;
    };
    std::atomic<int> good = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] { good += readsBack() + readsBack(); });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(good, 8);
    EXPECT_TRUE(readsBack());
}

// A parsed document keeps its nodes in shared chunks and its texts in shared
// buffers: what is kept from it must stay whole once the document is gone,
// and changing one kept text must leave every other text alone.
TEST(XMLTreeTest, KeptPartsOutliveTheirDocument)
{
    auto tree = std::make_unique<XMLTree>(
        u"<r><a x=\"first value\" y=\"second value\" n=\"7\"><b>some &amp; text</b></a><c/></r>"_qs);
    XMLNode* a = tree->getRoot()->findChild(u"a"_qs);
    const std::shared_ptr<XMLNode> held = a->shared_from_this();
    const std::shared_ptr<XMLNode> removed = tree->getRoot()->removeChild(u"c"_qs);
    QString x = *a->getAttribute(u"x"_qs);
    const QString y = *a->getAttribute(u"y"_qs);
    QString n = *a->getAttribute(u"n"_qs);
    QString text = *a->getChild()->getData();
    tree.reset();

    EXPECT_EQ(held->getAttribute(u"y"_qs), u"second value"_qs);
    EXPECT_EQ(held->getChild()->getData(), u"some & text"_qs);
    EXPECT_EQ(removed->getName(), u"c"_qs);
    // Each text ends where its characters end, as any QString.
    EXPECT_EQ(x.utf16()[x.size()], 0);
    x.append(u" and more"_qs);
    n.append(u"0"_qs);
    text.append(u"!"_qs);
    EXPECT_EQ(x, u"first value and more"_qs);
    EXPECT_EQ(n, u"70"_qs);
    EXPECT_EQ(text, u"some & text!"_qs);
    EXPECT_EQ(y, u"second value"_qs);
    EXPECT_EQ(held->getAttribute(u"x"_qs), u"first value"_qs);
    EXPECT_EQ(held->getAttribute(u"n"_qs), u"7"_qs);
    EXPECT_EQ(held->getChild()->getData(), u"some & text"_qs);
}

// Values spread over many buffers, values too long for one, entities, and
// start tags with more attributes than the parser counts ahead.
TEST(XMLTreeTest, LargeDocumentsReadBackExactly)
{
    const auto valueOf = [](int i) {
        if (i % 97 == 0)
            return QString(20000 + i, QChar(u'a' + i % 26));
        return u"v%1&<\"="_qs.arg(i).repeated(i % 5);
    };
    QString text = u"<r>"_qs;
    constexpr int elements = 3000;
    constexpr int wide = 300;
    for (int i = 0; i < elements; ++i)
        text += u"<e v=\"%1\">%2</e>"_qs.arg(XMLTree::addEntities(valueOf(i)), XMLTree::addEntities(valueOf(i + 1)));
    text += u"<wide"_qs;
    for (int i = 0; i < wide; ++i)
        text += u" a%1=\"%2\""_qs.arg(i).arg(i);
    text += u"/></r>"_qs;

    const XMLTree tree(text);
    ASSERT_TRUE(tree.getRoot());
    ASSERT_EQ(tree.getRoot()->countChildren(), elements + 1);
    XMLNode* e = tree.getRoot()->getChild();
    for (int i = 0; i < elements; ++i, e = e->getNext()) {
        ASSERT_EQ(e->getAttribute(u"v"_qs), valueOf(i)) << i;
        ASSERT_EQ(e->getData(), valueOf(i + 1)) << i;
    }
    const auto attributes = e->getAttributes();
    ASSERT_TRUE(attributes);
    ASSERT_EQ(attributes->size(), size_t(wide));
    for (int i = 0; i < wide; ++i)
        EXPECT_EQ(e->getIntAttribute(u"a%1"_qs.arg(i)), i);
}

// A document made only of start tags that never end is read in one pass, not
// once more per tag.
TEST(XMLTreeTest, UnendedStartTagsCostOnePass)
{
    const QString text = u"<r>"_qs + u"<a /x"_qs.repeated(200000);
    const XMLTree tree(text);
    ASSERT_TRUE(tree.getRoot());
    EXPECT_EQ(tree.getRoot()->countChildren(), 200000);
}

long peakKilobytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The parser counts the attributes of a start tag ahead to make their room
// at once: start tags that never end, followed by stray quotes, must not
// make every element reserve room for the quotes of the tags after it.
TEST(XMLTreeTest, StrayQuotesReserveNoRoom)
{
    const QString text = u"<r>"_qs + (u"<a b=\"\"/x"_qs + QString(7, u'"')).repeated(100000);
    const long before = peakKilobytes();
    {
        const XMLTree tree(text);
        ASSERT_TRUE(tree.getRoot());
        EXPECT_EQ(tree.getRoot()->countChildren(), 100000);
    }
    // About 13 times the text's own 3 MB; room for every quote would take
    // more than 100 times.
    EXPECT_LT(peakKilobytes() - before, 100 * 1024);
}

// A node kept from a document keeps its own share of the document's memory,
// not the whole of it. (Under the address sanitizer the heap reports nothing
// in use, and this checks only what the node reads.)
TEST(XMLTreeTest, AKeptNodeKeepsLittleOfItsDocument)
{
    constexpr int count = 200000;
    const QString text = u"<r>"_qs + u"<e a=\"1\" b=\"two\"/>"_qs.repeated(count) + u"</r>"_qs;
    const size_t before = mallinfo2().uordblks;
    std::shared_ptr<XMLNode> kept;
    {
        const XMLTree tree(text);
        kept = tree.getRoot()->removeChild(count / 2);
    }
    const size_t after = mallinfo2().uordblks;
    // The whole document took some 80 MB; the chunks kept for later
    // documents take at most 16 MB.
    EXPECT_LT(after > before ? after - before : 0, size_t(24) << 20);
    EXPECT_EQ(kept->getAttribute(u"b"_qs), u"two"_qs);
}

// A value kept from a document keeps a buffer of a bounded size, however
// long the document around it.
TEST(XMLTreeTest, KeptValuesKeepLittleOfTheirDocument)
{
    const QString text = u"<login user=\"someone\" password=\"secret\"/>"_qs + QString(100000, u' ');
    QString user = *XMLTree(text).getRoot()->getAttribute(u"user"_qs);
    EXPECT_EQ(user, u"someone"_qs);
    EXPECT_LE(user.capacity(), TextPool::BUFFER_CHARS);
}

// Parts of one document may be dropped on other threads while this one goes
// on reading more documents.
TEST(XMLTreeTest, DocumentsMayDieOnAnyThread)
{
    QString text = u"<r>"_qs;
    for (int i = 0; i < 500; ++i)
        text += u"<e id=\"%1\" name=\"element number %1\">text %1</e>"_qs.arg(i);
    text += u"</r>"_qs;
    std::vector<std::thread> threads;
    std::atomic<int> good = 0;
    for (int round = 0; round < 8; ++round) {
        auto tree = std::make_shared<XMLTree>(text);
        auto value = std::make_shared<QString>(*tree->getRoot()->getLastChild()->getAttribute(u"name"_qs));
        threads.emplace_back([tree = std::move(tree), value = std::move(value), &good]() mutable {
            const bool whole = tree->getRoot()->countChildren() == 500;
            tree.reset();
            good += whole && *value == u"element number 499"_qs;
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(good, 8);
}

// Every line is indented by its depth, so a written chain grows with the
// square of its depth: the writer is checked at a depth whose text fits, on
// the same small stack.
TEST(XMLTreeTest, DeepDocumentsAreWrittenWithoutStack)
{
    constexpr int depth = 3000;
    const QString text = nested(depth);
    onSmallStack([&] {
        const XMLTree tree(text);
        const QString written = tree.toString();
        EXPECT_EQ(written.count(u'\n'), 2 * depth - 1);
        EXPECT_EQ(XMLTree(written).toString(), written);
    });
}

TEST(XMLTreeTest, ANodeIsWrittenAsRootWithoutItsSiblings)
{
    const XMLTree tree(u"<r><a k=\"1\"><x/><y>t</y></a><b/><c><z/></c></r>"_qs);
    for (const QString& name : {u"a"_qs, u"b"_qs, u"c"_qs, u"x"_qs}) {
        const XMLNode* node = tree.findNode(name);
        ASSERT_TRUE(node) << name.toStdString();
        EXPECT_EQ(XMLTree::toString(*node), XMLTree(*node).toString()) << name.toStdString();
    }
    EXPECT_EQ(XMLTree::toString(*tree.findNode(u"a"_qs)), u"<a k=\"1\">\n  <x/>\n  <y>t</y>\n</a>\n"_qs);
    EXPECT_EQ(XMLTree::toString(*tree.getRoot()), tree.toString());
}

TEST(XMLTreeTest, WalksInDocumentOrder)
{
    XMLTree tree(
        u"<r id=\"0\"><a id=\"1\"><x id=\"2\"/></a><b id=\"3\"><x id=\"4\"/><y id=\"5\"/></b><c id=\"6\"/></r>"_qs);
    const auto ids = [](const std::vector<XMLNode*>& nodes) {
        QStringList out;
        for (const XMLNode* n : nodes)
            out << n->getAttribute(u"id"_qs).value_or(u"?"_qs);
        return out.join(u',');
    };
    EXPECT_EQ(ids(tree.toVector()), u"0,1,2,3,4,5,6"_qs);
    EXPECT_EQ(ids(tree.listNodesByName(u"x"_qs)), u"2,4"_qs);
    EXPECT_EQ(ids(tree.listNodesByName(u"zz"_qs)), QString());
    EXPECT_EQ(tree.findNode(u"x"_qs)->getAttribute(u"id"_qs), u"2"_qs);
    EXPECT_EQ(tree.findNode(u"zz"_qs), nullptr);
    EXPECT_EQ(tree.findNodeByAttribute(u"id"_qs, u"5"_qs)->getName(), u"y"_qs);

    // From a child with siblings: its subtree, then around its ring.
    XMLNode* b = tree.getRoot()->getChild(1);
    EXPECT_EQ(ids(XMLTree::listNodesByName(b, u"x"_qs)), u"4,2"_qs);
    b->addAttribute(u"k"_qs, u"v"_qs);
    tree.getRoot()->getChild(0)->addAttribute(u"k"_qs, u"v"_qs);
    EXPECT_EQ(ids(XMLTree::listNodesByAttribute(b, u"k"_qs, u"v"_qs)), u"3,1"_qs);
    EXPECT_EQ(XMLTree::findNodeByAttribute(b, u"id"_qs, u"2"_qs)->getName(), u"x"_qs);

    // A removed node's walk is its own subtree only.
    auto removed = tree.getRoot()->removeChild(b);
    EXPECT_EQ(ids(XMLTree::listNodesByName(removed.get(), u"x"_qs)), u"4"_qs);
    EXPECT_EQ(XMLTree(*removed).toString(), u"<b id=\"3\" k=\"v\">\n  <x id=\"4\"/>\n  <y id=\"5\"/>\n</b>\n"_qs);

    XMLTree empty;
    EXPECT_EQ(empty.findNode(u"x"_qs), nullptr);
    EXPECT_TRUE(empty.toVector().empty());
    empty.sortChildrenByAttribute(u"id"_qs);
}

TEST(XMLTreeTest, SortingWalksSortEveryLevel)
{
    XMLTree tree(u"<r><g v=\"2\"><i v=\"b\"/><i v=\"a\"/></g><g v=\"1\"><i v=\"d\"/><i v=\"c\"/></g></r>"_qs);
    tree.sortChildrenByAttribute(u"v"_qs);
    QStringList order;
    for (const XMLNode* n : tree.toVector())
        order << n->getAttribute(u"v"_qs).value_or(u"-"_qs);
    EXPECT_EQ(order.join(u','), u"-,1,c,d,2,a,b"_qs);

    XMLTree mixed(u"<r><s><b v=\"2\"/><a v=\"1\"/></s></r>"_qs);
    XMLTree::sortChildrenByNameAndAttribute(mixed.getRoot().get(), u"v"_qs, true);
    EXPECT_EQ(mixed.toString(), u"<r>\n  <s>\n    <b v=\"2\"/>\n    <a v=\"1\"/>\n  </s>\n</r>\n"_qs);
    mixed.sortChildrenByNameAndAttribute(u"v"_qs);
    EXPECT_EQ(mixed.toString(), u"<r>\n  <s>\n    <a v=\"1\"/>\n    <b v=\"2\"/>\n  </s>\n</r>\n"_qs);
}

// Random documents of the shapes the format reads back the same.
class TreeGenerator {
public:
    explicit TreeGenerator(uint32_t seed) : state_(seed) {}

    XMLTree make()
    {
        XMLTree tree;
        auto root = element();
        std::vector<std::pair<XMLNode*, int>> open{{root.get(), 0}};
        while (!open.empty()) {
            auto [parent, depth] = open.back();
            open.pop_back();
            const int children = depth < 5 ? int(next(4)) : 0;
            for (int i = 0; i < children; ++i) {
                auto child = element();
                open.emplace_back(child.get(), depth + 1);
                parent->addChild(child);
            }
            if (children > 0)
                parent->setData(std::nullopt);
        }
        tree.setRoot(root);
        return tree;
    }

private:
    uint32_t next(uint32_t bound)
    {
        state_ = state_ * 1664525u + 1013904223u;
        return (state_ >> 8) % bound;
    }

    QString text(bool isName)
    {
        // Names avoid blanks, '/', '>', '=' and line feeds; values and texts
        // take anything but a leading line feed.
        static const char16_t nameChars[] = u"abcXYZ_-.:09\u00e9\u4e2d";
        static const char16_t textChars[] = u"ab \n\t\r<>&\"'=;#/\u00e9\uffff\u0001";
        const char16_t* chars = isName ? nameChars : textChars;
        const size_t count = (isName ? sizeof nameChars : sizeof textChars) / sizeof(char16_t) - 1;
        QString out;
        const uint32_t length = isName ? 1 + next(5) : next(8);
        for (uint32_t i = 0; i < length; ++i)
            out += QChar(chars[next(uint32_t(count))]);
        if (!isName && out.startsWith(u'\n'))
            out[0] = u'x';
        return out;
    }

    std::shared_ptr<XMLNode> element()
    {
        auto node = std::make_shared<XMLNode>(text(true));
        const uint32_t attributes = next(4);
        for (uint32_t i = 0; i < attributes; ++i)
            node->addAttribute(text(true), text(false));
        if (next(2))
            node->setData(text(false));
        return node;
    }

    uint32_t state_;
};

TEST(XMLTreeTest, WrittenDocumentsReadBackTheSame)
{
    Debugger::setDebugLevel(Debugger::SILENT);
    for (uint32_t seed = 1; seed <= 300; ++seed) {
        const XMLTree tree = TreeGenerator(seed).make();
        const QString written = tree.toString();
        const XMLTree reread(written);
        ASSERT_TRUE(reread.getRoot()) << seed;
        ASSERT_EQ(reread.toString(), written) << "seed " << seed;
        const auto before = tree.toVector();
        const auto after = reread.toVector();
        ASSERT_EQ(before.size(), after.size());
        for (size_t i = 0; i < before.size(); ++i)
            ASSERT_EQ(before[i]->toString(), after[i]->toString()) << "seed " << seed;
    }
}

} // namespace
