#pragma once

#include "kelvo/xml/XMLTree.h"

namespace libs::kelvo::xml {

class XMLNode;

// Classes that convert themselves to and from document elements.
class Extensible {
public:
    virtual ~Extensible() = default;

    // The object's state as a new document.
    // unframed: the library never calls it; the program does
    virtual XMLTree toXMLTree() const = 0;
    // Sets the object's state from an element (none leaves it as it is).
    // unframed: the library never calls it; the program does
    virtual void fromXMLNode(const XMLNode* node) = 0;
};

} // namespace libs::kelvo::xml
