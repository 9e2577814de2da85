/*
 * Keeps one tree node's display state (selectable, expandable, expanded, selected, visible, icon)
 * and paints its row. The painting draws the optional background, then the icon, the label and its
 * selection box, and finally the connector images for the row's depth. The icons are shared, built
 * once from pixel tables by createIcon. parseColor reads the "r,g,b" text of a BackgroundColor
 * attribute.
 */
#include "kelvo/swing/TreeObject.h"

#include "kelvo/swing/TreePanel.h"
#include "kelvo/swing/TreeRow.h"
#include "kelvo/util/Decimal.h"
#include "kelvo/xml/XMLNode.h"
#include "detail/TreeIconTables.h"

#include <QPainter>
#include <QStringList>

#include <cstdio>

namespace libs::kelvo::swing {

namespace {

// Row geometry: icons are 16 pixels wide, each level indents 19.
constexpr int INDENT = 19;
// The background and selection start 18 pixels after the row's indent, and the text starts 21
// after it, with its baseline at y 13.
constexpr int LABEL_GAP = 18;
constexpr int LABEL_X = 21;
constexpr int BASELINE = 13;
const QColor SELECTION(223, 223, 223);

QImage iconFrom(const detail::IconTable& table)
{
    // Each table must hold exactly 16 × 16 values, because createIcon returns none otherwise and
    // the value is dereferenced here.
    return *TreeObject::createIcon(table, 16, 16);
}

} // namespace

TreeObject::TreeObject(const TreeObject* other)
{
    // A null source leaves the default state.
    if (other != nullptr)
        *this = *other;
}

TreeObject::TreeObject(bool selectable, bool expandable, std::optional<QImage> icon)
    : TreeObject(selectable, expandable, true, std::move(icon))
{}

TreeObject::TreeObject(bool selectable, bool expandable, bool visible, std::optional<QImage> icon)
    : selectable_(selectable)
    , expandable_(expandable)
    , visible_(visible)
    , icon_(std::move(icon))
{}

TreeObject::~TreeObject() = default;

std::unique_ptr<xml::XMLObject> TreeObject::Clone() const
{
    // Copies every field through the copy-from-pointer constructor.
    return std::make_unique<TreeObject>(this);
}

const std::optional<QImage>& TreeObject::getIcon() const
{
    return icon_;
}
bool TreeObject::isExpandable() const
{
    return expandable_;
}
bool TreeObject::isExpanded() const
{
    return expanded_;
}
bool TreeObject::isSelectable() const
{
    return selectable_;
}
bool TreeObject::isSelected() const
{
    return selected_;
}
bool TreeObject::isVisible() const
{
    return visible_;
}
void TreeObject::setExpandable(bool expandable)
{
    expandable_ = expandable;
}
void TreeObject::setExpanded(bool expanded)
{
    expanded_ = expanded;
}
void TreeObject::setIcon(std::optional<QImage> icon)
{
    icon_ = std::move(icon);
}
void TreeObject::setSelectable(bool selectable)
{
    selectable_ = selectable;
}
void TreeObject::setSelected(bool selected)
{
    selected_ = selected;
}
void TreeObject::setVisible(bool visible)
{
    visible_ = visible;
}
void TreeObject::toggleExpanded()
{
    setExpanded(!isExpanded());
}
void TreeObject::toggleSelected()
{
    setSelected(!isSelected());
}
void TreeObject::toggleVisible()
{
    setVisible(!isVisible());
}

void TreeObject::paintComponent(QPainter& context, const TreeRow& row, const TreePanel& panel) const
{
    const xml::XMLNode& node = *row.node;
    // For example, at depth 2 the row's content starts at x 38.
    const int x = INDENT * row.depth;
    const int width = panel.width() - 3;

    if (const std::optional<QColor> background = parseColor(node.getAttribute(QStringLiteral("BackgroundColor"))))
        context.fillRect(x + LABEL_GAP, 2, width - x - 21, 14, *background);

    const Icons& shared = icons();
    const QImage* image = icon_ ? &*icon_ : nullptr;
    if (image == nullptr)
        image = isExpandable() ? &shared.FOLDER_ICONS[isExpanded() ? 1 : 0] : &shared.FOLDER_ICONS[2];
    context.drawImage(x, 0, *image);

    // Uses the name attribute, then the node's name, then empty text.
    const QString label = node.getAttribute(QStringLiteral("name")).value_or(node.getName().value_or(QString()));
    if (isSelectable() && isSelected())
        context.fillRect(x + LABEL_GAP, 2, panel.getStringWidth(label) + 6, 14, SELECTION);
    context.setPen(Qt::black);
    context.drawText(x + LABEL_X, BASELINE, label);

    // Root rows get no connector.
    if (row.depth == 0)
        return;
    // "Children" means child elements, whatever the expandable flag says.
    const bool children = node.getChild() != nullptr;
    // moreSiblings is indexed by depth. The connector index adds 1 for more siblings, then 2 for
    // collapsed children or 4 for expanded ones. For example, more siblings plus expanded children
    // give 5, SWITCH_MORE_MINUS.
    const bool more = row.moreSiblings[row.depth];
    int connector = more ? 1 : 0;
    if (children)
        connector += isExpanded() ? 4 : 2;
    context.drawImage(INDENT * (row.depth - 1) + 3, 0, shared.SWITCH_ICONS[connector]);
    // A vertical line is drawn at each ancestor level that still has siblings below it.
    for (int level = row.depth - 1; level >= 1; --level)
        if (row.moreSiblings[level])
            context.drawImage(INDENT * (level - 1) + 3, 0, shared.SWITCH_ICONS[6]);
}

std::optional<QColor> TreeObject::parseColor(const std::optional<QString>& text)
{
    if (!text)
        return std::nullopt;
    // For example, "223,223,223" yields a light grey, while anything other than three
    // comma-separated parts yields none.
    const QStringList parts = text->split(QLatin1Char(','));
    if (parts.size() != 3)
        return std::nullopt;
    int channels[3];
    for (int i = 0; i < 3; ++i) {
        const std::optional<int32_t> value = util::Decimal::parseInt(parts[i]);
        if (!value) {
            // Only a non-number is reported, on standard output. An out-of-range channel returns
            // none silently.
            std::printf("TreeObject.parseColor: not a number: \"%s\"\n", parts[i].toUtf8().constData());
            std::fflush(stdout);
            return std::nullopt;
        }
        if (*value < 0 || *value > 255)
            return std::nullopt;
        channels[i] = *value;
    }
    return QColor(channels[0], channels[1], channels[2]);
}

std::optional<QImage> TreeObject::createIcon(std::span<const uint32_t> values, int width, int height)
{
    // The values are row-major, one ARGB value per pixel, and their count must equal width ×
    // height.
    if (width <= 0 || height <= 0 || values.size() != static_cast<size_t>(width) * static_cast<size_t>(height))
        return std::nullopt;
    QImage image(width, height, QImage::Format_ARGB32);
    if (image.isNull())
        return std::nullopt;
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            line[x] = values[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
    }
    return image;
}

const TreeObject::Icons& TreeObject::icons()
{
    // Built on the first call only; C++ makes the initialisation of a function-local static
    // thread-safe.
    static const Icons shared{
        iconFrom(detail::MODULE_ICON),
        iconFrom(detail::TARGET_ICON),
        iconFrom(detail::TARGET_FOLDER),
        iconFrom(detail::DEVELOP_LINK),
        iconFrom(detail::RELEASE_LINK),
        iconFrom(detail::DEPEND_LINK),
        {iconFrom(detail::FOLDER_CLOSED), iconFrom(detail::FOLDER_OPEN), iconFrom(detail::PAGE)},
        {iconFrom(detail::SWITCH_LAST), iconFrom(detail::SWITCH_MORE), iconFrom(detail::SWITCH_LAST_PLUS),
         iconFrom(detail::SWITCH_MORE_PLUS), iconFrom(detail::SWITCH_LAST_MINUS), iconFrom(detail::SWITCH_MORE_MINUS),
         iconFrom(detail::SWITCH_LINE)},
    };
    return shared;
}

} // namespace libs::kelvo::swing
