/*
 * Defines the empty virtual destructor of the payload interface.
 */
#include "kelvo/xml/XMLObject.h"

namespace libs::kelvo::xml {

XMLObject::~XMLObject() = default;

} // namespace libs::kelvo::xml
