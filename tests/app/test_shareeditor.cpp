// The share tree, its list commands and the share editor, driven through their controls.
#include "apptestsupport.h"
#include "browsertestsupport.h"
#include "drovanaprogram.h"
#include "fakehelper.h"
#include "mainunit.h"
#include "menutestsupport.h"
#include "mounttools.h"
#include "mounttools_routes.h"
#include "notificationcenter.h"
#include "sharetestsupport.h"
#include "statusarea.h"
#include "testsupport.h"
#include "vrx_ModalSheetDialog.h"

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>
#include <QUdpSocket>

#include <algorithm>

#include <sched.h>
#include <unistd.h>

using namespace ShareTest;
using AppTest::Find;

namespace {

// The separator rows of the tree are drawn from these two rules. Per separatorView, an unnamed
// separator shows Rule51 alone, and a named one shows Rule7, then its name, then Rule51: "Office"
// becomes Rule7 + "Office" + Rule51.
const QString Rule51 = QString(51, QChar(0x2500));
const QString Rule7 = QString(7, QChar(0x2500));

} // namespace

// Each private slot is one Qt Test case run against the global main window fmMain. init creates
// fresh application windows before every case and cleanup destroys them, so a case sees only the
// shares it loads itself. The helpers look controls up by object name, replace the share list and
// drive the editor by selecting tree rows. The cases then check both the controls and
// fmMain->Shares after each action.
class TestShareEditor : public QObject {
    Q_OBJECT

    std::unique_ptr<TFakeHelper> Helper;
    // Installed as the notification center in initTestCase and emptied by init; testScript reads
    // its Delivered list to see what the editor announced.
    MenuTest::TRecordingCenter Notifications;
    // Filled by the dialog answerer set in initTestCase, with one "title|text" string per message
    // box in the order the boxes came up. init empties it, so each case compares only its own
    // dialogs.
    QStringList Dialogs;
    // The caption of the button the dialogs are answered with.
    QString Press = QStringLiteral("OK");
    // Looked up again in init, since every case gets newly created windows and a pointer kept from
    // the case before would point into destroyed ones.
    QTreeWidget* Tree = nullptr;
    // The preference folder of one test: what another test saved must not be the settings here.
    std::unique_ptr<QTemporaryDir> ConfigHome;

    // Looks up a control of fmMain by object name, with the requested type. Callers dereference
    // the result straight away, so a wrong name or type shows up at the calling line.
    template <typename T> T* W(const char* Name) { return Find<T>(fmMain, Name); }

    // Replaces the whole share list and rebuilds the tree from it. Cases follow it with Select so
    // that the editor shows a chosen entry.
    void Load(const TNetworkShares& List) {
        fmMain->Shares = List;
        fmMain->RebuildShareTree(QString());
    }
    // Making a row current is what moves the editor to that entry, as a click on the row would.
    void Select(int Row) { Tree->setCurrentItem(Tree->topLevelItem(Row)); }
    // Judged against fmMain rather than the screen, so the answer comes from the control's own
    // hidden state and that of its parents inside the window.
    bool Shown(const char* Name) { return W<QWidget>(Name)->isVisibleTo(fmMain); }
    // Keys go where the focus is, as when the user types.
    void TypeAtFocus(const QString& Text) {
        // The focus widget is looked up again for each character. When the editor moves focus on
        // by itself, as the MAC and broadcast fields do after a full group, the following
        // characters land in the next field. Characters outside Latin-1 would be sent as zero.
        for (const QChar C : Text)
            QTest::keyClick(QApplication::focusWidget(), C.toLatin1());
    }
    void ShowAdvancedPage() {
        // The Wake-on-LAN, script and on-appear controls sit on this page; cases switch to it
        // before they focus or type into those controls.
        W<QTabWidget>("pcShareSettings")->setCurrentWidget(W<QWidget>("tsAdvancedShareSettings"));
    }
    // A click where the pointer is, in the window's coordinates: on whatever control is there now.
    void ClickAt(const QPoint& Where) {
        // Pending layout requests are handled first, so the geometry that childAt reads reflects
        // the last change, such as a moved row or a hidden editor.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        // The deepest child under the point receives the click, whichever it is. If the buttons
        // had moved, the click would reach some other control and the case's later checks would
        // fail.
        QWidget* Target = fmMain->childAt(Where);
        QVERIFY(Target);
        // mapFrom turns the window point into the target's own coordinates, which
        // QTest::mouseClick expects.
        QTest::mouseClick(Target, Qt::LeftButton, {}, Target->mapFrom(fmMain, Where));
    }
    QPoint PlaceOf(const char* Name) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QWidget* Control = W<QWidget>(Name);
        // Returns the centre of the control in window coordinates, taken after layouts settle.
        // buttonsStayPutWithoutSelection compares two such points, one taken before a change and
        // one after it.
        return Control->mapTo(fmMain, Control->rect().center());
    }
    // What the editor shows, control by control.
    QStringList ShownValues(const QStringList& Names) {
        // Builds one "Name=value" string per control, in the order given, so the result can be
        // compared in one step with an expected list in the same order.
        QStringList Values;
        for (const QString& Name : Names) {
            QWidget* Control = W<QWidget>(Name.toLatin1().constData());
            QString Value;
            // A line edit gives its text, a combo box its current text, a spin box its number, and
            // a button "on" or "off"; QCheckBox and QRadioButton both reach the last branch. A
            // control of any other type leaves the value empty, which gives "Name=".
            if (auto* Edit = qobject_cast<QLineEdit*>(Control))
                Value = Edit->text();
            else if (auto* Combo = qobject_cast<QComboBox*>(Control))
                Value = Combo->currentText();
            else if (auto* Spin = qobject_cast<QSpinBox*>(Control))
                Value = QString::number(Spin->value());
            else if (auto* Box = qobject_cast<QAbstractButton*>(Control))
                Value = Box->isChecked() ? QStringLiteral("on") : QStringLiteral("off");
            Values << Name + QLatin1Char('=') + Value;
        }
        return Values;
    }

private slots:
    // Runs once before all cases and installs the test hooks: the fake helper, the recording
    // notification center, a status-area probe that always answers true, and an answerer for sheet
    // dialogs, so that no message box waits for a user.
    void initTestCase() {
        Helper = std::make_unique<TFakeHelper>();
        SetNotificationCenter(&Notifications);
        SetStatusAreaProbe([] { return true; });
        // Every message box is recorded first, then answered with the button whose caption equals
        // Press. When no caption matches, the first button is used; value(0) yields nullptr for a
        // box without buttons.
        SetSheetDialogAnswerer([this](QMessageBox& Box) -> QAbstractButton* {
            Dialogs << Box.windowTitle() + QLatin1Char('|') + Box.text();
            for (QAbstractButton* Button : Box.buttons())
                if (Button->text() == Press)
                    return Button;
            return Box.buttons().value(0);
        });
    }
    // The hooks are removed in the reverse order of initTestCase, and the fake helper is destroyed
    // last.
    void cleanupTestCase() {
        SetSheetDialogAnswerer({});
        SetStatusAreaProbe({});
        SetNotificationCenter(nullptr);
        Helper.reset();
    }

private:
    // An SMB entry named "NAS" with WakeOnLAN set; the advanced-page cases start from it.
    static TNetworkShare WakingShare() {
        TNetworkShare Share = NewShare(QStringLiteral("NAS"), stSMB);
        Share.WakeOnLAN = true;
        return Share;
    }

private slots:
    // Runs before every case. The records and Press are reset and a fresh preference folder is
    // made. Only then are the windows created, so the windows start from the empty folder.
    void init() {
        Dialogs.clear();
        Notifications.Delivered.clear();
        Press = QStringLiteral("OK");
        // Replacing the pointer destroys the previous case's QTemporaryDir, which removes that
        // folder.
        ConfigHome = std::make_unique<QTemporaryDir>();
        // Set before CreateApplicationWindows, so the windows created next see this folder and not
        // the one of an earlier case.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(ConfigHome->path()));
        CreateApplicationWindows();
        fmMain->SuccessFullPingRequired = false;
        // The window is shown and activated because the key clicks, focus changes and
        // QApplication::focusWidget calls in the cases need an active window. The wait fails the
        // case's setup if the window never becomes active.
        fmMain->show();
        fmMain->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(fmMain));
        Tree = W<QTreeWidget>("tvDefinedShares");
    }
    // Runs after every case, also after a failed check. The windows are destroyed and
    // ResetShareDefaults is called before the next case's init.
    void cleanup() {
        DestroyApplicationWindows();
        ResetShareDefaults();
    }

    // ---- Display

    void rowsPerKind_data() {
        // Type is passed as an int column. Visible lists the kind-dependent controls that must
        // show for that kind. WarningTag is the Tag property expected on the warning label, and -1
        // means the tag is not checked. Common holds the rows shared by SMB, AFP, WebDAV, FTP and
        // Undefined.
        QTest::addColumn<int>("Type");
        QTest::addColumn<QStringList>("Visible");
        QTest::addColumn<int>("WarningTag");
        const QStringList Common = {"lblServerPath", "lblMountLocation", "lblRevealOnMount", "cbLogin"};
        QTest::newRow("SMB") << int(stSMB) << QStringList{"lblDomain", "cbServerPath"} + Common << -1;
        QTest::newRow("AFP") << int(stAFP) << QStringList{"edServerPath"} + Common << -1;
        // NFS shows the path combo and its own options but no login row. With this case's entry it
        // also shows the warning, with tag 4.
        QTest::newRow("NFS") << int(stNFS)
                             << QStringList{"cbServerPath",     "edNFSOptions",     "lblServerPath",
                                            "lblMountLocation", "lblRevealOnMount", "pnWarning"}
                             << 4;
        QTest::newRow("WebDAV") << int(stWebDav)
                                << QStringList{"cbUseSSL", "seServerPort", "edServerPath"} + Common << -1;
        // FTP shows the warning with tag 1 although the entry has everything set.
        QTest::newRow("FTP") << int(stFTP)
                             << QStringList{"seServerPort", "edServerPath", "pnWarning"} + Common << 1;
        // SSHFS has no server path rows at all, and no warning while sshfs is installed.
        QTest::newRow("SSHFS") << int(stSSHFS)
                               << QStringList{"seServerPort",     "edSSHFSOptions",
                                              "lblMountLocation", "lblRevealOnMount",
                                              "cbLogin",          "btnGenerateAndInstallSSHKey"}
                               << -1;
        // SSH keeps only the port, the login row, the key button and the warning. Tag 0 goes with
        // the password this case stores; warningAndPassword shows the warning going away when the
        // password is cleared.
        QTest::newRow("SSH") << int(stSSH)
                             << QStringList{"seServerPort", "cbLogin", "btnGenerateAndInstallSSHKey",
                                            "pnWarning"}
                             << 0;
        QTest::newRow("Undefined") << int(stUndefined) << QStringList{"edServerPath"} + Common << -1;
    }
    // Each kind shows exactly its rows, and showing an entry never changes it.
    void rowsPerKind() {
        // Loads one entry of the row's kind beside another and shows it. It then compares which
        // kind-dependent controls are visible, checks fixed states, and checks that showing the
        // entry changed none of its fields.
        QFETCH(int, Type);
        QFETCH(QStringList, Visible);
        QFETCH(int, WarningTag);
        // Skipped without sshfs. With sshfs missing, the SSHFS entry would show the warning panel,
        // which its Visible list leaves out; warningLeadsToItsHelp relies on that warning.
        if (Type == stSSHFS)
            DROVANA_REQUIRE(QFileInfo::exists(SSHFSExecutablePath()), "sshfs is not installed");
        TNetworkShare Share = NewShare(QStringLiteral("Box"), TNetworkShareType(Type));
        // Some values are ones no control can show as stored: port 70000 is above a spin box's
        // 65535, and "abc" is no broadcast address. The final Differences check proves that
        // filling the controls writes none of them back.
        Share.Password = QStringLiteral("pw");
        Share.UseSSL = true;
        Share.Port = 70000;
        Share.WOLMac = QStringLiteral("aa:bb:cc:dd:ee:ff");
        Share.WOLBroadcast = QStringLiteral("abc");
        Share.AutoMountOnAppearStop = true;
        // The other entry has a different kind, NFS for every row but the NFS one, so its GUID is
        // a fallback that the combo does not list.
        TNetworkShare Other = NewShare(QStringLiteral("Other"), Type == stNFS ? stSMB : stNFS);
        Share.FallbackServerGUID = Other.ShareGUID;
        Load({Share, Other});
        Select(0);

        // The full set of controls that depend on the kind. Actual and Expected are both built in
        // this order, so the comparison does not depend on the order of Visible.
        const QStringList KindRows = {"cbUseSSL",         "seServerPort",   "lblDomain",
                                      "lblServerPath",    "cbServerPath",   "edServerPath",
                                      "edNFSOptions",     "edSSHFSOptions", "lblMountLocation",
                                      "lblRevealOnMount", "cbLogin",        "btnGenerateAndInstallSSHKey",
                                      "pnWarning"};
        QStringList Actual;
        for (const QString& Name : KindRows)
            if (Shown(Name.toLatin1().constData()))
                Actual << Name;
        QStringList Expected;
        for (const QString& Name : KindRows)
            if (Visible.contains(Name))
                Expected << Name;
        QCOMPARE(Actual, Expected);
        // Rows travel with their labels and fields.
        QCOMPARE(Shown("lblServerPort"), Shown("seServerPort"));
        QCOMPARE(Shown("edUsername"), Shown("cbLogin"));
        QCOMPARE(Shown("edPassword"), Shown("cbLogin"));
        QCOMPARE(Shown("rbReplacesVolumes"), Shown("lblMountLocation"));
        QCOMPARE(Shown("edCustomMountPoint"), Shown("lblMountLocation"));
        // Only rows with a tag of 0 or more check it; the other rows pass -1.
        if (WarningTag >= 0)
            QCOMPARE(W<QLabel>("lblWarning_Explain")->property("Tag").toInt(), WarningTag);

        // These states are fixed per kind. The menu box is usable for every kind but Undefined.
        // SSHFS has mount-in-volumes disabled and the custom location chosen.
        QCOMPARE(W<QCheckBox>("cbActive")->isEnabled(), Type != stUndefined);
        QCOMPARE(W<QRadioButton>("rbMountInVolumes")->isEnabled(), Type != stSSHFS);
        QCOMPARE(W<QRadioButton>("rbReplacesVolumes")->isChecked(), Type == stSSHFS);
        // With this entry's settings, the NFS options and the custom mount point are disabled for
        // every kind, NFS included.
        QVERIFY(!W<QLineEdit>("edNFSOptions")->isEnabled());
        QCOMPARE(W<QLineEdit>("edCustomMountPoint")->isEnabled(), false);
        QCOMPARE(W<QLabel>("lblShareDetails")->text(), QStringLiteral("Share Details and Basic Settings"));
        QCOMPARE(W<QLabel>("lblShareID")->text(), QStringLiteral("ID: ") + Share.ShareGUID);
        // Shown within the spin box's range, stored as it was.
        QCOMPARE(W<QSpinBox>("seServerPort")->value(), 65535);
        // Differences lists the names of the fields in which two entries differ. An empty list
        // means the stored entry equals the one that was loaded.
        QCOMPARE(Differences(Share, fmMain->Shares[0]), QStringList());
    }

    // Every text of the share editor, of its buttons and of the settings and network pages fits
    // its control at the window's size, for every kind of entry: nothing is cut.
    void textsFitTheirControls() {
        // So that the warning of a missing SSHFS shows too.
        const TMissingSSHFS NoSSHFS;
        // Each cut text is printed before the comparison, so a failure reports all of them at
        // once. NoSSHFS lives to the end of the case, so the folder it hands over stays in place
        // while every view is measured.
        const QStringList Cut = CutTextsOfEveryView(fmMain, NoSSHFS.Folder());
        for (const QString& Line : Cut)
            qWarning("cut: %s", qPrintable(Line));
        QCOMPARE(Cut, QStringList());
    }

    // Row 0 has no name, row 1's name is Rule51 itself, and row 2 is named "Office". Traced: row 0
    // shows Rule51, row 1 shows Rule7 + Rule51 + Rule51, and row 2 shows Rule7 + "Office" +
    // Rule51. Only the first three rows are compared, since share rows end in padding.
    void separatorView() {
        Load({NewSeparator(QString()), NewSeparator(Rule51), NewSeparator(QStringLiteral("Office")),
              NewShare(QStringLiteral("NAS"), stSMB)});
        QCOMPARE(TreeRows(Tree).mid(0, 3),
                 QStringList({Rule51, Rule7 + Rule51 + Rule51, Rule7 + QStringLiteral("Office") + Rule51}));
        Select(0);
        // A separator without a name shows an empty label. So does row 1 below, although its
        // stored name is the rule itself.
        QCOMPARE(W<QLineEdit>("edMenuLabel")->text(), QString());
        QVERIFY(Shown("lblSeparatorExplain"));
        QVERIFY(!Shown("pnServerDetails"));
        QVERIFY(!Shown("btnGotoAdvancedSettings"));
        QVERIFY(!Shown("cbActive"));
        // A separator uses the group wording and switches the tab back to the basic page.
        QCOMPARE(W<QLabel>("lblShareDetails")->text(), QStringLiteral("Menu Group Details"));
        QCOMPARE(W<QTabWidget>("pcShareSettings")->currentWidget(), W<QWidget>("tsBasicShareSettings"));
        Select(1);
        QCOMPARE(W<QLineEdit>("edMenuLabel")->text(), QString());
        Select(2);
        QCOMPARE(W<QLineEdit>("edMenuLabel")->text(), QStringLiteral("Office"));
        Select(3);
        QCOMPARE(W<QLabel>("lblShareDetails")->text(), QStringLiteral("Share Details and Basic Settings"));
        QVERIFY(Shown("pnServerDetails") && Shown("btnGotoAdvancedSettings"));
        // selectAll makes the typed keys replace the name. Each key is stored and the tree row
        // renamed at once, without Return.
        W<QLineEdit>("edMenuLabel")->selectAll();
        QTest::keyClicks(W<QLineEdit>("edMenuLabel"), "Disk");
        QCOMPARE(fmMain->Shares[3].MenuName, QStringLiteral("Disk"));
        QCOMPARE(Tree->topLevelItem(3)->text(0), QStringLiteral("Disk"));
        // Naming a separator gives its row the group's name between rules.
        Select(0);
        QTest::keyClicks(W<QLineEdit>("edMenuLabel"), "Home");
        QCOMPARE(Tree->topLevelItem(0)->text(0), Rule7 + QStringLiteral("Home") + Rule51);
    }

    // Clearing the selection with SelectShare(-1) disables every entry command except Add, which
    // keeps its icon. Unmount is already disabled while the unmounted entry is selected.
    void noSelectionDisablesEntryButtons() {
        Load({NewShare(QStringLiteral("NAS"), stSMB)});
        Select(0);
        QVERIFY(W<QToolButton>("btnCopyShare")->isEnabled());
        QVERIFY(W<QToolButton>("btnTestShare")->isEnabled());
        QVERIFY(!W<QToolButton>("btnUnmountShare")->isEnabled());
        fmMain->SelectShare(-1);
        for (const char* Name : {"btnCopyShare", "btnTestShare", "btnUnmountShare", "btnShareUp",
                                 "btnShareDown", "btnRemoveShare"})
            QVERIFY2(!W<QToolButton>(Name)->isEnabled(), Name);
        QVERIFY(W<QToolButton>("btnAddShare")->isEnabled());
        QVERIFY(!W<QToolButton>("btnAddShare")->icon().isNull());
        // The editor keeps what it showed.
        QCOMPARE(W<QLineEdit>("edMenuLabel")->text(), QStringLiteral("NAS"));
    }

    // Grey means the label's WindowText is exactly (128,128,128). Traced: on and suspended draws
    // normally but struck through; on alone draws plainly; off draws grey and struck through. Off
    // together with suspended is not tested.
    void optionLabels_data() {
        QTest::addColumn<bool>("OnAppear");
        QTest::addColumn<bool>("Stopped");
        QTest::addColumn<bool>("Grey");
        QTest::addColumn<bool>("Struck");
        QTest::newRow("on and suspended") << true << true << false << true;
        QTest::newRow("on") << true << false << false << false;
        QTest::newRow("off") << false << false << true << true;
    }
    void optionLabels() {
        QFETCH(bool, OnAppear);
        QFETCH(bool, Stopped);
        QFETCH(bool, Grey);
        QFETCH(bool, Struck);
        TNetworkShare Share = NewShare(QStringLiteral("NAS"), stSMB);
        Share.AutoMountOnAppear = OnAppear;
        Share.AutoMountOnAppearStop = Stopped;
        Load({Share});
        Select(0);
        auto* Label = W<QLabel>("lblAdvOptions_OnAppear");
        QCOMPARE(Label->palette().color(QPalette::WindowText) == QColor(128, 128, 128), Grey);
        QCOMPARE(Label->font().strikeOut(), Struck);
    }

    void fallbackList() {
        TNetworkShare A = NewShare(QStringLiteral("A"), stSMB);
        TNetworkShare B = NewShare(QStringLiteral("B"), stSMB);
        A.FallbackServerGUID = B.ShareGUID;
        Load({A, B, NewShare(QStringLiteral("C"), stNFS), NewSeparator(QStringLiteral("S"))});
        Select(0);
        auto* Combo = W<QComboBox>("cbFallbackServer");
        QCOMPARE(Combo->count(), 2);
        QCOMPARE(Combo->itemText(0), QStringLiteral("<none>"));
        QCOMPARE(Combo->itemText(1), QStringLiteral("B"));
        QCOMPARE(Combo->currentIndex(), 1);
        // Clearing the log first leaves only the two lines that the change writes, one naming the
        // old fallback and one the new.
        fmMain->dbMenu_ClearLogClick();
        Combo->setCurrentIndex(0);
        QCOMPARE(fmMain->Shares[0].FallbackServerGUID, QString());
        const QStringList Log = AppTest::LogMessages(fmMain);
        QVERIFY(Log.contains(QStringLiteral("Changing Fallbackserver \"A\" - previous: B")));
        QVERIFY(Log.contains(QStringLiteral("Changing Fallbackserver \"A\" - new: (none)")));
        // Setting index 1 again stores B's GUID again.
        Combo->setCurrentIndex(1);
        QCOMPARE(fmMain->Shares[0].FallbackServerGUID, B.ShareGUID);
    }

    // Showing an entry after another shows nothing of the one before: every control is filled
    // from the entry shown, also where its stored value holds no address.
    void nextEntryShowsItsOwnFields_data() {
        // Three stored MAC values, each of which must show as six empty MAC fields, as Expected in
        // the case demands: nothing, twelve digits without colons, and a word.
        QTest::addColumn<QString>("MAC");
        QTest::newRow("no address") << "";
        QTest::newRow("digits without colons") << "0A0B0C0D0E0F";
        QTest::newRow("words") << "unknown";
    }
    // First sets nearly every field to a non-default value, and Second sets the opposite values.
    // First is shown before Second, so every control held First's value beforehand. Any control
    // the editor does not refill would still show that value.
    void nextEntryShowsItsOwnFields() {
        QFETCH(QString, MAC);
        TNetworkShare First = NewShare(QStringLiteral("First"), stSMB);
        First.URL = QStringLiteral("alpha.local");
        First.Port = 8443;
        First.Domain = QStringLiteral("OFFICE");
        First.RemotePath = QStringLiteral("/alpha");
        First.NFSOptions = QStringLiteral("soft");
        First.SSHFSOptions = QStringLiteral("reconnect");
        First.UseVolumes = false;
        First.CustomMountPath = QStringLiteral("/mnt/alpha");
        First.CustomIsMountPoint = true;
        First.UseLogin = true;
        First.Username = QStringLiteral("anne");
        First.Password = QStringLiteral("first pw");
        First.AutoMount = First.RevealOnMount = First.PingFirst = true;
        First.AutoRunThisScript = First.AutoMountOnChange = First.AutoMountOnAppear = true;
        First.AutoRunScript = QStringLiteral("/opt/first.sh");
        First.UseSSL = true;
        First.autoMenuName = First.autoNameType = First.autoNamePath = First.autoNameWOL = true;
        First.WOLMac = QStringLiteral("1A:2B:3C:4D:5E:6F");
        First.WOLBroadcast = QStringLiteral("10.1.2.255");
        First.WOLDelay = 30;
        First.WOLPort = 7;

        TNetworkShare Second = NewShare(QStringLiteral("Second"), stSMB);
        Second.URL.clear();
        Second.Port = 0;
        Second.RemotePath = QStringLiteral("/");
        Second.NFSOptions.clear();
        Second.UseVolumes = true;
        Second.CustomMountPath.clear();
        Second.UseSSL = false;
        Second.autoMenuName = Second.autoNameType = Second.autoNamePath = Second.autoNameWOL = false;
        Second.autoNameServerName = false;
        Second.WakeOnLAN = true;
        Second.WOLMac = MAC;
        Second.WOLBroadcast = QStringLiteral("192.168.7.255");
        Second.WOLDelay = 0;
        Second.WOLPort = 9;
        Load({First, Second});
        Select(0);
        Select(1);

        const QStringList Names = {"edMenuLabel",
                                   "edServerURL",
                                   "seServerPort",
                                   "edDomain",
                                   "cbServerPath",
                                   "edServerPath",
                                   "edNFSOptions",
                                   "edSSHFSOptions",
                                   "rbMountInVolumes",
                                   "edCustomMountPoint",
                                   "cbLogin",
                                   "edUsername",
                                   "edPassword",
                                   "cbAutoMount",
                                   "cbRevealOnMount",
                                   "cbUseSSL",
                                   "cbAutoMenuName",
                                   "cbMenuName_MountType",
                                   "cbMenuName_RemotePath",
                                   "cbMenuName_WOL",
                                   "cbPingFirst",
                                   "cbAutoRunScript",
                                   "edAutoRunScript",
                                   "cbAttemptAutoMount",
                                   "cbAutoMountOnAppear",
                                   "cbWakeOnLAN",
                                   "rbCustomPathIsMountDir",
                                   "edMAC1",
                                   "edMAC2",
                                   "edMAC3",
                                   "edMAC4",
                                   "edMAC5",
                                   "edMAC6",
                                   "edFirstBroadcastIPnumber",
                                   "edSecondBroadcastIPnumber",
                                   "edThirdBroadcastIPnumber",
                                   "edFourthBroadcastIPnumber",
                                   "seWakeOnLANDelay",
                                   "edWakeOnLANPort"};
        // Traced for Second: the stored broadcast is split into its four numbers, port 0 shows as
        // 0, and none of the three MAC rows fills any MAC field.
        const QStringList Expected = {"edMenuLabel=Second",
                                      "edServerURL=",
                                      "seServerPort=0",
                                      "edDomain=",
                                      "cbServerPath=/",
                                      "edServerPath=/",
                                      "edNFSOptions=",
                                      "edSSHFSOptions=",
                                      "rbMountInVolumes=on",
                                      "edCustomMountPoint=",
                                      "cbLogin=off",
                                      "edUsername=",
                                      "edPassword=",
                                      "cbAutoMount=off",
                                      "cbRevealOnMount=off",
                                      "cbUseSSL=off",
                                      "cbAutoMenuName=off",
                                      "cbMenuName_MountType=off",
                                      "cbMenuName_RemotePath=off",
                                      "cbMenuName_WOL=off",
                                      "cbPingFirst=off",
                                      "cbAutoRunScript=off",
                                      "edAutoRunScript=",
                                      "cbAttemptAutoMount=off",
                                      "cbAutoMountOnAppear=off",
                                      "cbWakeOnLAN=on",
                                      "rbCustomPathIsMountDir=off",
                                      "edMAC1=",
                                      "edMAC2=",
                                      "edMAC3=",
                                      "edMAC4=",
                                      "edMAC5=",
                                      "edMAC6=",
                                      "edFirstBroadcastIPnumber=192",
                                      "edSecondBroadcastIPnumber=168",
                                      "edThirdBroadcastIPnumber=7",
                                      "edFourthBroadcastIPnumber=255",
                                      "seWakeOnLANDelay=0",
                                      "edWakeOnLANPort=9"};
        QCOMPARE(ShownValues(Names), Expected);
        // Showing Second stored nothing: the entry in Shares equals the one loaded, MAC included.
        QCOMPARE(Differences(Second, fmMain->Shares[1]), QStringList());

        // One digit typed is this entry's address, with nothing of the other's.
        ShowAdvancedPage();
        W<QLineEdit>("edMAC1")->setFocus();
        TypeAtFocus(QStringLiteral("1"));
        // The single digit is padded to "01" and the five empty fields are stored as "00". That
        // gives 01:00:00:00:00:00, with none of First's groups.
        QCOMPARE(fmMain->Shares[1].WOLMac, QStringLiteral("01:00:00:00:00:00"));
        QCOMPARE(Differences(First, fmMain->Shares[0]), QStringList());
        // And back: the first entry's own address.
        Select(0);
        QCOMPARE(ShownValues({"edMAC1", "edMAC6"}), QStringList({"edMAC1=1A", "edMAC6=6F"}));
    }

    // ---- Typing into the controls

    void typingChangesOnlyItsField_data() {
        // Action takes four forms: "type:" followed by text that replaces the control's content,
        // "click", "up" for one Up key, and "index:" followed by a combo index. Field names the
        // one member expected to change and Value gives its expected text. The Value "{other}" is
        // compared with Other's GUID.
        QTest::addColumn<int>("Type");
        QTest::addColumn<QString>("Control");
        QTest::addColumn<QString>("Action");
        QTest::addColumn<QString>("Field");
        QTest::addColumn<QString>("Value");
        QTest::newRow("menu label") << int(stSMB) << "edMenuLabel"
                                    << "type:Disk"
                                    << "MenuName"
                                    << "Disk";
        QTest::newRow("server") << int(stSMB) << "edServerURL"
                                << "type:nas.local"
                                << "URL"
                                << "nas.local";
        QTest::newRow("domain") << int(stSMB) << "edDomain"
                                << "type:WORK"
                                << "Domain"
                                << "WORK";
        // Traced: typing "Media" into the path combo stores "/Media", with the leading slash
        // added.
        QTest::newRow("path combo") << int(stSMB) << "cbServerPath"
                                    << "type:Media"
                                    << "RemotePath"
                                    << "/Media";
        QTest::newRow("path edit") << int(stAFP) << "edServerPath"
                                   << "type:Docs"
                                   << "RemotePath"
                                   << "/Docs";
        QTest::newRow("user") << int(stSMB) << "edUsername"
                              << "type:anne"
                              << "Username"
                              << "anne";
        QTest::newRow("password") << int(stSMB) << "edPassword"
                                  << "type:s3cret"
                                  << "Password"
                                  << "s3cret";
        QTest::newRow("mount folder") << int(stNFS) << "edCustomMountPoint"
                                      << "type:~/m"
                                      << "CustomMountPath"
                                      << "~/m";
        QTest::newRow("nfs options") << int(stNFS) << "edNFSOptions"
                                     << "type:soft"
                                     << "NFSOptions"
                                     << "soft";
        QTest::newRow("sshfs options") << int(stSSHFS) << "edSSHFSOptions"
                                       << "type:reconnect"
                                       << "SSHFSOptions"
                                       << "reconnect";
        // The case stores port 443, so one Up gives 444.
        QTest::newRow("port") << int(stWebDav) << "seServerPort"
                              << "up"
                              << "Port"
                              << "444";
        QTest::newRow("login") << int(stSMB) << "cbLogin"
                               << "click"
                               << "UseLogin"
                               << "true";
        QTest::newRow("auto mount") << int(stSMB) << "cbAutoMount"
                                    << "click"
                                    << "AutoMount"
                                    << "true";
        QTest::newRow("reveal") << int(stSMB) << "cbRevealOnMount"
                                << "click"
                                << "RevealOnMount"
                                << "true";
        // This row and the "custom path", "enabled" and "wake on lan" rows turn off a setting that
        // starts on, so their expected value is "false".
        QTest::newRow("https") << int(stWebDav) << "cbUseSSL"
                               << "click"
                               << "UseSSL"
                               << "false";
        QTest::newRow("custom path") << int(stSMB) << "rbReplacesVolumes"
                                     << "click"
                                     << "UseVolumes"
                                     << "false";
        QTest::newRow("enabled") << int(stSMB) << "cbActive"
                                 << "click"
                                 << "isEnabledInMenu"
                                 << "false";
        QTest::newRow("ping first") << int(stSMB) << "cbPingFirst"
                                    << "click"
                                    << "PingFirst"
                                    << "true";
        QTest::newRow("run script") << int(stSMB) << "cbAutoRunScript"
                                    << "click"
                                    << "AutoRunThisScript"
                                    << "true";
        QTest::newRow("script") << int(stSMB) << "edAutoRunScript"
                                << "type:/s.sh"
                                << "AutoRunScript"
                                << "/s.sh";
        QTest::newRow("network change") << int(stSMB) << "cbAttemptAutoMount"
                                        << "click"
                                        << "AutoMountOnChange"
                                        << "true";
        QTest::newRow("on appear") << int(stSMB) << "cbAutoMountOnAppear"
                                   << "click"
                                   << "AutoMountOnAppear"
                                   << "true";
        QTest::newRow("wake on lan") << int(stSMB) << "cbWakeOnLAN"
                                     << "click"
                                     << "WakeOnLAN"
                                     << "false";
        QTest::newRow("mount point itself") << int(stNFS) << "rbCustomPathIsMountDir"
                                            << "click"
                                            << "CustomIsMountPoint"
                                            << "true";
        // One Up from the shown delay stores 1.
        QTest::newRow("delay") << int(stSMB) << "seWakeOnLANDelay"
                               << "up"
                               << "WOLDelay"
                               << "1";
        QTest::newRow("wol port") << int(stSMB) << "edWakeOnLANPort"
                                  << "type:7"
                                  << "WOLPort"
                                  << "7";
        // Typing "12" over the selected first group of AA:BB:CC:DD:EE:FF stores 12:BB:CC:DD:EE:FF;
        // only that group changes.
        QTest::newRow("mac") << int(stSMB) << "edMAC1"
                             << "type:12"
                             << "WOLMac"
                             << "12:BB:CC:DD:EE:FF";
        // Typing "10" over the selected first number of the broadcast replaces only that number.
        QTest::newRow("broadcast") << int(stSMB) << "edFirstBroadcastIPnumber"
                                   << "type:10"
                                   << "WOLBroadcast"
                                   << "10.168.1.255";
        QTest::newRow("fallback") << int(stSMB) << "cbFallbackServer"
                                  << "index:1"
                                  << "FallbackServerGUID"
                                  << "{other}";
    }
    void typingChangesOnlyItsField() {
        // Loads an entry with known port, HTTPS, volume and Wake-on-LAN values beside a second
        // entry of the same kind. The case acts on one control, then demands that exactly the
        // named field changed, to the expected value, and that the second entry is untouched.
        QFETCH(int, Type);
        QFETCH(QString, Control);
        QFETCH(QString, Action);
        QFETCH(QString, Field);
        QFETCH(QString, Value);
        TNetworkShare Share = NewShare(QStringLiteral("Box"), TNetworkShareType(Type));
        Share.Port = 443;
        Share.UseSSL = true;
        // NFS rows start with a custom mount location, so the mount-folder and mount-point
        // controls act on an entry that uses them.
        Share.UseVolumes = Type != stNFS;
        Share.WOLMac = QStringLiteral("AA:BB:CC:DD:EE:FF");
        Share.WOLBroadcast = QStringLiteral("192.168.1.255");
        Share.WakeOnLAN = true;
        // Of the same kind, so the fallback combo lists it.
        TNetworkShare Other = NewShare(QStringLiteral("Other"), TNetworkShareType(Type));
        Load({Share, Other});
        Select(0);
        // A copy taken before the action; After below is a reference that is read afterwards.
        const TNetworkShare Before = fmMain->Shares[0];
        QWidget* Widget = W<QWidget>(Control.toLatin1().constData());
        if (Action.startsWith(QLatin1String("type:"))) {
            auto* Edit = qobject_cast<QLineEdit*>(Widget);
            // For the path combo, its line edit takes the keys; selectAll makes them replace the
            // content.
            if (auto* Combo = qobject_cast<QComboBox*>(Widget))
                Edit = Combo->lineEdit();
            Edit->selectAll();
            QTest::keyClicks(Edit, Action.mid(5));
        } else if (Action == QLatin1String("click")) {
            qobject_cast<QAbstractButton*>(Widget)->click();
        } else if (Action == QLatin1String("up")) {
            QTest::keyClick(Widget, Qt::Key_Up);
        } else if (Action.startsWith(QLatin1String("index:"))) {
            qobject_cast<QComboBox*>(Widget)->setCurrentIndex(Action.mid(6).toInt());
        }
        const TNetworkShare& After = fmMain->Shares[0];
        // Exactly one field changed, and it is the named one.
        QCOMPARE(Differences(Before, After), QStringList{Field});
        const QString Expected = Value == QLatin1String("{other}") ? Other.ShareGUID : Value;
        // Each field's text form: strings as stored, numbers in decimal, and booleans as "true" or
        // "false". A field missing from the map would yield an empty string and fail the
        // comparison.
        const QMap<QString, QString> Texts = {
            {"MenuName", After.MenuName},
            {"URL", After.URL},
            {"Domain", After.Domain},
            {"RemotePath", After.RemotePath},
            {"Username", After.Username},
            {"Password", After.Password},
            {"CustomMountPath", After.CustomMountPath},
            {"NFSOptions", After.NFSOptions},
            {"SSHFSOptions", After.SSHFSOptions},
            {"Port", QString::number(After.Port)},
            {"UseLogin", After.UseLogin ? "true" : "false"},
            {"AutoMount", After.AutoMount ? "true" : "false"},
            {"RevealOnMount", After.RevealOnMount ? "true" : "false"},
            {"UseSSL", After.UseSSL ? "true" : "false"},
            {"UseVolumes", After.UseVolumes ? "true" : "false"},
            {"isEnabledInMenu", After.isEnabledInMenu ? "true" : "false"},
            {"PingFirst", After.PingFirst ? "true" : "false"},
            {"AutoRunThisScript", After.AutoRunThisScript ? "true" : "false"},
            {"AutoRunScript", After.AutoRunScript},
            {"AutoMountOnChange", After.AutoMountOnChange ? "true" : "false"},
            {"AutoMountOnAppear", After.AutoMountOnAppear ? "true" : "false"},
            {"WakeOnLAN", After.WakeOnLAN ? "true" : "false"},
            {"CustomIsMountPoint", After.CustomIsMountPoint ? "true" : "false"},
            {"WOLDelay", QString::number(After.WOLDelay)},
            {"WOLPort", QString::number(After.WOLPort)},
            {"WOLMac", After.WOLMac},
            {"WOLBroadcast", After.WOLBroadcast},
            {"FallbackServerGUID", After.FallbackServerGUID},
        };
        QCOMPARE(Texts.value(Field), Expected);
        // The other entry is untouched.
        QCOMPARE(Differences(Other, fmMain->Shares[1]), QStringList());
    }

    // Traced: typing "nas:445/x @y" after a host name drops ":", "/", " " and "@", so "nas445xy"
    // is both shown and stored. With the field empty, Ping is disabled. Pasting "-srv:1/\n" gives
    // "srv1", dropping the leading "-", the colon, the slash and the line break, and Ping is
    // enabled again.
    void serverAddressKeysAndPaste() {
        Load({NewShare(QStringLiteral("NAS"), stSMB)});
        Select(0);
        auto* Edit = W<QLineEdit>("edServerURL");
        Edit->clear();
        QTest::keyClicks(Edit, "nas:445/x @y");
        QCOMPARE(Edit->text(), QStringLiteral("nas445xy"));
        QCOMPARE(fmMain->Shares[0].URL, QStringLiteral("nas445xy"));
        Edit->clear();
        QVERIFY(!W<QPushButton>("btnPingServer")->isEnabled());
        QGuiApplication::clipboard()->setText(QStringLiteral("-srv:1/\n"));
        QTest::keySequence(Edit, QKeySequence::Paste);
        QCOMPARE(fmMain->Shares[0].URL, QStringLiteral("srv1"));
        QVERIFY(W<QPushButton>("btnPingServer")->isEnabled());
        // No value takes a line break, however it arrives.
        auto* User = W<QLineEdit>("edUsername");
        User->clear();
        QGuiApplication::clipboard()->setText(QStringLiteral("an\nne\r"));
        QTest::keySequence(User, QKeySequence::Paste);
        // The user name field drops both the line feed and the carriage return, keeping the four
        // letters.
        QCOMPARE(fmMain->Shares[0].Username, QStringLiteral("anne"));
    }

    // An IPv6 literal can be typed or pasted; its brackets are left to the routes that need them.
    // A colon after anything that cannot be part of one is dropped as before.
    void serverAddressTakesIPv6Literals_data() {
        // Pasted says whether Input comes from the clipboard or from key clicks. Traced: the
        // bracketed literal loses its brackets when pasted. "nas:445" and "nas.local:8080" lose
        // their colon, because a colon after a host name cannot belong to an IPv6 literal.
        QTest::addColumn<bool>("Pasted");
        QTest::addColumn<QString>("Input");
        QTest::addColumn<QString>("Expected");
        QTest::newRow("typed") << false << "fe80::1"
                               << "fe80::1";
        QTest::newRow("typed, longer") << false << "2001:DB8::7"
                                       << "2001:DB8::7";
        QTest::newRow("pasted") << true << "fe80::1"
                                << "fe80::1";
        QTest::newRow("pasted in brackets") << true << "[fe80::1]"
                                            << "fe80::1";
        QTest::newRow("pasted with an IPv4 part") << true << "::ffff:192.0.2.1"
                                                  << "::ffff:192.0.2.1";
        QTest::newRow("typed port after a host name") << false << "nas:445"
                                                      << "nas445";
        QTest::newRow("pasted port after a host name") << true << "nas.local:8080"
                                                       << "nas.local8080";
    }
    // The field is cleared and focused first, so both typing and pasting start from empty text.
    // The shown text and the stored URL must match.
    void serverAddressTakesIPv6Literals() {
        QFETCH(bool, Pasted);
        QFETCH(QString, Input);
        QFETCH(QString, Expected);
        Load({NewShare(QStringLiteral("NAS"), stSMB)});
        Select(0);
        auto* Edit = W<QLineEdit>("edServerURL");
        Edit->clear();
        Edit->setFocus();
        if (Pasted) {
            QGuiApplication::clipboard()->setText(Input);
            QTest::keySequence(Edit, QKeySequence::Paste);
        } else {
            QTest::keyClicks(Edit, Input);
        }
        QCOMPARE(Edit->text(), Expected);
        QCOMPARE(fmMain->Shares[0].URL, Expected);
    }

    // A key or a paste changes only what it puts in: a stored address keeps its ":", "@" and the
    // rest, so an IPv6 literal stays usable.
    void serverAddressEditsKeepWhatItHeld_data() {
        // Edit says where the cursor goes and what happens: "end:" or "home:" types the keys that
        // follow at the end or the start, "paste:" or "pastehome:" pastes the text that follows
        // there, and "backspace" deletes at the end. Traced: ":3" typed after the stored IPv6
        // literal keeps its colon, while after "nas" the colon is dropped, giving "nas3".
        QTest::addColumn<QString>("Stored");
        QTest::addColumn<QString>("Edit");
        QTest::addColumn<QString>("Expected");
        QTest::newRow("digit after an IPv6 literal") << "fe80::1"
                                                     << "end:2"
                                                     << "fe80::12";
        QTest::newRow("typed colon") << "fe80::1"
                                     << "end::3"
                                     << "fe80::1:3";
        QTest::newRow("colon typed after a host name") << "nas"
                                                       << "end::3"
                                                       << "nas3";
        QTest::newRow("letter before a login") << "anne@nas"
                                               << "home:x"
                                               << "xanne@nas";
        // Backspace removes only the closing bracket; the stored text is not reformatted around
        // it.
        QTest::newRow("backspace") << "[fe80::1]"
                                   << "backspace"
                                   << "[fe80::1";
        // Pasting "2:/x y" at the end keeps only "2", "x" and "y", while the stored "::" stays.
        // Pasting "-a@" at the start of "nas" gives "anas".
        QTest::newRow("paste") << "fe80::1"
                               << "paste:2:/x y"
                               << "fe80::12xy";
        QTest::newRow("paste at the start") << "nas"
                                            << "pastehome:-a@"
                                            << "anas";
    }
    void serverAddressEditsKeepWhatItHeld() {
        QFETCH(QString, Stored);
        QFETCH(QString, Edit);
        QFETCH(QString, Expected);
        TNetworkShare Share = NewShare(QStringLiteral("NAS"), stSMB);
        Share.URL = Stored;
        Load({Share});
        Select(0);
        auto* Field = W<QLineEdit>("edServerURL");
        QCOMPARE(Field->text(), Stored);
        Field->setFocus();
        // Home for the "home" and "pastehome" rows, End for all others, backspace included.
        QTest::keyClick(Field,
                        Edit.startsWith(QLatin1String("home")) || Edit.startsWith(QLatin1String("pastehome"))
                            ? Qt::Key_Home
                            : Qt::Key_End);
        // The text after the first colon. For "backspace" there is no colon, so indexOf gives -1
        // and the whole word is taken, but that row never uses it.
        const QString Text = Edit.mid(Edit.indexOf(QLatin1Char(':')) + 1);
        if (Edit == QLatin1String("backspace")) {
            QTest::keyClick(Field, Qt::Key_Backspace);
        } else if (Edit.startsWith(QLatin1String("paste"))) {
            QGuiApplication::clipboard()->setText(Text);
            QTest::keySequence(Field, QKeySequence::Paste);
        } else {
            QTest::keyClicks(Field, Text);
        }
        QCOMPARE(Field->text(), Expected);
        QCOMPARE(fmMain->Shares[0].URL, Expected);
    }

    // An NFS entry with a custom mount location. Traced: emptying the path combo shows and stores
    // "/" at once, and "a/b/" confirmed with Return is stored as "/a/b", with the leading slash
    // added and the trailing one removed. For the options, a leading "-o " or "-O " and trailing
    // blanks are removed, but a later "-o" stays: "-O rw -o soft" becomes "rw -o soft".
    void pathAndOptionsTidy() {
        TNetworkShare Share = NewShare(QStringLiteral("NAS"), stNFS);
        Share.UseVolumes = false;
        Load({Share});
        Select(0);
        QLineEdit* Path = W<QComboBox>("cbServerPath")->lineEdit();
        Path->clear();
        QCOMPARE(Path->text(), QStringLiteral("/"));
        QCOMPARE(fmMain->Shares[0].RemotePath, QStringLiteral("/"));
        Path->setText(QStringLiteral("a/b/"));
        QTest::keyClick(Path, Qt::Key_Return);
        QCOMPARE(fmMain->Shares[0].RemotePath, QStringLiteral("/a/b"));
        auto* Options = W<QLineEdit>("edNFSOptions");
        Options->setText(QStringLiteral("-o nfc, soft "));
        QCOMPARE(fmMain->Shares[0].NFSOptions, QStringLiteral("nfc, soft"));
        Options->setText(QStringLiteral("-O rw -o soft"));
        QCOMPARE(fmMain->Shares[0].NFSOptions, QStringLiteral("rw -o soft"));
    }

    // With the automatic caption on for kind, path and server, the caption is built from the kind,
    // the path without its slash, and the server in parentheses, giving "SMB Media (nas)". An
    // empty path gives "root". Turning on both the Wake-on-LAN part and Wake-on-LAN itself appends
    // two blanks, a symbol and a blank, and the label field shows the same caption.
    void automaticCaption() {
        TNetworkShare Share = NewShare(QStringLiteral("x"), stSMB);
        Share.autoMenuName = Share.autoNameType = Share.autoNamePath = Share.autoNameServerName = true;
        Share.URL.clear();
        Share.RemotePath.clear();
        Load({Share});
        Select(0);
        QTest::keyClicks(W<QLineEdit>("edServerURL"), "nas");
        QLineEdit* Path = W<QComboBox>("cbServerPath")->lineEdit();
        Path->clear();
        QTest::keyClicks(Path, "Media");
        QCOMPARE(fmMain->Shares[0].MenuName, QStringLiteral("SMB Media (nas)"));
        QCOMPARE(Tree->topLevelItem(0)->text(0), QStringLiteral("SMB Media (nas)"));
        Path->clear();
        QCOMPARE(fmMain->Shares[0].MenuName, QStringLiteral("SMB root (nas)"));
        W<QCheckBox>("cbMenuName_WOL")->click();
        ShowAdvancedPage();
        W<QCheckBox>("cbWakeOnLAN")->click();
        QCOMPARE(fmMain->Shares[0].MenuName, QStringLiteral("SMB root (nas)  \u23FB "));
        QCOMPARE(W<QLineEdit>("edMenuLabel")->text(), fmMain->Shares[0].MenuName);
    }

    // SMB, WebDAV, SSHFS, Undefined and back: port, mount location, caption, warning and the
    // HTTPS box follow each change; the fallback server stays.
    void typeChangeChain() {
        DROVANA_REQUIRE(QFileInfo::exists(SSHFSExecutablePath()), "sshfs is not installed");
        // Only the kind part of the automatic caption is on, so after each kind change the caption
        // is the kind's name alone.
        TNetworkShare Share = NewShare(QStringLiteral("NAS"), stSMB);
        Share.autoMenuName = Share.autoNameType = true;
        Share.autoNamePath = Share.autoNameServerName = false;
        Share.UseSSL = false;
        TNetworkShare Backup = NewShare(QStringLiteral("Backup"), stSMB);
        Share.FallbackServerGUID = Backup.ShareGUID;
        Load({Share, Backup});
        Select(0);
        auto* Type = W<QComboBox>("cbMountType");
        // A reference into Shares, so each check below reads the live entry after the latest
        // change. Load is not called again in this case; it would replace the list the reference
        // points into.
        const TNetworkShare& S = fmMain->Shares[0];

        // The combo's index equals the kind's enum value.
        Type->setCurrentIndex(stWebDav);
        QCOMPARE(S.ShareType, stWebDav);
        // Traced for WebDAV: port 443 with HTTPS set and shown, mounting in volumes, no warning,
        // the fallback kept and the entry in the menu.
        QCOMPARE(S.Port, 443);
        QVERIFY(S.UseSSL && W<QCheckBox>("cbUseSSL")->isChecked());
        QVERIFY(Shown("seServerPort") && Shown("cbUseSSL"));
        QVERIFY(S.UseVolumes && W<QRadioButton>("rbMountInVolumes")->isChecked());
        QCOMPARE(S.MenuName, QStringLiteral("WebDAV"));
        QVERIFY(!Shown("pnWarning"));
        QCOMPARE(S.FallbackServerGUID, Backup.ShareGUID);
        QVERIFY(MenuItems(fmMain).contains(QStringLiteral("WebDAV")));
        // Without HTTPS the warning shows, and the port stays.
        W<QCheckBox>("cbUseSSL")->click();
        QVERIFY(Shown("pnWarning"));
        QCOMPARE(W<QLabel>("lblWarning_Explain")->property("Tag").toInt(), 2);
        QCOMPARE(S.Port, 443);

        // SSHFS sets port 22 and the custom location, disables mount-in-volumes with its
        // explanation, and leaves HTTPS set. The log line still carries the caption "WebDAV",
        // which the entry had when UseVolumes changed.
        Type->setCurrentIndex(stSSHFS);
        QCOMPARE(S.Port, 22);
        QVERIFY(!S.UseVolumes && W<QRadioButton>("rbReplacesVolumes")->isChecked());
        QVERIFY(!W<QRadioButton>("rbMountInVolumes")->isEnabled());
        QCOMPARE(W<QRadioButton>("rbMountInVolumes")->text(),
                 QStringLiteral(
                     "Default mount - mounting in the desktop's mount folder is not supported for SSHFS"));
        QCOMPARE(S.MenuName, QStringLiteral("SSHFS"));
        QVERIFY(S.UseSSL);
        QVERIFY(
            AppTest::LogMessages(fmMain).contains(QStringLiteral("Updating: \"WebDAV\" UseVolumes: False")));

        // Undefined sets port 0, takes the entry out of the menu, disables its menu box and goes
        // back to mounting in volumes. UpdateTrayMenu is called before the menu items are read.
        Type->setCurrentIndex(stUndefined);
        QCOMPARE(S.Port, 0);
        QVERIFY(!S.isEnabledInMenu);
        QVERIFY(!W<QCheckBox>("cbActive")->isChecked() && !W<QCheckBox>("cbActive")->isEnabled());
        QCOMPARE(S.MenuName, QStringLiteral("Undefined"));
        QVERIFY(S.UseVolumes);
        fmMain->UpdateTrayMenu();
        QVERIFY(!MenuItems(fmMain).contains(QStringLiteral("Undefined")));

        // Back to SMB: port 0 with the port row hidden, and the fallback still Backup, both stored
        // and shown.
        Type->setCurrentIndex(stSMB);
        QCOMPARE(S.ShareType, stSMB);
        QCOMPARE(S.Port, 0);
        QCOMPARE(S.MenuName, QStringLiteral("SMB"));
        QVERIFY(!Shown("seServerPort"));
        QCOMPARE(S.FallbackServerGUID, Backup.ShareGUID);
        QCOMPARE(W<QComboBox>("cbFallbackServer")->currentText(), QStringLiteral("Backup"));
        // A kind again: in the menu, as new shares of a kind are.
        QVERIFY(S.isEnabledInMenu);
        // The row's UserRole holds the kind plus 10 while the entry is in the menu;
        // clickOnMenuMark shows this by toggling it.
        QCOMPARE(Tree->topLevelItem(0)->data(0, Qt::UserRole).toInt(), int(stSMB) + 10);
    }

    // An SSH entry with a stored password shows the warning with tag 0 and marks the password
    // label with "*". Clearing the field removes both. The key button, which rowsPerKind shows for
    // SSH with a password, is hidden once the password is empty.
    void warningAndPassword() {
        TNetworkShare Share = NewShare(QStringLiteral("Shell"), stSSH);
        Share.Password = QStringLiteral("pw");
        Load({Share});
        Select(0);
        QVERIFY(Shown("pnWarning"));
        QCOMPARE(W<QLabel>("lblWarning_Explain")->property("Tag").toInt(), 0);
        QCOMPARE(W<QLabel>("lblPassword")->text(), QStringLiteral("Password*"));
        W<QLineEdit>("edPassword")->clear();
        QVERIFY(!Shown("pnWarning"));
        QCOMPARE(W<QLabel>("lblPassword")->text(), QStringLiteral("Password"));
        QVERIFY(!Shown("btnGenerateAndInstallSSHKey"));
    }

    // An SSHFS share mounts into a folder under its custom path: emptying that field says at once
    // that the share cannot be mounted so, and filling it takes the warning away.
    void sshfsWithoutCustomPathWarns() {
        // Skipped without sshfs, because a missing sshfs brings a warning of its own, as
        // warningLeadsToItsHelp shows.
        DROVANA_REQUIRE(QFileInfo::exists(SSHFSExecutablePath()), "sshfs is not installed");
        TNetworkShare Share = NewShare(QStringLiteral("Files"), stSSHFS);
        Share.UseVolumes = false;
        TNetworkShare Empty = NewShare(QStringLiteral("Empty"), stSSHFS);
        Empty.UseVolumes = false;
        Empty.CustomMountPath.clear();
        Load({Share, Empty});
        Select(0);
        QVERIFY(!Shown("pnWarning"));
        auto* Path = W<QLineEdit>("edCustomMountPoint");
        Path->clear();
        QCOMPARE(fmMain->Shares[0].CustomMountPath, QString());
        QVERIFY(Shown("pnWarning"));
        QCOMPARE(W<QLabel>("lblWarning_Explain")->property("Tag").toInt(), 5);
        QCOMPARE(W<QLabel>("lblWarning_Explain")->text(),
                 QStringLiteral("The custom mount path is empty: an SSHFS share needs a folder to be mounted "
                                "into.\nThis share cannot be mounted until a folder is entered (for example "
                                "~/Mountpoints/) or chosen with \"Browse\"."));
        QTest::keyClicks(Path, "~/m");
        QCOMPARE(fmMain->Shares[0].CustomMountPath, QStringLiteral("~/m"));
        QVERIFY(!Shown("pnWarning"));
        // A share stored without one shows the warning as soon as it is shown.
        Select(1);
        QVERIFY(Shown("pnWarning"));
        QCOMPARE(W<QLabel>("lblWarning_Explain")->property("Tag").toInt(), 5);
        // Showing the stored entry with an empty path brings up the warning without writing
        // anything to the entry.
        QCOMPARE(Differences(Empty, fmMain->Shares[1]), QStringList());
    }

    // IsAdminAuthorized is a replaceable check asked before the password is revealed. Traced: a
    // denial asks once and leaves the box off and the password masked. A grant shows the password
    // in clear, and the clear mode stays while B is shown. Another click masks it again. The
    // stored password is unchanged at the end.
    void revealPassword() {
        TNetworkShare A = NewShare(QStringLiteral("A"), stSMB);
        A.Password = QStringLiteral("pw");
        Load({A, NewShare(QStringLiteral("B"), stSMB)});
        Select(0);
        auto* Reveal = W<QCheckBox>("cbRevealPassword");
        auto* Password = W<QLineEdit>("edPassword");
        int Asked = 0;
        // Asked is captured by reference; the callback is replaced below, before Asked goes out of
        // scope.
        fmMain->IsAdminAuthorized = [&Asked] {
            ++Asked;
            return false;
        };
        Reveal->click();
        QCOMPARE(Asked, 1);
        QVERIFY(!Reveal->isChecked());
        QCOMPARE(Password->echoMode(), QLineEdit::Password);
        fmMain->IsAdminAuthorized = [] { return true; };
        Reveal->click();
        QVERIFY(Reveal->isChecked());
        QCOMPARE(Password->echoMode(), QLineEdit::Normal);
        Select(1);
        QCOMPARE(Password->echoMode(), QLineEdit::Normal);
        Reveal->click();
        QCOMPARE(Password->echoMode(), QLineEdit::Password);
        QCOMPARE(fmMain->Shares[0].Password, QStringLiteral("pw"));
    }

    // ---- List commands

    void addBelowSelection() {
        // With row 0 selected, Add inserts "[undefined]" at index 1 and selects it, while the menu
        // keeps only A, B and C. After SelectShareByGUID with an empty GUID clears the selection,
        // Add Separator appends at the end, index 4, selects it and shows the bare rule.
        Load({NewShare(QStringLiteral("A"), stSMB), NewShare(QStringLiteral("B"), stSMB),
              NewShare(QStringLiteral("C"), stSMB)});
        Select(0);
        W<QToolButton>("btnAddShare")->click();
        QCOMPARE(fmMain->Shares.size(), 4);
        QCOMPARE(fmMain->Shares[1].MenuName, QStringLiteral("[undefined]"));
        QCOMPARE(SelectedRow(Tree), 1);
        QCOMPARE(W<QLineEdit>("edMenuLabel")->text(), QStringLiteral("[undefined]"));
        QCOMPARE(MenuItems(fmMain), QStringList({"A", "B", "C"}));
        fmMain->SelectShareByGUID(QString());
        W<QToolButton>("btnAddSeparator")->click();
        QCOMPARE(fmMain->Shares.size(), 5);
        QVERIFY(fmMain->Shares[4].isSeparatorLine);
        QCOMPARE(Tree->topLevelItem(4)->text(0), Rule51);
        QCOMPARE(SelectedRow(Tree), 4);
        QTest::keyClicks(W<QLineEdit>("edMenuLabel"), "Office");
        QCOMPARE(Tree->topLevelItem(4)->text(0), Rule7 + QStringLiteral("Office") + Rule51);
    }

    // Source carries run-time state: it is mounted, has a mount point, 5 on-appear attempts and
    // the stop flag. The copy goes right below it, named with " (copy)" and a new non-empty GUID,
    // with all that state reset, while settings such as URL are the source's. User, now at index
    // 2, still falls back to Source and not to the copy.
    void copyLeavesRunTimeState() {
        TNetworkShare Source = NewShare(QStringLiteral("NAS"), stSMB);
        Source.IsMounted = true;
        Source.MountPoint = QStringLiteral("/run/user/0/gvfs/nas");
        Source.AutoMountOnAppearAttempts = 5;
        Source.AutoMountOnAppearStop = true;
        TNetworkShare User = NewShare(QStringLiteral("User"), stSMB);
        User.FallbackServerGUID = Source.ShareGUID;
        Load({Source, User, NewSeparator(QStringLiteral("Group"))});
        Select(0);
        W<QToolButton>("btnCopyShare")->click();
        QCOMPARE(fmMain->Shares.size(), 4);
        const TNetworkShare& Copy = fmMain->Shares[1];
        QCOMPARE(Copy.MenuName, QStringLiteral("NAS (copy)"));
        QVERIFY(Copy.ShareGUID != Source.ShareGUID && !Copy.ShareGUID.isEmpty());
        QVERIFY(!Copy.IsMounted);
        QCOMPARE(Copy.MountPoint, QString());
        QCOMPARE(Copy.AutoMountOnAppearAttempts, 0);
        QVERIFY(!Copy.AutoMountOnAppearStop);
        QCOMPARE(Copy.URL, Source.URL);
        QCOMPARE(SelectedRow(Tree), 1);
        QCOMPARE(fmMain->Shares[2].FallbackServerGUID, Source.ShareGUID);
        QVERIFY(MenuItems(fmMain).contains(QStringLiteral("NAS (copy)")));
        // A copied separator keeps its name without " (copy)" and goes below row 3, at index 4.
        Select(3);
        W<QToolButton>("btnCopyShare")->click();
        QCOMPARE(fmMain->Shares[4].MenuName, QStringLiteral("Group"));
        QVERIFY(fmMain->Shares[4].isSeparatorLine);
    }

    // B is removed while A falls back to it. A's fallback is cleared, the selection stays at row
    // 1, now C, and the log names the newly shown share. Unmounted share rows end with three
    // blanks, as mountedMarker shows. Removing the last row selects the new last row, and with the
    // list empty Remove is disabled.
    void removeSelectsNeighbour() {
        TNetworkShare A = NewShare(QStringLiteral("A"), stSMB);
        TNetworkShare B = NewShare(QStringLiteral("B"), stSMB);
        TNetworkShare C = NewShare(QStringLiteral("C"), stSMB);
        A.FallbackServerGUID = B.ShareGUID;
        Load({A, B, C});
        Select(1);
        fmMain->dbMenu_ClearLogClick();
        W<QToolButton>("btnRemoveShare")->click();
        QCOMPARE(TreeRows(Tree), QStringList({"A   ", "C   "}));
        QCOMPARE(SelectedRow(Tree), 1);
        QVERIFY(AppTest::LogMessages(fmMain).contains(QStringLiteral("Selected Share: C (srv-c)")));
        QCOMPARE(fmMain->Shares[0].FallbackServerGUID, QString());
        QCOMPARE(MenuItems(fmMain), QStringList({"A", "C"}));
        // The last row: the new last row is selected.
        W<QToolButton>("btnRemoveShare")->click();
        QCOMPARE(TreeRows(Tree), QStringList({"A   "}));
        QCOMPARE(SelectedRow(Tree), 0);
        W<QToolButton>("btnRemoveShare")->click();
        QCOMPARE(Tree->topLevelItemCount(), 0);
        QVERIFY(fmMain->Shares.isEmpty());
        QCOMPARE(MenuItems(fmMain), QStringList());
        QVERIFY(!W<QToolButton>("btnRemoveShare")->isEnabled());
    }

    // Down on the last row and Up on the first change nothing. Traced: Down on A gives B, A, C,
    // with A selected at row 1. Up on row 2, which holds C, then gives B, C, A, with C at row 1.
    void moveAtTheEnds() {
        Load({NewShare(QStringLiteral("A"), stSMB), NewShare(QStringLiteral("B"), stSMB),
              NewShare(QStringLiteral("C"), stSMB)});
        Select(2);
        W<QToolButton>("btnShareDown")->click();
        QCOMPARE(MenuItems(fmMain), QStringList({"A", "B", "C"}));
        Select(0);
        W<QToolButton>("btnShareUp")->click();
        QCOMPARE(MenuItems(fmMain), QStringList({"A", "B", "C"}));
        W<QToolButton>("btnShareDown")->click();
        QCOMPARE(MenuItems(fmMain), QStringList({"B", "A", "C"}));
        QCOMPARE(TreeRows(Tree), QStringList({"B   ", "A   ", "C   "}));
        // The moved entry stays selected, and shown.
        QCOMPARE(SelectedRow(Tree), 1);
        QCOMPARE(W<QLineEdit>("edMenuLabel")->text(), QStringLiteral("A"));
        Select(2);
        W<QToolButton>("btnShareUp")->click();
        QCOMPARE(MenuItems(fmMain), QStringList({"B", "C", "A"}));
        QCOMPARE(SelectedRow(Tree), 1);
    }

    // Clicks that stay where the pointer is move the entry on, one row each: the buttons do not
    // move under the pointer, and the entry stays selected and in view.
    void movedEntryStaysUnderThePointer() {
        // Forty entries named S00 to S39, the number padded to two digits with zeros, enough to
        // make the tree scroll. The Down button's place is taken once and clicked 30 times there.
        // S00 reaches index 30 only if the button stays under that point after every move.
        TNetworkShares List;
        for (int I = 0; I < 40; ++I)
            List.append(NewShare(QStringLiteral("S%1").arg(I, 2, 10, QLatin1Char('0')), stSMB));
        Load(List);
        Select(0);
        const QPoint Down = PlaceOf("btnShareDown");
        for (int I = 0; I < 30; ++I)
            ClickAt(Down);
        QCOMPARE(fmMain->Shares.size(), 40);
        QCOMPARE(fmMain->Shares[30].MenuName, QStringLiteral("S00"));
        QCOMPARE(SelectedRow(Tree), 30);
        // The whole row rectangle must lie inside the viewport, not only part of it.
        QVERIFY(Tree->viewport()->rect().contains(Tree->visualItemRect(Tree->topLevelItem(30))));
        const QPoint Up = PlaceOf("btnShareUp");
        ClickAt(Up);
        ClickAt(Up);
        QCOMPARE(fmMain->Shares[28].MenuName, QStringLiteral("S00"));
        QCOMPARE(SelectedRow(Tree), 28);
        QCOMPARE(W<QLineEdit>("edMenuLabel")->text(), QStringLiteral("S00"));
    }

    // Without a selected entry the editor goes, and the share list stays where it was.
    void buttonsStayPutWithoutSelection() {
        // Both places are taken while an entry is selected and the editor shows. After the
        // selection is cleared, the editor is hidden and both buttons must still be at the same
        // points.
        Load({NewShare(QStringLiteral("A"), stSMB), NewShare(QStringLiteral("B"), stSMB)});
        Select(0);
        const QPoint Add = PlaceOf("btnAddSeparator");
        const QPoint Down = PlaceOf("btnShareDown");
        fmMain->SelectShareByGUID(QString());
        QCOMPARE(SelectedRow(Tree), -1);
        QVERIFY(!W<QWidget>("pcShareSettings")->isVisible());
        QCOMPARE(PlaceOf("btnAddSeparator"), Add);
        QCOMPARE(PlaceOf("btnShareDown"), Down);
    }

    // A mount, an unmount and the rebuilds that mount events make keep the entry selected, with
    // its buttons usable.
    void selectionOutlivesMounts_data() {
        // One row for each way a mount or a rebuild can reach the list; each action runs while row
        // 1 is selected.
        QTest::addColumn<QString>("Action");
        QTest::newRow("mount button") << "mount";
        QTest::newRow("unmount button") << "unmount";
        QTest::newRow("volume event") << "event";
        QTest::newRow("rebuild") << "rebuild";
        QTest::newRow("mount all") << "automount";
    }
    void selectionOutlivesMounts() {
        QFETCH(QString, Action);
        TNetworkShare Share = NewShare(QStringLiteral("NAS"), stSMB);
        // Nothing can be mounted from it: the mount fails at once, without asking the network.
        Share.URL.clear();
        // Only the unmount row stores the entry as mounted, so that its Unmount button is usable.
        Share.IsMounted = Action == QLatin1String("unmount");
        Share.AutoMount = true;
        // The entry sits at row 1, so a selection that fell back to the first row would fail the
        // checks.
        Load({NewShare(QStringLiteral("Other"), stSMB), Share});
        fmMain->NetworkOffline = false;
        Select(1);
        if (Action == QLatin1String("mount"))
            W<QToolButton>("btnTestShare")->click();
        else if (Action == QLatin1String("unmount"))
            W<QToolButton>("btnUnmountShare")->click();
        else if (Action == QLatin1String("event"))
            fmMain->HandleVolumeMounted(QStringLiteral("/nonexistent/volume"));
        else if (Action == QLatin1String("rebuild"))
            fmMain->RebuildShareTree(QString());
        else
            fmMain->TrayMenu_AutoMountClick(nullptr);
        // The buttons ask for the mount or unmount, which then runs from the event loop.
        QVERIFY(MenuTest::MountRequestsDone(fmMain));
        // After the requests have finished, the same row is still selected, the editor still shows
        // the same entry, and the entry commands are usable.
        QCOMPARE(SelectedRow(Tree), 1);
        QCOMPARE(W<QLineEdit>("edMenuLabel")->text(), QStringLiteral("NAS"));
        QVERIFY(W<QWidget>("pcShareSettings")->isVisible());
        for (const char* Name :
             {"btnCopyShare", "btnRemoveShare", "btnShareUp", "btnShareDown", "btnTestShare"})
            QVERIFY2(W<QToolButton>(Name)->isEnabled(), Name);
    }

    // With the settings of a first start a new menu group shows in the menu at once, and so does
    // a new share as soon as it has a kind.
    void newEntriesReachTheMenu_data() {
        // DefaultEnabled becomes DefaultEnabledInMenu, the menu state a share takes when it first
        // gets a kind.
        QTest::addColumn<bool>("DefaultEnabled");
        QTest::newRow("first start") << true;
        QTest::newRow("new shares hidden") << false;
    }
    // A new separator is in the menu, as "-", whatever DefaultEnabled says. Naming it "Office" and
    // pressing Return adds "Office" after the "-".
    void newEntriesReachTheMenu() {
        QFETCH(bool, DefaultEnabled);
        DefaultEnabledInMenu = DefaultEnabled;
        Load({NewShare(QStringLiteral("NAS"), stSMB)});
        Select(0);
        W<QToolButton>("btnAddSeparator")->click();
        QVERIFY(fmMain->Shares[1].isEnabledInMenu);
        QCOMPARE(MenuItems(fmMain), QStringList({"NAS", "-"}));
        auto* Label = W<QLineEdit>("edMenuLabel");
        QTest::keyClicks(Label, "Office");
        QTest::keyClick(Label, Qt::Key_Return);
        QCOMPARE(MenuItems(fmMain), QStringList({"NAS", "-", "Office"}));

        // A new share has no kind and is out of the menu. Choosing SMB applies DefaultEnabled to
        // the entry, its box and its row's UserRole, which is the kind plus 10 when the entry is
        // in the menu.
        W<QToolButton>("btnAddShare")->click();
        QCOMPARE(fmMain->Shares[2].ShareType, stUndefined);
        QVERIFY(!fmMain->Shares[2].isEnabledInMenu);
        W<QComboBox>("cbMountType")->setCurrentIndex(stSMB);
        QCOMPARE(fmMain->Shares[2].isEnabledInMenu, DefaultEnabled);
        QCOMPARE(W<QCheckBox>("cbActive")->isChecked(), DefaultEnabled);
        QCOMPARE(Tree->topLevelItem(2)->data(0, Qt::UserRole).toInt(),
                 int(stSMB) + (DefaultEnabled ? 10 : 0));
        fmMain->UpdateTrayMenu();
        QCOMPARE(MenuItems(fmMain).contains(QStringLiteral("[undefined]")), DefaultEnabled);
        // A kind chosen again keeps what the user made of it.
        W<QCheckBox>("cbActive")->click();
        W<QComboBox>("cbMountType")->setCurrentIndex(stNFS);
        QCOMPARE(fmMain->Shares[2].isEnabledInMenu, !DefaultEnabled);
    }

    // Sorting ignores case and puts the unnamed separator first: beta, Alpha, separator, alpha2
    // becomes separator, Alpha, alpha2, beta. The selection follows beta from row 0 to row 3, and
    // the editor still shows it.
    void sortKeepsSelection() {
        Load({NewShare(QStringLiteral("beta"), stSMB), NewShare(QStringLiteral("Alpha"), stSMB),
              NewSeparator(QString()), NewShare(QStringLiteral("alpha2"), stSMB)});
        Select(0);
        W<QToolButton>("btnSortShare")->click();
        QCOMPARE(TreeRows(Tree), QStringList({Rule51, "Alpha   ", "alpha2   ", "beta   "}));
        QCOMPARE(SelectedRow(Tree), 3);
        QCOMPARE(W<QLineEdit>("edMenuLabel")->text(), QStringLiteral("beta"));
        QCOMPARE(MenuItems(fmMain), QStringList({"-", "Alpha", "alpha2", "beta"}));
    }

    // Clear All asks first, and the count in the question, 3, includes the separator. Cancel keeps
    // everything; OK empties the list, the tree and the menu. On an empty list no question is
    // asked.
    void clearAllAsks() {
        Load({NewShare(QStringLiteral("A"), stSMB), NewShare(QStringLiteral("B"), stSMB),
              NewSeparator(QString())});
        Press = QStringLiteral("Cancel");
        W<QToolButton>("btnClearShares")->click();
        QCOMPARE(Dialogs,
                 QStringList({"You're about to delete ALL your share definitions!|Are you sure you really "
                              "want to do this?\n(a total of 3 shares will be removed)"}));
        QCOMPARE(fmMain->Shares.size(), 3);
        QCOMPARE(Tree->topLevelItemCount(), 3);
        Press = QStringLiteral("OK");
        W<QToolButton>("btnClearShares")->click();
        QVERIFY(fmMain->Shares.isEmpty());
        QCOMPARE(Tree->topLevelItemCount(), 0);
        QCOMPARE(MenuItems(fmMain), QStringList());
        Dialogs.clear();
        W<QToolButton>("btnClearShares")->click();
        QCOMPARE(Dialogs, QStringList());
    }

    // While a mount operation counts as running, Add and Remove each bring up a "Please wait" box
    // and change nothing. The counter is set back before any check, because a failing check
    // returns from the case at once.
    void listCommandsWaitForMounts() {
        Load({NewShare(QStringLiteral("A"), stSMB)});
        Select(0);
        fmMain->MountOperationsInProgress = 1;
        W<QToolButton>("btnAddShare")->click();
        W<QToolButton>("btnRemoveShare")->click();
        fmMain->MountOperationsInProgress = 0;
        QCOMPARE(fmMain->Shares.size(), 1);
        QCOMPARE(Dialogs.size(), 2);
        QVERIFY(Dialogs.first().startsWith(QStringLiteral("Please wait|")));
    }

    // The coordinates are relative to row 0's rectangle: 100 pixels in hits the label, 20 pixels
    // in hits the menu mark. A click on the label only selects the row. Each click on the mark
    // toggles the entry's menu state, its box, its row's UserRole and the menu. On the Undefined
    // row, a click on the mark selects the row but does not put the entry in the menu.
    void clickOnMenuMark() {
        TNetworkShare Undefined = NewShare(QStringLiteral("U"), stUndefined);
        Undefined.isEnabledInMenu = false;
        Load({NewShare(QStringLiteral("NAS"), stSMB), Undefined});
        Select(0);
        const QRect Row = Tree->visualItemRect(Tree->topLevelItem(0));
        QTest::mouseClick(Tree->viewport(), Qt::LeftButton, {}, QPoint(Row.left() + 100, Row.center().y()));
        QVERIFY(fmMain->Shares[0].isEnabledInMenu);
        QTest::mouseClick(Tree->viewport(), Qt::LeftButton, {}, QPoint(Row.left() + 20, Row.center().y()));
        QVERIFY(!fmMain->Shares[0].isEnabledInMenu);
        QVERIFY(!W<QCheckBox>("cbActive")->isChecked());
        QCOMPARE(Tree->topLevelItem(0)->data(0, Qt::UserRole).toInt(), int(stSMB));
        QCOMPARE(MenuItems(fmMain), QStringList());
        QTest::mouseClick(Tree->viewport(), Qt::LeftButton, {}, QPoint(Row.left() + 20, Row.center().y()));
        QVERIFY(fmMain->Shares[0].isEnabledInMenu);
        QCOMPARE(Tree->topLevelItem(0)->data(0, Qt::UserRole).toInt(), int(stSMB) + 10);
        QCOMPARE(MenuItems(fmMain), QStringList({"NAS"}));
        const QRect Second = Tree->visualItemRect(Tree->topLevelItem(1));
        QTest::mouseClick(Tree->viewport(), Qt::LeftButton, {},
                          QPoint(Second.left() + 20, Second.center().y()));
        QCOMPARE(SelectedRow(Tree), 1);
        QVERIFY(!fmMain->Shares[1].isEnabledInMenu);
        QVERIFY(!W<QCheckBox>("cbActive")->isEnabled());
    }

    // A mounted share's row ends with a blank and a mark, and an unmounted one with three blanks;
    // "Name & Co" shows its "&" as written. After IsMounted is cleared, UpdateTrayMenu updates the
    // same tree item in place, as the pointer comparison shows.
    void mountedMarker() {
        TNetworkShare Share = NewShare(QStringLiteral("NAS"), stSMB);
        Share.IsMounted = true;
        Load({Share, NewShare(QStringLiteral("Name & Co"), stSMB)});
        QCOMPARE(TreeRows(Tree), QStringList({QStringLiteral("NAS \u26A1"), QStringLiteral("Name & Co   ")}));
        QTreeWidgetItem* Row = Tree->topLevelItem(0);
        fmMain->Shares[0].IsMounted = false;
        fmMain->UpdateTrayMenu();
        QCOMPARE(Tree->topLevelItem(0), Row);
        QCOMPARE(Row->text(0), QStringLiteral("NAS   "));
    }

    // ---- Advanced page (the Wake-on-LAN fields are usable only while Wake-on-LAN is on)

    void macAddressKeys() {
        // Traced: "a1 gb2c3d4e5f6" typed into the cleared first field gives six upper-case groups.
        // Each field passes focus on after two digits, and the blank and the "g" are dropped.
        Load({WakingShare()});
        Select(0);
        ShowAdvancedPage();
        for (const char* Name : {"edMAC1", "edMAC2", "edMAC3", "edMAC4", "edMAC5", "edMAC6"})
            W<QLineEdit>(Name)->clear();
        W<QLineEdit>("edMAC1")->setFocus();
        TypeAtFocus(QStringLiteral("a1 gb2c3d4e5f6"));
        QStringList Fields;
        for (const char* Name : {"edMAC1", "edMAC2", "edMAC3", "edMAC4", "edMAC5", "edMAC6"})
            Fields << W<QLineEdit>(Name)->text();
        QCOMPARE(Fields, QStringList({"A1", "B2", "C3", "D4", "E5", "F6"}));
        QCOMPARE(fmMain->Shares[0].WOLMac, QStringLiteral("A1:B2:C3:D4:E5:F6"));
        // A seventh digit has nowhere to go.
        TypeAtFocus(QStringLiteral("7"));
        // The seventh digit is dropped, and edMAC6 keeps F6.
        QCOMPARE(W<QLineEdit>("edMAC6")->text(), QStringLiteral("F6"));

        W<QLineEdit>("edMAC3")->clear();
        // An empty group is stored as 00.
        QCOMPARE(fmMain->Shares[0].WOLMac, QStringLiteral("A1:B2:00:D4:E5:F6"));
        W<QLineEdit>("edMAC2")->clear();
        W<QLineEdit>("edMAC2")->setFocus();
        // ":" moves focus to the next field at once. The single digit stays "1" in its field and
        // is stored as "01".
        TypeAtFocus(QStringLiteral("1:"));
        QCOMPARE(QApplication::focusWidget(), W<QWidget>("edMAC3"));
        QCOMPARE(W<QLineEdit>("edMAC2")->text(), QStringLiteral("1"));
        QCOMPARE(fmMain->Shares[0].WOLMac, QStringLiteral("A1:01:00:D4:E5:F6"));

        // Pasted text is typed in by the same rules; a ":" moves on to the next field and
        // replaces what it held.
        W<QLineEdit>("edMAC1")->setFocus();
        W<QLineEdit>("edMAC1")->selectAll();
        QGuiApplication::clipboard()->setText(QStringLiteral("0a:1b:2c:3d:4e:5f"));
        QTest::keySequence(W<QLineEdit>("edMAC1"), QKeySequence::Paste);
        QCOMPARE(fmMain->Shares[0].WOLMac, QStringLiteral("0A:1B:2C:3D:4E:5F"));
        // Clipboard text with no address leaves the stored address as it was; a full address
        // pasted with the button replaces all six groups.
        QGuiApplication::clipboard()->setText(QStringLiteral("zz"));
        W<QPushButton>("btnPasteMAC")->click();
        QCOMPARE(fmMain->Shares[0].WOLMac, QStringLiteral("0A:1B:2C:3D:4E:5F"));
        QGuiApplication::clipboard()->setText(QStringLiteral("de:ad:be:ef:00:01"));
        W<QPushButton>("btnPasteMAC")->click();
        QCOMPARE(fmMain->Shares[0].WOLMac, QStringLiteral("DE:AD:BE:EF:00:01"));
    }

    // Typed goes into the cleared first field key by key. Traced: in "300" the last 0 would make
    // 300, above 255, so it starts the second field. "1921" fills the first field with three
    // digits, so the 1 goes on to the next. In "1x0" the letter is dropped. Fields left empty are
    // stored as 255, so "" stores 255.255.255.255.
    void broadcastKeys_data() {
        QTest::addColumn<QString>("Typed");
        QTest::addColumn<QStringList>("Fields");
        QTest::addColumn<QString>("Stored");
        QTest::newRow("address") << "192.168.1.255" << QStringList({"192", "168", "1", "255"})
                                 << "192.168.1.255";
        QTest::newRow("above 255") << "300" << QStringList({"30", "0", "", ""}) << "30.0.255.255";
        QTest::newRow("four digits") << "1921" << QStringList({"192", "1", "", ""}) << "192.1.255.255";
        QTest::newRow("letters") << "1x0" << QStringList({"10", "", "", ""}) << "10.255.255.255";
        QTest::newRow("nothing") << "" << QStringList({"", "", "", ""}) << "255.255.255.255";
    }
    void broadcastKeys() {
        QFETCH(QString, Typed);
        QFETCH(QStringList, Fields);
        QFETCH(QString, Stored);
        Load({WakingShare()});
        Select(0);
        ShowAdvancedPage();
        const char* Names[] = {"edFirstBroadcastIPnumber", "edSecondBroadcastIPnumber",
                               "edThirdBroadcastIPnumber", "edFourthBroadcastIPnumber"};
        for (const char* Name : Names)
            W<QLineEdit>(Name)->clear();
        W<QLineEdit>(Names[0])->setFocus();
        TypeAtFocus(Typed);
        QStringList Actual;
        for (const char* Name : Names)
            Actual << W<QLineEdit>(Name)->text();
        QCOMPARE(Actual, Fields);
        QCOMPARE(fmMain->Shares[0].WOLBroadcast, Stored);
    }

    void broadcastPasteAndPort() {
        Load({WakingShare()});
        Select(0);
        ShowAdvancedPage();
        QGuiApplication::clipboard()->setText(QStringLiteral("1.2.3.4"));
        W<QPushButton>("btnBroadcastIPPaste")->click();
        QCOMPARE(fmMain->Shares[0].WOLBroadcast, QStringLiteral("255.255.255.255"));
        QGuiApplication::clipboard()->setText(QStringLiteral("10.0.0.255"));
        W<QPushButton>("btnBroadcastIPPaste")->click();
        QCOMPARE(W<QLineEdit>("edFirstBroadcastIPnumber")->text(), QStringLiteral("10"));
        QCOMPARE(W<QLineEdit>("edFourthBroadcastIPnumber")->text(), QStringLiteral("255"));
        QCOMPARE(fmMain->Shares[0].WOLBroadcast, QStringLiteral("10.0.0.255"));
        // Text without an address shows four zeros, and what is stored is what is shown.
        QGuiApplication::clipboard()->setText(QStringLiteral("no address"));
        W<QPushButton>("btnBroadcastIPPaste")->click();
        QCOMPARE(fmMain->Shares[0].WOLBroadcast, QStringLiteral("0.0.0.0"));
        W<QPushButton>("btnDefaultBroadcastIP")->click();
        QCOMPARE(fmMain->Shares[0].WOLBroadcast, QStringLiteral("255.255.255.255"));

        // Port traced: "a1b2" keeps only the digits, giving 12. An empty field confirmed with
        // Return shows and stores 9, and "99999" set directly leaves the stored 9 in place.
        auto* Port = W<QLineEdit>("edWakeOnLANPort");
        Port->selectAll();
        QTest::keyClicks(Port, "a1b2");
        QCOMPARE(Port->text(), QStringLiteral("12"));
        QCOMPARE(fmMain->Shares[0].WOLPort, 12);
        Port->clear();
        QTest::keyClick(Port, Qt::Key_Return);
        QCOMPARE(Port->text(), QStringLiteral("9"));
        QCOMPARE(fmMain->Shares[0].WOLPort, 9);
        Port->setText(QStringLiteral("99999"));
        QCOMPARE(fmMain->Shares[0].WOLPort, 9);
    }

    // The attempt counter starts at 50. Turning on-appear on sets it to 0 and sends the helper a
    // request containing "FORCEUPDATEALL". Only requests made after Before are searched, so
    // earlier requests cannot satisfy the check.
    void onAppearRestartsAttempts() {
        TNetworkShare Share = WakingShare();
        Share.AutoMountOnAppearAttempts = 50;
        Load({Share});
        Select(0);
        ShowAdvancedPage();
        const qsizetype Before = Helper->Requests().size();
        W<QCheckBox>("cbAutoMountOnAppear")->click();
        QVERIFY(fmMain->Shares[0].AutoMountOnAppear);
        QCOMPARE(fmMain->Shares[0].AutoMountOnAppearAttempts, 0);
        const QList<QByteArray> Requests = Helper->Requests().mid(Before);
        QVERIFY2(std::any_of(Requests.begin(), Requests.end(),
                             [](const QByteArray& Request) { return Request.contains("FORCEUPDATEALL"); }),
                 "the helper was not asked for a fresh pass");
    }

    // Without a server address, Detect brings up the error box and changes neither the MAC fields
    // nor the stored address.
    void detectWithoutServer() {
        TNetworkShare Share = WakingShare();
        Share.URL.clear();
        Share.WOLMac = QStringLiteral("01:02:03:04:05:06");
        Load({Share});
        Select(0);
        ShowAdvancedPage();
        W<QPushButton>("btnDetectMAC")->click();
        QCOMPARE(Dialogs,
                 QStringList({"Server Address Error|The entered Server Address does not allow for MAC "
                              "detection.\nPlease try entering a servername that resolves, or use an IP "
                              "address."}));
        QCOMPARE(W<QLineEdit>("edMAC1")->text(), QStringLiteral("01"));
        QCOMPARE(fmMain->Shares[0].WOLMac, QStringLiteral("01:02:03:04:05:06"));
    }

    // A neighbour entry of this namespace's own: the address is found in the table without asking
    // the network.
    void detectFromNeighbourTable() {
        // Needs root inside the test namespace, arp, and a network namespace of its own.
        // unshare(CLONE_NEWNET) moves this process into a new, empty namespace, so the links and
        // the permanent neighbour entry made below exist only there. Detect must then read the
        // address from that entry without any dialog.
        DROVANA_REQUIRE(TestSupport::InTestNamespace() && ::geteuid() == 0,
                        "needs root inside the test namespace (scripts/run-tests)");
        DROVANA_REQUIRE(QFileInfo::exists("/usr/sbin/arp"), "arp is not installed");
        DROVANA_REQUIRE(::unshare(CLONE_NEWNET) == 0, "cannot make a network namespace");
        // Each ip call must exit with 0; a nonzero code fails the case at that step.
        const auto Ip = [](const QStringList& Arguments) { return QProcess::execute("ip", Arguments) == 0; };
        QVERIFY(Ip({"link", "set", "lo", "up"}));
        QVERIFY(Ip({"link", "add", "drvedit0", "type", "veth", "peer", "name", "drvedit1"}));
        QVERIFY(Ip({"link", "set", "drvedit1", "up"}));
        QVERIFY(Ip({"addr", "add", "198.51.100.1/24", "dev", "drvedit0"}));
        QVERIFY(Ip({"link", "set", "drvedit0", "up"}));
        QVERIFY(Ip({"neigh", "add", "198.51.100.20", "lladdr", "02:1a:2b:3c:4d:5e", "dev", "drvedit0", "nud",
                    "permanent"}));
        TNetworkShare Share = WakingShare();
        Share.URL = QStringLiteral("198.51.100.20");
        Load({Share});
        Select(0);
        ShowAdvancedPage();
        W<QPushButton>("btnDetectMAC")->click();
        QCOMPARE(Dialogs, QStringList());
        QCOMPARE(W<QLineEdit>("edMAC2")->text(), QStringLiteral("1A"));
        QCOMPARE(fmMain->Shares[0].WOLMac, QStringLiteral("02:1A:2B:3C:4D:5E"));

        // Test Wake On LAN sends what the editor shows to a listener on this host.
        QUdpSocket Listener;
        // Port 0 lets the system pick a free port. The broadcast typed below is the loopback
        // address, so the packets reach this listener.
        QVERIFY(Listener.bind(QHostAddress::LocalHost, 0));
        for (const char* Name : {"edFirstBroadcastIPnumber", "edSecondBroadcastIPnumber",
                                 "edThirdBroadcastIPnumber", "edFourthBroadcastIPnumber"})
            W<QLineEdit>(Name)->clear();
        W<QLineEdit>("edFirstBroadcastIPnumber")->setFocus();
        TypeAtFocus(QStringLiteral("127.0.0.1"));
        QCOMPARE(fmMain->Shares[0].WOLBroadcast, QStringLiteral("127.0.0.1"));
        W<QLineEdit>("edWakeOnLANPort")->setText(QString::number(Listener.localPort()));
        W<QPushButton>("btnTestWOL")->click();
        // The expected packet is the Wake-on-LAN magic packet: six 0xFF bytes followed by the MAC
        // address repeated 16 times, here the address detected above.
        QByteArray Expected(6, char(0xFF));
        for (int I = 0; I < 16; ++I)
            Expected += QByteArray::fromHex("021a2b3c4d5e");
        int Received = 0;
        // Each wait lasts up to 2000 ms. The loop stops at four datagrams or at the first wait
        // that times out, and the count must then be 4.
        while (Received < 4 && Listener.waitForReadyRead(2000))
            while (Listener.hasPendingDatagrams()) {
                // The buffer is sized from the pending datagram, so each datagram is read whole
                // and compared byte for byte.
                QByteArray Datagram(Listener.pendingDatagramSize(), 0);
                Listener.readDatagram(Datagram.data(), Datagram.size());
                QCOMPARE(Datagram, Expected);
                ++Received;
            }
        QCOMPARE(Received, 4);
    }

    // The path is the script's, also where it begins with "-": the shell never reads it as its
    // options.
    void testScript() {
        // The script is created in a temporary folder that is made current, so its relative name
        // is found there. The scope guard restores the current folder even when a check returns
        // early. The script writes "ran" and its argument count to the marker file, so "ran 0"
        // proves it ran with no arguments.
        QTemporaryDir Folder;
        const QString Marker = Folder.filePath(QStringLiteral("marker"));
        const QString Script = QStringLiteral("-script with blank.sh");
        const QString Before = QDir::currentPath();
        QVERIFY(QDir::setCurrent(Folder.path()));
        const auto Back = qScopeGuard([&Before] { QDir::setCurrent(Before); });
        QFile File(Folder.filePath(Script));
        QVERIFY(File.open(QIODevice::WriteOnly));
        File.write("printf 'ran %s' \"$#\" > '" + QFile::encodeName(Marker) + "'\n");
        File.close();
        Load({WakingShare()});
        Select(0);
        ShowAdvancedPage();
        W<QLineEdit>("edAutoRunScript")->clear();
        W<QPushButton>("btnTestScript")->click();
        // With the path empty, the button only sends a notification, recorded as "title|text".
        QCOMPARE(Notifications.Delivered, QStringList({"Drovana|No script defined"}));
        W<QLineEdit>("edAutoRunScript")->setText(Script);
        QCOMPARE(fmMain->Shares[0].AutoRunScript, Script);
        W<QPushButton>("btnTestScript")->click();
        QFile Result(Marker);
        QVERIFY(Result.open(QIODevice::ReadOnly));
        QCOMPARE(Result.readAll(), QByteArray("ran 0"));
    }

    // The mount-folder dialog: a folder in the home folder is written with "~", the home folder
    // itself as "~"; any other folder, one whose name only begins like the home folder's too,
    // as chosen. Cancelling changes nothing.
    void mountFolderDialog_data() {
        // Chosen is relative to a temporary root, and Stored is the expected path, with "{root}"
        // turned into the root's path by the case. HOME is set to a folder inside the root. The
        // "beside the home folder" row names a sibling whose name begins with the home folder's
        // name, and it must stay absolute. An empty Chosen cancels the dialog and leaves
        // "/mnt/before".
        QTest::addColumn<QString>("Chosen");
        QTest::addColumn<QString>("Stored");
        QTest::newRow("inside the home folder") << "anne/Mounts"
                                                << "~/Mounts";
        QTest::newRow("the home folder") << "anne"
                                         << "~";
        QTest::newRow("beside the home folder") << "anne2"
                                                << "{root}/anne2";
        QTest::newRow("cancelled") << ""
                                   << "/mnt/before";
    }
    // The old HOME is put back by the scope guard, even when a check returns early.
    void mountFolderDialog() {
        QFETCH(QString, Chosen);
        QFETCH(QString, Stored);
        QTemporaryDir Root;
        for (const char* Folder : {"anne/Mounts", "anne2"})
            QVERIFY(QDir().mkpath(Root.filePath(QLatin1String(Folder))));
        const QByteArray Home = qgetenv("HOME");
        qputenv("HOME", QFile::encodeName(Root.filePath(QStringLiteral("anne"))));
        const auto Back = qScopeGuard([&Home] { qputenv("HOME", Home); });
        TNetworkShare Share = NewShare(QStringLiteral("NAS"), stNFS);
        Share.UseVolumes = false;
        Share.CustomMountPath = QStringLiteral("/mnt/before");
        Load({Share});
        Select(0);
        QString Title;
        QObject Owner;
        // The handler answers the next modal file dialog. It records the title, then either
        // rejects the dialog or enters the chosen path in the dialog's file-name field and
        // accepts.
        AppTest::WhenModal<QFileDialog>(&Owner, [&](QFileDialog* Dialog) {
            Title = Dialog->windowTitle();
            if (Chosen.isEmpty()) {
                static_cast<QDialog*>(Dialog)->reject();
                return;
            }
            Find<QLineEdit>(Dialog, "fileNameEdit")->setText(Root.filePath(Chosen));
            static_cast<QDialog*>(Dialog)->accept();
        });
        W<QPushButton>("btnBrowseMountpoint")->click();
        QCOMPARE(Title, QStringLiteral("Select Custom Mount Directory"));
        Stored.replace(QStringLiteral("{root}"), Root.path());
        QCOMPARE(fmMain->Shares[0].CustomMountPath, Stored);
        QCOMPARE(W<QLineEdit>("edCustomMountPoint")->text(), Stored);
    }

    // The script dialog lists hidden files too; the chosen file becomes the share's script.
    void scriptDialog() {
        // The script's name begins with a dot, which makes it a hidden file. The first dialog is
        // only inspected and rejected, leaving the old script. The second accepts the hidden
        // file's full path, which is then shown and stored.
        QTemporaryDir Folder;
        const QString Script = Folder.filePath(QStringLiteral(".on-mount.sh"));
        QFile File(Script);
        QVERIFY(File.open(QIODevice::WriteOnly));
        File.close();
        TNetworkShare Share = WakingShare();
        Share.AutoRunScript = QStringLiteral("/opt/before.sh");
        Load({Share});
        Select(0);
        ShowAdvancedPage();
        QString Title;
        bool Hidden = false;
        QObject Owner;
        AppTest::WhenModal<QFileDialog>(&Owner, [&](QFileDialog* Dialog) {
            Title = Dialog->windowTitle();
            Hidden = Dialog->filter().testFlag(QDir::Hidden);
            static_cast<QDialog*>(Dialog)->reject();
        });
        W<QPushButton>("btnBrowseScript")->click();
        QCOMPARE(Title, QStringLiteral("Select Script File"));
        QVERIFY(Hidden);
        QCOMPARE(fmMain->Shares[0].AutoRunScript, QStringLiteral("/opt/before.sh"));
        AppTest::WhenModal<QFileDialog>(&Owner, [&](QFileDialog* Dialog) {
            Find<QLineEdit>(Dialog, "fileNameEdit")->setText(Script);
            static_cast<QDialog*>(Dialog)->accept();
        });
        W<QPushButton>("btnBrowseScript")->click();
        QCOMPARE(W<QLineEdit>("edAutoRunScript")->text(), Script);
        QCOMPARE(fmMain->Shares[0].AutoRunScript, Script);
    }

    // Each warning leads to its own help page; the NFS warning to none.
    void warningLeadsToItsHelp_data() {
        // Address is the page expected for the warning. "{readme}" is turned into a file URL of
        // README.md beside the test binary, and an empty Address means no page at all.
        QTest::addColumn<int>("Type");
        QTest::addColumn<QString>("Address");
        QTest::newRow("FTP") << int(stFTP) << "https://filezilla-project.org/";
        QTest::newRow("WebDAV without HTTPS") << int(stWebDav) << "https://en.wikipedia.org/wiki/WebDAV";
        QTest::newRow("SSHFS missing") << int(stSSHFS) << "https://github.com/libfuse/sshfs";
        QTest::newRow("SSH with a password") << int(stSSH) << "{readme}#ssh-keys";
        QTest::newRow("NFS") << int(stNFS) << "";
    }
    // TMissingSSHFS makes the SSHFS warning show, HTTPS off makes WebDAV warn, and the password
    // makes SSH warn. The two browsers record what is opened for the https and file schemes. Both
    // the label and the icon are clicked, so each page is expected twice.
    void warningLeadsToItsHelp() {
        QFETCH(int, Type);
        QFETCH(QString, Address);
        const TMissingSSHFS NoSSHFS;
        TNetworkShare Share = NewShare(QStringLiteral("Box"), TNetworkShareType(Type));
        Share.UseSSL = false;
        Share.Password = QStringLiteral("pw");
        Load({Share});
        Select(0);
        QVERIFY(Shown("pnWarning"));
        AppTest::TBrowser Web(QStringLiteral("https"));
        AppTest::TBrowser Files(QStringLiteral("file"));
        QTest::mouseClick(W<QLabel>("lblWarning_Explain"), Qt::LeftButton);
        QTest::mouseClick(W<QLabel>("lblWarningIcon"), Qt::LeftButton);
        QList<QUrl> Expected;
        if (!Address.isEmpty()) {
            const QUrl Url(Address.replace(
                QStringLiteral("{readme}"),
                QUrl::fromLocalFile(QCoreApplication::applicationDirPath() + QStringLiteral("/README.md"))
                    .toString()));
            Expected = {Url, Url};
        }
        QCOMPARE(Web.Opened + Files.Opened, Expected);
    }
};

// QTEST_MAIN creates the application and runs the private slots in declaration order, with init
// and cleanup around each case. The moc file is included because the Q_OBJECT class is declared in
// this file.
QTEST_MAIN(TestShareEditor)
#include "test_shareeditor.moc"
