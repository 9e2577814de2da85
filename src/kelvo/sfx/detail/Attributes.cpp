/*
 * Reads an optional integer attribute, using the caller's fallback when the element lacks it.
 */
#include "kelvo/sfx/detail/Attributes.h"

#include "kelvo/xml/XMLNode.h"

namespace libs::kelvo::sfx::detail {

int32_t intAttribute(const xml::XMLNode& node, const QString& name, int32_t absent)
{
    return node.getAttribute(name) ? node.getIntAttribute(name) : absent;
}

} // namespace libs::kelvo::sfx::detail
