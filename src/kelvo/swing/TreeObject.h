#pragma once

#include "kelvo/xml/XMLObject.h"

#include <QColor>
#include <QImage>
#include <QString>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

class QPainter;

namespace libs::kelvo::swing {

class TreePanel;
struct TreeRow;

// The tree panel's view state of one node, attached to the node as its
// payload so that it travels with the node and is copied with it (Clone).
// `selectable` only decides whether the selection is highlighted; the panel
// selects whatever it says.
//
// The view state is read and changed on the GUI thread only, like the panel
// that shows it; the static operations may be called from any thread.
class TreeObject : public xml::XMLObject {
public:
    // The sixteen built-in 16 x 16 icons, white ground, two top rows blank.
    struct Icons {
        // For applications, through setIcon.
        QImage MODULE_ICON;
        QImage TARGET_ICON;
        QImage TARGET_FOLDER;
        QImage DEVELOP_LINK;
        QImage RELEASE_LINK;
        QImage DEPEND_LINK;
        // Closed folder, open folder, page: nodes without an icon of their own.
        std::array<QImage, 3> FOLDER_ICONS;
        // Connectors: 0 last sibling, 1 more siblings after it; 2 and 3 the
        // same with a plus box (children, collapsed), 4 and 5 with a minus
        // box (children, expanded); 6 the line of an ancestor level that
        // goes on.
        std::array<QImage, 7> SWITCH_ICONS;
    };

    // ---- View state. GUI thread only (any thread while no panel shows it).

    // Selectable, not expandable, not selected, collapsed, visible, no icon.
    TreeObject() = default;
    // A copy of the other's six values; the defaults for none.
    explicit TreeObject(const TreeObject* other);
    TreeObject(bool selectable, bool expandable, std::optional<QImage> icon);
    TreeObject(bool selectable, bool expandable, bool visible, std::optional<QImage> icon);
    ~TreeObject() override;

    std::unique_ptr<xml::XMLObject> Clone() const override;

    // The panel reads and sets the view state while it walks and paints the
    // document: overrides answer, store and paint, and change neither the
    // document nor the panel (a change the program makes on a tree event,
    // whose listeners may do anything).
    // unframed: overrides only answer, store and paint
    virtual const std::optional<QImage>& getIcon() const;
    virtual bool isExpandable() const;
    virtual bool isExpanded() const;
    virtual bool isSelectable() const;
    virtual bool isSelected() const;
    virtual bool isVisible() const;

    // Draws the row into `context`, which starts at the row's left edge
    // (panel x 3) and top and is clipped to it: background band, icon,
    // selection highlight, label and connectors. Must not change the tree.
    // unframed: overrides only paint
    virtual void paintComponent(QPainter& context, const TreeRow& row, const TreePanel& panel) const;

    // unframed: overrides only store the view state (see above)
    virtual void setExpandable(bool expandable);
    virtual void setExpanded(bool expanded);
    virtual void setIcon(std::optional<QImage> icon);
    virtual void setSelectable(bool selectable);
    virtual void setSelected(bool selected);
    virtual void setVisible(bool visible);
    virtual void toggleExpanded();
    virtual void toggleSelected();
    virtual void toggleVisible();

    // ---- Colours and icons. Any thread.

    // "r,g,b": exactly three decimal integers from 0 to 255 give that opaque
    // colour; anything else none. A part that is not a number also writes
    // one line saying so to standard output.
    static std::optional<QColor> parseColor(const std::optional<QString>& text);
    // An ARGB32 image of width x height from `values` in row order (pixel k
    // at k mod width, k / width); none unless both sides are above 0 and
    // there are exactly width x height values.
    static std::optional<QImage> createIcon(std::span<const uint32_t> values, int width, int height);
    // The built-in icons, made on first use and shared.
    static const Icons& icons();

protected:
    TreeObject(const TreeObject&) = default;
    TreeObject& operator=(const TreeObject&) = default;

    bool selectable_ = true;
    bool expandable_ = false;
    bool selected_ = false;
    bool expanded_ = false;
    bool visible_ = true;
    std::optional<QImage> icon_;
};

} // namespace libs::kelvo::swing
