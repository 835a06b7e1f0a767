#pragma once

// What the tests of the share tree and the share editor share: building entries, comparing them
// field by field, and reading the tree and the status-bar menu.
#include "mainunit.h"
#include "mounttools.h"
#include "testshares.h"

#include <QAction>
#include <QMenu>
#include <QStringList>
#include <QTreeWidget>

#include <functional>

namespace ShareTest {

inline TNetworkShare NewShare(const QString& Name, TNetworkShareType Type) {
    TNetworkShare S = NewMenuShare(Name, Type);
    S.autoMenuName = false;
    S.URL = QStringLiteral("srv-") + Name.toLower();
    S.RemotePath = QStringLiteral("/data");
    S.UseVolumes = true;
    return S;
}

inline TNetworkShare NewSeparator(const QString& Name) {
    TNetworkShare S = NewMenuShare(Name, stSeparator);
    S.isSeparatorLine = true;
    return S;
}

// The names of the fields in which two entries differ.
inline QStringList Differences(const TNetworkShare& A, const TNetworkShare& B) {
    QStringList Names;
#define DROVANA_FIELD(F)                                                                                     \
    if (!(A.F == B.F))                                                                                       \
        Names << QStringLiteral(#F);
    DROVANA_FIELD(ShareGUID)
    DROVANA_FIELD(isSeparatorLine)
    DROVANA_FIELD(isEnabledInMenu)
    DROVANA_FIELD(MenuName)
    DROVANA_FIELD(autoMenuName)
    DROVANA_FIELD(autoNameServerName)
    DROVANA_FIELD(autoNamePath)
    DROVANA_FIELD(autoNameType)
    DROVANA_FIELD(autoNameWOL)
    DROVANA_FIELD(IsMounted)
    DROVANA_FIELD(MountPoint)
    DROVANA_FIELD(WasMounted)
    DROVANA_FIELD(RevealOnMount)
    DROVANA_FIELD(URL)
    DROVANA_FIELD(RemotePath)
    DROVANA_FIELD(Port)
    DROVANA_FIELD(Domain)
    DROVANA_FIELD(NFSOptions)
    DROVANA_FIELD(SSHFSOptions)
    DROVANA_FIELD(ShareType)
    DROVANA_FIELD(UseSSL)
    DROVANA_FIELD(UseVolumes)
    DROVANA_FIELD(CustomMountPath)
    DROVANA_FIELD(CustomIsMountPoint)
    DROVANA_FIELD(UseLogin)
    DROVANA_FIELD(Username)
    DROVANA_FIELD(Password)
    DROVANA_FIELD(FallbackServerGUID)
    DROVANA_FIELD(AutoMount)
    DROVANA_FIELD(AutoMountOnChange)
    DROVANA_FIELD(AutoMountOnAppear)
    DROVANA_FIELD(AutoMountOnAppearAttempts)
    DROVANA_FIELD(AutoMountOnAppearStop)
    DROVANA_FIELD(AutoRunThisScript)
    DROVANA_FIELD(AutoRunScript)
    DROVANA_FIELD(WakeOnLAN)
    DROVANA_FIELD(WOLMac)
    DROVANA_FIELD(WOLBroadcast)
    DROVANA_FIELD(WOLDelay)
    DROVANA_FIELD(WOLPort)
    DROVANA_FIELD(PingFirst)
#undef DROVANA_FIELD
    return Names;
}

// The captions of the tree's rows, top to bottom.
inline QStringList TreeRows(QTreeWidget* Tree) {
    QStringList Rows;
    for (int Row = 0; Row < Tree->topLevelItemCount(); ++Row)
        Rows << Tree->topLevelItem(Row)->text(0);
    return Rows;
}

inline int SelectedRow(QTreeWidget* Tree) {
    const QList<QTreeWidgetItem*> Selected = Tree->selectedItems();
    return Selected.isEmpty() ? -1 : Tree->indexOfTopLevelItem(Selected.first());
}

// The share items of the status-bar menu above its fixed part.
inline QStringList MenuItems(TfmMain* Window) {
    QStringList Items;
    for (QAction* Item : Window->TrayMenu->actions()) {
        if (Item == Window->TrayMenu_Separator)
            break;
        Items << (Item->isSeparator() ? QStringLiteral("-") : Item->text());
    }
    return Items;
}

} // namespace ShareTest
