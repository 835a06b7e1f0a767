#pragma once

#include "mounttools.h"

#include <QString>
#include <QTreeWidgetItem>

// A separator's row and menu label: the long rule alone, or the short rule, the group's name and
// the long rule.
inline const QString SeparatorRule = QString(51, QChar(0x2500));
inline const QString SeparatorLead = QString(7, QChar(0x2500));

// A row of the share tree: the share it shows, by identity and by its index in the share list at
// the last rebuild of the tree.
class TShareTreeNode : public QTreeWidgetItem {
public:
    static constexpr int NodeType = QTreeWidgetItem::UserType + 1;

    TShareTreeNode() : QTreeWidgetItem(NodeType) {}

    QString ShareGUID;
    int ShareIndex = -1;

    // The node's entry in Shares now: ShareIndex while that still holds the node's share, else
    // the share found by its identity; -1 when the share is gone.
    int IndexIn(const TNetworkShares& Shares) const {
        return IndexIn(Shares, [&Shares](const QString& GUID) { return IndexOfShareGUID(Shares, GUID); });
    }
    // The same with Find(GUID) to find a share that moved.
    template <typename TFind> int IndexIn(const TNetworkShares& Shares, TFind&& Find) const {
        if (ShareIndex >= 0 && ShareIndex < Shares.size() && Shares[ShareIndex].ShareGUID == ShareGUID)
            return ShareIndex;
        return Find(ShareGUID);
    }
};
