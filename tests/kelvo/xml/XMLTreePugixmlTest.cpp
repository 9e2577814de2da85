// Differential test: well-formed XML files, a small corpus of our own and
// those found on this machine, read by this parser and by pugixml, must give
// the same elements, attributes and texts wherever the two formats mean the
// same thing.
#include "kelvo/xml/XMLNode.h"
#include "kelvo/xml/XMLTree.h"

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QString>
#include <QStringConverter>

#include <pugixml.hpp>

#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <vector>

using libs::kelvo::xml::XMLNode;
using libs::kelvo::xml::XMLTree;

namespace {

// Strips what this format does not have: the XML declaration, comments and
// the document type declaration. Empty when the file has character-data
// sections or other processing instructions (skipped).
QString stripped(QString text, QString& reason)
{
    // Only a byte order mark at the very start is removed, because the pattern is anchored. The
    // declaration below is likewise removed only when nothing but blanks comes before it.
    text.remove(QRegularExpression(QStringLiteral("^\\x{feff}")));
    text.remove(QRegularExpression(QStringLiteral("^\\s*<\\?xml[^>]*\\?>")));
    // The lazy match removes each comment on its own, so text between two comments stays.
    // DotMatchesEverything lets one comment span several lines.
    text.remove(QRegularExpression(QStringLiteral("<!--.*?-->"), QRegularExpression::DotMatchesEverythingOption));
    // The optional bracketed internal subset is matched lazily, so it ends at its first "]".
    text.remove(QRegularExpression(QStringLiteral("<!DOCTYPE(\\s+[^\\[>]*)(\\[.*?\\])?\\s*>"),
                                   QRegularExpression::DotMatchesEverythingOption));
    // After the removals, anything still opening with "<?" or "<!" cannot be compared. An empty
    // result with a reason lets the caller count the file under that reason. An empty reason means
    // nothing was left.
    if (text.contains(u"<![CDATA[") || text.contains(u"<?") || text.contains(u"<!")) {
        reason = QStringLiteral("character data, instruction or declaration");
        return QString();
    }
    return text;
}

// Where the two formats differ by definition; the first such feature names
// the reason a file is not compared.
QString incompatibility(const QString& text)
{
    // The rules are static, so each pattern is compiled once for all files. Their order matters:
    // only the first match is reported, so a file with single quotes and carriage returns is
    // counted under single-quoted values.
    static const std::vector<std::pair<QRegularExpression, QString>> rules = {
        {QRegularExpression(QStringLiteral("<[^<>]*=\\s*'")), QStringLiteral("single-quoted values")},
        {QRegularExpression(QStringLiteral("<[^<>/]*[^\\s<>\"]\\s+=|<[^<>]*=\\s+\"")),
         QStringLiteral("blanks around =")},
        {QRegularExpression(QStringLiteral("<[^!?/<>]*[\\t\\r\\n][^<>]*>")),
         QStringLiteral("tab, CR or line break inside a tag")},
        {QRegularExpression(QStringLiteral("<[^/<>][^<>]* >")), QStringLiteral("blank before the > of a start tag")},
        {QRegularExpression(QStringLiteral("&apos;|&#[xX]")), QStringLiteral("apostrophe or hexadecimal entities")},
        {QRegularExpression(QStringLiteral("&#(\\d{6,}|6[5-9]\\d{3});")), QStringLiteral("characters beyond 16 bits")},
        {QRegularExpression(QStringLiteral("\\r")), QStringLiteral("carriage returns (XML normalises them)")},
    };
    for (const auto& [pattern, reason] : rules) {
        if (pattern.match(text).hasMatch())
            return reason;
    }
    return QString();
}

// Only element children count, so an element holding just text, comments or instructions is a leaf
// here.
bool hasElementChildren(const pugi::xml_node& node)
{
    for (const pugi::xml_node& child : node.children()) {
        if (child.type() == pugi::node_element)
            return true;
    }
    return false;
}

// The first difference between the two trees, or the empty text.
QString difference(const XMLNode* own, const pugi::xml_node& theirs)
{
    // An explicit stack of node pairs replaces recursion, so a deep tree costs heap rather than
    // call stack. Children are pushed in order and popped in reverse, so the first difference
    // found can lie in a later sibling.
    std::vector<std::pair<const XMLNode*, pugi::xml_node>> pending{{own, theirs}};
    while (!pending.empty()) {
        const auto [a, b] = pending.back();
        pending.pop_back();
        const QString name = QString::fromUtf8(b.name());
        if (a->getName() != name)
            return QStringLiteral("element %1 against %2").arg(a->getName().value_or(QString()), name);
        // Attributes are compared by position, so the same attributes in another order count as a
        // difference.
        std::vector<std::pair<QString, QString>> theirAttributes;
        for (const pugi::xml_attribute& attribute : b.attributes())
            theirAttributes.emplace_back(QString::fromUtf8(attribute.name()), QString::fromUtf8(attribute.value()));
        // A node without attributes compares as an empty table.
        const auto ownAttributes = a->getAttributes().value_or(XMLNode::AttributeTable{});
        if (ownAttributes.size() != theirAttributes.size())
            return QStringLiteral("attribute count of %1").arg(name);
        for (size_t i = 0; i < ownAttributes.size(); ++i) {
            if (ownAttributes[i].getName() != theirAttributes[i].first
                || ownAttributes[i].getValue() != theirAttributes[i].second)
                return QStringLiteral("attribute %1 of %2").arg(theirAttributes[i].first, name);
        }
        // For a pugixml leaf, the own node must have no child, and the texts must match. A missing
        // own text counts as empty, so "<n/>" agrees with pugixml's empty child_value.
        if (!hasElementChildren(b)) {
            if (a->getChild())
                return QStringLiteral("children of %1").arg(name);
            if (a->getData().value_or(QString()) != QString::fromUtf8(b.child_value()))
                return QStringLiteral("text of %1").arg(name);
            continue;
        }
        // Text between child elements is left out, so only the element children are matched one to
        // one.
        std::vector<pugi::xml_node> children;
        for (const pugi::xml_node& child : b.children()) {
            if (child.type() == pugi::node_element)
                children.push_back(child);
        }
        if (a->countChildren() != int(children.size()))
            return QStringLiteral("child count of %1").arg(name);
        for (size_t i = 0; i < children.size(); ++i)
            pending.emplace_back(a->getChild(int(i)), children[i]);
    }
    return QString();
}

TEST(XMLTreePugixmlTest, AgreesOnXMLFilesOfThisMachine)
{
    int found = 0;
    int compared = 0;
    std::map<QString, int> skipped;
    std::vector<QString> differing;
    // Whether the file was compared (an unreadable, foreign or differently
    // defined file is counted as skipped).
    const auto compare = [&](const QString& path) {
        QFile file(path);
        // Files over 4 MiB or that cannot be opened return before found is incremented, so they
        // appear in no count.
        if (file.size() > 4 * 1024 * 1024 || !file.open(QIODevice::ReadOnly))
            return false;
        ++found;
        const QByteArray bytes = file.readAll();
        // The decoder only flags invalid bytes through hasError after decoding, so the check must
        // come after the call.
        auto decode = QStringDecoder(QStringDecoder::Utf8);
        const QString original = decode(bytes);
        if (decode.hasError()) {
            ++skipped[QStringLiteral("not UTF-8")];
            return false;
        }
        QString reason;
        const QString text = stripped(original, reason);
        if (text.isEmpty()) {
            ++skipped[reason.isEmpty() ? QStringLiteral("empty") : reason];
            return false;
        }
        const QByteArray utf8 = text.toUtf8();
        pugi::xml_document document;
        // parse_ws_pcdata keeps texts made only of blanks. Clearing wconv_attribute and eol keeps
        // blanks in values and line ends as they are, as the own parser reads them.
        const unsigned options = (pugi::parse_default | pugi::parse_ws_pcdata) & ~pugi::parse_wconv_attribute
            & ~pugi::parse_eol;
        // pugixml decides well-formedness first, so the incompatibility counts cover only files it
        // accepts.
        if (!document.load_buffer(utf8.constData(), size_t(utf8.size()), options, pugi::encoding_utf8)
            || !document.document_element()) {
            ++skipped[QStringLiteral("not well formed")];
            return false;
        }
        reason = incompatibility(text);
        if (!reason.isEmpty()) {
            ++skipped[reason];
            return false;
        }
        ++compared;
        // Both parsers read the same stripped text, since pugixml got its UTF-8 encoding.
        const XMLTree tree(text);
        const QString diff = tree.getRoot() ? difference(tree.getRoot().get(), document.document_element())
                                            : QStringLiteral("no root");
        if (!diff.isEmpty())
            differing.push_back(file.fileName() + u": "_qs + diff);
        return true;
    };

    // The floor: our own corpus is always there and every file of it is compared.
    int corpus = 0;
    // XML_CORPUS_DIR is defined outside this file. Only that directory's own files are listed, not
    // its subdirectories.
    QDirIterator own(QStringLiteral(XML_CORPUS_DIR), {QStringLiteral("*.xml")}, QDir::Files);
    while (own.hasNext()) {
        const QString path = own.next();
        ++corpus;
        // Any corpus file that is skipped for any reason fails the test.
        EXPECT_TRUE(compare(path)) << path.toStdString() << " was not compared";
    }
    // Requiring at least four files stops a wrong or empty directory from passing without any
    // checks.
    EXPECT_GE(corpus, 4);

    QDirIterator files(QStringLiteral("/usr/share"), {QStringLiteral("*.xml")}, QDir::Files,
                       QDirIterator::Subdirectories);
    // found also counts the corpus files, so the 3000 cap covers both sources. Files beyond it are
    // not read.
    while (files.hasNext() && found < 3000)
        compare(files.next());
    std::cout << "XML files found: " << found << ", compared: " << compared << ", differing: " << differing.size()
              << "\n";
    for (const auto& [reason, count] : skipped)
        std::cout << "  not compared (" << reason.toStdString() << "): " << count << "\n";
    for (const QString& line : differing)
        std::cout << "  " << line.toStdString() << "\n";
    // Only differing trees fail the test. Skipped files are just reported above.
    EXPECT_TRUE(differing.empty());
}

} // namespace
