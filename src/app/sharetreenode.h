#pragma once

#include <QString>
#include <QTreeWidgetItem>

// A row of the share tree: the share it shows, by identity and by its index in the share list at
// the last rebuild of the tree.
class TShareTreeNode : public QTreeWidgetItem {
public:
    static constexpr int NodeType = QTreeWidgetItem::UserType + 1;

    TShareTreeNode() : QTreeWidgetItem(NodeType) {}

    QString ShareGUID;
    int ShareIndex = -1;
};
