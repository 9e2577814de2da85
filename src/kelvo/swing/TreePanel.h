#pragma once

#include "kelvo/util/ListenerList.h"

#include <QSize>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

class QAbstractScrollArea;

namespace libs::kelvo::xml {
class XMLNode;
class XMLTree;
} // namespace libs::kelvo::xml

namespace libs::kelvo::swing {

class TreeEvent;
class TreeListener;
class TreeObject;

// A document shown as a tree of 16-pixel rows: per row the connectors and
// expander, an icon and a label, and right of a draggable divider the
// node's table cells. Expansion, selection and visibility live in each
// node's TreeObject; the panel keeps only the divider, the anchor row of
// range selections, the filter switch and its listeners.
//
// Place it in a QScrollArea (QScrollArea::setWidget): it takes the
// viewport's width and asks for rows x 16 + 1 pixels of height.
//
// A widget: every operation, including reading the document it shows, is
// for the GUI thread only.
class TreePanel : public QWidget {
public:
    static constexpr int ROW_HEIGHT = 16;

    // The offset is taken as given, without the minimum. GUI thread only.
    explicit TreePanel(QString name, int tableOffset = 200, QWidget* parent = nullptr);
    ~TreePanel() override;

    // ---- Document and filter. GUI thread only.

    // Replacing the document re-lays out and repaints the panel.
    void setTree(std::shared_ptr<xml::XMLTree> tree);
    const std::shared_ptr<xml::XMLTree>& getTree() const { return tree_; }

    // While filtering, nodes whose TreeObject is invisible are hidden with
    // their subtrees.
    void setFiltered(bool filtered);
    void toggleFiltered();
    bool isFiltered() const { return filtered_; }

    // ---- Divider and layout text. GUI thread only.

    // The divider goes to x, or to the minimum when x is below it.
    void setTableOffset(int x);
    int getTableOffset() const { return tableOffset_; }
    // Sets the minimum, then applies the current offset again.
    void setMinTableOffset(int minimum);
    int getMinTableOffset() const { return minTableOffset_; }

    // The layout text: <name tableOffset="x"/>.
    QString toString() const;
    // Restores the divider from a layout text; a text without a root
    // element changes nothing.
    void fromString(const QString& text);

    // ---- Listeners. GUI thread only.

    // Listeners are called in registration order, once per registration,
    // on the GUI thread. The panel does not own them; one may delete the
    // panel (see TreeListener).
    void addTreeListener(TreeListener* listener);
    // Removes the first registration of the listener.
    void removeTreeListener(TreeListener* listener);

    // ---- Rows, selection and expansion. GUI thread only.

    // The node shown in that row (0 = first row), or none.
    xml::XMLNode* getNodeAtRow(int row) const;
    // Set every node of the document that has a TreeObject, shown or not.
    void selectAllNodes(bool selected);
    void expandAllNodes(bool expanded);
    // Toggles the selection of the nodes shown in rows min(a, b) to max(a, b).
    void toggleSelectionRange(int a, int b);
    // Every selected node of the document in document order; with clear
    // each is deselected.
    std::vector<xml::XMLNode*> getSelectedNodes(bool clear = true);
    // Every node of the document, in document order, that is selected or
    // expanded: the view state to carry over to a replacement document.
    std::vector<xml::XMLNode*> getMergeableNodes() const;
    // The document's own lookups; none without a document.
    xml::XMLNode* findNode(const QString& name) const;
    xml::XMLNode* findNodeByAttribute(const QString& attribute, const QString& value) const;

    // ---- Layout. GUI thread only.

    // Width 0 (the viewport gives the panel its own width), height shown
    // rows x 16 + 1; cached until revalidate().
    QSize getPreferredSize() const;
    // Drops the cached size and lays the panel out again.
    void revalidate();
    QSize sizeHint() const override;

    // The text's width in the panel's font; 0 for none.
    int getStringWidth(const std::optional<QString>& text) const;

protected:
    // ---- Painting and input, called by the widget's events. GUI thread only.

    // Calls every listener in registration order. A listener may delete the
    // panel (closing its window): false then, and the listeners after it
    // are not called.
    [[nodiscard]] bool processTreeEvent(const TreeEvent& event);
    // Draws the rows inside the viewport. Painting changes neither the
    // document nor the panel.
    // unframed: overrides only paint
    virtual void paintComponent(QPainter& context);
    // Draws the table cells of the node whose row starts at y.
    // unframed: overrides only paint
    virtual void paintObject(QPainter& context, const xml::XMLNode& node, int y);

    // A press at the divider or right of it begins a divider drag; else a
    // left press on a row expands (expander box) or selects (label), with
    // Shift a range from the anchor row, with Ctrl a toggle; a middle or
    // right press reports MENU_TRIGGERED.
    void mousePressed(int x, int y, Qt::MouseButton button, Qt::KeyboardModifiers modifiers);
    // The second press of a double click (after its own mousePressed):
    // reports NODE_ACCESSED, also below the last row.
    void mouseDoubleClicked(int x, int y, Qt::MouseButton button);
    void mouseReleased();
    void mouseDragged(int x);

    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    struct Shown {
        xml::XMLNode* node = nullptr;
        int depth = 0;
    };

    // The node shown in that row with its depth, or no node.
    Shown shownAt(int row) const;
    int countRows() const;
    // Calls visit(node, object) for every node of the document that has a
    // TreeObject, in document order.
    template <typename Visit>
    void forEachObject(Visit visit) const;
    xml::XMLNode* root() const;
    // The scroll area whose viewport shows the panel, or none.
    QAbstractScrollArea* scrollArea() const;
    void followScrollArea();

    QString name_;
    std::shared_ptr<xml::XMLTree> tree_;
    int selectedRow_ = 0;
    int tableOffset_;
    int minTableOffset_ = 150;
    // The divider drag under way, if any: where it began and the offset then.
    bool dragging_ = false;
    int dragStartX_ = -1;
    int dragStartOffset_ = -1;
    util::ListenerList<TreeListener> treeListeners_;
    bool filtered_ = false;
    mutable std::optional<QSize> preferredSize_;
    QAbstractScrollArea* followed_ = nullptr;
    std::vector<QMetaObject::Connection> scrolling_;
};

} // namespace libs::kelvo::swing
