// The words the windows and the status-bar menu show: this platform's names for the file manager,
// the mount folder and the system's own volumes, never those of another system.
#include "apptestsupport.h"
#include "drovanaprogram.h"
#include "fakehelper.h"
#include "mainunit.h"
#include "mounttools.h"
#include "mounttools_routes.h"
#include "notificationcenter.h"
#include "sshtools.h"
#include "statusarea.h"
#include "testshares.h"
#include "vrx_ModalSheetDialog.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace AppTest;

namespace {

// Names of another system's programs, folders and services that a user here would not find.
const QStringList ForeignWords = {"Finder",          "/Volumes", "NetFS",    "TimeMachine",
                                  "Time Machine",    "Recovery", "Keychain", "System Preferences",
                                  "System Settings", "Spaces",   "Terminal", "Apple NetFS"};

// Each text with the name of the object that shows it, for the failure message.
using TTexts = QList<QPair<QString, QString>>;

// Empty strings are dropped, so only text a user could actually see is collected. The owner's
// objectName is recorded for failure messages and may itself be empty.
void AddText(TTexts& Texts, const QObject* Owner, const QString& Text) {
    if (!Text.isEmpty())
        Texts.append({Owner->objectName(), Text});
}

// Records the menu's title and, for each action, its text and its tooltip, then recurses into any
// sub-menu with that sub-menu as owner. A tooltip equal to the text is skipped because Qt returns
// an action's text as its tooltip when none is set, which would only duplicate entries.
void AddMenuTexts(TTexts& Texts, const QMenu* Menu) {
    AddText(Texts, Menu, Menu->title());
    for (const QAction* Item : Menu->actions()) {
        AddText(Texts, Menu, Item->text());
        // A distinct tooltip is kept because it is shown on hover just like the text.
        AddText(Texts, Menu, Item->toolTip() == Item->text() ? QString() : Item->toolTip());
        if (Item->menu())
            AddMenuTexts(Texts, Item->menu());
    }
}

// Every text a widget of the application shows or offers as a hint.
TTexts VisibleTexts() {
    // Duplicates are harmless here, since callers only search with contains: a QMenu is visited
    // both here and through its parent menu's recursion.
    TTexts Texts;
    // allWidgets includes hidden widgets and windows that are not open, so text on pages never
    // shown still counts.
    for (const QWidget* Widget : QApplication::allWidgets()) {
        AddText(Texts, Widget, Widget->windowTitle());
        AddText(Texts, Widget, Widget->toolTip());
        AddText(Texts, Widget, Widget->statusTip());
        AddText(Texts, Widget, Widget->whatsThis());
        // The casts are independent ifs rather than else-ifs, so a widget of several matching
        // kinds contributes its text for each one.
        if (const auto* Button = qobject_cast<const QAbstractButton*>(Widget))
            AddText(Texts, Widget, Button->text());
        if (const auto* Label = qobject_cast<const QLabel*>(Widget))
            AddText(Texts, Widget, Label->text());
        if (const auto* Group = qobject_cast<const QGroupBox*>(Widget))
            AddText(Texts, Widget, Group->title());
        if (const auto* Edit = qobject_cast<const QLineEdit*>(Widget))
            AddText(Texts, Widget, Edit->placeholderText());
        if (const auto* Memo = qobject_cast<const QPlainTextEdit*>(Widget))
            AddText(Texts, Widget, Memo->toPlainText());
        // Every item of a combo box is collected, not only the current one, because each can be
        // picked.
        if (const auto* Combo = qobject_cast<const QComboBox*>(Widget))
            for (int I = 0; I < Combo->count(); ++I)
                AddText(Texts, Widget, Combo->itemText(I));
        // Each tab's caption and its tooltip are collected; AddText drops tooltips that are empty.
        if (const auto* Tabs = qobject_cast<const QTabWidget*>(Widget))
            for (int I = 0; I < Tabs->count(); ++I) {
                AddText(Texts, Widget, Tabs->tabText(I));
                AddText(Texts, Widget, Tabs->tabToolTip(I));
            }
        if (const auto* Menu = qobject_cast<const QMenu*>(Widget))
            AddMenuTexts(Texts, Menu);
    }
    return Texts;
}

} // namespace

// initTestCase and cleanupTestCase bracket the whole run with the notification centre, the
// status-area probe and the fake helper. init and cleanup give every test function freshly created
// windows and its own config folder.
class TestWording : public QObject {
    Q_OBJECT

    TSilentCenter Notifications;
    // Created once in initTestCase, before init creates any window, so the message-port folder it
    // sets in the environment is already in place when the application starts.
    std::unique_ptr<TFakeHelper> Helper;
    // Replaced in each init; the previous QTemporaryDir is destroyed on reassignment and its
    // folder removed, so no test sees what an earlier one stored.
    std::unique_ptr<QTemporaryDir> ConfigHome;

private slots:
    // The probe always answers true, and notifications go to a silent centre, so nothing reaches
    // the desktop.
    void initTestCase() {
        SetNotificationCenter(&Notifications);
        SetStatusAreaProbe([] { return true; });
        Helper = std::make_unique<TFakeHelper>();
    }
    // XDG_CONFIG_HOME must be set before the windows are created, so that anything they read at
    // creation comes from the empty folder.
    void init() {
        ConfigHome = std::make_unique<QTemporaryDir>();
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(ConfigHome->path()));
        CreateApplicationWindows();
    }
    // Share defaults are reset after the windows are gone, so the next init starts from the same
    // state.
    void cleanup() {
        DestroyApplicationWindows();
        ResetShareDefaults();
    }
    // Teardown runs in the reverse order of setup; resetting Helper joins its thread before the
    // probe and the centre are cleared.
    void cleanupTestCase() {
        Helper.reset();
        SetStatusAreaProbe({});
        SetNotificationCenter(nullptr);
    }

    // Each row pairs a control's objectName with its exact expected caption, including embedded
    // newlines and trailing spaces, as in the label row.
    void settingsCaptions_data() {
        QTest::addColumn<QString>("Control");
        QTest::addColumn<QString>("Caption");
        QTest::newRow("default mount") << "rbPrefs_DefaultMountInVolumes"
                                       << "Mount in the desktop's mount folder (recommended)";
        QTest::newRow("custom mount") << "rbPrefs_DefaultReplacesVolumes"
                                      << "Use Path instead of the desktop's mount folder";
        QTest::newRow("notification filter")
            << "cbFilterMountNotifications"
            << "Filter mount notifications (attempts to skip mount notifications\nlike from system and "
               "snapshot volumes, etc)";
        QTest::newRow("reveal label") << "lblRevealInFinder"
                                      << "On Reveal in File Manager show:  ";
        QTest::newRow("reveal location") << "rbRevealInFinder_Location"
                                         << "Location where the share is mounted";
        QTest::newRow("reveal content") << "rbRevealInFinder_Content"
                                        << "Content of the mounted share";
    }
    // A missing control fails with its name. A button is compared by its text, and any other
    // widget is read as a QLabel.
    void settingsCaptions() {
        QFETCH(QString, Control);
        QFETCH(QString, Caption);
        QWidget* Widget = fmMain->findChild<QWidget*>(Control);
        QVERIFY2(Widget, qPrintable(Control));
        if (const auto* Button = qobject_cast<QAbstractButton*>(Widget))
            QCOMPARE(Button->text(), Caption);
        else
            QCOMPARE(qobject_cast<QLabel*>(Widget)->text(), Caption);
    }

    // With a mounted share the menu holds its sub-menu; nothing anywhere names another system's
    // things.
    void noForeignNames() {
        // One mounted SMB share and one SSH session give the tray menu a sub-menu for a mounted
        // share, which is where the reveal item is expected.
        TNetworkShare Share = NewMenuShare(QStringLiteral("Photos"), stSMB);
        Share.IsMounted = true;
        Share.MountPoint = QStringLiteral("/run/user/0/gvfs/Photos");
        TNetworkShare Session = Share;
        Session.MenuName = QStringLiteral("Shell");
        Session.ShareType = stSSH;
        fmMain->Shares = {Share, Session};
        // UpdateTrayMenu must run before the signals below, so that the rebuilt menu is the one
        // being opened.
        fmMain->UpdateTrayMenu();
        // The menu and its sub-menus as they are shown: their items are made as they open.
        emit fmMain->TrayMenu->aboutToShow();
        // Only the first level of sub-menus is opened; deeper menus would stay unpopulated.
        for (QAction* Item : fmMain->TrayMenu->actions())
            if (Item->menu())
                emit Item->menu()->aboutToShow();

        // The pair check requires the "Photos" entry to be owned by the object named "TrayMenu",
        // that is, listed directly in the top-level menu.
        const TTexts Texts = VisibleTexts();
        QVERIFY(
            Texts.contains(QPair<QString, QString>(QStringLiteral("TrayMenu"), QStringLiteral("Photos"))));
        bool RevealOffered = false;
        // The foreign-word check matches substrings and is case-sensitive, so "Terminals" fails
        // while "terminal" passes. The reveal item must match exactly.
        for (const auto& [Owner, Text] : Texts) {
            RevealOffered = RevealOffered || Text == QLatin1String("Reveal in File Manager");
            for (const QString& Word : ForeignWords)
                QVERIFY2(!Text.contains(Word),
                         qPrintable(Word + QStringLiteral(" in ") + Owner + QStringLiteral(": ") + Text));
        }
        QVERIFY(RevealOffered);
    }

    // The editor's and the settings' words, spelt right, and what they say of this system true:
    // FTP through GVfs writes, NFS options are those of mount.nfs, and no product stands where a
    // kind of program is meant.
    void editorWords() {
        // A missing widget or one of another kind yields a marker string rather than a null
        // dereference, so the comparison fails and shows which name was looked up.
        const auto Text = [](const char* Name) -> QString {
            QWidget* Widget = fmMain->findChild<QWidget*>(QLatin1String(Name));
            if (const auto* Label = qobject_cast<QLabel*>(Widget))
                return Label->text();
            if (const auto* Button = qobject_cast<QAbstractButton*>(Widget))
                return Button->text();
            return QStringLiteral("<no text of ") + QLatin1String(Name) + QLatin1Char('>');
        };
        // itemText is indexed by the enum value stAFP, so both combo boxes must list their types
        // in the same order as TNetworkShareType.
        QCOMPARE(fmMain->findChild<QComboBox*>(QStringLiteral("cbMountType"))->itemText(stAFP),
                 QStringLiteral("AFP Share (Apple Share - Apple Filing Protocol)"));
        QCOMPARE(fmMain->findChild<QComboBox*>(QStringLiteral("cbPrefs_DefaultShareType"))->itemText(stAFP),
                 QStringLiteral("AFP Share (Apple Share - Apple Filing Protocol)"));
        QVERIFY(
            Text("lblSeparatorExplain")
                .startsWith(QStringLiteral("This item is a separator line or text for the dropdown menu")));
        QCOMPARE(
            Text("rbCustomPathIsMountDir"),
            QStringLiteral("Use custom path as absolute path (entered directory will be the mountpoint)"));
        QCOMPARE(Text("lblWiFiInfoExplain"),
                 QStringLiteral("This lists all visible access points your \n"
                                "computer is aware of, signal strength and security."));
        QCOMPARE(
            fmMain->findChild<QLineEdit*>(QStringLiteral("edNFSOptions"))->toolTip(),
            QStringLiteral("Commandline NFS options\n\nDefault: none\n\nExamples: nosuid, soft, nolock, "
                           "vers=3, noresvport\n(see the man pages of \"mount.nfs\" and \"nfs\" for more "
                           "details - these are the -o options)"));

        // The warning panel, kind by kind.
        QHash<int, QString> Warnings;
        // The warning label shows only the currently selected share, so each type gets its own
        // tree rebuild, with SSL off, before the label is read.
        for (const TNetworkShareType Type : {stFTP, stWebDav, stNFS}) {
            TNetworkShare Share = NewMenuShare(QStringLiteral("Box"), Type);
            Share.UseSSL = false;
            fmMain->Shares = {Share};
            fmMain->RebuildShareTree(Share.ShareGUID);
            Warnings.insert(Type, Text("lblWarning_Explain"));
        }
        QCOMPARE(
            Warnings.value(stFTP),
            QStringLiteral("FTP shares mounted in the desktop's mount folder (through GVfs) can be read and "
                           "written.\nWith a custom mount path they are mounted for reading only.\n"
                           "For more than reading and writing files please use a dedicated FTP client "
                           "(free - https://filezilla-project.org/) or a very good commercial tool."));
        QCOMPARE(
            Warnings.value(stWebDav),
            QStringLiteral("WebDav can be used without SSL (http), however this is not recommended.\n"
                           "Please consider using SSL (https) instead!\n"
                           "Note: Most web-servers will not allow WebDav access without the use of SSL."));
        QCOMPARE(
            Warnings.value(stNFS),
            QStringLiteral("GVfs connects to NFS servers from a non-privileged port.\n"
                           "To mount over NFS, your server must allow connections from non-privileged ports "
                           "(export option \"insecure\"; the server itself listens on TCP/UDP port 2049).\n"
                           "Also notice that NFS does NOT use a username/password login."));

        // What a failed ping test says.
        QStringList Dialogs;
        // The answerer records "title|text" and presses the first button; the captured Dialogs
        // must outlive every dialog, so it is cleared before the list goes out of scope.
        SetSheetDialogAnswerer([&Dialogs](QMessageBox& Box) -> QAbstractButton* {
            Dialogs << Box.windowTitle() + QLatin1Char('|') + Box.text();
            return Box.buttons().value(0);
        });
        // Nothing answers there: the test's network has no route to it.
        fmMain->btnPingServerClick(QStringLiteral("192.0.2.1"));
        // QTRY_COMPARE polls until the dialog appears, so the ping result may arrive after
        // btnPingServerClick returns; the answerer must still be set until then.
        QTRY_COMPARE(Dialogs,
                     QStringList{QStringLiteral("Ping Failed|Ping Test for 192.0.2.1 failed.\n\nYour "
                                                "server is either not (yet) online,\nor your server "
                                                "does not allow pinging.")});
        // Clearing the answerer means later dialogs no longer write into the local list.
        SetSheetDialogAnswerer({});

        // And nowhere the old spellings, or another system's facts.
        const QStringList Wrong = {"Filling",          "priviliged",   "recommened", "abolute",
                                   "strenght",         "accesspoints", "defintions", "This is item",
                                   "allowing pinging", "FTPZilla",     "mount_nfs",  "READONLY",
                                   "Mac OS",           "macOS"};
        // The panel now holds only the last warning shown (NFS), so the FTP and WebDav texts
        // captured earlier are added back by hand.
        TTexts Texts = VisibleTexts();
        for (auto It = Warnings.cbegin(); It != Warnings.cend(); ++It)
            Texts.append({QStringLiteral("lblWarning_Explain"), It.value()});
        for (const auto& [Owner, Shown] : Texts)
            for (const QString& Word : Wrong)
                QVERIFY2(!Shown.contains(Word),
                         qPrintable(Word + QStringLiteral(" in ") + Owner + QStringLiteral(": ") + Shown));
    }

    // Mounting an SSHFS share without the tool names the tool's place and FUSE as this system has
    // them.
    void sshfsMissing() {
        // The folder exists but is empty, so the SSHFS path points to a file that does not exist.
        QTemporaryDir Empty;
        TSSHToolPaths Paths;
        Paths.SSHFS = Empty.filePath(QStringLiteral("sshfs"));
        SetSSHToolPaths(Paths);
        QStringList Dialogs;
        SetSheetDialogAnswerer([&Dialogs](QMessageBox& Box) -> QAbstractButton* {
            Dialogs << Box.windowTitle() + QLatin1Char('|') + Box.text();
            return Box.buttons().value(0);
        });
        TNetworkShare Share;
        InitShare(Share);
        Share.MenuName = QStringLiteral("Files");
        Share.ShareType = stSSHFS;
        Share.URL = QStringLiteral("127.0.0.1");
        Share.PingFirst = false;
        // With pinging off and the network marked online, MountShare goes straight to looking for
        // the tool instead of stopping earlier.
        fmMain->SuccessFullPingRequired = false;
        fmMain->NetworkOffline = false;
        fmMain->Shares = {Share};
        fmMain->MountShare(true, fmMain->Shares[0]);
        // Both settings are undone before any comparison, because a failing QCOMPARE returns at
        // once and would leave them set for later tests.
        SetSheetDialogAnswerer({});
        SetSSHToolPaths(TSSHToolPaths());
        // Where Debian's package puts the tool, unless a test points elsewhere.
        QCOMPARE(SSHFSExecutablePath(), QStringLiteral("/usr/bin/sshfs"));
        // A plain QCOMPARE is used because the dialog must have been shown while MountShare ran.
        // The expected text quotes the exact missing path set above.
        QCOMPARE(Dialogs,
                 QStringList{QStringLiteral("SSHFS executable not found|Unable to mount this SSHFS share.\n"
                                            "It appears FUSE and/or SSHFS are not installed.\n"
                                            "(looking for \"") +
                             Paths.SSHFS + QStringLiteral("\")")});
    }
};

QTEST_MAIN(TestWording)
#include "test_wording.moc"
