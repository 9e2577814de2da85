// Opening the XML tree panel on a 10 MB document and expanding it fully:
// giving every node its view state, laying out and painting the first rows,
// then expanding everything, laying out again and painting the last rows.
// Baselines in the same run: parsing the same document, and a plain walk
// that builds the list of rows of the fully expanded tree. Memory per node
// is the heap the view states and the panel add, beside what the parsed
// document itself takes per node.
#include "kelvo/swing/TreeObject.h"
#include "kelvo/swing/TreePanel.h"
#include "kelvo/xml/XMLNode.h"
#include "kelvo/xml/XMLTree.h"

#include "support/Figures.h"

#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>

#include <chrono>
#include <malloc.h>
#include <memory>
#include <vector>

using kelvo_bench::bestSeconds;
using libs::kelvo::swing::TreeObject;
using libs::kelvo::swing::TreePanel;
using libs::kelvo::xml::XMLNode;
using libs::kelvo::xml::XMLTree;

namespace {

constexpr qsizetype TARGET_BYTES = 10 * 1000 * 1000;

// Regions of heroes with their items, as the server stores them, with the
// table attributes the panel shows.
QString makeDocument()
{
    QString text = QStringLiteral("<world name=\"world\">\n");
    for (int region = 0; text.size() < TARGET_BYTES; ++region) {
        text += QStringLiteral("<region name=\"region %1\" TreeTableSorting=\"heroes\" heroes=\"50\">\n").arg(region);
        for (int i = 0; i < 50; ++i) {
            text += QStringLiteral("  <hero name=\"Hero %1\" level=\"%2\" gold=\"%3\" TreeTableSorting=\"level,gold\" "
                                   "TreeTableCellWidths=\"-1,60\">\n")
                        .arg(region * 50 + i)
                        .arg(i % 20 + 1)
                        .arg(i * 37 % 100000);
            for (int k = 0; k < 4; ++k)
                text += QStringLiteral("    <item type=\"%1\" x=\"%2\" y=\"%3\" count=\"%4\"/>\n")
                            .arg(k * 7 + i % 11)
                            .arg(i % 64)
                            .arg(k)
                            .arg(i % 5);
            text += QStringLiteral("  </hero>\n");
        }
        text += QStringLiteral("</region>\n");
    }
    return text + QStringLiteral("</world>\n");
}

size_t heapInUse()
{
    malloc_trim(0);
    return mallinfo2().uordblks;
}

double secondsOf(const std::chrono::steady_clock::time_point& start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The rows of the fully expanded tree, by the plainest walk there is.
std::vector<XMLNode*> plainRows(XMLNode* root)
{
    std::vector<XMLNode*> rows;
    std::vector<XMLNode*> pending{root};
    while (!pending.empty()) {
        XMLNode* node = pending.back();
        pending.pop_back();
        rows.push_back(node);
        if (XMLNode* first = node->getChild()) {
            XMLNode* child = first->getPrev();
            do {
                pending.push_back(child);
                child = child->getPrev();
            } while (child != first->getPrev());
        }
    }
    return rows;
}

void settle(QScrollArea& area)
{
    QApplication::processEvents();
    area.grab();
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    TreeObject::icons();
    const QString text = makeDocument();
    const double megabytes = double(text.toUtf8().size()) / 1e6;
    constexpr int RUNS = 3;

    const double parse = bestSeconds(RUNS, [&] { XMLTree tree(text); });
    const size_t heapBefore = heapInUse();
    auto tree = std::make_shared<XMLTree>(text);
    const size_t heapDocument = heapInUse();
    const std::vector<XMLNode*> nodes = tree->toVector();
    const double nodeCount = double(nodes.size());

    size_t rowCount = 0;
    const double walk = bestSeconds(RUNS, [&] { rowCount = plainRows(tree->getRoot().get()).size(); });

    // One round on the document as parsed: the view states are made once.
    const size_t heapBeforeView = heapInUse();
    QScrollArea area;
    area.resize(800, 600);
    area.show();
    auto* panel = new TreePanel(QStringLiteral("bench"));
    area.setWidget(panel);
    settle(area);

    auto start = std::chrono::steady_clock::now();
    for (XMLNode* node : nodes)
        node->setObject(std::make_unique<TreeObject>(true, node->getChild() != nullptr, std::nullopt));
    const double attach = secondsOf(start);

    start = std::chrono::steady_clock::now();
    panel->setTree(tree);
    settle(area);
    const double open = secondsOf(start);

    start = std::chrono::steady_clock::now();
    panel->expandAllNodes(true);
    settle(area);
    area.verticalScrollBar()->setValue(area.verticalScrollBar()->maximum());
    settle(area);
    const double expand = secondsOf(start);
    const size_t heapWithView = heapInUse();
    if (panel->getPreferredSize().height() != int(rowCount) * TreePanel::ROW_HEIGHT + 1) {
        std::fprintf(stderr, "rows differ from the plain walk\n");
        return 1;
    }

    // Expanding again from collapsed, the view states already there.
    const double reexpand = bestSeconds(RUNS, [&] {
        panel->expandAllNodes(false);
        area.verticalScrollBar()->setValue(0);
        settle(area);
        panel->expandAllNodes(true);
        settle(area);
        area.verticalScrollBar()->setValue(area.verticalScrollBar()->maximum());
        settle(area);
    });
    // One paint of the last rows walks every row above them.
    const double paintLast = bestSeconds(RUNS, [&] { area.grab(); });

    std::printf("tree panel on a %.1f MB document of %.0f nodes, %zu rows expanded\n", megabytes, nodeCount, rowCount);
    kelvo_bench::figure("tree_panel_open_and_expand_ms", (attach + open + expand) * 1e3, "ms", "parse_same_document",
                        parse * 1e3);
    kelvo_bench::figure("tree_panel_open_and_expand_ms", (attach + open + expand) * 1e3, "ms",
                        "plain_walk_building_row_list", walk * 1e3);
    kelvo_bench::figure("tree_panel_view_states_ms", attach * 1e3, "ms");
    kelvo_bench::figure("tree_panel_reexpand_ms", reexpand * 1e3, "ms", "plain_walk_building_row_list", walk * 1e3);
    kelvo_bench::figure("tree_panel_paint_last_rows_ms", paintLast * 1e3, "ms", "plain_walk_building_row_list",
                        walk * 1e3);
    kelvo_bench::figure("tree_panel_memory_per_node", double(heapWithView - heapBeforeView) / nodeCount, "bytes",
                        "document_memory_per_node", double(heapDocument - heapBefore) / nodeCount);
    return 0;
}
