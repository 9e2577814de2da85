// Parse and write throughput of the document format on documents of the kind
// the server stores (many small elements with attributes), beside pugixml on
// the same bytes. Sizes count the document's UTF-8 bytes.
#include "kelvo/xml/XMLNode.h"
#include "kelvo/xml/XMLTree.h"

#include "support/Figures.h"

#include <QByteArray>
#include <QString>

#include <pugixml.hpp>

#include <chrono>
#include <malloc.h>
#include <string>
#include <vector>

using libs::kelvo::xml::XMLTree;

namespace {

// A store-like document: records with a handful of attributes, each holding
// a few items and now and then a line of text.
QString makeDocument(size_t targetBytes)
{
    QString text = QStringLiteral("<store version=\"3\">\n");
    for (int i = 0; text.size() < qsizetype(targetBytes); ++i) {
        text +=
            QStringLiteral(
                "  <hero id=\"20240115T1200%1M%2\" name=\"Hero &amp; %1\" level=\"%3\" gold=\"%4\" female=\"%5\">\n")
                .arg(i % 100, 2, 10, QChar(u'0'))
                .arg(i % 1000, 3, 10, QChar(u'0'))
                .arg(i % 20 + 1)
                .arg(i * 37 % 100000)
                .arg(i % 2 ? u"true" : u"false");
        for (int k = 0; k < 4; ++k)
            text += QStringLiteral("    <item type=\"%1\" x=\"%2\" y=\"%3\" count=\"%4\"/>\n")
                        .arg(k * 7 + i % 11)
                        .arg(i % 64)
                        .arg(k)
                        .arg(i % 5);
        if (i % 3 == 0)
            text += QStringLiteral("    <note>Found near the river, %1 steps north.</note>\n").arg(i);
        text += QStringLiteral("  </hero>\n");
    }
    text += QStringLiteral("</store>\n");
    return text;
}

template <typename Work>
double bestSeconds(int runs, Work&& work)
{
    work(); // untimed: the heap and the caches settle first
    double best = 1e9;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        work();
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        best = std::min(best, elapsed.count());
    }
    return best;
}

struct StringWriter : pugi::xml_writer {
    std::string out;
    void write(const void* data, size_t size) override { out.append(static_cast<const char*>(data), size); }
};

void measure(const std::string& label, size_t targetBytes, int runs)
{
    const QString text = makeDocument(targetBytes);
    const QByteArray utf8 = text.toUtf8();
    const double megabytes = double(utf8.size()) / 1e6;

    size_t nodes = 0;
    const double ownParse = bestSeconds(runs, [&] {
        XMLTree tree(text);
        nodes += tree.getRoot() ? 1 : 0;
    });
    const double ownParseFromBytes = bestSeconds(runs, [&] {
        XMLTree tree(QString::fromUtf8(utf8));
        nodes += tree.getRoot() ? 1 : 0;
    });
    const double pugiParse = bestSeconds(runs, [&] {
        pugi::xml_document document;
        document.load_buffer(utf8.constData(), size_t(utf8.size()));
        nodes += document.first_child() ? 1 : 0;
    });

    const XMLTree tree(text);
    pugi::xml_document document;
    document.load_buffer(utf8.constData(), size_t(utf8.size()));
    size_t written = 0;
    const double ownWrite = bestSeconds(runs, [&] { written += size_t(tree.toString().size()); });
    const double pugiWrite = bestSeconds(runs, [&] {
        StringWriter writer;
        writer.out.reserve(size_t(utf8.size()) + 1024);
        document.save(writer, "  ", pugi::format_indent);
        written += writer.out.size();
    });

    const std::string pugiParseName = "xml-parse-" + label + "-pugixml";
    const std::string pugiWriteName = "xml-write-" + label + "-pugixml";
    kelvo_bench::figure(pugiParseName, megabytes / pugiParse, "MB/s");
    kelvo_bench::figure("xml-parse-" + label, megabytes / ownParse, "MB/s", pugiParseName, megabytes / pugiParse);
    kelvo_bench::figure("xml-parse-" + label + "-from-utf8", megabytes / ownParseFromBytes, "MB/s", pugiParseName,
                        megabytes / pugiParse);
    kelvo_bench::figure(pugiWriteName, megabytes / pugiWrite, "MB/s");
    kelvo_bench::figure("xml-write-" + label, megabytes / ownWrite, "MB/s", pugiWriteName, megabytes / pugiWrite);
    if (nodes == 0 || written == 0)
        kelvo_bench::figure("xml-" + label + "-empty-result", 0, "count");
}

// Client messages: many short documents, where the cost of setting up each
// parse counts as much as the reading.
void measureMessages(int runs)
{
    const QString messages[] = {
        QStringLiteral("<move x=\"10\" y=\"20\" dir=\"3\"/>"),
        QStringLiteral("<chat to=\"all\">Hello there, anyone near the river?</chat>"),
        QStringLiteral("<login user=\"someone\" password=\"0123456789abcdef\" version=\"1.4\"/>"),
    };
    std::vector<QByteArray> utf8;
    size_t bytes = 0;
    for (const QString& message : messages) {
        utf8.push_back(message.toUtf8());
        bytes += size_t(utf8.back().size());
    }
    constexpr int rounds = 20000;
    const double megabytes = double(bytes) * rounds / 1e6;

    size_t nodes = 0;
    const double own = bestSeconds(runs, [&] {
        for (int i = 0; i < rounds; ++i) {
            for (const QString& message : messages) {
                XMLTree tree(message);
                nodes += tree.getRoot() ? 1 : 0;
            }
        }
    });
    const double pugi = bestSeconds(runs, [&] {
        for (int i = 0; i < rounds; ++i) {
            for (const QByteArray& message : utf8) {
                pugi::xml_document document;
                document.load_buffer(message.constData(), size_t(message.size()));
                nodes += document.first_child() ? 1 : 0;
            }
        }
    });
    kelvo_bench::figure("xml-parse-messages-pugixml", megabytes / pugi, "MB/s");
    kelvo_bench::figure("xml-parse-messages", megabytes / own, "MB/s", "xml-parse-messages-pugixml", megabytes / pugi);
    if (nodes == 0)
        kelvo_bench::figure("xml-messages-empty-result", 0, "count");
}

} // namespace

int main()
{
    // Both parsers run on a warm heap: memory handed back to the system after
    // one parser's run would otherwise charge fresh page faults to whichever
    // runs next, and the figures would depend on the order of the runs.
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    measure("1mb", 1u << 20, 50);
    measure("10mb", 10u << 20, 15);
    measureMessages(5);
    return 0;
}
