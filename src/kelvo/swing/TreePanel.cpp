/*
 * Shows a document through TreeWalk. A SHOWN walk from the root, which honours the filter switch,
 * yields the rows in order, so row lookup, row counting, painting and range selection each walk
 * again from the root. Only the preferred size is cached, until revalidate. Mouse handlers turn y
 * into a row with (y - 1) / 16, then change that node's TreeObject or report a TreeEvent. After a
 * report they touch the panel only if processTreeEvent says it still lives. Painting lets each
 * node's TreeObject draw its row, then draws the node's table cells from its attributes right of
 * the divider.
 */
#include "kelvo/swing/TreePanel.h"

#include "kelvo/swing/TreeEvent.h"
#include "kelvo/swing/TreeListener.h"
#include "kelvo/swing/TreeObject.h"
#include "kelvo/swing/TreeRow.h"
#include "kelvo/util/Decimal.h"
#include "kelvo/util/ListenerList.h"
#include "kelvo/xml/XMLAttribute.h"
#include "kelvo/xml/XMLNode.h"
#include "kelvo/xml/XMLTree.h"
#include "detail/TreeWalk.h"

#include <QAbstractScrollArea>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>
#include <limits>

namespace libs::kelvo::swing {

using xml::XMLNode;
using xml::XMLTree;

namespace {

// Pixels per depth level: the label of a row at depth d starts at INDENT x d + 3, e.g. 41 at depth
// 2.
constexpr int INDENT = 19;
// Text baseline below a row's top y.
constexpr int BASELINE = 13;
const QColor SHADOW(191, 191, 191);
const QColor CELL(239, 239, 239);
const QColor LABEL(95, 95, 95);

// Saturates a 64-bit sum into int, so a drag offset past the int range becomes the int limit
// instead of wrapping.
int clampToInt(int64_t value)
{
    return static_cast<int>(
        std::clamp<int64_t>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

} // namespace

TreePanel::TreePanel(QString name, int tableOffset, QWidget* parent)
    : QWidget(parent)
    , name_(std::move(name))
    , tableOffset_(tableOffset)
{
    // White ground and black text for the widget; the rows are filled white again in
    // paintComponent.
    QPalette colours = palette();
    colours.setColor(QPalette::Window, Qt::white);
    colours.setColor(QPalette::WindowText, Qt::black);
    setPalette(colours);
    // The system's plain sans-serif face at 11 pixels.
    QFont plain = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    plain.setPixelSize(11);
    plain.setWeight(QFont::Normal);
    plain.setItalic(false);
    setFont(plain);
    // Never shorter than its rows: the scroll area scrolls instead.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    // paintComponent fills the whole rectangle itself, so Qt need not erase the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // A parent given here may already be a scroll area's viewport; later reparenting is caught in
    // event().
    followScrollArea();
}

TreePanel::~TreePanel() = default;

void TreePanel::setTree(std::shared_ptr<XMLTree> tree)
{
    tree_ = std::move(tree);
    // A new document changes the shown rows and so the preferred height.
    revalidate();
    update();
}

void TreePanel::setFiltered(bool filtered)
{
    filtered_ = filtered;
    revalidate();
    update();
}

void TreePanel::toggleFiltered()
{
    setFiltered(!filtered_);
}

void TreePanel::setTableOffset(int x)
{
    // Only a lower bound: the divider may lie past the panel's right edge, where paintObject draws
    // no cells.
    tableOffset_ = std::max(x, minTableOffset_);
    update();
}

void TreePanel::setMinTableOffset(int minimum)
{
    minTableOffset_ = minimum;
    // Reapplying raises an offset now under the minimum, e.g. 120 becomes 150; lowering the
    // minimum leaves the offset where it is.
    setTableOffset(tableOffset_);
}

void TreePanel::addTreeListener(TreeListener* listener)
{
    treeListeners_.append(listener);
}

void TreePanel::removeTreeListener(TreeListener* listener)
{
    treeListeners_.remove(listener);
}

bool TreePanel::processTreeEvent(const TreeEvent& event)
{
    // The list goes with the panel, so its delivery tells whether the panel lives.
    return treeListeners_.forEach([&](TreeListener* listener) { listener->handleTreeEvent(event); });
}

XMLNode* TreePanel::root() const
{
    return tree_ ? tree_->getRoot().get() : nullptr;
}

TreePanel::Shown TreePanel::shownAt(int row) const
{
    // Negative rows, and rows past the last shown one, give no node; the walk is linear, so row n
    // costs n + 1 steps.
    if (row < 0)
        return {};
    TreeWalk walk(root(), TreeWalk::Mode::SHOWN, filtered_);
    for (int at = 0; walk.next(); ++at)
        if (at == row)
            return {walk.node(), walk.depth()};
    return {};
}

XMLNode* TreePanel::getNodeAtRow(int row) const
{
    return shownAt(row).node;
}

int TreePanel::countRows() const
{
    TreeWalk walk(root(), TreeWalk::Mode::SHOWN, filtered_);
    int rows = 0;
    while (walk.next())
        ++rows;
    return rows;
}

template <typename Visit>
void TreePanel::forEachObject(Visit visit) const
{
    // An EVERY walk without the filter, so collapsed and filtered-out nodes are visited too; nodes
    // without a TreeObject are skipped.
    TreeWalk walk(root(), TreeWalk::Mode::EVERY, false);
    while (walk.next())
        if (TreeObject* object = TreeWalk::objectOf(walk.node()))
            visit(walk.node(), *object);
}

void TreePanel::selectAllNodes(bool selected)
{
    forEachObject([selected](XMLNode*, TreeObject& object) { object.setSelected(selected); });
    update();
}

void TreePanel::expandAllNodes(bool expanded)
{
    forEachObject([expanded](XMLNode*, TreeObject& object) { object.setExpanded(expanded); });
    // Expansion changes how many rows are shown, so the cached height is dropped.
    revalidate();
    update();
}

void TreePanel::toggleSelectionRange(int a, int b)
{
    const int first = std::min(a, b);
    const int last = std::max(a, b);
    TreeWalk walk(root(), TreeWalk::Mode::SHOWN, filtered_);
    // The walk stops after row `last` or at the end of the rows, so rows past the last shown row
    // are ignored and a negative bound starts at row 0; e.g. a = 5, b = 2 toggles rows 2 to 5. It
    // toggles, so callers wanting a fresh range clear first, as mousePressed does.
    for (int row = 0; row <= last && walk.next(); ++row)
        if (row >= first)
            if (TreeObject* object = TreeWalk::objectOf(walk.node()))
                object->toggleSelected();
    update();
}

std::vector<XMLNode*> TreePanel::getSelectedNodes(bool clear)
{
    std::vector<XMLNode*> nodes;
    forEachObject([&nodes, clear](XMLNode* node, TreeObject& object) {
        if (object.isSelected()) {
            nodes.push_back(node);
            // Deselecting in the same walk is fine because the node is already collected; the
            // repaint below happens only when something was deselected.
            if (clear)
                object.setSelected(false);
        }
    });
    if (clear && !nodes.empty())
        update();
    return nodes;
}

std::vector<XMLNode*> TreePanel::getMergeableNodes() const
{
    std::vector<XMLNode*> nodes;
    forEachObject([&nodes](XMLNode* node, TreeObject& object) {
        if (object.isSelected() || object.isExpanded())
            nodes.push_back(node);
    });
    return nodes;
}

XMLNode* TreePanel::findNode(const QString& name) const
{
    return tree_ ? tree_->findNode(name) : nullptr;
}

XMLNode* TreePanel::findNodeByAttribute(const QString& attribute, const QString& value) const
{
    return tree_ ? tree_->findNodeByAttribute(attribute, value) : nullptr;
}

QString TreePanel::toString() const
{
    return QStringLiteral("<") + name_ + QStringLiteral(" tableOffset=\"") + QString::number(tableOffset_)
        + QStringLiteral("\"/>");
}

void TreePanel::fromString(const QString& text)
{
    // The text is parsed as a document of its own; only its root's tableOffset attribute is used,
    // and setTableOffset applies the minimum to it.
    const XMLTree layout(text);
    if (layout.getRoot())
        setTableOffset(layout.getRoot()->getIntAttribute(QStringLiteral("tableOffset")));
}

QSize TreePanel::getPreferredSize() const
{
    if (!preferredSize_) {
        // Counted in 64 bits and capped at QWIDGETSIZE_MAX, so a huge row count cannot overflow;
        // e.g. 3 rows give 49, one top pixel plus 3 x 16.
        const int64_t height = int64_t{countRows()} * ROW_HEIGHT + 1;
        preferredSize_ = QSize(0, static_cast<int>(std::min<int64_t>(height, QWIDGETSIZE_MAX)));
    }
    return *preferredSize_;
}

QSize TreePanel::sizeHint() const
{
    return getPreferredSize();
}

void TreePanel::revalidate()
{
    preferredSize_.reset();
    updateGeometry();
}

int TreePanel::getStringWidth(const std::optional<QString>& text) const
{
    return text ? fontMetrics().horizontalAdvance(*text) : 0;
}

QAbstractScrollArea* TreePanel::scrollArea() const
{
    // Only the layout that QScrollArea::setWidget makes counts: the parent must be a viewport
    // whose own parent is the scroll area using that very viewport. Any other parent chain gives
    // none.
    QWidget* viewport = parentWidget();
    if (viewport == nullptr)
        return nullptr;
    auto* area = qobject_cast<QAbstractScrollArea*>(viewport->parentWidget());
    return area != nullptr && area->viewport() == viewport ? area : nullptr;
}

void TreePanel::followScrollArea()
{
    QAbstractScrollArea* area = scrollArea();
    // For an unchanged area the existing connections are kept, so repeated parent changes never
    // connect the scroll bars twice.
    if (area == followed_)
        return;
    // Connections to a former scroll area are dropped first, so it no longer repaints this panel.
    for (const QMetaObject::Connection& connection : scrolling_)
        disconnect(connection);
    scrolling_.clear();
    followed_ = area;
    if (area == nullptr)
        return;
    // The rows painted depend on the scroll position, so a scroll repaints
    // the whole view instead of moving pixels.
    const auto repaint = [this] { update(); };
    scrolling_.push_back(connect(area->verticalScrollBar(), &QScrollBar::valueChanged, this, repaint));
    scrolling_.push_back(connect(area->horizontalScrollBar(), &QScrollBar::valueChanged, this, repaint));
    // The panel is as wide as the viewport.
    if (auto* scroll = qobject_cast<QScrollArea*>(area))
        scroll->setWidgetResizable(true);
}

bool TreePanel::event(QEvent* event)
{
    // Reparenting, e.g. by QScrollArea::setWidget, may move the panel into or out of a scroll
    // area.
    if (event->type() == QEvent::ParentChange)
        followScrollArea();
    return QWidget::event(event);
}

void TreePanel::paintEvent(QPaintEvent*)
{
    QPainter context(this);
    paintComponent(context);
}

void TreePanel::paintComponent(QPainter& context)
{
    context.fillRect(rect(), Qt::white);
    int viewY = 0;
    int viewHeight = height();
    if (const QAbstractScrollArea* area = scrollArea()) {
        // Inside a scroll area the panel is moved up by the scroll distance, so -y() is the first
        // visible panel y and only the viewport's height is visible.
        viewY = -y();
        viewHeight = area->viewport()->height();
    }
    // E.g. viewY 40 and a viewport 100 high give rows 2 to 9; the extra row covers a partly shown
    // last row.
    const int first = viewY / ROW_HEIGHT;
    const int last = first + viewHeight / ROW_HEIGHT + 1;

    TreeWalk walk(root(), TreeWalk::Mode::SHOWN, filtered_);
    TreeRow row;
    // The walk cannot jump, so rows above the view are stepped through and skipped.
    for (int at = 0; at <= last && walk.next(); ++at) {
        if (at < first)
            continue;
        // One pixel of top margin, the same one the mouse handlers subtract in (y - 1) / 16.
        const int y = ROW_HEIGHT * at + 1;
        XMLNode* node = walk.node();
        if (const TreeObject* object = TreeWalk::objectOf(node)) {
            // The same TreeRow is refilled for each painted row.
            walk.describe(row);
            context.save();
            // In the row's own coordinates x 3 and the row's top become 0. The clip is cut to the
            // row so a TreeObject cannot draw over its neighbours, and save/restore undo both for
            // the next row.
            context.translate(3, y);
            context.setClipRect(0, 0, width() - 3, ROW_HEIGHT, Qt::IntersectClip);
            object->paintComponent(context, row, *this);
            context.restore();
        }
        // Table cells are drawn for every shown node, with or without a TreeObject, in panel
        // coordinates.
        paintObject(context, *node, y);
    }
}

void TreePanel::paintObject(QPainter& context, const XMLNode& node, int y)
{
    const std::optional<QString> sorting = node.getAttribute(QStringLiteral("TreeTableSorting"));
    // A node without TreeTableSorting has no cells. Its value lists the attribute names to show,
    // one cell each. TreeTableCellWidths gives the width entry at the same index, and
    // TreeTableCellColor the colour, CELL when it is missing or malformed.
    if (!sorting)
        return;
    const QStringList names = xml::XMLAttribute::stringToVector(sorting);
    const QStringList widths =
        xml::XMLAttribute::stringToVector(node.getAttribute(QStringLiteral("TreeTableCellWidths")));
    const QColor colour =
        TreeObject::parseColor(node.getAttribute(QStringLiteral("TreeTableCellColor"))).value_or(CELL);

    // Cells may be given any width, so positions are reckoned in 64 bits
    // and cut to the panel before they are drawn.
    const int64_t panelWidth = width();
    // Fills a band 14 pixels high, cut to the panel's x range; nothing when no part of it lies
    // inside.
    const auto fill = [&](int64_t x, int top, int64_t w, const QColor& with) {
        const int64_t left = std::max<int64_t>(x, 0);
        const int64_t right = std::min(x + w, panelWidth);
        if (left < right)
            context.fillRect(static_cast<int>(left), top, static_cast<int>(right - left), 14, with);
    };
    // Draws only when the text span x to x + w0 can reach into the panel.
    const auto text = [&](int64_t x, const QString& value, int64_t w0, const QColor& with) {
        if (x + w0 >= 0 && x < panelWidth) {
            context.setPen(with);
            context.drawText(static_cast<int>(x), y + BASELINE, value);
        }
    };

    const int64_t divider = tableOffset_;
    int64_t offset = 0;
    // Stops once the next cell would start at or past the right edge.
    for (qsizetype i = 0; i < names.size() && divider + offset < panelWidth; ++i) {
        const std::optional<QString> value = node.getAttribute(names[i]);
        const QString shown = value.value_or(QString());
        const int64_t w0 = getStringWidth(value);
        // An entry that is not a whole number counts as no entry.
        const std::optional<int32_t> entry = i < widths.size() ? util::Decimal::parseInt(widths[i])
                                                               : std::optional<int32_t>();
        // Default, also for a missing or non-numeric entry: text width plus 20, text centred.
        int64_t w = w0 + 20;
        bool centred = true;
        // -1: no cell; the value is drawn right-aligned 5 pixels left of the divider and takes no
        // space, so offset stays.
        if (entry == -1) {
            text(divider - w0 - 5, shown, w0, LABEL);
            continue;
        }
        if (entry == 0) {
            // 0: the cell stretches to 3 pixels short of the panel's right edge, never narrower
            // than the default, with its text 10 pixels in; e.g. panel 600, divider 200, offset 0
            // gives 397.
            w = std::max(panelWidth - divider - offset - 3, w0 + 20);
            centred = false;
        } else if (entry) {
            // Any other number is the width itself, and a negative one becomes 0.
            w = *entry > 0 ? *entry : 0;
        }
        const int64_t x = divider + offset;
        // Shadow one pixel right of and below the cell, then the cell over it.
        fill(x + 1, y + 3, w, SHADOW);
        fill(x, y + 2, w, colour);
        text(centred ? x + (w - w0) / 2 : x + 10, shown, w0, Qt::black);
        // A 2-pixel gap: with default widths, texts 30 and 40 wide give cells at 200 (50 wide) and
        // at 252 (60 wide).
        offset += w + 2;
    }
}

void TreePanel::mousePressed(int x, int y, Qt::MouseButton button, Qt::KeyboardModifiers modifiers)
{
    // Any button at or right of the divider starts a drag, before rows are considered.
    if (x >= tableOffset_) {
        dragging_ = true;
        dragStartX_ = x;
        dragStartOffset_ = tableOffset_;
        return;
    }
    // E.g. y 17 to 32 is row 1; integer division truncates toward zero, so y = 0 also lands in row
    // 0.
    const int row = (y - 1) / ROW_HEIGHT;
    const Shown shown = shownAt(row);
    if (button == Qt::MiddleButton || button == Qt::RightButton) {
        // Reported even below the last row, with no node; the panel is repainted only if no
        // listener deleted it.
        if (processTreeEvent(TreeEvent(TreeEvent::MENU_TRIGGERED, x, y, shown.node, this)))
            update();
        return;
    }
    if (button != Qt::LeftButton)
        return;
    if (shown.node != nullptr) {
        TreeObject* object = TreeWalk::objectOf(shown.node);
        // E.g. depth 1 gives edge 22, so the expander box spans x 6 to 14 and row pixels 5 to 13.
        const int64_t edge = int64_t{INDENT} * shown.depth + 3;
        if (x < edge) {
            // Left of the label only the expander box answers.
            const int inRow = (y - 1) % ROW_HEIGHT;
            if (edge - 16 <= x && x < edge - 7 && 5 <= inRow && inRow < 14 && object != nullptr) {
                object->toggleExpanded();
                // Expansion changes the row count, so the cached height is dropped.
                revalidate();
            }
        } else if (modifiers & Qt::ShiftModifier) {
            // Shift replaces the selection with the range from the anchor to this row; the anchor
            // stays, so further Shift presses pivot on it.
            selectAllNodes(false);
            toggleSelectionRange(selectedRow_, row);
        } else if (modifiers & Qt::ControlModifier) {
            if (object != nullptr)
                object->toggleSelected();
            // Ctrl toggles one node and moves the anchor to it.
            selectedRow_ = row;
        } else {
            selectAllNodes(false);
            if (object != nullptr)
                object->setSelected(true);
            selectedRow_ = row;
        }
    }
    // Repaints after every left press left of the divider, even on no row or with no change.
    update();
}

void TreePanel::mouseDoubleClicked(int x, int y, Qt::MouseButton button)
{
    if (x >= tableOffset_ || button != Qt::LeftButton)
        return;
    // A row below the last gives a null node that is still reported; if a listener deleted the
    // panel, nothing more is touched.
    if (!processTreeEvent(TreeEvent(TreeEvent::NODE_ACCESSED, x, y, getNodeAtRow((y - 1) / ROW_HEIGHT), this)))
        return;
    revalidate();
    update();
}

void TreePanel::mouseReleased()
{
    // Ends any drag; the -1 values mark that none is under way.
    dragging_ = false;
    dragStartX_ = -1;
    dragStartOffset_ = -1;
}

void TreePanel::mouseDragged(int x)
{
    // The offset at the press plus the movement since, summed in 64 bits and clamped. E.g. offset
    // 200, press at 210, now at 250 gives 240, and setTableOffset then applies the minimum.
    // Without mouse tracking, Qt sends moves only while a button is held.
    if (dragging_)
        setTableOffset(clampToInt(int64_t{dragStartOffset_} + x - dragStartX_));
}

void TreePanel::mousePressEvent(QMouseEvent* event)
{
    const QPoint at = event->position().toPoint();
    mousePressed(at.x(), at.y(), event->button(), event->modifiers());
}

void TreePanel::mouseDoubleClickEvent(QMouseEvent* event)
{
    const QPoint at = event->position().toPoint();
    mouseDoubleClicked(at.x(), at.y(), event->button());
}

void TreePanel::mouseReleaseEvent(QMouseEvent*)
{
    mouseReleased();
}

void TreePanel::mouseMoveEvent(QMouseEvent* event)
{
    mouseDragged(event->position().toPoint().x());
}

} // namespace libs::kelvo::swing
