#pragma once

#include <QHash>
#include <QString>
#include <QVarLengthArray>

#include <optional>

namespace libs::kelvo::xml {
class XMLNode;
}

namespace tarvik::server {

// A hash index over the children of one of the store's list documents, by the
// value of one attribute. A key may name several nodes (hand-edited data); they
// are kept in list order, so first() answers "the first in list order" without
// walking the list. The owner keeps it in step with every change of the list:
// nodes are only ever appended to the lists or removed from them.
//
// The index does not own the nodes; the list does. dispatcher thread only.
class RecordIndex {
public:
    explicit RecordIndex(QString attribute);

    // The first indexed node whose attribute equals the key; none for none.
    libs::kelvo::xml::XMLNode* first(const std::optional<QString>& key) const;
    // Whether the node is indexed (under its attribute's current value).
    bool contains(const libs::kelvo::xml::XMLNode* node) const;

    // Behind the nodes of its key, as a node appended to the list. A node
    // without the attribute is not indexed.
    void add(libs::kelvo::xml::XMLNode* node);
    void remove(libs::kelvo::xml::XMLNode* node);
    // Rebuilds the index from the list's children, in list order.
    void reset(const libs::kelvo::xml::XMLNode* list);

private:
    // One node per key is the rule; room for it inline saves an allocation.
    using Nodes = QVarLengthArray<libs::kelvo::xml::XMLNode*, 1>;

    QString attribute_;
    QHash<QString, Nodes> nodes_;
};

} // namespace tarvik::server
