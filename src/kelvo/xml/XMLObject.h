#pragma once

#include <memory>

namespace libs::kelvo::xml {

// The application object an element can carry; copied with its element.
class XMLObject {
public:
    XMLObject() = default;
    virtual ~XMLObject();

    // A new object that copies this one. Called while its element is
    // copied: it copies and changes no document.
    // unframed: an override only makes a copy
    virtual std::unique_ptr<XMLObject> Clone() const = 0;

protected:
    XMLObject(const XMLObject&) = default;
    XMLObject& operator=(const XMLObject&) = default;
};

} // namespace libs::kelvo::xml
