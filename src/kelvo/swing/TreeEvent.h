#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace libs::kelvo::xml {
class XMLNode;
}

namespace libs::kelvo::swing {

class TreePanel;

// A tree panel's report of a mouse press on one of its rows, handed straight
// to the panel's tree listeners.
class TreeEvent {
public:
    static constexpr int32_t UNKNOWN_EVENT = 0;
    static constexpr int32_t MENU_TRIGGERED = 1;
    static constexpr int32_t NODE_ACCESSED = 2;
    // Declared for applications; the panel never sends it.
    static constexpr int32_t NODE_EXPANDED = 3;

    // x and y are panel coordinates of the press; source is the node of the
    // row pressed, or none below the last row. The constructor and getters:
    // any thread.
    TreeEvent(int32_t id, int x, int y, xml::XMLNode* source, TreePanel* panel)
        : id_(id)
        , x_(x)
        , y_(y)
        , source_(source)
        , panel_(panel)
    {}

    int32_t getID() const { return id_; }
    int getX() const { return x_; }
    int getY() const { return y_; }
    xml::XMLNode* getSource() const { return source_; }
    TreePanel* getPanel() const { return panel_; }

    // "TreeEvent (id=NODE_ACCESSED, x=.., y=.., src=<node ...>, panel=<layout
    // text>)", null for a missing node or panel; none for an id outside the
    // table. GUI thread only (it reads the panel).
    std::optional<QString> toString() const;

private:
    int32_t id_;
    int x_;
    int y_;
    xml::XMLNode* source_;
    TreePanel* panel_;
};

} // namespace libs::kelvo::swing
