// The status-bar menu's share items, and mounting from them, with the mount service and the
// mount table replaced.
#include "backgroundwait.h"
#include "drovanaprogram.h"
#include "fakehelper.h"
#include "filemanager.h"
#include "mainunit.h"
#include "mounttable.h"
#include "mounttools.h"
#include "mounttools_mountstate.h"
#include "mounttools_routes.h"
#include "netfsmount.h"
#include "notificationcenter.h"
#include "recordingtools.h"
#include "sshtools.h"
#include "statusarea.h"
#include "systemtools.h"
#include "terminal.h"
#include "testsupport.h"
#include "vrx_ModalSheetDialog.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QKeySequence>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTimer>

#include "menutestsupport.h"
#include "sharetestsupport.h"

using namespace MenuTest;
using ShareTest::NewSeparator;

namespace {

TNetworkShare NewShare(const QString& Name, TNetworkShareType Type, bool Mounted = false) {
    TNetworkShare S = NewMenuShare(Name, Type);
    S.IsMounted = Mounted;
    S.MountPoint = Mounted ? QStringLiteral("/mnt/") + Name : QString();
    S.UseVolumes = true;
    S.URL = QStringLiteral("nas");
    S.RemotePath = QLatin1Char('/') + Name;
    return S;
}

} // namespace

class TestTrayMenu : public QObject {
    Q_OBJECT

    TRecordingCenter Notifications;
    TFakeMountService Service;
    QStringList Revealed;
    QStringList Dialogs;
    // Each window reaches the helper at start; one that answers spares the wait for it.
    std::unique_ptr<TFakeHelper> Helper;

private slots:
    void initTestCase() {
        Helper = std::make_unique<TFakeHelper>();
        UseMenuStandIns(Notifications, Service, [this] { return Service.Table; });
        RecordDialogs(Dialogs);
    }
    void cleanupTestCase() {
        DropMenuStandIns();
        Helper.reset();
    }
    void init() {
        Service = TFakeMountService();
        Notifications.Delivered.clear();
        Revealed.clear();
        Dialogs.clear();
        CreateRunningWindows();
        fmMain->ShowNotifications = true;
        fmMain->SuccessFullPingRequired = false;
        fmMain->RevealInFileManager = [this](const QString& Path, bool OpenIt) {
            Revealed << Path + (OpenIt ? QStringLiteral(" (open)") : QStringLiteral(" (select)"));
        };
        fmMain->dbMenu_ClearLogClick();
    }
    void cleanup() {
        DestroyApplicationWindows();
        ResetShareDefaults();
    }

    // With no shares nothing is listed above TrayMenu_Separator, so the share items always sit
    // before that separator, and the rebuild still writes its log line.
    void emptyListLeavesFixedItems() {
        fmMain->Shares.clear();
        fmMain->UpdateTrayMenu();
        QCOMPARE(ShareItems(fmMain), QStringList());
        QCOMPARE(fmMain->TrayMenu->actions().first(), fmMain->TrayMenu_Separator);
        QCOMPARE(LogLines(fmMain).value(0), QStringLiteral("Updating Menu."));
    }

    // ShareItems writes "-" for a line, "[name]" for a disabled group header and "name>sub,sub"
    // for an item with a sub-menu. "Active" is the HasActiveShares value that the rebuild must
    // leave behind.
    void items_data() {
        QTest::addColumn<TNetworkShares>("List");
        QTest::addColumn<bool>("HorizontalLine");
        QTest::addColumn<QStringList>("Items");
        QTest::addColumn<bool>("Active");
        const TNetworkShare Photos = NewShare("Photos", stSMB);
        QTest::newRow("one share") << TNetworkShares{Photos} << true << QStringList{"Photos"} << false;
        QTest::newRow("undefined never listed") << TNetworkShares{NewShare("Nothing", stUndefined), Photos}
                                                << true << QStringList{"Photos"} << false;
        // The expected header keeps the group name's leading spaces and drops its trailing one. A
        // blank name gives no header at all, only the line, and that only when
        // MenuGroupHasHorizontalLine is set.
        QTest::newRow("group with name and line") << TNetworkShares{NewSeparator("  Office "), Photos} << true
                                                  << QStringList{"-", "[  Office ]", "Photos"} << false;
        QTest::newRow("blank group name, no line")
            << TNetworkShares{NewSeparator("   "), Photos} << false << QStringList{"Photos"} << false;
        QTest::newRow("blank group name, line")
            << TNetworkShares{NewSeparator(" \t"), Photos} << true << QStringList{"-", "Photos"} << false;
        TNetworkShare TypedSeparator = NewSeparator("Home");
        TypedSeparator.ShareType = stUndefined;
        QTest::newRow("separator listed whatever its type")
            << TNetworkShares{TypedSeparator} << false << QStringList{"[Home]"} << false;
        // A share hidden from the menu gets no item, yet because it is mounted it still sets
        // HasActiveShares.
        TNetworkShare Hidden = NewShare("Hidden", stSMB, true);
        Hidden.isEnabledInMenu = false;
        QTest::newRow("disabled mounted share counts as active")
            << TNetworkShares{Hidden, Photos} << true << QStringList{"Photos"} << true;
        QTest::newRow("mounted share has its sub-menu")
            << TNetworkShares{NewShare("Music", stNFS, true)} << true
            << QStringList{"Music>Reveal in File Manager,Unmount Share"} << true;
        QTest::newRow("open SSH session") << TNetworkShares{NewShare("Shell", stSSH, true)} << true
                                          << QStringList{"Shell>Close SSH Session"} << true;
        // Two shares with the same name get two items; the index each item carries tells them
        // apart.
        QTest::newRow("same name twice") << TNetworkShares{Photos, NewShare("Photos", stAFP)} << true
                                         << QStringList{"Photos", "Photos"} << false;
    }
    void items() {
        QFETCH(TNetworkShares, List);
        QFETCH(bool, HorizontalLine);
        QFETCH(QStringList, Items);
        QFETCH(bool, Active);
        fmMain->Shares = List;
        fmMain->MenuGroupHasHorizontalLine = HorizontalLine;
        // Seeding HasActiveShares with the opposite of the expected value proves that
        // UpdateTrayMenu sets the flag, rather than leaving a stale value that happens to match.
        fmMain->HasActiveShares = !Active;
        fmMain->UpdateTrayMenu();
        QCOMPARE(ShareItems(fmMain), Items);
        QCOMPARE(fmMain->HasActiveShares, Active);
        // Rebuilding gives the same menu, not a second copy.
        fmMain->UpdateTrayMenu();
        QCOMPARE(ShareItems(fmMain), Items);
    }

    // The share items are only made when the menu is about to show, so OpenMenu comes before the
    // actions are read. Each item's data() holds its share's index in Shares, and the separator
    // line and group header hold -1.
    void itemsCarryTheirIndex() {
        fmMain->Shares = {NewSeparator("Group"), NewShare("Photos", stSMB), NewShare("Photos", stAFP)};
        fmMain->UpdateTrayMenu();
        OpenMenu(fmMain->TrayMenu);
        QList<int> Tags;
        for (QAction* Item : fmMain->TrayMenu->actions()) {
            if (Item == fmMain->TrayMenu_Separator)
                break;
            Tags << Item->data().toInt();
        }
        // Example: {Group, Photos, Photos} gives the line and header -1 each, and the two Photos
        // items 1 and 2, their own positions in the list.
        QCOMPARE(Tags, (QList<int>{-1, -1, 1, 2}));
        QVERIFY(!ShareItem(fmMain, "Photos")->icon().isNull());
    }

    // A rebuild keeps the items that show the same as before, so that a status area showing the
    // menu is told only of what changed; the menu is always the one a fresh build gives.
    void changesReplaceOnlyTheItemsThatDiffer_data() {
        QTest::addColumn<int>("Change");
        QTest::addColumn<QStringList>("Items");
        QTest::addColumn<QList<int>>("Tags");
        // Items, Tags and Kept describe the menu after the change; Kept uses the same "-" and
        // "[name]" notation, but lists only the QAction objects that survived the rebuild.
        QTest::addColumn<QStringList>("Kept");
        // Start: a group "Office" with its line, then A, B and C.
        QTest::newRow("nothing") << 0 << QStringList{"-", "[Office]", "A", "B", "C"}
                                 << QList<int>{-1, -1, 1, 2, 3}
                                 << QStringList{"-", "[Office]", "A", "B", "C"};
        QTest::newRow("one share mounted")
            << 1 << QStringList{"-", "[Office]", "A", "B>Reveal in File Manager,Unmount Share", "C"}
            << QList<int>{-1, -1, 1, 2, 3} << QStringList{"-", "[Office]", "A", "C"};
        QTest::newRow("share added at the end")
            << 2 << QStringList{"-", "[Office]", "A", "B", "C", "D"} << QList<int>{-1, -1, 1, 2, 3, 4}
            << QStringList{"-", "[Office]", "A", "B", "C"};
        // C moves up one place in the list, so its item carries another index.
        QTest::newRow("share taken out") << 3 << QStringList{"-", "[Office]", "A", "C"}
                                         << QList<int>{-1, -1, 1, 2} << QStringList{"-", "[Office]", "A"};
        QTest::newRow("share renamed")
            << 4 << QStringList{"-", "[Office]", "A", "Bee", "C"} << QList<int>{-1, -1, 1, 2, 3}
            << QStringList{"-", "[Office]", "A", "C"};
        QTest::newRow("group line turned off")
            << 5 << QStringList{"[Office]", "A", "B", "C"} << QList<int>{-1, 1, 2, 3}
            << QStringList{"[Office]", "A", "B", "C"};
        // The dark appearance changes every share's picture, so only the line and the header
        // survive.
        QTest::newRow("dark appearance") << 6 << QStringList{"-", "[Office]", "A", "B", "C"}
                                         << QList<int>{-1, -1, 1, 2, 3} << QStringList{"-", "[Office]"};
        // Hiding B keeps C at list index 3, so C's item is unchanged and kept. Taking B out, in
        // the row above, moves C to index 2, so C's item is replaced.
        QTest::newRow("share hidden from the menu")
            << 7 << QStringList{"-", "[Office]", "A", "C"} << QList<int>{-1, -1, 1, 3}
            << QStringList{"-", "[Office]", "A", "C"};
    }
    void changesReplaceOnlyTheItemsThatDiffer() {
        QFETCH(int, Change);
        QFETCH(QStringList, Items);
        QFETCH(QList<int>, Tags);
        QFETCH(QStringList, Kept);
        fmMain->MenuGroupHasHorizontalLine = true;
        fmMain->Shares = {NewSeparator("Office"), NewShare("A", stSMB), NewShare("B", stNFS),
                          NewShare("C", stAFP)};
        fmMain->UpdateTrayMenu();
        OpenMenu(fmMain->TrayMenu);
        // Returns the actions above TrayMenu_Separator, which are the share items in menu order.
        const auto Above = [] {
            QList<QAction*> Actions = fmMain->TrayMenu->actions();
            return Actions.mid(0, Actions.indexOf(fmMain->TrayMenu_Separator));
        };
        const QList<QAction*> Before = Above();
        // Shares[2] is B, because index 0 is the group separator.
        switch (Change) {
        case 1:
            fmMain->Shares[2].IsMounted = true;
            break;
        case 2:
            fmMain->Shares.append(NewShare("D", stFTP));
            break;
        case 3:
            fmMain->Shares.removeAt(2);
            break;
        case 4:
            fmMain->Shares[2].MenuName = QStringLiteral("Bee");
            break;
        case 5:
            fmMain->MenuGroupHasHorizontalLine = false;
            break;
        case 6:
            fmMain->DarkModeActive = true;
            // The sub-menu image list is switched together with DarkModeActive, so the rebuild
            // sees a consistent appearance.
            fmMain->SubmenuImageList = &fmMain->ImageList_Submenu_Dark;
            break;
        case 7:
            fmMain->Shares[2].isEnabledInMenu = false;
            break;
        }
        fmMain->UpdateTrayMenu();
        const QList<QAction*> After = Above();
        QCOMPARE(ShareItems(fmMain), Items);
        QStringList StillThere;
        QList<int> ItemTags;
        // Builds the kept list in the same notation as ShareItems, so that only QAction objects
        // that are pointer-equal to ones from before the change are counted as kept.
        for (QAction* Item : After) {
            ItemTags << Item->data().toInt();
            if (Before.contains(Item))
                StillThere << (Item->isSeparator() ? QStringLiteral("-")
                               : Item->isEnabled() ? Item->text()
                                                   : QLatin1Char('[') + Item->text() + QLatin1Char(']'));
        }
        QCOMPARE(ItemTags, Tags);
        QCOMPARE(StillThere, Kept);
        // Every share item shows the picture of its kind in the current appearance.
        const QList<QIcon>& Images =
            fmMain->DarkModeActive ? fmMain->imageList_Menu_Dark : fmMain->imageList_Menu_Aqua;
        for (QAction* Item : After) {
            const int Tag = Item->data().toInt();
            // The line and the group header carry -1 and have no share to check.
            if (Tag < 0)
                continue;
            const TNetworkShare& Share = fmMain->Shares[Tag];
            // Each item also carries its share's GUID as the "ShareGUID" property, and this must
            // match the share at the item's index.
            QCOMPARE(Item->property("ShareGUID").toString(), Share.ShareGUID);
            // Example: an unmounted SMB share uses index int(stSMB), and the same share once
            // mounted uses int(stSMB) + 10.
            const int Image = int(Share.ShareType) + (Share.IsMounted ? 10 : 0);
            QCOMPARE(Item->icon().cacheKey(), Images[Image].cacheKey());
        }
        // Items that were replaced go once control returns to the event loop.
        QList<QPointer<QAction>> Watched;
        for (QAction* Item : Before)
            Watched << Item;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        for (qsizetype I = 0; I < Before.size(); ++I)
            QCOMPARE(!Watched[I].isNull(), After.contains(Before[I]));
    }

    // A kept item still mounts its share, and an item the menu holds that no rebuild made goes.
    void keptItemsWorkAndStrangersGo() {
        // Mounting B rebuilds the menu; C's item is unchanged by that, so the same object must
        // stay in the menu and must still mount C.
        fmMain->Shares = {NewShare("A", stSMB), NewShare("B", stSMB), NewShare("C", stSMB)};
        fmMain->UpdateTrayMenu();
        QAction* C = ShareItem(fmMain, "C");
        ShareItem(fmMain, "B")->trigger();
        // MountRequestsDone waits until the mount work started by the click has finished, before
        // the share's state is read.
        QVERIFY(MountRequestsDone(fmMain));
        QVERIFY(fmMain->Shares[1].IsMounted);
        QCOMPARE(ShareItem(fmMain, "C"), C);
        C->trigger();
        QVERIFY(MountRequestsDone(fmMain));
        QCOMPARE(Service.URLs, (QStringList{"smb://nas/B", "smb://nas/C"}));
        QVERIFY(fmMain->Shares[2].IsMounted);

        // An action placed above TrayMenu_Separator that no rebuild made must be dropped by the
        // next rebuild.
        auto* Stranger = new QAction(QStringLiteral("Stranger"), fmMain->TrayMenu);
        fmMain->TrayMenu->insertAction(fmMain->TrayMenu->actions().first(), Stranger);
        fmMain->UpdateTrayMenu();
        QCOMPARE(ShareItems(fmMain), (QStringList{"A", "B>Reveal in File Manager,Unmount Share",
                                                  "C>Reveal in File Manager,Unmount Share"}));
    }

    // The share items are made as the menu is about to be shown, and a share's sub-menu items as
    // that sub-menu is: a change of the list while the menu is closed waits for its next opening,
    // one while it is open shows at once.
    void itemsAreMadeWhenTheMenuOpens() {
        // The same helper as in the test above: the actions that lie before TrayMenu_Separator.
        const auto Above = [] {
            const QList<QAction*> Actions = fmMain->TrayMenu->actions();
            return Actions.mid(0, Actions.indexOf(fmMain->TrayMenu_Separator));
        };
        fmMain->Shares = {NewShare("A", stSMB), NewShare("B", stNFS, true)};
        // With the menu closed, the rebuild makes no items, but it still sets HasActiveShares from
        // the list and logs.
        fmMain->UpdateTrayMenu();
        QCOMPARE(Above().size(), 0);
        QVERIFY(fmMain->HasActiveShares);
        QCOMPARE(LogLines(fmMain).value(0), QStringLiteral("Updating Menu."));

        // Emitting aboutToShow stands in for the menu opening; it makes the two share items. The
        // mounted share's sub-menu stays empty until that sub-menu is itself about to show.
        emit fmMain->TrayMenu->aboutToShow();
        QCOMPARE(Above().size(), 2);
        QMenu* Submenu = Above()[1]->menu();
        QVERIFY(Submenu);
        QVERIFY(Submenu->actions().isEmpty());
        emit Submenu->aboutToShow();
        QStringList Offered;
        for (const QAction* Sub : Submenu->actions())
            Offered << Sub->text();
        QCOMPARE(Offered, (QStringList{"Reveal in File Manager", "Unmount Share"}));

        // The menu is open between aboutToShow and aboutToHide, so adding C shows at once as a
        // third item.
        fmMain->Shares.append(NewShare("C", stSMB));
        fmMain->UpdateTrayMenu();
        QCOMPARE(Above().size(), 3);
        // Once the menu is hidden, the rebuild leaves the three old items in place, while
        // HasActiveShares already follows the new list. ShareItems then reports the current list:
        // B, unmounted and without a sub-menu, and C.
        emit fmMain->TrayMenu->aboutToHide();
        fmMain->Shares.removeFirst();
        fmMain->Shares[0].IsMounted = false;
        fmMain->UpdateTrayMenu();
        QCOMPARE(Above().size(), 3);
        QVERIFY(!fmMain->HasActiveShares);
        QCOMPARE(ShareItems(fmMain), (QStringList{"B", "C"}));
    }

    // A click whose handling lets events run, meanwhile the menu is rebuilt without the clicked
    // item: the item and its sub-menu stay until the click has been handled, and go then.
    void clickedItemStaysUntilItsClickIsHandled() {
        fmMain->Shares = {NewShare("Photos", stSMB, true)};
        fmMain->UpdateTrayMenu();
        const QPointer<QAction> Item = ShareItem(fmMain, "Photos");
        const QPointer<QAction> Reveal = SubItem(Item, "Reveal in File Manager");
        QVERIFY(Reveal);
        bool StayedMeanwhile = false;
        // The reveal handler queues a rebuild in which Photos is unmounted. It then lets events
        // run for 200 ms, during which that rebuild happens, while the reveal's own sub-item is
        // still handling its trigger.
        fmMain->RevealInFileManager = [&](const QString&, bool) {
            // The share is unmounted while the reveal waits.
            QTimer::singleShot(0, fmMain, [] {
                fmMain->Shares[0].IsMounted = false;
                fmMain->UpdateTrayMenu();
            });
            PauseFor(200);
            // During the wait, both the clicked item and its sub-item must still exist, while the
            // menu already shows Photos without a sub-menu.
            StayedMeanwhile = Item && Reveal && ShareItems(fmMain) == QStringList{"Photos"};
        };
        Reveal->trigger();
        QVERIFY(StayedMeanwhile);
        // Only after the handler has returned and deferred deletions are flushed are the old item
        // and its sub-item gone.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!Item);
        QVERIFY(!Reveal);
        QCOMPARE(ShareItems(fmMain), QStringList{"Photos"});
    }

    // The first rebuild fills the menu and the log is cleared. A rebuild made while UpdatingUI is
    // set must change neither the menu nor the log.
    void updatingUISuppressesTheRebuild() {
        fmMain->Shares = {NewShare("Photos", stSMB)};
        fmMain->UpdateTrayMenu();
        QCOMPARE(ShareItems(fmMain), QStringList{"Photos"});
        fmMain->dbMenu_ClearLogClick();
        fmMain->Shares.append(NewShare("Music", stSMB));
        fmMain->UpdatingUI = true;
        fmMain->UpdateTrayMenu();
        fmMain->UpdatingUI = false;
        QCOMPARE(ShareItems(fmMain), QStringList{"Photos"});
        // A cleared log reads back from LogLines as a single empty line.
        QCOMPARE(LogLines(fmMain), QStringList{""});
    }

    // The four rows cover every combination of protecting Preferences and protecting Quit.
    void passwordProtection_data() {
        QTest::addColumn<bool>("Preferences");
        QTest::addColumn<bool>("Quit");
        QTest::newRow("none") << false << false;
        QTest::newRow("preferences") << true << false;
        QTest::newRow("quit") << false << true;
        QTest::newRow("both") << true << true;
    }
    void passwordProtection() {
        QFETCH(bool, Preferences);
        QFETCH(bool, Quit);
        fmMain->PasswordForPreferences = Preferences;
        fmMain->PasswordForQuit = Quit;
        // Protecting Preferences hides Preferences and shows Admin with its separator; protecting
        // Quit hides Quit and its separator. Auto Mount stays visible in every row.
        fmMain->UpdateTrayMenuProtection();
        QCOMPARE(fmMain->TrayMenu_Preferences->isVisible(), !Preferences);
        QCOMPARE(fmMain->TrayMenu_Admin->isVisible(), Preferences);
        QCOMPARE(fmMain->TrayMenu_AdminSeparator->isVisible(), Preferences);
        QCOMPARE(fmMain->TrayMenu_Quit->isVisible(), !Quit);
        QCOMPARE(fmMain->TrayMenu_QuitSeparator->isVisible(), !Quit);
        QVERIFY(fmMain->TrayMenu_AutoMount->isVisible());
    }

    void clickMountsAndRebuildsWithSubmenu() {
        // The log names the folder the desktop's mounts appear in.
        const TestSupport::TEnvironmentValue Runtime("XDG_RUNTIME_DIR", "/run/user/0");
        TNetworkShare Photos = NewShare("Photos", stSMB);
        // RevealOnMount together with RevealInFinderShowContent makes a successful mount reveal
        // the mount by opening it, which is recorded as " (open)".
        Photos.RevealOnMount = true;
        fmMain->RevealInFinderShowContent = true;
        fmMain->Shares = {NewShare("Other", stSMB), Photos};
        fmMain->UpdateTrayMenu();
        ShareItem(fmMain, "Photos")->trigger();
        QVERIFY(MountRequestsDone(fmMain));
        QCOMPARE(Service.URLs, QStringList{"smb://nas/Photos"});
        QVERIFY(fmMain->Shares[1].IsMounted);
        QVERIFY(!fmMain->Shares[0].IsMounted);
        // The click mounts only Photos, and the rebuild that follows gives Photos the sub-menu of
        // a mounted share while Other stays a plain item.
        QCOMPARE(ShareItems(fmMain), (QStringList{"Other", "Photos>Reveal in File Manager,Unmount Share"}));
        QCOMPARE(Revealed, QStringList{"/run/user/0/gvfs/Photos (open)"});
        QCOMPARE(Notifications.Delivered, QStringList{"Successful mount|Mounted: nas//Photos"});
        const QStringList Log = LogLines(fmMain);
        QVERIFY(Log.contains("Mount method: GVfs"));
        QVERIFY(Log.contains("Trying to mount nas/Photos"));
        QVERIFY(Log.contains("      Mount path : default (/run/user/0/gvfs/)"));
        QVERIFY(Log.contains("  Mount response : All good"));
        QVERIFY(Log.contains("Mounted volumes: "));

        // Reveal from the sub-menu, then unmount from it.
        Revealed.clear();
        // With RevealInFinderShowContent off, the sub-menu's reveal selects the mount instead of
        // opening it.
        fmMain->RevealInFinderShowContent = false;
        SubItem(ShareItem(fmMain, "Photos"), "Reveal in File Manager")->trigger();
        QCOMPARE(Revealed, QStringList{"/run/user/0/gvfs/Photos (select)"});
        // Emptying the fake mount table first lets the unmount find Photos gone afterwards, so its
        // state becomes unmounted.
        Service.Table.clear();
        SubItem(ShareItem(fmMain, "Photos"), "Unmount Share")->trigger();
        QVERIFY(MountRequestsDone(fmMain));
        QVERIFY(!fmMain->Shares[1].IsMounted);
        QCOMPARE(ShareItems(fmMain), (QStringList{"Other", "Photos"}));
    }

    // A mount into a folder of the user's choosing that the tool refused: the user is told what the
    // tool said, and the log names no folder for it.
    void customFolderMountTellsTheToolsReason_data() {
        QTest::addColumn<bool>("CustomIsMountPoint");
        QTest::addColumn<QString>("Told");
        // The tool's two stderr lines, joined after "Error - mount.cifs: ", as the notice and the
        // log are expected to show them.
        const QString Said =
            QStringLiteral("Error - mount.cifs: mount error: cifs filesystem not supported by "
                           "the system mount error(19): No such device");
        // The notice depends on CustomIsMountPoint: a folder made for the share gives a "Mount
        // failed" notice, and the custom folder used itself gives a "Mounting failed" notice. The
        // tool's words follow in both cases.
        QTest::newRow("folder made for the share") << false << "Mount failed|Error: " + Said;
        QTest::newRow("the custom folder itself")
            << true << "Mounting failed|Mounting \"Photos\" seems to have failed. " + Said;
    }
    void customFolderMountTellsTheToolsReason() {
        QFETCH(bool, CustomIsMountPoint);
        QFETCH(QString, Told);
        TRecordingTools Tools;
        // Replaces mount.cifs with a recorded tool that exits with 32, prints nothing on stdout
        // and prints the two error lines on stderr.
        Tools.Install(QStringLiteral("mount.cifs"), 32, QByteArray(),
                      "mount error: cifs filesystem not supported by the system\n"
                      "mount error(19): No such device\n");
        QTemporaryDir Folder;
        TNetworkShare Photos = NewShare("Photos", stSMB);
        // With UseVolumes off, the mount goes through mount.cifs into CustomMountPath rather than
        // through the mount service.
        Photos.UseVolumes = false;
        Photos.CustomIsMountPoint = CustomIsMountPoint;
        Photos.CustomMountPath = Folder.filePath(QStringLiteral("mounts/"));
        fmMain->Shares = {Photos};
        fmMain->UpdateTrayMenu();
        ShareItem(fmMain, "Photos")->trigger();
        QVERIFY(MountRequestsDone(fmMain));
        QCOMPARE(Tools.CallsOf(QStringLiteral("mount.cifs")).size(), 1);
        QVERIFY(!fmMain->Shares[0].IsMounted);
        const QStringList Log = LogLines(fmMain);
        QVERIFY2(Notifications.Delivered.contains(Told), qPrintable(Notifications.Delivered.join('\n')));
        QVERIFY2(Log.filter("Mounted at").isEmpty(), qPrintable(Log.join('\n')));
        // The log holds the notice's text from "Error - " on, which is the tool's reason in both
        // rows.
        QVERIFY(Log.contains(Told.mid(Told.indexOf("Error - "))));
    }

    // An SSHFS mount that failed says why: no folder to mount into (sshfs never runs), or a login
    // the server refused.
    void sshfsFailureTellsWhy_data() {
        QTest::addColumn<bool>("WithFolder");
        QTest::addColumn<QByteArray>("Said");
        QTest::addColumn<QString>("Reason");
        // With no custom path there is nowhere to mount into, so the mount stops before sshfs is
        // run.
        QTest::newRow("empty custom path")
            << false << QByteArray()
            << "Error - The custom mount path is empty: an SSHFS share needs a folder to be mounted into";
        QTest::newRow("wrong password") << true
                                        << QByteArray("bob@nas: Permission denied (publickey,password).\n"
                                                      "read: Connection reset by peer\n")
                                        << "Error - Login refused: unknown user or invalid password";
    }
    void sshfsFailureTellsWhy() {
        QFETCH(bool, WithFolder);
        QFETCH(QByteArray, Said);
        QFETCH(QString, Reason);
        TRecordingTools Tools;
        // The recorded sshfs exits with 1 and prints Said on stderr. The login-refused reason in
        // the second row is derived from that output.
        Tools.Install(QStringLiteral("sshfs"), 1, QByteArray(), Said);
        TSSHToolPaths Paths;
        Paths.SSHFS = Tools.PathOf(QStringLiteral("sshfs"));
        SetSSHToolPaths(Paths);
        // The scope guard resets the SSH tool paths even when a check ends the test early.
        const auto Restore = qScopeGuard([] { SetSSHToolPaths(TSSHToolPaths()); });
        QTemporaryDir Folder;
        TNetworkShare Files = NewShare("Files", stSSHFS);
        Files.UseVolumes = false;
        Files.Username = QStringLiteral("bob");
        Files.Password = QStringLiteral("wrong");
        // An empty CustomMountPath in the first row is what produces the empty-path reason.
        Files.CustomMountPath = WithFolder ? Folder.filePath(QStringLiteral("mounts/")) : QString();
        fmMain->Shares = {Files};
        fmMain->UpdateTrayMenu();
        ShareItem(fmMain, "Files")->trigger();
        QVERIFY(MountRequestsDone(fmMain));
        QCOMPARE(Tools.CallsOf(QStringLiteral("sshfs")).size(), WithFolder ? 1 : 0);
        QVERIFY(!fmMain->Shares[0].IsMounted);
        QCOMPARE(Notifications.Delivered,
                 QStringList{"Mounting failed|Mounting \"Files\" seems to have failed. " + Reason});
        QVERIFY2(LogLines(fmMain).contains(Reason), qPrintable(LogLines(fmMain).join('\n')));
    }

    void failedMountWithFallbackTriedOnce() {
        TNetworkShare Main = NewShare("Main", stSMB);
        TNetworkShare Backup = NewShare("Backup", stSMB);
        TNetworkShare Third = NewShare("Third", stSMB);
        // Main falls back to Backup, and Backup falls back to Third.
        Main.FallbackServerGUID = Backup.ShareGUID;
        Backup.FallbackServerGUID = Third.ShareGUID;
        fmMain->Shares = {Main, Backup, Third};
        fmMain->UpdateTrayMenu();
        // With this status the fake service fails each mount request. Only Main's own fallback,
        // Backup, is tried, never Backup's fallback Third, and a final "Mounting failed" notice
        // names Main.
        Service.Status = -3260;
        ShareItem(fmMain, "Main")->trigger();
        QVERIFY(MountRequestsDone(fmMain));
        QCOMPARE(Service.URLs, (QStringList{"smb://nas/Main", "smb://nas/Backup"}));
        QVERIFY(LogLines(fmMain).contains("Mount failed: Trying fallback server (Backup) now"));
        QCOMPARE(Notifications.Delivered,
                 (QStringList{"Mount failed|Error: Error - Connection refused",
                              "Mounting failed|Mounting \"Main\" seems to have failed."}));
    }

    void alreadyMountedDoesNotGoToFallback() {
        TNetworkShare Main = NewShare("Main", stSMB);
        TNetworkShare Backup = NewShare("Backup", stSMB);
        Main.FallbackServerGUID = Backup.ShareGUID;
        fmMain->Shares = {Main, Backup};
        // With this status the fake service answers that the share is already mounted. The
        // expected result is that no request is sent to the fallback and a single notice is given.
        Service.Status = 17;
        fmMain->MountShareWithFallback(fmMain->Shares[0], false);
        QCOMPARE(Service.URLs, QStringList{"smb://nas/Main"});
        QCOMPARE(Notifications.Delivered, QStringList{"Mount failed|Error: Error - Share already mounted"});
    }

    void staleItemDoesNothing() {
        fmMain->Shares = {NewShare("Photos", stSMB)};
        fmMain->UpdateTrayMenu();
        // The item keeps the index and GUID it was built with; the list is replaced without a
        // rebuild.
        QAction* Item = ShareItem(fmMain, "Photos");
        // The list changed under the item without a rebuild: another share is at its index now.
        fmMain->Shares = {NewShare("Music", stSMB)};
        Item->trigger();
        QVERIFY(MountRequestsDone(fmMain));
        // Music now sits at the item's index, but the item must mount nothing.
        QVERIFY(Service.URLs.isEmpty());
    }

    void undefinedTypeGetsDialogAndNotice() {
        fmMain->Shares = {NewShare("Nothing", stUndefined)};
        // A share whose type is undefined gets both a dialog naming the missing type and the usual
        // failure notice.
        fmMain->MountShare(true, fmMain->Shares[0]);
        QCOMPARE(Dialogs,
                 QStringList{"Undefined Mount Type|The selected Share does not have a proper mount type "
                             "defined (Undefined)."});
        QCOMPARE(Notifications.Delivered,
                 QStringList{"Mounting failed|Mounting \"Nothing\" seems to have failed."});
    }

    // A mount over a folder that holds files would hide them: it is refused, and the user is told
    // which folder, whichever way the folder was chosen.
    void folderWithFilesRefusedAndNamed_data() {
        QTest::addColumn<bool>("CustomIsMountPoint");
        QTest::addColumn<QString>("Folder");
        // The first row mounts onto the custom folder itself. The second row lets the code make a
        // folder under the custom path; the expected name is the share name followed by the server
        // in parentheses, "Docs (nas)".
        QTest::newRow("custom folder as the mount point") << true << "Documents";
        QTest::newRow("made folder holding files") << false << "Docs (nas)";
    }
    void folderWithFilesRefusedAndNamed() {
        QFETCH(bool, CustomIsMountPoint);
        QFETCH(QString, Folder);
        QTemporaryDir Dir;
        const QString Path = Dir.filePath(Folder);
        // A file in the target folder makes the folder non-empty before the mount is attempted.
        QVERIFY(TestSupport::WriteFileInFolders(Path + "/report.odt", "report"));
        TNetworkShare Share = NewShare("Docs", stSMB);
        Share.UseVolumes = false;
        Share.CustomIsMountPoint = CustomIsMountPoint;
        // For a made folder, CustomMountPath is the parent Dir, so the refusal must name the made
        // subfolder rather than the path that was configured.
        Share.CustomMountPath = CustomIsMountPoint ? Path : Dir.path();
        fmMain->Shares = {Share};
        fmMain->UpdateTrayMenu();

        ShareItem(fmMain, "Docs")->trigger();
        QVERIFY(MountRequestsDone(fmMain));

        const QString Refusal =
            "The mount folder \"" + Path + "\" is not empty: a mount there would hide what it holds.";
        // The refusal is the first notice and the general failure notice is the last; the file
        // must still be present afterwards.
        QCOMPARE(Notifications.Delivered.value(0), "Mount refused|" + Refusal);
        QCOMPARE(Notifications.Delivered.last(),
                 QStringLiteral("Mounting failed|Mounting \"Docs\" seems to have failed."));
        QVERIFY(LogLines(fmMain).contains("Error - " + Refusal));
        QVERIFY(QFile::exists(Path + "/report.odt"));
        QVERIFY(!fmMain->Shares[0].IsMounted);
    }

    void offlineDoesNothing() {
        fmMain->Shares = {NewShare("Photos", stSMB)};
        fmMain->Shares[0].AutoMount = true;
        // While NetworkOffline is set, a direct mount, a mount with fallback and the auto-mount
        // pass must all return without a request, a log line or a notice.
        fmMain->NetworkOffline = true;
        fmMain->MountShare(true, fmMain->Shares[0]);
        fmMain->MountShareWithFallback(fmMain->Shares[0], false);
        fmMain->TrayMenu_AutoMountClick(nullptr);
        fmMain->NetworkOffline = false;
        QVERIFY(Service.URLs.isEmpty());
        QCOMPARE(LogLines(fmMain), QStringList{""});
        QVERIFY(Notifications.Delivered.isEmpty());
    }

    void unmountStopsAndManualMountRestartsOnAppear() {
        TNetworkShare Photos = NewShare("Photos", stSMB);
        Photos.AutoMountOnAppear = true;
        fmMain->Shares = {Photos};
        // Mounting directly with MountShare marks the share mounted, because the fake table then
        // lists it. Clearing the table lets the unmount see it gone.
        fmMain->MountShare(true, fmMain->Shares[0]);
        QVERIFY(fmMain->Shares[0].IsMounted);
        Service.Table.clear();
        fmMain->UnmountShare(fmMain->Shares[0]);
        // An unmount sets AutoMountOnAppearStop and logs it; a manual mount clears the flag again
        // and logs that too.
        QVERIFY(fmMain->Shares[0].AutoMountOnAppearStop);
        QVERIFY(LogLines(fmMain).contains(
            "Disabling AutoMount On Appear for \"Photos\" to prevent auto mounting after unmount."));
        fmMain->MountShare(true, fmMain->Shares[0]);
        QVERIFY(!fmMain->Shares[0].AutoMountOnAppearStop);
        QVERIFY(LogLines(fmMain).contains(
            "Enabling AutoMount On Appear for \"Photos\" again after manual mount."));
    }

    void autoMountPass() {
        TNetworkShare Mounted = NewShare("Mounted", stSMB);
        TNetworkShare Waiting = NewShare("Waiting", stSMB);
        TNetworkShare Typeless = NewShare("Typeless", stUndefined);
        TNetworkShare Manual = NewShare("Manual", stSMB);
        for (TNetworkShare* S : {&Mounted, &Waiting, &Typeless})
            S->AutoMount = true;
        fmMain->Shares = {Mounted, Waiting, Typeless, Manual};
        // Mounted is mounted beforehand. The URLs and the log are cleared, so the checks below see
        // only the pass started by the Auto Mount item.
        fmMain->MountShareWithFallback(fmMain->Shares[0], false);
        Service.URLs.clear();
        fmMain->dbMenu_ClearLogClick();
        fmMain->TrayMenu_AutoMount->trigger();
        QVERIFY(MountRequestsDone(fmMain));
        // The pass skips the mounted share, mounts Waiting, logs the undefined type of Typeless,
        // and leaves out Manual, whose AutoMount is off, without writing a line about it.
        QCOMPARE(Service.URLs, QStringList{"smb://nas/Waiting"});
        const QStringList Log = LogLines(fmMain);
        QVERIFY(Log.contains("Automount - Already mounted: Mounted (nas)"));
        QVERIFY(Log.contains("Automount - Trying to mount (SMB): Waiting (nas)"));
        QVERIFY(Log.contains("Automount - Undefined mount type for Typeless (nas)"));
        QVERIFY(!Log.join('\n').contains("Manual"));
        QVERIFY(fmMain->Shares[1].IsMounted);
    }

    // A name is shown as it is: an "&" in it is no mark of a shortcut key.
    void ampersandShownAsItIs() {
        fmMain->Shares = {NewSeparator("R&D"), NewShare("R&D Files", stSMB),
                          NewShare("Tom & Jerry", stSMB, true)};
        fmMain->MenuGroupHasHorizontalLine = false;
        fmMain->UpdateTrayMenu();
        OpenMenu(fmMain->TrayMenu);
        QStringList Shown;
        for (QAction* Item : fmMain->TrayMenu->actions()) {
            if (Item == fmMain->TrayMenu_Separator)
                break;
            // iconText gives the name as shown. QKeySequence::mnemonic finding no key in text()
            // shows that "&" carries no shortcut mark.
            Shown << Item->iconText();
            QVERIFY2(QKeySequence::mnemonic(Item->text()).isEmpty(), qPrintable(Item->text()));
        }
        QCOMPARE(Shown, (QStringList{"R&D", "R&D Files", "Tom & Jerry"}));
        // The item still mounts the share it names.
        for (QAction* Item : fmMain->TrayMenu->actions())
            if (Item->iconText() == QLatin1String("R&D Files"))
                Item->trigger();
        QVERIFY(MountRequestsDone(fmMain));
        // The share name is percent-encoded in the URL: "&" becomes %26 and the space becomes %20.
        QCOMPARE(Service.URLs, QStringList{"smb://nas/R%26D%20Files"});
    }

    // A long name is cut in its middle, so the menu keeps a menu's width; the item still mounts
    // its share, and its tool tip holds the whole name.
    void longNameIsCutInTheMiddle() {
        // Example: "R&D archive " plus 300 x's plus " of <2024>" is far longer than the 80
        // characters allowed for the shown text.
        const QString Long = QString(300, QLatin1Char('x'));
        const QString Name = QStringLiteral("R&D archive ") + Long + QStringLiteral(" of <2024>");
        fmMain->Shares = {NewShare(Name, stSMB), NewShare("Photos", stSMB)};
        fmMain->UpdateTrayMenu();
        OpenMenu(fmMain->TrayMenu);
        QAction* Item = fmMain->TrayMenu->actions().value(0);
        QVERIFY(Item);
        const QString Shown = Item->iconText();
        // The shown text keeps the start and the end of the name and puts U+2026 (…) between them.
        QVERIFY2(Shown.startsWith(QStringLiteral("R&D archive xxx")) &&
                     Shown.endsWith(QStringLiteral("xxx of <2024>")) && Shown.contains(QChar(0x2026)) &&
                     Shown.size() < 80,
                 qPrintable(Shown));
        QVERIFY2(QKeySequence::mnemonic(Item->text()).isEmpty(), qPrintable(Item->text()));
        // The tool tip holds the whole name escaped as HTML, so "&", "<" and ">" appear as
        // entities.
        QVERIFY2(Item->toolTip().contains(QStringLiteral("R&amp;D archive ") + Long +
                                          QStringLiteral(" of &lt;2024&gt;")),
                 qPrintable(Item->toolTip()));
        QVERIFY(fmMain->TrayMenu->toolTipsVisible());
        // Narrow enough for the sub-menus to open beside it on a screen of 800 pixels.
        QVERIFY2(fmMain->TrayMenu->sizeHint().width() < 500,
                 qPrintable(QString::number(fmMain->TrayMenu->sizeHint().width())));
        // A name that fits is shown whole, with no tool tip of its own.
        QCOMPARE(fmMain->TrayMenu->actions().value(1)->iconText(), QStringLiteral("Photos"));
        // Without a tool tip of its own, a QAction reports its text as its tool tip.
        QCOMPARE(fmMain->TrayMenu->actions().value(1)->toolTip(), QStringLiteral("Photos"));
        Item->trigger();
        QVERIFY(MountRequestsDone(fmMain));
        QCOMPARE(Service.URLs.size(), 1);
        // The item still mounts the full name, percent-encoded, so "<" and ">" appear as %3C and
        // %3E.
        QVERIFY(Service.URLs[0].startsWith(QStringLiteral("smb://nas/R%26D%20archive%20xxx")));
        QVERIFY(Service.URLs[0].endsWith(QStringLiteral("xxx%20of%20%3C2024%3E")));
    }

    // With nothing on the desktop to take the folder, the reveal says so in the log, and the
    // opener that failed is not left behind as a zombie.
    void revealWithoutFileManager_data() {
        QTest::addColumn<bool>("OpenIt");
        QTest::newRow("open the mount") << true;
        QTest::newRow("select the mount") << false;
    }
    void revealWithoutFileManager() {
        QFETCH(bool, OpenIt);
        QTemporaryDir Dir;
        QVERIFY(Dir.isValid());
        // Answers as xdg-open does when no program takes a folder.
        const QString Opener = Dir.filePath("xdg-open");
        QFile Script(Opener);
        QVERIFY(Script.open(QIODevice::WriteOnly));
        // The script writes its own pid to a file, prints the refusal on stderr and exits with
        // status 3.
        Script.write(QStringLiteral("#!/bin/sh\necho $$ > '%1'\n"
                                    "echo \"xdg-open: no method available for opening '$1'\" >&2\nexit 3\n")
                         .arg(Dir.filePath("pid"))
                         .toUtf8());
        Script.close();
        QVERIFY(Script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        // The previous opener is saved here so that it can be put back after the checks.
        const QString SavedOpener = DesktopOpenProgram();
        SetDesktopOpenProgram(Opener);
        const QString MountPoint = Dir.filePath("mounted share");
        QVERIFY(QDir().mkpath(MountPoint));
        TNetworkShare Photos = NewShare("Photos", stSMB, true);
        Photos.MountPoint = MountPoint;
        fmMain->Shares = {Photos};
        fmMain->RevealInFileManager = OpenInFinder;
        fmMain->RevealInFinderShowContent = OpenIt;
        fmMain->UpdateTrayMenu();
        fmMain->dbMenu_ClearLogClick();
        // The reveal is the first sub-item of a mounted share.
        QMenu* Submenu = ShareItem(fmMain, "Photos")->menu();
        OpenMenu(Submenu);
        Submenu->actions().value(0)->trigger();
        QVERIFY(MountRequestsDone(fmMain));
        // Opening reveals the mount point itself; selecting it reveals its parent folder.
        const QString Opened = OpenIt ? MountPoint : Dir.path();
        // The log line appears only once the opener has ended, so the check retries until it does.
        QTRY_VERIFY2(LogLines(fmMain).contains("Unable to open " + Opened + ": " + Opener +
                                               " ended with exit status 3"),
                     qPrintable(LogLines(fmMain).join('\n')));
        SetDesktopOpenProgram(SavedOpener);
        // Reads the pid the script wrote and waits until ProcessState reports char(0) for it, as
        // the test's heading requires for an opener that is not left behind.
        const qint64 Pid = TestSupport::NumberInFile(Dir.filePath("pid"));
        QVERIFY(Pid > 0);
        QTRY_COMPARE(TestSupport::ProcessState(Pid), char(0));
    }

    // The automatic pass finds an SSH share again after its attempt, which may let events run
    // that change the list: its failure names the share as it is now.
    void autoMountFindsSSHShareAgainAfterItsAttempt() {
        TNetworkShare Shell = NewShare("Shell", stSSH);
        Shell.AutoMount = true;
        fmMain->Shares = {NewShare("Other", stSMB), Shell};
        // The terminal opens, but no session ever shows up in it.
        SetTerminalCommand({QStringLiteral("/bin/true")});
        SetTerminalStartTimeout(200);
        const auto Restore = qScopeGuard([] {
            SetTerminalCommand({});
            SetTerminalStartTimeout(15000);
        });
        // A visible log lets events run with each line.
        fmMain->TrayMenu_Preferences->trigger();
        QVERIFY(MountRequestsDone(fmMain));
        fmMain->ShowHideLog();
        auto* Log = fmMain->findChild<QPlainTextEdit*>("memoLog");
        bool Trying = false;
        bool Changed = false;
        // When the line after "Trying to open (SSH)" is written, the list is replaced by one in
        // which Shell, with the same GUID and a new name, moves from index 1 to index 0.
        const auto Connection = connect(Log, &QPlainTextEdit::textChanged, this, [&] {
            const QString Last = Log->document()->lastBlock().text();
            if (Last.endsWith(QLatin1String("Automount - Trying to open (SSH): Shell (nas)"))) {
                Trying = true;
            } else if (Trying && !Changed && !Last.isEmpty()) {
                // The first line the attempt writes: the list is replaced meanwhile.
                Changed = true;
                TNetworkShare Renamed = Shell;
                Renamed.MenuName = "Shell (renamed)";
                fmMain->Shares = TNetworkShares{Renamed, NewShare("Other", stSMB)};
            }
        });
        fmMain->TrayMenu_AutoMountClick(nullptr);
        disconnect(Connection);
        QVERIFY(Changed);
        // The single error dialog must name the share by its new name, which shows that the pass
        // looked the share up again after its attempt.
        QCOMPARE(Dialogs.size(), 1);
        QVERIFY2(
            Dialogs[0].startsWith("SSH Error (Shell (renamed))|Unable to open a SSH session to server nas!"),
            qPrintable(Dialogs[0]));
    }

    // Unmounting a share whose mount served other shares of the same server takes them too; the
    // user is told which.
    void unmountNamesTheSharesThatWentWithIt() {
        // Builds an entry of the fake mount table for the given source and mount point.
        auto Mounted = [](const QString& From, const QString& MountPoint) {
            TMountEntry Entry;
            Entry.FromName = From;
            Entry.MountPoint = MountPoint;
            Entry.FSTypeName = QStringLiteral("smbfs");
            return Entry;
        };
        TNetworkShare Reports = NewShare("Reports", stSMB);
        Reports.RemotePath = "/public/reports";
        TNetworkShare Photos = NewShare("Photos", stSMB);
        Photos.RemotePath = "/public/photos";
        TNetworkShare Music = NewShare("Music", stSMB);
        Music.URL = "media";
        TNetworkShare Hidden = NewShare("Hidden", stSMB);
        Hidden.RemotePath = "/public/hidden";
        Hidden.isEnabledInMenu = false;
        // Reports, Photos and Hidden are on server nas; Music is on server media. Hidden is left
        // out of the menu.
        fmMain->Shares = {Reports, Photos, Music, Hidden};
        Service.Table = {Mounted("//nas/public/reports", "/run/gvfs/public/reports"),
                         Mounted("//nas/public/photos", "/run/gvfs/public/photos"),
                         Mounted("//media/Music", "/run/gvfs/music"),
                         Mounted("//nas/public/hidden", "/run/gvfs/public/hidden")};
        // RefreshMountStates marks the shares mounted from the fake table before the menu is
        // built, so that Reports gets its Unmount sub-item.
        fmMain->RefreshMountStates();
        fmMain->UpdateTrayMenu();
        QVERIFY(fmMain->Shares[1].IsMounted && fmMain->Shares[2].IsMounted);
        // The server's one mount goes; the other server's stays.
        Service.Table = {Mounted("//media/Music", "/run/gvfs/music")};
        SubItem(ShareItem(fmMain, "Reports"), "Unmount Share")->trigger();
        QVERIFY(MountRequestsDone(fmMain));
        QVERIFY(!fmMain->Shares[0].IsMounted);
        QVERIFY(fmMain->Shares[2].IsMounted);
        // Only Photos is named as going with Reports; Hidden, which is not in the menu, is not
        // named.
        QCOMPARE(Notifications.Delivered,
                 QStringList{
                     "Also unmounted|\"Photos\" went with \"Reports\" (one mount of nas served them all)."});
        QVERIFY(LogLines(fmMain).contains(
            "Unmounting \"Reports\" also unmounted \"Photos\": one mount of nas served them all."));
    }

    // Every mount and unmount counts as under way while it runs, however it was started, and no
    // longer afterwards.
    void mountOperationsAreCounted() {
        QList<bool> Seen;
        // Each reading of the mount table records whether a mount operation counts as under way at
        // that moment.
        SetMountTableSource([this, &Seen] {
            Seen << fmMain->MountInProgress();
            return Service.Table;
        });
        TNetworkShare Photos = NewShare("Photos", stSMB);
        Photos.AutoMount = true;
        fmMain->Shares = {Photos, NewShare("Music", stSMB)};
        fmMain->UpdateTrayMenu();
        ShareItem(fmMain, "Music")->trigger();
        QVERIFY(MountRequestsDone(fmMain));
        QVERIFY(!fmMain->MountInProgress());
        fmMain->TrayMenu_AutoMount->trigger();
        QVERIFY(MountRequestsDone(fmMain));
        QVERIFY(!fmMain->MountInProgress());
        // The auto pass mounted Photos; this rebuild gives Photos its sub-menu, so that the
        // Unmount item exists.
        fmMain->UpdateTrayMenu();
        Service.Table.clear();
        SubItem(ShareItem(fmMain, "Photos"), "Unmount Share")->trigger();
        QVERIFY(MountRequestsDone(fmMain));
        QVERIFY(!fmMain->MountInProgress());
        fmMain->MountShareWithFallback(fmMain->Shares[0], false);
        // The plain table source is restored before the final checks, so the last check reads no
        // further values.
        SetMountTableSource([this] { return Service.Table; });
        QVERIFY(!fmMain->MountInProgress());
        // At least four readings were taken, spread over a click, an auto pass, an unmount and a
        // direct mount, and every one of them saw an operation under way.
        QVERIFY(Seen.size() >= 4);
        QVERIFY(!Seen.contains(false));
    }

    void anyShareActive() {
        fmMain->Shares.clear();
        // An empty list has no active share; a mounted SSH share counts as active.
        QVERIFY(!fmMain->AnyShareActive());
        fmMain->Shares = {NewShare("A", stSMB), NewShare("B", stSSH, true)};
        QVERIFY(fmMain->AnyShareActive());
    }
};

QTEST_MAIN(TestTrayMenu)
#include "test_traymenu.moc"
