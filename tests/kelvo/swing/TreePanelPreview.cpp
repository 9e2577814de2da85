// Renders the XML tree panel over a sample document to a PNG, for the
// documentation:
//   tree-panel-preview docs/tree-panel.png
#include "kelvo/swing/TreeObject.h"
#include "kelvo/swing/TreePanel.h"
#include "kelvo/xml/XMLNode.h"
#include "kelvo/xml/XMLTree.h"

#include <QApplication>
#include <QScrollArea>

#include <cstdio>

using libs::kelvo::swing::TreeObject;
using libs::kelvo::swing::TreePanel;
using libs::kelvo::xml::XMLNode;
using libs::kelvo::xml::XMLTree;

namespace {

// Sample workspace with every kind of icon and with nesting. TreeTableSorting lists which
// attributes become table cells. TreeTableCellWidths gives each cell's width: −1 for the label, a
// fixed number, or 0 to fill. Some elements also set a cell colour or a row background.
const char* const SAMPLE = R"(<workspace name="Tarvik workspace">
<module name="kelvo" TreeTableSorting="version,state,owner" TreeTableCellWidths="-1,60,0" version="2.4" state="built" owner="library team">
<target name="util" TreeTableSorting="version,state" TreeTableCellWidths="-1,60" version="2.4" state="built"/>
<target name="xml" TreeTableSorting="version,state" TreeTableCellWidths="-1,60" version="2.4" state="built"/>
<targets name="gfx" TreeTableSorting="version,state" TreeTableCellWidths="-1,60" TreeTableCellColor="255,236,200" version="2.5" state="stale">
<target name="animations"/>
</targets>
</module>
<module name="server" BackgroundColor="232,242,255" TreeTableSorting="state,port" state="running" port="45678">
<develop name="nightly build"/>
<release name="release 1.0" TreeTableSorting="state" TreeTableCellWidths="60" state="shipped"/>
<depends name="needs kelvo"/>
</module>
<folder name="docs">
<page name="architecture.md"/>
</folder>
<page name="README.md"/>
<page name="CHANGES"/>
</workspace>
)";

} // namespace

int main(int argc, char** argv)
{
    // Takes exactly one argument, the output path. Any other count prints the usage and exits with
    // 2.
    if (argc != 2) {
        std::fprintf(stderr, "usage: tree-panel-preview OUTPUT.png\n");
        return 2;
    }
    // Picks the offscreen platform so the picture renders without a display, but keeps a platform
    // that is already set.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);

    auto tree = std::make_shared<XMLTree>(QString::fromUtf8(SAMPLE));
    const TreeObject::Icons& icons = TreeObject::icons();
    // Gives every element of one name a new view state. It is selectable, expandable only when it
    // has a child, and expanded as asked, with the given icon.
    const auto view = [&](const QString& element, bool expanded, std::optional<QImage> icon) {
        for (XMLNode* node : tree->listNodesByName(element)) {
            auto object = std::make_unique<TreeObject>(true, node->getChild() != nullptr, icon);
            object->setExpanded(expanded);
            node->setObject(std::move(object));
        }
    };
    view(QStringLiteral("workspace"), true, std::nullopt);
    view(QStringLiteral("module"), true, icons.MODULE_ICON);
    view(QStringLiteral("target"), false, icons.TARGET_ICON);
    view(QStringLiteral("targets"), false, icons.TARGET_FOLDER);
    view(QStringLiteral("develop"), false, icons.DEVELOP_LINK);
    view(QStringLiteral("release"), false, icons.RELEASE_LINK);
    view(QStringLiteral("depends"), false, icons.DEPEND_LINK);
    view(QStringLiteral("folder"), false, std::nullopt);
    view(QStringLiteral("page"), false, std::nullopt);
    // Selects the node named xml so the picture shows a highlight. The static_cast relies on
    // view() having given that node a TreeObject.
    static_cast<TreeObject*>(tree->findNodeByAttribute(QStringLiteral("name"), QStringLiteral("xml"))->getObject())
        ->setSelected(true);

    QScrollArea area;
    area.setFrameShape(QFrame::NoFrame);
    // The scroll area owns the panel once it is set as the area's widget.
    auto* panel = new TreePanel(QStringLiteral("preview"), 200);
    area.setWidget(panel);
    panel->setTree(tree);
    // Room for 15 rows of 16 pixels, plus the one pixel above the first row.
    area.resize(420, 16 * 15 + 1);
    area.show();
    // Lets the panel lay itself out and paint before the area is grabbed.
    QApplication::processEvents();
    // Exits with 0 when the PNG is written and with 1 when saving fails.
    return area.grab().save(QString::fromLocal8Bit(argv[1]), "PNG") ? 0 : 1;
}
