#pragma once

#include <QString>

#include <cstdint>

namespace libs::kelvo::xml {
class XMLNode;
}

namespace libs::kelvo::sfx::detail {

// The element's attribute read as an integer (the document model's reader:
// the smallest 32-bit value when malformed), or `absent` when it has none.
int32_t intAttribute(const xml::XMLNode& node, const QString& name, int32_t absent);

} // namespace libs::kelvo::sfx::detail
