// The preferences window offscreen: start-up, the log, the debug menu, the password check.
#include "about.h"
#include "apptestsupport.h"
#include "browsertestsupport.h"
#include "drovanaprogram.h"
#include "fakehelper.h"
#include "mainunit.h"
#include "mounttools.h"
#include "notificationcenter.h"
#include "pwdDialogUnit.h"
#include "sharetreenode.h"
#include "statusarea.h"
#include "testsupport.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <memory>
#include <optional>
#include <stdexcept>

using namespace AppTest;

namespace {

// Stands in for the notification center that initTestCase installs, so nothing reaches the
// desktop. Each notification is appended to Delivered in the order it arrives. init clears the
// list before every test, so a count is always for the current test only.
class TRecordingCenter : public TNotificationCenter {
public:
    void Deliver(const TNotification& Notification) override { Delivered.append(Notification); }
    QList<TNotification> Delivered;
};

// Answers the password dialog (recording what its entry field held when shown), then, when the
// answer is refused, the error message.
struct TPasswordAnswer {
    // A marker that differs from the empty string. A test comparing this to QString() therefore
    // fails if the dialog never appeared, instead of passing on an untouched field.
    QString EntryWhenShown = QStringLiteral("<not shown>");
    // ErrorTitle and ErrorText stay empty unless the refusal message box was shown;
    // askPasswordAccepted uses an empty ErrorText to prove nothing was refused.
    QString ErrorTitle;
    QString ErrorText;

    // Must be called before the action that opens the dialog. The tests read the recorded fields
    // right after that action returns, so both handlers have to be waiting by then.
    void Give(const QString& Password, bool PressOK) {
        // The handler captures this, so the TPasswordAnswer must still exist when the dialog
        // appears; each test keeps it on the stack around the trigger.
        WhenModal<TpwdDialog>(&Owner, [this, Password, PressOK](TpwdDialog* Dialog) {
            auto* Entry = Find<QLineEdit>(Dialog, "edPassword");
            // The text is read before it is overwritten. This is what
            // passwordEntryEmptyOnEveryShow and askPasswordRefused compare against QString().
            EntryWhenShown = Entry->text();
            Entry->setText(Password);
            // PressOK picks OK or Cancel. Per askPasswordRefused's rows, Cancel also ends in the
            // "Incorrect Password." box, so the second handler is needed either way.
            QTest::mouseClick(Find<QPushButton>(Dialog, PressOK ? "btnOK" : "btnCancel"), Qt::LeftButton);
        });
        // Catches the refusal box and records its title and text. It then presses OK so the box
        // closes and the triggering call can return to the test.
        WhenModal<QMessageBox>(&Owner, [this](QMessageBox* Box) {
            ErrorTitle = Box->windowTitle();
            ErrorText = Box->text();
            Box->button(QMessageBox::Ok)->click();
        });
    }

private:
    // The answers still waiting go with the object.
    QObject Owner;
};

} // namespace

// Every test makes the application windows afresh and cleanup destroys them. The fake helper and
// the notification center are set once for the whole case. aboutWithoutHelperVersion swaps in a
// helper that never answers, and that one stays until cleanupTestCase, so later tests must not
// rely on a helper's answers.
class TestMainWindow : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        // Set before any window exists, so every notification from every test lands in
        // Notifications.
        SetNotificationCenter(&Notifications);
        // The window reaches the helper at start; one that answers keeps the log to what is tested.
        Helper = std::make_unique<TFakeHelper>();
    }

    // Reassigning the unique_ptr deletes the previous QTemporaryDir, which removes its folder
    // along with what the last test saved there.
    void init() {
        // Each test starts from no preference file; what a test saves stays with it.
        ConfigHome = std::make_unique<QTemporaryDir>();
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(ConfigHome->path()));
        StatusArea = true;
        // The probe reads the member on every call rather than capturing its value. A test can
        // therefore flip StatusArea before CreateApplicationWindows, as
        // withoutStatusAreaThePreferencesWindowOpens does.
        SetStatusAreaProbe([this] { return StatusArea; });
        Notifications.Delivered.clear();
    }

    // Closes modal widgets one after another until none is active. Closing one may make another
    // the active one, and a test that failed with a dialog open must not leave it to the next
    // test.
    void cleanup() {
        for (QWidget* Modal = QApplication::activeModalWidget(); Modal;
             Modal = QApplication::activeModalWidget())
            Modal->close();
        DestroyApplicationWindows();
        ResetShareDefaults();
    }

    // The center pointer is cleared here, while Notifications still exists; Notifications itself
    // goes only with the test object.
    void cleanupTestCase() {
        Helper.reset();
        SetNotificationCenter(nullptr);
        SetStatusAreaProbe({});
    }

    void startsHiddenInTheStatusArea() {
        CreateApplicationWindows();
        // Lets anything queued during start run first. A window that start-up shows through an
        // event would then be caught by the next check.
        QCoreApplication::processEvents();
        QVERIFY(!fmMain->isVisible());
        QCOMPARE(fmMain->windowTitle(), QStringLiteral("Drovana v3.0.15 - Preferences"));

        auto* Tray = Find<QSystemTrayIcon>(fmMain, "TrayIcon");
        auto* Menu = Find<QMenu>(fmMain, "TrayMenu");
        QCOMPARE(Tray->contextMenu(), Menu);
        QVERIFY(!Tray->icon().isNull());

        // The tray menu has exactly six entries in this order: separator, AutoMount, Preferences,
        // the help submenu, quit separator and Quit.
        const QList<QAction*> Items = Menu->actions();
        QCOMPARE(Items.size(), 6);
        QCOMPARE(Items[0]->objectName(), QStringLiteral("TrayMenu_Separator"));
        QVERIFY(Items[0]->isSeparator());
        QCOMPARE(Items[1]->objectName(), QStringLiteral("TrayMenu_AutoMount"));
        QCOMPARE(Items[1]->text(), QStringLiteral("Execute AutoMount"));
        QCOMPARE(Items[2]->objectName(), QStringLiteral("TrayMenu_Preferences"));
        QCOMPARE(Items[2]->text(), QStringLiteral("Preferences"));
        QVERIFY(Items[2]->isVisible());
        auto* Submenu = Find<QMenu>(fmMain, "TrayMenu_HelpAndAboutSubmenu");
        QCOMPARE(Items[3]->menu(), Submenu);
        QCOMPARE(Items[3]->text(), QStringLiteral("Help && About"));
        QCOMPARE(Items[4]->objectName(), QStringLiteral("TrayMenu_QuitSeparator"));
        QVERIFY(Items[4]->isSeparator() && Items[4]->isVisible());
        QCOMPARE(Items[5]->objectName(), QStringLiteral("TrayMenu_Quit"));
        QCOMPARE(Items[5]->text(), QStringLiteral("Quit Drovana"));
        QCOMPARE(Items[5]->shortcut(), QKeySequence(QKeySequence::Quit));

        // In the help submenu, Admin and its separator start hidden. Only the separator before
        // About is visible, and its object name is not checked.
        const QList<QAction*> Help = Submenu->actions();
        QCOMPARE(Help.size(), 5);
        QCOMPARE(Help[0]->objectName(), QStringLiteral("TrayMenu_Help"));
        QCOMPARE(Help[0]->text(), QStringLiteral("Help (website)"));
        QCOMPARE(Help[1]->objectName(), QStringLiteral("TrayMenu_AdminSeparator"));
        QVERIFY(Help[1]->isSeparator() && !Help[1]->isVisible());
        QCOMPARE(Help[2]->objectName(), QStringLiteral("TrayMenu_Admin"));
        QCOMPARE(Help[2]->text(), QStringLiteral("Admin"));
        QVERIFY(!Help[2]->isVisible());
        QVERIFY(Help[3]->isSeparator() && Help[3]->isVisible());
        QCOMPARE(Help[4]->objectName(), QStringLiteral("TrayMenu_About"));
        QCOMPARE(Help[4]->text(), QStringLiteral("About Drovana v3.0.15 (Build 46)"));

        // With the status area probe answering true, start-up writes no status-area warning to the
        // log.
        QVERIFY(!LogLines(fmMain).join(QLatin1Char('\n')).contains(QStringLiteral("No status area")));
    }

    // A program ended during a mount left that mount's login in the temporary folder: the next
    // start removes it and says so.
    void startRemovesWhatAnInterruptedMountLeft() {
        QTemporaryDir Temp;
        // TMPDIR points at a fresh folder, so the start looks only at what this test planted
        // there.
        const TestSupport::TEnvironmentValue TempValue("TMPDIR", QFile::encodeName(Temp.path()));
        const QString Folder = Temp.filePath(QStringLiteral("drovana-mount-Ab3dE9"));
        // Plants a folder holding a one-line secrets file. Its permissions are then limited to the
        // owner before the application starts.
        QVERIFY(TestSupport::WriteFileInFolders(Folder + QStringLiteral("/secrets"),
                                                "/home/me/Mountpoints/dav bob secret\n"));
        QVERIFY(QFile::setPermissions(Folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        CreateApplicationWindows();
        // The start removes the whole folder, not only the secrets file in it.
        QVERIFY(!QFileInfo::exists(Folder));
        // A newline is appended to the joined log so that matching the path followed by a newline
        // requires the path to end its line. A longer path with the same start would not match.
        const QString Log = LogLines(fmMain).join(QLatin1Char('\n')) + QLatin1Char('\n');
        QVERIFY2(
            Log.contains(QStringLiteral(": Removed the login settings that an interrupted mount left in ") +
                         Folder + QLatin1Char('\n')),
            qPrintable(Log));
    }

    void startStateOfThePreferencesWindow() {
        CreateApplicationWindows();
        // The log starts hidden, and the window is as high as the pages without it.
        QVERIFY(!Find<QPlainTextEdit>(fmMain, "memoLog")->isVisibleTo(fmMain));
        QVERIFY(!Find<QPushButton>(fmMain, "btnShowLog")->isVisibleTo(fmMain));
        QVERIFY(!Find<QLabel>(fmMain, "lblShareID")->isVisibleTo(fmMain));
        // The height with the log hidden; debugLogPaneShowsAndHides expects the same 640 again
        // once the log is hidden.
        QCOMPARE(fmMain->height(), 640);
        QVERIFY(Find<QLabel>(fmMain, "lblButtonHint")->text().isEmpty());

        auto* Pages = Find<QTabWidget>(fmMain, "pcShareOrPreferences");
        QCOMPARE(Pages->currentWidget()->objectName(), QStringLiteral("tsShareDefinitions"));
        QCOMPARE(Pages->tabText(Pages->indexOf(Find<QWidget>(fmMain, "tsPreferences"))),
                 QStringLiteral("Preferences && SSH Keys"));
        QVERIFY(Pages->indexOf(Find<QWidget>(fmMain, "tsNetworkInfo")) >= 0);
        auto* Editor = Find<QTabWidget>(fmMain, "pcShareSettings");
        QVERIFY(!Editor->isVisibleTo(fmMain));
        QCOMPARE(Editor->currentWidget()->objectName(), QStringLiteral("tsBasicShareSettings"));

        // Both combo boxes list exactly ChoosableShareTypeCount types, in the order of
        // ShareTypeDescriptions, so an index means the same type in either box.
        for (const char* Name : {"cbMountType", "cbPrefs_DefaultShareType"}) {
            auto* Combo = Find<QComboBox>(fmMain, Name);
            QCOMPARE(Combo->count(), ChoosableShareTypeCount);
            for (int Type = 0; Type < ChoosableShareTypeCount; ++Type)
                QCOMPARE(Combo->itemText(Type), QString::fromUtf8(ShareTypeDescriptions[Type]));
        }
        QCOMPARE(Find<QTableWidget>(fmMain, "sgNetwerkInfo")->rowCount(), 0);
        QCOMPARE(Find<QTableWidget>(fmMain, "sgWiFiInfo")->rowCount(), 0);
        QVERIFY(fmMain->Shares.isEmpty());
        // After start, SSHKeyFile holds no leading "~".
        QVERIFY(!SSHKeyFile.startsWith(QLatin1Char('~')));
    }

    void withoutStatusAreaThePreferencesWindowOpens() {
        // Set before the windows are made, because the probe is consulted during start-up.
        StatusArea = false;
        CreateApplicationWindows();
        // QTRY_VERIFY is used because the window appears only once events have run.
        QTRY_VERIFY(fmMain->isVisible());
        QCOMPARE(Find<QTabWidget>(fmMain, "pcShareOrPreferences")->currentWidget()->objectName(),
                 QStringLiteral("tsShareDefinitions"));
        const QString Log = LogLines(fmMain).join(QLatin1Char('\n'));
        QVERIFY2(Log.contains(QStringLiteral("No status area on this desktop")), qPrintable(Log));
    }

    void closeButtonOnlyHides() {
        CreateApplicationWindows();
        Find<QAction>(fmMain, "TrayMenu_Preferences")->trigger();
        QVERIFY(fmMain->isVisible());
        auto* Reveal = Find<QCheckBox>(fmMain, "cbRevealPassword");
        // An administrator allowed it: no test asks the real authority.
        fmMain->IsAdminAuthorized = [] { return true; };
        Reveal->setChecked(true);
        QVERIFY(Reveal->isChecked());
        // close() reports success, yet Quitting stays false: closing only hides the window.
        QVERIFY(fmMain->close());
        QVERIFY(!fmMain->isVisible());
        QVERIFY(!fmMain->Quitting);
        // A revealed share password is masked again once the window is away.
        QVERIFY(!Reveal->isChecked());
        // Still there to be opened again.
        Find<QAction>(fmMain, "TrayMenu_Preferences")->trigger();
        QVERIFY(fmMain->isVisible());
    }

    void logKeepsItsLineLimit() {
        CreateApplicationWindows();
        // Start-up writes lines of its own.
        fmMain->dbMenu_ClearLogClick();
        // Worked example: after L1 to L10000 there are 10000 lines, and L10001 makes 10001, the
        // limit. L10002 and L10003 each push out the oldest line, so 10001 lines remain, from L3
        // to L10003.
        for (int Line = 1; Line <= 10000; ++Line)
            fmMain->AddToLog(QStringLiteral("L%1").arg(Line), false);
        QCOMPARE(LogLines(fmMain).size(), 10000);
        fmMain->AddToLog(QStringLiteral("L10001"), false);
        QCOMPARE(LogLines(fmMain).size(), 10001);
        fmMain->AddToLog(QStringLiteral("L10002"), false);
        fmMain->AddToLog(QStringLiteral("L10003"), false);
        const QStringList Lines = LogLines(fmMain);
        QCOMPARE(Lines.size(), 10001);
        QCOMPARE(Lines.first(), QStringLiteral("L3"));
        QCOMPARE(Lines.last(), QStringLiteral("L10003"));
    }

    void logLineWithAndWithoutTime() {
        CreateApplicationWindows();
        // Start-up writes lines of its own.
        fmMain->dbMenu_ClearLogClick();
        // With false the text is written exactly as given, leading and trailing spaces included.
        // With true the time is put in front, which WithoutTime strips off before comparing.
        fmMain->AddToLog(QStringLiteral("  written: as it is  "), false);
        fmMain->AddToLog(QStringLiteral("with the time"), true);
        const QStringList Lines = LogLines(fmMain);
        QCOMPARE(Lines.size(), 2);
        QCOMPARE(Lines[0], QStringLiteral("  written: as it is  "));
        QCOMPARE(WithoutTime(Lines[1]), QStringLiteral("with the time"));
    }

    // A log line never lets events run, shown or not: whatever step logs would have any event
    // run in the middle of it.
    void logLinesRunNoEvents() {
        CreateApplicationWindows();
        Find<QAction>(fmMain, "TrayMenu_Preferences")->trigger();
        bool Ran = false;
        // A zero-delay timer can only fire when events are processed. Ran stays false through each
        // AddToLog only if neither call, with the log hidden or shown, ran the event loop.
        QTimer::singleShot(0, fmMain, [&Ran] { Ran = true; });
        fmMain->AddToLog(QStringLiteral("hidden"), false);
        QVERIFY(!Ran);
        fmMain->ShowHideLog();
        QVERIFY(Find<QPlainTextEdit>(fmMain, "memoLog")->isVisible());
        fmMain->AddToLog(QStringLiteral("visible"), false);
        QVERIFY(!Ran);
        // Proves the timer really was pending: once events run, it fires.
        QTRY_VERIFY(Ran);
    }

    void debugLogPaneShowsAndHides() {
        CreateApplicationWindows();
        auto* Button = Find<QPushButton>(fmMain, "btnShowLog");
        auto* Log = Find<QPlainTextEdit>(fmMain, "memoLog");
        // Control, Option and Command held together reveal the button; releasing a key hides it.
        QTest::keyPress(fmMain, Qt::Key_Meta, Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
        QVERIFY(Button->isVisibleTo(fmMain));
        QCOMPARE(Button->text(), QStringLiteral("Show Debug Log"));
        QTest::keyRelease(fmMain, Qt::Key_Meta, Qt::ControlModifier | Qt::AltModifier);
        QVERIFY(!Button->isVisibleTo(fmMain));

        QTest::keyPress(fmMain, Qt::Key_Meta, Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
        Button->click();
        QVERIFY(Log->isVisibleTo(fmMain));
        QVERIFY(Find<QLabel>(fmMain, "lblShareID")->isVisibleTo(fmMain));
        QCOMPARE(Button->text(), QStringLiteral("Hide Debug Log"));
        // The window grows to 976 while the log is shown and goes back to 640 when it is hidden.
        QCOMPARE(fmMain->height(), 976);
        // With the log shown the button stays.
        QTest::keyRelease(fmMain, Qt::Key_Meta, Qt::ControlModifier | Qt::AltModifier);
        QVERIFY(Button->isVisibleTo(fmMain));

        Button->click();
        QVERIFY(!Log->isVisibleTo(fmMain));
        QVERIFY(!Button->isVisibleTo(fmMain));
        QCOMPARE(Button->text(), QStringLiteral("Show Debug Log"));
        QCOMPARE(fmMain->height(), 640);
    }

    void debugMenuItems() {
        CreateApplicationWindows();
        auto* Menu = Find<QMenu>(fmMain, "DebugMenu");
        QStringList Items;
        // Separators become "-" and other items become "objectName=text", so one list comparison
        // checks both order and captions.
        for (const QAction* Action : Menu->actions())
            Items << (Action->isSeparator() ? QStringLiteral("-")
                                            : Action->objectName() + QLatin1Char('=') + Action->text());
        const QStringList Expected = {
            QStringLiteral("dbMenu_ClearLog=Clear Log"),
            QStringLiteral("-"),
            QStringLiteral("dbMenu_CopyLog=Copy Log"),
            QStringLiteral("-"),
            QStringLiteral("dbMenu_ShowActiveShares=Show Active Shares"),
            QStringLiteral("dbMenu_HelpertoolList=Force New list for Helpertool"),
            QStringLiteral("-"),
            QStringLiteral("dbMenu_DumpSelectedShareInfo=Dump Selected Share Info"),
            QStringLiteral("dbMenu_DumpAllShareInfo=Dump All Shares Info"),
            QStringLiteral("-"),
            QStringLiteral("dbMenu_SavePreferences=Save Preferences"),
        };
        QCOMPARE(Items, Expected);

        // It is the log's context menu.
        auto* Log = Find<QPlainTextEdit>(fmMain, "memoLog");
        QCOMPARE(Log->contextMenuPolicy(), Qt::CustomContextMenu);
        // The signal is emitted directly, as a right click on the log would emit it. The menu
        // appears through the event loop, hence QTRY_VERIFY.
        emit Log->customContextMenuRequested(QPoint(4, 4));
        QTRY_VERIFY(Menu->isVisible());
        // Hidden so that no popup is left over for the next test.
        Menu->hide();
    }

    // Expected clipboard text is the lines joined by '\n'. There is no trailing newline, and empty
    // lines, even an empty first line or all-empty lines, are kept. The empty log expects an empty
    // clipboard.
    void copyLog_data() {
        QTest::addColumn<QStringList>("Lines");
        QTest::newRow("empty log") << QStringList();
        QTest::newRow("one line") << QStringList{QStringLiteral("only line")};
        QTest::newRow("several lines")
            << QStringList{QStringLiteral("first"), QString(), QStringLiteral("third \u26A1")};
        QTest::newRow("empty first line") << QStringList{QString(), QStringLiteral("below the empty line")};
        QTest::newRow("only empty lines") << QStringList{QString(), QString(), QString()};
    }
    void copyLog() {
        QFETCH(QStringList, Lines);
        CreateApplicationWindows();
        fmMain->dbMenu_ClearLogClick();
        for (const QString& Line : Lines)
            fmMain->AddToLog(Line, false);
        // Preset text makes a copy that does nothing fail, even for the empty-log row.
        QGuiApplication::clipboard()->setText(QStringLiteral("left over"));
        Find<QAction>(fmMain, "dbMenu_CopyLog")->trigger();
        QCOMPARE(QGuiApplication::clipboard()->text(), Lines.join(QLatin1Char('\n')));
    }

    void clearLog() {
        CreateApplicationWindows();
        fmMain->AddToLog(QStringLiteral("something"), true);
        Find<QAction>(fmMain, "dbMenu_ClearLog")->trigger();
        QVERIFY(LogLines(fmMain).isEmpty());
    }

    // Shares exist, but the tree has no nodes, so nothing can be selected.
    void dumpSelectedWithoutSelection() {
        CreateApplicationWindows();
        AddShares();
        Find<QAction>(fmMain, "dbMenu_ClearLog")->trigger();
        Find<QAction>(fmMain, "dbMenu_DumpSelectedShareInfo")->trigger();
        const QStringList Lines = LogLines(fmMain);
        QCOMPARE(Lines.size(), 1);
        QCOMPARE(WithoutTime(Lines.first()), QStringLiteral("SHARE INFO DUMP: No share selected"));
    }

    void dumpSelectedShare() {
        CreateApplicationWindows();
        AddShares();
        auto* Tree = Find<QTreeWidget>(fmMain, "tvDefinedShares");
        for (int Index = 0; Index < fmMain->Shares.size(); ++Index) {
            // The tree is filled by hand with one node per share, holding its GUID and index.
            // Selecting top-level item 1 therefore means "Second share".
            auto* Node = new TShareTreeNode;
            Node->ShareGUID = fmMain->Shares[Index].ShareGUID;
            Node->ShareIndex = Index;
            Node->setText(0, fmMain->Shares[Index].MenuName);
            Tree->addTopLevelItem(Node);
        }
        Tree->topLevelItem(1)->setSelected(true);
        Find<QAction>(fmMain, "dbMenu_ClearLog")->trigger();
        Find<QAction>(fmMain, "dbMenu_DumpSelectedShareInfo")->trigger();
        const QString Logged = Find<QPlainTextEdit>(fmMain, "memoLog")->toPlainText();
        QCOMPARE(WithoutTime(Logged), QStringLiteral("SHARE INFO DUMP: \n") +
                                          DumpShare(fmMain->Shares, 1, QStringLiteral("      ")) +
                                          QLatin1Char('\n'));
        // The dump is indented by six spaces. The second share's password "s3cret" never appears
        // in it.
        QVERIFY(Logged.contains(QStringLiteral("      Menuname: Second share\n")));
        QVERIFY(!Logged.contains(QStringLiteral("s3cret")));
    }

    void dumpSelectedShareAfterTheListChanged() {
        CreateApplicationWindows();
        AddShares();
        auto* Tree = Find<QTreeWidget>(fmMain, "tvDefinedShares");
        auto* Node = new TShareTreeNode;
        // The node refers to share 1 by both GUID and index.
        Node->ShareGUID = fmMain->Shares[1].ShareGUID;
        Node->ShareIndex = 1;
        Tree->addTopLevelItem(Node);
        Node->setSelected(true);
        // The list changed under the tree: the node's index now holds another entry.
        fmMain->Shares.swapItemsAt(0, 1);
        Find<QAction>(fmMain, "dbMenu_ClearLog")->trigger();
        Find<QAction>(fmMain, "dbMenu_DumpSelectedShareInfo")->trigger();
        QVERIFY(Find<QPlainTextEdit>(fmMain, "memoLog")
                    ->toPlainText()
                    .contains(QStringLiteral("      Menuname: Second share\n")));
        // Its share is gone altogether.
        fmMain->Shares.removeAt(0);
        Find<QAction>(fmMain, "dbMenu_ClearLog")->trigger();
        Find<QAction>(fmMain, "dbMenu_DumpSelectedShareInfo")->trigger();
        QCOMPARE(WithoutTime(Find<QPlainTextEdit>(fmMain, "memoLog")->toPlainText()),
                 QStringLiteral("SHARE INFO DUMP: No share selected"));
    }

    void dumpAllShares_data() {
        QTest::addColumn<bool>("WithShares");
        QTest::newRow("empty list") << false;
        QTest::newRow("three entries") << true;
    }
    void dumpAllShares() {
        QFETCH(bool, WithShares);
        CreateApplicationWindows();
        if (WithShares)
            AddShares();
        Find<QAction>(fmMain, "dbMenu_ClearLog")->trigger();
        Find<QAction>(fmMain, "dbMenu_DumpAllShareInfo")->trigger();
        const QString Logged = Find<QPlainTextEdit>(fmMain, "memoLog")->toPlainText();
        QCOMPARE(WithoutTime(Logged), QStringLiteral("ALL SHARES INFO DUMP: \n") +
                                          DumpAllShares(fmMain->Shares) + QLatin1Char('\n'));
        // One "ShareGUID: " per share: 0 for the empty list, 3 after AddShares.
        QCOMPARE(Logged.count(QStringLiteral("ShareGUID: ")), fmMain->Shares.size());
    }

    void showActiveSharesLogsTheReport() {
        CreateApplicationWindows();
        Find<QAction>(fmMain, "dbMenu_ClearLog")->trigger();
        Find<QAction>(fmMain, "dbMenu_ShowActiveShares")->trigger();
        const QString Logged = WithoutTime(Find<QPlainTextEdit>(fmMain, "memoLog")->toPlainText());
        // The report opens with its heading, then an empty line, and ends with a newline.
        QVERIFY2(Logged.startsWith(QStringLiteral("Mounted volumes: \n\n")), qPrintable(Logged));
        QVERIFY(Logged.endsWith(QLatin1Char('\n')));
    }

    void notificationsFollowTheSetting_data() {
        QTest::addColumn<bool>("Enabled");
        QTest::newRow("on") << true;
        QTest::newRow("off") << false;
    }
    void notificationsFollowTheSetting() {
        QFETCH(bool, Enabled);
        CreateApplicationWindows();
        fmMain->ShowNotifications = Enabled;
        // The first argument becomes the subtitle and the second the text. The title is fixed and
        // no sound name is set.
        fmMain->ShowNotification(QStringLiteral("Mount failed"), QStringLiteral("Share Data"));
        QCOMPARE(Notifications.Delivered.size(), Enabled ? 1 : 0);
        if (Enabled) {
            QCOMPARE(Notifications.Delivered.first().Title, QStringLiteral("Drovana"));
            QCOMPARE(Notifications.Delivered.first().Subtitle, QStringLiteral("Mount failed"));
            QCOMPARE(Notifications.Delivered.first().Text, QStringLiteral("Share Data"));
            QVERIFY(Notifications.Delivered.first().SoundName.isEmpty());
        }
    }

    // The wrong passwords differ from "secret" only by case or by a trailing space, so the
    // comparison must be exact. The cancel rows type the right password or nothing and are still
    // refused.
    void askPasswordRefused_data() {
        QTest::addColumn<QString>("Item");
        QTest::addColumn<QString>("Typed");
        QTest::addColumn<bool>("PressOK");
        QTest::newRow("Preferences, cancel")
            << QStringLiteral("TrayMenu_Preferences") << QStringLiteral("secret") << false;
        QTest::newRow("Preferences, wrong password")
            << QStringLiteral("TrayMenu_Preferences") << QStringLiteral("Secret") << true;
        QTest::newRow("Admin, cancel") << QStringLiteral("TrayMenu_Admin") << QString() << false;
        QTest::newRow("Admin, wrong password")
            << QStringLiteral("TrayMenu_Admin") << QStringLiteral("secret ") << true;
    }
    void askPasswordRefused() {
        QFETCH(QString, Item);
        QFETCH(QString, Typed);
        QFETCH(bool, PressOK);
        CreateApplicationWindows();
        fmMain->PasswordForPreferences = true;
        // A password is required and set, so both the Preferences and Admin items must ask before
        // opening anything.
        fmMain->AppPassword = QStringLiteral("secret");
        TPasswordAnswer Answer;
        Answer.Give(Typed, PressOK);
        Find<QAction>(fmMain, Item.toLatin1().constData())->trigger();
        // The entry was empty when the dialog showed, and after the refusal the preferences window
        // stays hidden.
        QCOMPARE(Answer.EntryWhenShown, QString());
        QCOMPARE(Answer.ErrorTitle, QStringLiteral("Drovana"));
        QCOMPARE(Answer.ErrorText, QStringLiteral("Incorrect Password."));
        QVERIFY(!fmMain->isVisible());
    }

    void askPasswordAccepted() {
        CreateApplicationWindows();
        fmMain->PasswordForPreferences = true;
        fmMain->AppPassword = QStringLiteral("secret");
        auto* Pages = Find<QTabWidget>(fmMain, "pcShareOrPreferences");
        auto* Editor = Find<QTabWidget>(fmMain, "pcShareSettings");
        // Both tab widgets are moved off their first pages, so that the checks below show that
        // acceptance resets them.
        Pages->setCurrentWidget(Find<QWidget>(fmMain, "tsNetworkInfo"));
        Editor->setCurrentWidget(Find<QWidget>(fmMain, "tsAdvancedShareSettings"));
        TPasswordAnswer Answer;
        Answer.Give(QStringLiteral("secret"), true);
        Find<QAction>(fmMain, "TrayMenu_Admin")->trigger();
        // Admin, accepted, opens the window on the share list and the basic share settings page.
        QVERIFY(fmMain->isVisible());
        QVERIFY(Answer.ErrorText.isEmpty());
        QCOMPARE(Pages->currentWidget()->objectName(), QStringLiteral("tsShareDefinitions"));
        QCOMPARE(Editor->currentWidget()->objectName(), QStringLiteral("tsBasicShareSettings"));
        // Nothing typed stays behind in the dialog.
        QVERIFY(Find<QLineEdit>(pwdDialog, "edPassword")->text().isEmpty());
    }

    void passwordEntryEmptyOnEveryShow() {
        CreateApplicationWindows();
        fmMain->PasswordForPreferences = true;
        fmMain->AppPassword = QStringLiteral("secret");
        for (int Round = 0; Round < 2; ++Round) {
            // Text is planted in the entry before each round; both rounds must still find it empty
            // when shown. Cancelling makes AskPassword return false.
            Find<QLineEdit>(pwdDialog, "edPassword")->setText(QStringLiteral("left over"));
            TPasswordAnswer Answer;
            Answer.Give(QStringLiteral("typed but cancelled"), false);
            QVERIFY(!fmMain->AskPassword());
            QCOMPARE(Answer.EntryWhenShown, QString());
        }
    }

    void withoutProtectionNoPasswordIsAsked() {
        CreateApplicationWindows();
        fmMain->PasswordForPreferences = false;
        Find<QAction>(fmMain, "TrayMenu_Preferences")->trigger();
        QVERIFY(fmMain->isVisible());
    }

    // Drovana has no web site: its help is the README beside the program.
    void helpOpensTheReadme() {
        CreateApplicationWindows();
        TBrowser Browser(QStringLiteral("file"));
        Find<QAction>(fmMain, "TrayMenu_Help")->trigger();
        QCOMPARE(Browser.Opened,
                 QList<QUrl>{QUrl::fromLocalFile(QCoreApplication::applicationDirPath() + "/README.md")});
    }

    // The program's folder in the build holds the README that its help opens.
    void readmeShipsBesideTheProgram() {
        QFile Source(TestSupport::SourceDir() + QStringLiteral("/README.md"));
        // The copy in the build's src/app folder must match the source README byte for byte.
        QFile Shipped(TestSupport::BuildDir() + QStringLiteral("/src/app/README.md"));
        QVERIFY(Source.open(QIODevice::ReadOnly));
        QVERIFY(Shipped.open(QIODevice::ReadOnly));
        const QByteArray Text = Source.readAll();
        QVERIFY(Shipped.readAll() == Text);
        // The share editor's SSH warning leads to this section ("#ssh-keys").
        QVERIFY(Text.contains("\n## SSH keys\n"));
    }

    void aboutWindow() {
        CreateApplicationWindows();
        auto* Version = Find<QLabel>(fmAbout, "lblVersion");
        // Asking the helper waits, which nothing does while the windows are made: it is asked once
        // the event loop runs. The stand-in helper answers "VERSION 1.0", as the real one does.
        QCOMPARE(Version->text(), QStringLiteral("3.0.15 (Build 46)\nHelpertool "));
        QTRY_COMPARE(Version->text(), QStringLiteral("3.0.15 (Build 46)\nHelpertool v.1.0"));
        // The system's name, its version and the application's architecture, one a line.
        const QStringList OS = Find<QLabel>(fmAbout, "lblOS")->text().split(QLatin1Char('\n'));
        QCOMPARE(OS.size(), 3);
        QVERIFY(!OS[0].isEmpty());
        QVERIFY(OS[1].contains(QStringLiteral("Kernel ")));
        QCOMPARE(OS[2], QStringLiteral("x86-64 (64 bit application)"));
        QCOMPARE(Find<QLabel>(fmAbout, "lblAppName")->text(), QStringLiteral("Drovana"));
        QCOMPARE(Find<QLabel>(fmAbout, "lblAppNameV2")->text(), QStringLiteral("v3"));
        QCOMPARE(Find<QLabel>(fmAbout, "lblVersionCaption")->text(), QStringLiteral("Version:"));
        QCOMPARE(Find<QLabel>(fmAbout, "lblOSCaption")->text(), QStringLiteral("OS:"));
        QVERIFY(Find<QLabel>(fmAbout, "lblCopyright")
                    ->text()
                    .startsWith(QStringLiteral("Copyright \u00A9 2015-")));
        QCOMPARE(Find<QLabel>(fmAbout, "lblFinishSSHPass")->text(), QStringLiteral(")."));
        QCOMPARE(Find<QLabel>(fmAbout, "lblFinishFabrik")->text(), QStringLiteral(")."));
        QCOMPARE(Find<QPushButton>(fmAbout, "btnClose")->text(), QStringLiteral("  Close  "));
        QCOMPARE(fmAbout->windowTitle(), QStringLiteral("About Drovana v3"));
        // The About window is kept above other windows.
        QVERIFY(fmAbout->windowFlags() & Qt::WindowStaysOnTopHint);
        // Owner bounds the handler's life to this test. The handler presses Close, and once
        // trigger returns the window is hidden.
        QObject Owner;
        WhenModal<TfmAbout>(&Owner, [](TfmAbout* About) { Find<QPushButton>(About, "btnClose")->click(); });
        Find<QAction>(fmMain, "TrayMenu_About")->trigger();
        QVERIFY(!fmAbout->isVisible());
    }

    // Each link opens its address, and shows that address as its target.
    void aboutLinks_data() {
        QTest::addColumn<QString>("Link");
        QTest::addColumn<QUrl>("Address");
        QTest::addColumn<QString>("Caption");
        QTest::newRow("home") << "linkQuillbrook"
                              << QUrl::fromLocalFile(QCoreApplication::applicationDirPath() + "/README.md")
                              << "Drovana README";
        QTest::newRow("sshpass") << "linkSSHPass"
                                 << QUrl(QStringLiteral("https://sourceforge.net/projects/sshpass/"))
                                 << "sshpass";
        QTest::newRow("framework") << "linkFabrik" << QUrl(QStringLiteral("https://www.qt.io/")) << "qt.io";
    }
    void aboutLinks() {
        QFETCH(QString, Link);
        QFETCH(QUrl, Address);
        QFETCH(QString, Caption);
        CreateApplicationWindows();
        auto* Label = Find<QLabel>(fmAbout, Link.toLatin1().constData());
        // The label's rich text must hold an anchor whose href is the encoded address and whose
        // caption is the row's text.
        QVERIFY(Label->text().contains(QStringLiteral("href=\"") + QString::fromUtf8(Address.toEncoded()) +
                                       QStringLiteral("\">") + Caption + QStringLiteral("</a>")));
        TBrowser Browser(Address.scheme());
        // Emitting the signal does what a click would; exactly that one address must be opened.
        emit Label->linkActivated(QString::fromUtf8(Address.toEncoded()));
        QCOMPARE(Browser.Opened, QList<QUrl>{Address});
    }

    // A helper that does not answer: the version line says so by an empty helper version.
    void aboutWithoutHelperVersion() {
        // Every request goes unanswered. This helper replaces the shared one and stays for the
        // remaining tests until cleanupTestCase.
        Helper = std::make_unique<TFakeHelper>([](const QByteArray&) { return std::optional<QByteArray>(); });
        CreateApplicationWindows();
        // Asked by the connection once the application runs, and by the About window.
        QTRY_COMPARE(Helper->Requests().count("GETVERSION"), 2);
        QTest::qWait(100);
        QCOMPARE(Find<QLabel>(fmAbout, "lblVersion")->text(),
                 QStringLiteral("3.0.15 (Build 46)\nHelpertool "));
    }

    void passwordDialogTexts() {
        CreateApplicationWindows();
        QCOMPARE(pwdDialog->windowTitle(), QStringLiteral("Drovana"));
        auto* Needed = Find<QLabel>(pwdDialog, "lblPasswordNeeded");
        QCOMPARE(Needed->text(), QStringLiteral("This function is password protected."));
        QVERIFY(Needed->font().bold());
        QCOMPARE(Find<QLabel>(pwdDialog, "lblPassword")->text(),
                 QStringLiteral("Please enter the required password:"));
        QCOMPARE(Find<QLineEdit>(pwdDialog, "edPassword")->echoMode(), QLineEdit::Password);
        QCOMPARE(Find<QPushButton>(pwdDialog, "btnCancel")->text(), QStringLiteral("Cancel"));
        auto* OK = Find<QPushButton>(pwdDialog, "btnOK");
        QCOMPARE(OK->text(), QStringLiteral("OK"));
        // OK is the default button; passwordAcceptedWithReturn relies on this for Return in the
        // entry field.
        QVERIFY(OK->isDefault());
    }

    // Return in the entry field answers OK.
    void passwordAcceptedWithReturn() {
        CreateApplicationWindows();
        // AskPassword is called directly, so the dialog is shown whatever PasswordForPreferences
        // holds; Shown leaving its marker proves it appeared.
        fmMain->AppPassword = QStringLiteral("secret");
        QObject Owner;
        QString Shown = QStringLiteral("<not shown>");
        WhenModal<TpwdDialog>(&Owner, [&Shown](TpwdDialog* Dialog) {
            auto* Entry = Find<QLineEdit>(Dialog, "edPassword");
            Shown = Entry->text();
            // Types the password key by key, then Return, which accepts as OK does, so AskPassword
            // returns true.
            QTest::keyClicks(Entry, QStringLiteral("secret"));
            QTest::keyClick(Entry, Qt::Key_Return);
        });
        QVERIFY(fmMain->AskPassword());
        QCOMPARE(Shown, QString());
    }

    void handlerErrorsAreLoggedNotThrown() {
        CreateApplicationWindows();
        // Guarded catches the exception and logs it as "ERROR in", the handler's name, ": " and
        // the exception's message, instead of letting it propagate.
        fmMain->Guarded("SomeHandler", [] { throw std::runtime_error("disk on fire"); });
        const QStringList Lines = LogLines(fmMain);
        QVERIFY(!Lines.isEmpty());
        QCOMPARE(WithoutTime(Lines.last()), QStringLiteral("ERROR in SomeHandler: disk on fire"));
    }

private:
    // Appends three shares. AppendShare fills GUID and Index with the new entry's values, which
    // the next lines use. The second share has a password and names the first share's GUID as its
    // fallback server; the third is appended with true as its last argument.
    static void AddShares() {
        QString GUID;
        int Index = -1;
        AppendShare(fmMain->Shares, GUID, Index, false);
        fmMain->Shares[Index].MenuName = QStringLiteral("First share");
        const QString FirstGUID = GUID;
        AppendShare(fmMain->Shares, GUID, Index, false);
        fmMain->Shares[Index].MenuName = QStringLiteral("Second share");
        fmMain->Shares[Index].Password = QStringLiteral("s3cret");
        fmMain->Shares[Index].FallbackServerGUID = FirstGUID;
        AppendShare(fmMain->Shares, GUID, Index, true);
    }

    // Read through the status-area probe on every call; init sets it back to true.
    bool StatusArea = true;
    // Lives as long as the test object; it is registered in initTestCase and unregistered in
    // cleanupTestCase.
    TRecordingCenter Notifications;
    std::unique_ptr<TFakeHelper> Helper;
    // Replaced in each init, which removes the previous test's preference folder.
    std::unique_ptr<QTemporaryDir> ConfigHome;
};

QTEST_MAIN(TestMainWindow)
#include "test_mainwindow.moc"
