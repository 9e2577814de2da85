#pragma once

#include <vector>

namespace libs::kelvo::xml {
class XMLNode;
}

namespace libs::kelvo::swing {

// One shown row of a tree panel as the panel's walk met it. The walk knows
// the row's depth and which levels of its path go on below it, so painting
// never climbs the parent links (a document's root may keep a stale one).
struct TreeRow {
    const xml::XMLNode* node = nullptr;
    // 0 for the root.
    int depth = 0;
    // Per level 1 to depth of the row's path (the node itself at `depth`):
    // whether the node at that level has more shown siblings after it.
    // Index 0 is unused.
    std::vector<bool> moreSiblings;
};

} // namespace libs::kelvo::swing
