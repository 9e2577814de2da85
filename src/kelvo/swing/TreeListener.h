#pragma once

namespace libs::kelvo::swing {

class TreeEvent;

// Receives a tree panel's TreeEvents, on the GUI thread that raises them. It
// may delete the panel: the panel then touches nothing of itself, and the
// listeners after it are not told.
class TreeListener {
public:
    virtual ~TreeListener() = default;
    virtual void handleTreeEvent(const TreeEvent& event) = 0;
};

} // namespace libs::kelvo::swing
