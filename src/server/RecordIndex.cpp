/*
 * Keeps a hash from one attribute's value to the nodes that carry it, in the order they were
 * added. `add` appends, `remove` erases the one node and drops a key once it has no nodes left,
 * and `reset` rebuilds everything by walking the list's children.
 */
#include "server/RecordIndex.h"

#include "kelvo/xml/XMLNode.h"

#include <algorithm>

namespace tarvik::server {

using libs::kelvo::xml::XMLNode;

RecordIndex::RecordIndex(QString attribute) : attribute_(std::move(attribute)) {}

XMLNode* RecordIndex::first(const std::optional<QString>& key) const
{
    if (!key)
        return nullptr;
    const auto found = nodes_.constFind(*key);
    // `front` is the earliest node added under this key, because `add` appends.
    return found == nodes_.cend() ? nullptr : found->front();
}

bool RecordIndex::contains(const XMLNode* node) const
{
    if (!node)
        return false;
    const std::optional<QString> key = node->getAttribute(attribute_);
    if (!key)
        return false;
    const auto found = nodes_.constFind(*key);
    // The lookup uses the node's current attribute value, so a node whose attribute changed since
    // `add` is not found.
    return found != nodes_.cend() && std::find(found->begin(), found->end(), node) != found->end();
}

void RecordIndex::add(XMLNode* node)
{
    if (!node)
        return;
    if (std::optional<QString> key = node->getAttribute(attribute_))
        nodes_[*key].append(node);
}

void RecordIndex::remove(XMLNode* node)
{
    if (!node)
        return;
    const std::optional<QString> key = node->getAttribute(attribute_);
    if (!key)
        return;
    const auto found = nodes_.find(*key);
    if (found == nodes_.end())
        return;
    Nodes& nodes = *found;
    const auto at = std::find(nodes.begin(), nodes.end(), node);
    if (at != nodes.end())
        nodes.erase(at);
    // Dropping an emptied key keeps `first` from calling `front` on an empty array.
    if (nodes.isEmpty())
        nodes_.erase(found);
}

void RecordIndex::reset(const XMLNode* list)
{
    nodes_.clear();
    if (!list)
        return;
    XMLNode* const first = list->getChild();
    if (!first)
        return;
    XMLNode* node = first;
    // The children form a ring: the walk stops when `getNext` comes back to the first child, so
    // each child is added once, in list order.
    do {
        add(node);
        node = node->getNext();
    } while (node != first);
}

} // namespace tarvik::server
