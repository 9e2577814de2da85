#pragma once

#include <vector>

namespace libs::kelvo::xml {
class XMLNode;
}

namespace libs::kelvo::swing {

class TreeObject;
struct TreeRow;

// The walks of the tree panel over one subtree in document order: a node,
// its children from the first child on, then its following siblings. They
// never leave the start node's subtree and never recurse, and they keep the
// path of each met node (not its parent links), so a document as deep as
// memory allows is walked whole.
//
// SHOWN meets the panel's rows: a node is met unless the panel filters and
// its view state is invisible (then its subtree is skipped too), and the
// walk goes into a met node's children only when it is expanded. EVERY meets
// every node.
class TreeWalk {
public:
    enum class Mode { SHOWN, EVERY };

    TreeWalk(xml::XMLNode* start, Mode mode, bool filtered);

    // Moves to the next met node; false when there is none left.
    bool next();
    xml::XMLNode* node() const { return path_.back().node; }
    // 0 for the start node.
    int depth() const { return static_cast<int>(path_.size()) - 1; }
    // Fills the row of the current node.
    void describe(TreeRow& row) const;

    // The node's view state: its payload when that is a TreeObject, else
    // none (a payload of another kind counts as no view state).
    static TreeObject* objectOf(const xml::XMLNode* node);
    // The defaults of a node without view state: collapsed, visible.
    static bool isExpanded(const xml::XMLNode* node);
    static bool isVisible(const xml::XMLNode* node);

private:
    struct Level {
        xml::XMLNode* node;
        // The first child of the parent, where the ring of siblings closes.
        xml::XMLNode* ringStart;
        // The next met sibling, found when the node is met.
        xml::XMLNode* nextMet;
    };

    bool meets(const xml::XMLNode* node) const;
    bool opens(const xml::XMLNode* node) const;
    // The first met node of the ring from `from` on, before `ringStart`.
    xml::XMLNode* firstMet(xml::XMLNode* from, xml::XMLNode* ringStart) const;

    xml::XMLNode* start_;
    Mode mode_;
    bool filtered_;
    bool started_ = false;
    std::vector<Level> path_;
};

} // namespace libs::kelvo::swing
