#pragma once

// What the tests of the share tree and the share editor share: building entries, comparing them
// field by field, and reading the tree and the status-bar menu.
#include "mainunit.h"
#include "mounttools.h"
#include "sshtools.h"
#include "testshares.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QStringList>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTabWidget>
#include <QTemporaryDir>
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
    // Opened as a status area opens it: the items are made as it is about to be shown.
    emit Window->TrayMenu->aboutToShow();
    QStringList Items;
    for (QAction* Item : Window->TrayMenu->actions()) {
        if (Item == Window->TrayMenu_Separator)
            break;
        Items << (Item->isSeparator() ? QStringLiteral("-") : Item->text());
    }
    return Items;
}

// While it lives, SSHFS is looked for in an empty folder, Folder(): the editor warns that the
// tool is missing.
class TMissingSSHFS {
public:
    TMissingSSHFS() {
        TSSHToolPaths Paths;
        Paths.SSHFS = FEmpty.filePath(QStringLiteral("sshfs"));
        SetSSHToolPaths(Paths);
    }
    ~TMissingSSHFS() { SetSSHToolPaths(TSSHToolPaths()); }
    TMissingSSHFS(const TMissingSSHFS&) = delete;
    TMissingSSHFS& operator=(const TMissingSSHFS&) = delete;
    QString Folder() const { return FEmpty.path(); }

private:
    QTemporaryDir FEmpty;
};

// The texts below Page that their controls cut, as they are shown now: each with its control's
// name and what the text needs against what it has.
inline QStringList CutTexts(QWidget* Page) {
    QStringList Cut;
    const auto Report = [&Cut](const QWidget* Control, const QString& Text, QSize Need) {
        if (Need.width() > Control->width() || Need.height() > Control->height())
            Cut << QStringLiteral("%1 \"%2\": needs %3x%4, has %5x%6")
                       .arg(Control->objectName(), Text.left(40))
                       .arg(Need.width())
                       .arg(Need.height())
                       .arg(Control->width())
                       .arg(Control->height());
    };
    for (QWidget* Control : Page->findChildren<QWidget*>()) {
        if (!Control->isVisible() || Control->objectName().isEmpty() ||
            Control->objectName().startsWith(QLatin1String("qt_")))
            continue;
        if (auto* Label = qobject_cast<QLabel*>(Control)) {
            if (Label->text().isEmpty())
                continue;
            const QMargins Frame = Label->contentsMargins();
            QSize Need = Label->sizeHint();
            if (Label->wordWrap())
                Need = QSize(Label->width(), Label->heightForWidth(Label->width()));
            else
                Need = QSize(
                    Label->fontMetrics().size(0, Label->text()).width() + Frame.left() + Frame.right(),
                    Label->fontMetrics().size(0, Label->text()).height() + Frame.top() + Frame.bottom());
            Report(Label, Label->text(), Need);
        } else if (qobject_cast<QCheckBox*>(Control) || qobject_cast<QRadioButton*>(Control)) {
            auto* Box = static_cast<QAbstractButton*>(Control);
            Report(Box, Box->text(), Box->sizeHint());
        } else if (auto* Button = qobject_cast<QPushButton*>(Control)) {
            // The label is drawn inside the button's frame.
            const QSize Text = Button->fontMetrics().size(Qt::TextShowMnemonic, Button->text());
            const int Frame = Button->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, Button);
            Report(Button, Button->text(), QSize(Text.width() + 2 * Frame, Text.height() + 2 * Frame));
        } else if (auto* Combo = qobject_cast<QComboBox*>(Control)) {
            // The fallback list holds the user's share names, which are theirs to choose.
            if (Combo->isEditable() || Combo->objectName() == QLatin1String("cbFallbackServer"))
                continue;
            QStyleOptionComboBox Option;
            Option.initFrom(Combo);
            Option.frame = Combo->hasFrame();
            const QRect Field = Combo->style()->subControlRect(QStyle::CC_ComboBox, &Option,
                                                               QStyle::SC_ComboBoxEditField, Combo);
            for (int Item = 0; Item < Combo->count(); ++Item) {
                const int Need = Combo->fontMetrics().horizontalAdvance(Combo->itemText(Item));
                if (Need > Field.width())
                    Cut << QStringLiteral("%1 item \"%2\": needs %3, has %4")
                               .arg(Combo->objectName(), Combo->itemText(Item))
                               .arg(Need)
                               .arg(Field.width());
            }
        }
    }
    return Cut;
}

// The texts that any view of Window cuts, each with the view's name: the share editor's two pages
// for an entry of each kind and for a menu group, the settings page and the network page (with
// the Wi-Fi scan tool looked for in NoScanTool). Window is shown; its share list is replaced.
inline QStringList CutTextsOfEveryView(TfmMain* Window, const QString& NoScanTool) {
    TNetworkShares List;
    for (int Type = stSMB; Type <= stUndefined; ++Type) {
        TNetworkShare Share = NewShare(QStringLiteral("Share"), TNetworkShareType(Type));
        Share.UseSSL = false;
        Share.Password = QStringLiteral("pw");
        Share.IsMounted = Type == stSMB;
        Share.AutoMountOnAppear = Share.AutoMountOnAppearStop = true;
        List << Share;
    }
    List << NewSeparator(QStringLiteral("Office"));
    Window->Shares = List;
    Window->RebuildShareTree(QString());
    const auto Find = [Window](const char* Name) { return Window->findChild<QWidget*>(QLatin1String(Name)); };
    auto* Tree = static_cast<QTreeWidget*>(Find("tvDefinedShares"));
    auto* Pages = static_cast<QTabWidget*>(Find("pcShareOrPreferences"));
    auto* EditorPages = static_cast<QTabWidget*>(Find("pcShareSettings"));
    QStringList Cut;
    const auto Look = [&Cut](const QString& View, QWidget* Page) {
        // The page is laid out as it is shown.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        for (const QString& Text : CutTexts(Page))
            Cut << View + QStringLiteral(": ") + Text;
    };
    Pages->setCurrentWidget(Find("tsShareDefinitions"));
    for (int Row = 0; Row < List.size(); ++Row) {
        Tree->setCurrentItem(Tree->topLevelItem(Row));
        const QString Kind = ShareTypeToStr(List[Row].ShareType);
        Look(Kind + QStringLiteral(" basic"), Find("tsShareDefinitions"));
        if (List[Row].isSeparatorLine)
            continue;
        EditorPages->setCurrentWidget(Find("tsAdvancedShareSettings"));
        Look(Kind + QStringLiteral(" advanced"), Find("tsShareDefinitions"));
        EditorPages->setCurrentWidget(Find("tsBasicShareSettings"));
    }
    Pages->setCurrentWidget(Find("tsPreferences"));
    Look(QStringLiteral("settings"), Find("tsPreferences"));
    Window->ScanToolFolder = [NoScanTool] { return NoScanTool; };
    Pages->setCurrentWidget(Find("tsNetworkInfo"));
    QDeadlineTimer Deadline(30000);
    while (Window->NetworkInfoBusy && !Deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    Look(QStringLiteral("network"), Find("tsNetworkInfo"));
    Pages->setCurrentWidget(Find("tsShareDefinitions"));
    return Cut;
}

} // namespace ShareTest
