#pragma once

namespace libs::kelvo::swing {

class TreeEvent;

// Receives a tree panel's TreeEvents, on the GUI thread that raises them.
class TreeListener {
public:
    virtual ~TreeListener() = default;
    virtual void handleTreeEvent(const TreeEvent& event) = 0;
};

} // namespace libs::kelvo::swing
