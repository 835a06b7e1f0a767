// The application settings page driven as a user would: each control writes its setting (and, for
// the new-share defaults, the global that new shares start from), and the change reaches the
// preference file when the window is closed or the application quits. Also the status timer, the
// autostart entry, the menu items that protection hides, and revealing the password.
#include "apptestsupport.h"
#include "drovanaprogram.h"
#include "fakehelper.h"
#include "inifile.h"
#include "mainunit.h"
#include "mounttools.h"
#include "notificationcenter.h"
#include "statusarea.h"
#include "systemtools.h"
#include "testsupport.h"
#include "vrx_ModalSheetDialog.h"

#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <sys/stat.h>

#include <memory>

using namespace AppTest;

namespace {

// Set as DROVANA_CIPHER_KEY in initTestCase, so the SecretSauce value the window writes can be
// deciphered with the same key in controlsReachTheFile.
const QByteArray TestKey("TestKey1");

// Gives booleans the "1"/"0" form the preference file uses, so field values and file values
// compare as text.
QString Bool(bool Value) {
    return Value ? QStringLiteral("1") : QStringLiteral("0");
}

// A setting by its key's name: the window's field, or the global that new shares start from.
QString Setting(const QString& Name) {
    // Values are read from the live window and globals at the moment of the call, so one call
    // before and one after the steps shows the change.
    const TfmMain& W = *fmMain;
    const QList<QPair<QString, QString>> Values = {
        {"ShowNotifications", Bool(W.ShowNotifications)},
        {"FilterNotifications", Bool(W.FilterNotifications)},
        {"SuccessFullPingRequired", Bool(W.SuccessFullPingRequired)},
        {"QuickUnmount", Bool(W.QuickUnmount)},
        {"RemountOnWakeup", Bool(W.RemountOnWakeup)},
        {"RestoreWindowPosition", Bool(W.RestoreWindowPosition)},
        {"RevealInFinderShowContent", Bool(W.RevealInFinderShowContent)},
        {"MenuGroupHasHorizontalLine", Bool(W.MenuGroupHasHorizontalLine)},
        {"UseSSHStatusPolling", Bool(W.UseSSHStatusPolling)},
        {"SSHStatusFrequency", QString::number(W.SSHStatusFrequency)},
        {"MountOnAppear_Attempts", QString::number(W.MountOnAppear_Attempts)},
        {"AutoRun", Bool(W.AutoRun)},
        {"PasswordForPreferences", Bool(W.PasswordForPreferences)},
        {"PasswordForQuit", Bool(W.PasswordForQuit)},
        {"AppPassword", W.AppPassword},
        {"DefaultShareType", ShareTypeToStr(DefaultShareType)},
        {"DefaultEnabledInMenu", Bool(DefaultEnabledInMenu)},
        {"DefaultMenuName", DefaultMenuName},
        {"DefaultCustomMountPath", DefaultCustomMountPath},
        {"DefaultUseVolumes", Bool(DefaultUseVolumes)},
        {"DefaultAutoMenuName", Bool(DefaultAutoMenuName)},
        {"DefaultAutoNameType", Bool(DefaultAutoNameType)},
        {"DefaultAutoNamePath", Bool(DefaultAutoNamePath)},
        {"DefaultAutoNameServerName", Bool(DefaultAutoNameServerName)},
        {"DefaultAutoNameWOL", Bool(DefaultAutoNameWOL)},
        {"DefaultPingFirst", Bool(DefaultPingFirst)},
    };
    // A plain linear search over the table; an unknown name falls through to a marker text that
    // never equals a real value, so a misspelt Name fails the comparison loudly.
    for (const auto& [Key, Value] : Values)
        if (Key == Name)
            return Value;
    return QStringLiteral("<no setting ") + Name + QLatin1Char('>');
}

// A click where a user clicks a check box or radio button: on its mark.
void ClickMark(QAbstractButton* Button) {
    // Eight pixels in from the left edge, at half the height: for a box 20 pixels high that is (8,
    // 10), where the indicator sits rather than on the label text.
    QTest::mouseClick(Button, Qt::LeftButton, {}, QPoint(8, Button->height() / 2));
}

// "click:Name", "type:Name:text" (replacing what the field holds) or "key:Name:Up".
void Perform(const QString& Step) {
    // Parts[0] is the verb and Parts[1] the control's object name; any further parts form the
    // text.
    const QStringList Parts = Step.split(QLatin1Char(':'));
    QWidget* Control = Find<QWidget>(fmMain, Parts[1].toUtf8().constData());
    if (Parts[0] == QLatin1String("click")) {
        ClickMark(static_cast<QAbstractButton*>(Control));
    } else if (Parts[0] == QLatin1String("type")) {
        // A spin box gets its keys through its inner line edit; Ctrl+A selects what is there, so
        // the typed text replaces it rather than being appended.
        QWidget* Edit = qobject_cast<QSpinBox*>(Control) ? Control->findChild<QLineEdit*>() : Control;
        Edit->setFocus();
        QTest::keyClick(Edit, Qt::Key_A, Qt::ControlModifier);
        // Rejoining from part 2 keeps colons inside the text: "type:Edit:a:b" types "a:b".
        QTest::keyClicks(Edit, Parts.mid(2).join(QLatin1Char(':')));
    } else if (Parts[0] == QLatin1String("key")) {
        Control->setFocus();
        // Any word other than "Up" presses Down.
        QTest::keyClick(Control, Parts[2] == QLatin1String("Up") ? Qt::Key_Up : Qt::Key_Down);
    } else {
        // An unknown verb fails the running test function.
        QFAIL(qPrintable(QStringLiteral("unknown step ") + Step));
    }
}

} // namespace

// Each test starts from a fresh config and home folder and from reset share defaults, and opens
// the window on its Preferences page through Start.
class TestSettingsPage : public QObject {
    Q_OBJECT

    TSilentCenter Notifications;
    // Made once in initTestCase and kept for the whole test case; released in cleanupTestCase.
    std::unique_ptr<TFakeHelper> Helper;
    // Replaced in each init, which deletes the previous folder and everything written to it.
    std::unique_ptr<QTemporaryDir> ConfigHome;

    // Where the program writes its preferences under XDG_CONFIG_HOME, which init points at
    // ConfigHome.
    QString PrefsFile() const {
        return ConfigHome->path() + QStringLiteral("/Drovana/Drovana.Preferences.ini");
    }
    // The login autostart entry, also under XDG_CONFIG_HOME.
    QString AutostartFile() const {
        return ConfigHome->path() + QStringLiteral("/autostart/drovana.desktop");
    }

    // The texts of the messages shown, each answered with OK, until the result goes.
    static auto RecordMessages(QStringList& Told) {
        // Every sheet dialog is answered with OK after its text is recorded; the lambda holds Told
        // by reference, so Told must be declared before the returned guard, as the tests do.
        SetSheetDialogAnswerer([&Told](QMessageBox& Box) -> QAbstractButton* {
            Told << Box.text();
            return Box.button(QMessageBox::Ok);
        });
        // The guard clears the answerer when it is destroyed, so the caller must keep it in a
        // variable; a guard that is not kept would clear the answerer at once.
        return qScopeGuard([] { SetSheetDialogAnswerer({}); });
    }

    // The preferences are opened through the tray menu's handler, as a user would open them, and
    // then the Preferences tab is selected, so every control used below is on the page that is
    // shown.
    void Start() {
        CreateApplicationWindows();
        fmMain->TrayMenu_PreferencesClick(nullptr);
        Find<QTabWidget>(fmMain, "pcShareOrPreferences")
            ->setCurrentWidget(Find<QWidget>(fmMain, "tsPreferences"));
        QVERIFY(QTest::qWaitForWindowExposed(fmMain));
    }

private slots:
    // The cipher key must be set before any window exists, so every SecretSauce write in this test
    // case uses TestKey.
    void initTestCase() {
        qputenv("DROVANA_CIPHER_KEY", TestKey);
        SetNotificationCenter(&Notifications);
        SetStatusAreaProbe([] { return true; });
        Helper = std::make_unique<TFakeHelper>();
    }
    // HOME is pointed at a folder inside ConfigHome, so "~" in defaultMountFolder expands to a
    // known path; the folder is made because the path must exist.
    void init() {
        ConfigHome = std::make_unique<QTemporaryDir>();
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(ConfigHome->path()));
        qputenv("HOME", QFile::encodeName(ConfigHome->path() + QStringLiteral("/home")));
        QDir().mkpath(ConfigHome->path() + QStringLiteral("/home"));
        // Share defaults are globals, so they are reset around each test, or one test's edits
        // would leak into the next.
        ResetShareDefaults();
    }
    // The windows are destroyed before the defaults are reset, so any save made while closing
    // cannot write the reset values back.
    void cleanup() {
        DestroyApplicationWindows();
        ResetShareDefaults();
    }
    void cleanupTestCase() {
        Helper.reset();
        SetStatusAreaProbe({});
        SetNotificationCenter(nullptr);
    }

    // One row per control: the steps, the setting they change and its new value, the file key, and
    // the text stored there.
    void controlsReachTheFile_data() {
        QTest::addColumn<QStringList>("Steps");
        QTest::addColumn<QString>("Name");
        QTest::addColumn<QString>("Value");
        QTest::addColumn<QString>("Key");
        QTest::addColumn<QString>("Stored");
        // Rows alternate between saving through Quit and through the close button, so both ways
        // are checked.
        QTest::addColumn<bool>("Quit");
        // Builds a data row from plain strings in the columns' order.
        const auto Row = [](const char* Title, const QStringList& Steps, const char* Name, const char* Value,
                            const char* Key, const char* Stored, bool Quit) {
            QTest::newRow(Title) << Steps << QString::fromUtf8(Name) << QString::fromUtf8(Value)
                                 << QString::fromUtf8(Key) << QString::fromUtf8(Stored) << Quit;
        };
        // Each control moves its setting away from the value a first start gives it.
        Row("notifications", {"click:cbPrefs_Notifications"}, "ShowNotifications", "0",
            "Application/ShowNotifications", "0", false);
        // Rows are in pairs, alternating Quit between false and true.
        Row("notification filter", {"click:cbFilterMountNotifications"}, "FilterNotifications", "0",
            "Application/FilterNotifications", "0", true);
        Row("ping required", {"click:cbPrefs_SuccessfilPingRequired"}, "SuccessFullPingRequired", "0",
            "Application/SuccessFullPingRequired", "0", false);
        Row("quick unmount", {"click:cbPrefs_QuickUnmount"}, "QuickUnmount", "0", "Application/QuickUnmount",
            "0", true);
        Row("remount after sleep", {"click:cbPrefs_RemountAfterSleep"}, "RemountOnWakeup", "1",
            "Application/RemountOnWakeup", "1", false);
        Row("window position", {"click:cbPrefs_RestoreWindowPosition"}, "RestoreWindowPosition", "1",
            "Application/RestoreWindowPosition", "1", true);
        Row("reveal content", {"click:rbRevealInFinder_Content"}, "RevealInFinderShowContent", "1",
            "Application/RevealInFinderShowContent", "1", false);
        Row("menu divider lines", {"click:cbMenuGroupHasHorizontallLine"}, "MenuGroupHasHorizontalLine", "0",
            "Application/MenuGroupHasHorizontalLine", "0", true);
        Row("status polling", {"click:cbPrefs_SSHStatusPolling"}, "UseSSHStatusPolling", "0",
            "Application/UseSSHStatusPolling", "0", false);
        Row("polling interval", {"type:sePrefs_SSHStatusPolling:17"}, "SSHStatusFrequency", "17",
            "Application/SSHStatusFrequency", "17", true);
        Row("mount attempts", {"type:seMountOnAppear_Attempts:9"}, "MountOnAppear_Attempts", "9",
            "Application/MountOnAppear_Attempts", "9", false);
        Row("start at login", {"click:cbPrefs_AutoRun"}, "AutoRun", "0", "Application/AutoRun", "0", true);
        // The two protection flags and the password share one SecretSauce entry: the first
        // character is the Preferences flag, the second the Quit flag, then the password. So
        // Preferences on gives "10", Quit on gives "01", and password "s3cr=t" with both flags off
        // gives "00s3cr=t".
        Row("hide Preferences", {"click:cbPasswordForPreferences"}, "PasswordForPreferences", "1",
            "Application/SecretSauce", "10", false);
        Row("hide Quit", {"click:cbPasswordForQuit"}, "PasswordForQuit", "1", "Application/SecretSauce", "01",
            true);
        Row("admin password", {"type:edPasswordProtect:s3cr=t"}, "AppPassword", "s3cr=t",
            "Application/SecretSauce", "00s3cr=t", false);
        // Up moves the combo to the item before the default, which is stSSH.
        Row("default type SSH", {"key:cbPrefs_DefaultShareType:Up"}, "DefaultShareType", "stSSH",
            "ShareDefaults/ShareType", "stSSH", true);
        Row("default enabled", {"click:cbPrefs_DefaultEnabled"}, "DefaultEnabledInMenu", "0",
            "ShareDefaults/Enabled", "0", false);
        Row("default label", {"type:edPrefs_DefaultMenuName:Neu"}, "DefaultMenuName", "Neu",
            "ShareDefaults/MenuLabel", "Neu", true);
        // The radio button comes first, because the path field is greyed out until shares are set
        // to use their own mount path.
        Row("default mount path",
            {"click:rbPrefs_DefaultReplacesVolumes", "type:edPrefs_DefaultCustomMountPoint:/srv/mnt/"},
            "DefaultCustomMountPath", "/srv/mnt/", "ShareDefaults/CustomMountPath", "/srv/mnt/", false);
        Row("default own path", {"click:rbPrefs_DefaultReplacesVolumes"}, "DefaultUseVolumes", "0",
            "ShareDefaults/Default_UseVolumes", "0", true);
        Row("default automatic label", {"click:cbPrefs_MenuName_AutoMenuName"}, "DefaultAutoMenuName", "0",
            "ShareDefaults/AutoLabel", "0", false);
        Row("label with type", {"click:cbPrefs_MenuName_MountType"}, "DefaultAutoNameType", "1",
            "ShareDefaults/AutoLabel_MountType", "1", true);
        Row("label with path", {"click:cbPrefs_MenuName_RemotePath"}, "DefaultAutoNamePath", "0",
            "ShareDefaults/AutoLabel_RemotePath", "0", false);
        Row("label with server", {"click:cbPrefs_MenuName_ServerName"}, "DefaultAutoNameServerName", "0",
            "ShareDefaults/AutoLabel_ServerName", "0", true);
        Row("label with WOL", {"click:cbPrefs_MenuName_WOL"}, "DefaultAutoNameWOL", "1",
            "ShareDefaults/AutoLabel_WakeOnLAN", "1", false);
        Row("default ping first", {"click:cbPrefs_PingFirst"}, "DefaultPingFirst", "1",
            "ShareDefaults/Default_PingFirst", "1", true);
    }
    // Runs one row: checks the setting starts elsewhere, performs the steps, checks the setting,
    // then saves by quitting or closing and reads the stored text back from the file.
    void controlsReachTheFile() {
        QFETCH(QStringList, Steps);
        QFETCH(QString, Name);
        QFETCH(QString, Value);
        QFETCH(QString, Key);
        QFETCH(QString, Stored);
        QFETCH(bool, Quit);
        Start();
        // Ensures the steps really change the setting; a row whose value is already the starting
        // value would prove nothing.
        QVERIFY(Setting(Name) != Value);
        for (const QString& Step : Steps)
            Perform(Step);
        QCOMPARE(Setting(Name), Value);
        if (Quit) {
            // QuitDrovana asks the event loop to end; the queued quit and exec that follow consume
            // that request here.
            fmMain->QuitDrovana();
            // Quitting asked the event loop to end; a loop run to its end takes that back, so the
            // dialogs of later tests do not end at once.
            QTimer::singleShot(0, [] { QCoreApplication::quit(); });
            QCoreApplication::exec();
        } else
            QTest::mouseClick(Find<QPushButton>(fmMain, "btnClosePrefs"), Qt::LeftButton);
        QVERIFY(!fmMain->isVisible());
        const TIniFile Ini(PrefsFile());
        // "Application/SecretSauce" splits into the section "Application" and the entry
        // "SecretSauce".
        const QString Section = Key.section(QLatin1Char('/'), 0, 0);
        const QString Entry = Key.section(QLatin1Char('/'), 1);
        QString Written = Ini.ReadString(Section, Entry, QStringLiteral("<absent>"));
        if (Entry == QLatin1String("SecretSauce"))
            Written = DecryptString(QString::fromLatin1(TestKey), Written);
        QCOMPARE(Written, Stored);
    }

    // The interval applies to the timer at once; unticking stops it and greys out mounting on
    // appearance in the share editor.
    void pollingTimerFollowsItsSettings() {
        // The timer runs from the start at 5000 ms, that is, the default 5 seconds times 1000.
        Start();
        QTimer* Timer = fmMain->StatusUpdateTimer;
        QVERIFY(Timer->isActive());
        QCOMPARE(Timer->interval(), 5000);
        Perform(QStringLiteral("type:sePrefs_SSHStatusPolling:10"));
        // Typing 10 seconds gives 10000 ms at once, without saving or restarting the window.
        QCOMPARE(Timer->interval(), 10000);
        QVERIFY(Timer->isActive());
        // More than 5000 ms remaining shows the timer was restarted with the new interval.
        QVERIFY(Timer->remainingTime() > 5000);
        Perform(QStringLiteral("click:cbPrefs_SSHStatusPolling"));
        // Unticking polling stops the timer and greys out mounting on appearance, which needs
        // polling.
        QVERIFY(!Timer->isActive());
        QVERIFY(!Find<QWidget>(fmMain, "cbAutoMountOnAppear")->isEnabled());
        QVERIFY(!Find<QWidget>(fmMain, "lblAutoMountOnAppearExplain")->isEnabled());
        Perform(QStringLiteral("click:cbPrefs_SSHStatusPolling"));
        QVERIFY(Timer->isActive());
        QCOMPARE(Timer->interval(), 10000);
        QVERIFY(Find<QWidget>(fmMain, "cbAutoMountOnAppear")->isEnabled());
        // The spin edit keeps its range.
        Perform(QStringLiteral("type:sePrefs_SSHStatusPolling:999"));
        // The spin box refuses the keystroke that would pass its maximum, so typing "999" into the
        // interval keeps "99", and "5000" into the attempts keeps "500".
        QCOMPARE(fmMain->SSHStatusFrequency, 99);
        Perform(QStringLiteral("type:seMountOnAppear_Attempts:5000"));
        QCOMPARE(fmMain->MountOnAppear_Attempts, 500);
    }

    // Values outside the ranges of the controls, in the file, are brought into them when loaded.
    void loadedValuesKeepTheRanges_data() {
        // Each row writes out-of-range values and gives the values expected after loading.
        QTest::addColumn<QByteArray>("Values");
        QTest::addColumn<int>("Frequency");
        QTest::addColumn<int>("Attempts");
        // Below range: 1 is raised to 2 and -5 to 0; above range: 9999 is lowered to 600 and 5000
        // to 1000.
        QTest::newRow("below") << QByteArray("SSHStatusFrequency=1\nMountOnAppear_Attempts=-5\n") << 2 << 0;
        QTest::newRow("above") << QByteArray("SSHStatusFrequency=9999\nMountOnAppear_Attempts=5000\n") << 600
                               << 1000;
    }
    void loadedValuesKeepTheRanges() {
        QFETCH(QByteArray, Values);
        QFETCH(int, Frequency);
        QFETCH(int, Attempts);
        // The file is written before Start, so the window loads it.
        QDir().mkpath(QFileInfo(PrefsFile()).absolutePath());
        QFile File(PrefsFile());
        QVERIFY(File.open(QIODevice::WriteOnly));
        File.write("[Application]\n" + Values);
        File.close();
        Start();
        QCOMPARE(fmMain->SSHStatusFrequency, Frequency);
        QCOMPARE(Find<QSpinBox>(fmMain, "sePrefs_SSHStatusPolling")->value(), Frequency);
        // The clamped value also drives the timer: 600 seconds gives 600000 ms.
        QCOMPARE(fmMain->StatusUpdateTimer->interval(), Frequency * 1000);
        QCOMPARE(fmMain->MountOnAppear_Attempts, Attempts);
        QCOMPARE(Find<QSpinBox>(fmMain, "seMountOnAppear_Attempts")->value(), Attempts);
    }

    // A first start writes the entry itself; a later start leaves it alone, and the box adds or
    // removes it.
    void startAtLoginWritesTheAutostartEntry() {
        // A first start keeps the default: the program starts at login.
        Start();
        QVERIFY(Find<QCheckBox>(fmMain, "cbPrefs_AutoRun")->isChecked());
        const QByteArray Entry = TestSupport::ReadFile(AutostartFile());
        QVERIFY2(Entry.contains("\nName=Drovana\n"), Entry.constData());
        // The program path is quoted in Exec, so a path with spaces still starts.
        const QByteArray Exec =
            "\nExec=\"" + QFile::encodeName(QCoreApplication::applicationFilePath()) + "\"\n";
        QVERIFY2(Entry.contains(Exec), Entry.constData());
        // Not written again at the next start.
        struct stat Before {};
        // The inode and nanosecond modification time taken before the restart must match after it;
        // the 20 ms wait means a rewrite would show a later time.
        QCOMPARE(::stat(QFile::encodeName(AutostartFile()).constData(), &Before), 0);
        QTest::qWait(20);
        DestroyApplicationWindows();
        Start();
        struct stat After {};
        QCOMPARE(::stat(QFile::encodeName(AutostartFile()).constData(), &After), 0);
        QCOMPARE(After.st_ino, Before.st_ino);
        QCOMPARE(After.st_mtim.tv_nsec, Before.st_mtim.tv_nsec);

        Perform(QStringLiteral("click:cbPrefs_AutoRun"));
        // Unticking removes the file, and the program no longer counts as a login item.
        QVERIFY(!QFile::exists(AutostartFile()));
        QVERIFY(!IsLoginItem());
        Perform(QStringLiteral("click:cbPrefs_AutoRun"));
        QVERIFY(QFile::exists(AutostartFile()));
        QVERIFY(fmMain->AutoRun);
    }

    // The box shows what the desktop will do: an entry that cannot be written leaves it unticked.
    void startAtLoginThatFails() {
        // A plain file named "autostart" where a folder is needed, so the entry cannot be written.
        QDir().mkpath(ConfigHome->path());
        QFile Blocker(ConfigHome->path() + QStringLiteral("/autostart"));
        QVERIFY(Blocker.open(QIODevice::WriteOnly));
        Blocker.close();
        Start();
        auto* Box = Find<QCheckBox>(fmMain, "cbPrefs_AutoRun");
        // The box follows the result, not the preference: it starts unticked, and a click that
        // fails to write leaves it unticked with a logged reason.
        QVERIFY(!Box->isChecked());
        QVERIFY(!fmMain->AutoRun);
        Perform(QStringLiteral("click:cbPrefs_AutoRun"));
        QVERIFY(!Box->isChecked());
        QVERIFY(!fmMain->AutoRun);
        QVERIFY(LogMessages(fmMain).contains(
            QStringLiteral("Unable to start Drovana at login: the autostart entry could not be written")));
    }

    // With Preferences protected, the tray shows Admin and its separator instead; protecting Quit
    // hides Quit with its separator, and unticking brings each back.
    void protectionHidesMenuItems() {
        Start();
        QVERIFY(fmMain->TrayMenu_Preferences->isVisible());
        QVERIFY(!fmMain->TrayMenu_Admin->isVisible());
        Perform(QStringLiteral("click:cbPasswordForPreferences"));
        QVERIFY(!fmMain->TrayMenu_Preferences->isVisible());
        QVERIFY(fmMain->TrayMenu_Admin->isVisible());
        QVERIFY(fmMain->TrayMenu_AdminSeparator->isVisible());
        Perform(QStringLiteral("click:cbPasswordForPreferences"));
        QVERIFY(fmMain->TrayMenu_Preferences->isVisible());
        QVERIFY(!fmMain->TrayMenu_Admin->isVisible());
        QVERIFY(!fmMain->TrayMenu_AdminSeparator->isVisible());

        QVERIFY(fmMain->TrayMenu_Quit->isVisible());
        Perform(QStringLiteral("click:cbPasswordForQuit"));
        QVERIFY(!fmMain->TrayMenu_Quit->isVisible());
        QVERIFY(!fmMain->TrayMenu_QuitSeparator->isVisible());
        Perform(QStringLiteral("click:cbPasswordForQuit"));
        QVERIFY(fmMain->TrayMenu_Quit->isVisible());
        QVERIFY(fmMain->TrayMenu_QuitSeparator->isVisible());
    }

    // IsAdminAuthorized is replaced by a lambda that counts its calls and returns Answer, so the
    // test controls whether the administrator agrees.
    void revealingThePasswordAsksTheAdministrator() {
        Start();
        QStringList Told;
        const auto Reset = RecordMessages(Told);
        bool Answer = false;
        int Asked = 0;
        fmMain->IsAdminAuthorized = [&] {
            ++Asked;
            return Answer;
        };
        auto* Reveal = Find<QCheckBox>(fmMain, "cbRevealPasswordProtect");
        auto* Password = Find<QLineEdit>(fmMain, "edPasswordProtect");
        Perform(QStringLiteral("type:edPasswordProtect:geheim"));
        QCOMPARE(Password->echoMode(), QLineEdit::Password);
        ClickMark(Reveal);
        // A refused reveal asks once, leaves the box unticked and the text hidden, and tells the
        // user.
        QCOMPARE(Asked, 1);
        QVERIFY(!Reveal->isChecked());
        QCOMPARE(Password->echoMode(), QLineEdit::Password);
        // The box does not untick itself without a word.
        const QString Why = QStringLiteral(
            "Showing a stored password needs an administrator's password, and it was not given.");
        QCOMPARE(Told, QStringList{QStringLiteral("The password stays hidden.\n") + Why});
        QCOMPARE(LogMessages(fmMain).last(), QStringLiteral("Password not shown: ") + Why);
        Answer = true;
        ClickMark(Reveal);
        // An agreed reveal shows the text.
        QCOMPARE(Asked, 2);
        QVERIFY(Reveal->isChecked());
        QCOMPARE(Password->echoMode(), QLineEdit::Normal);
        ClickMark(Reveal);
        // Unticking does not ask again: Asked stays at 2.
        QCOMPARE(Asked, 2);
        QCOMPARE(Password->echoMode(), QLineEdit::Password);
        // Closing the window hides it again.
        ClickMark(Reveal);
        QCOMPARE(Password->echoMode(), QLineEdit::Normal);
        // Closing the window unticks the box and hides the text again.
        fmMain->close();
        QVERIFY(!Reveal->isChecked());
        QCOMPARE(Password->echoMode(), QLineEdit::Password);
        // Only the refused reveal was told; unticking and closing say nothing.
        QCOMPARE(Told.size(), 1);
    }

    // Without the system's authority (here: no system bus) the reason is the authority's.
    void revealWithoutTheAuthoritySaysWhy() {
        // No IsAdminAuthorized override here, so the program's own check runs; setChecked takes
        // the same path as a click.
        Start();
        QStringList Told;
        const auto Reset = RecordMessages(Told);
        auto* Reveal = Find<QCheckBox>(fmMain, "cbRevealPassword");
        Reveal->setChecked(true);
        QVERIFY(!Reveal->isChecked());
        QCOMPARE(Told.size(), 1);
        QVERIFY2(Told[0].startsWith(QStringLiteral(
                     "The password stays hidden.\nShowing a stored password needs an administrator's "
                     "password, and the system could not ask for one (no system bus")),
                 qPrintable(Told[0]));
    }

    // The parts of the automatic label are greyed out with it, and the custom mount path is
    // editable only while shares use their own path.
    void newShareDefaultsShapeTheEditor() {
        Start();
        // Unticking the automatic label greys out its parts and keeps their ticks.
        auto* Path = Find<QCheckBox>(fmMain, "cbPrefs_MenuName_RemotePath");
        QVERIFY(Path->isChecked() && Path->isEnabled());
        Perform(QStringLiteral("click:cbPrefs_MenuName_AutoMenuName"));
        for (const char* Name : {"cbPrefs_MenuName_MountType", "cbPrefs_MenuName_RemotePath",
                                 "cbPrefs_MenuName_ServerName", "cbPrefs_MenuName_WOL"})
            QVERIFY(!Find<QCheckBox>(fmMain, Name)->isEnabled());
        QVERIFY(Path->isChecked());
        // The mount path is for shares that do not use the desktop's mount folder.
        auto* MountPath = Find<QLineEdit>(fmMain, "edPrefs_DefaultCustomMountPoint");
        QVERIFY(!MountPath->isEnabled());
        Perform(QStringLiteral("click:rbPrefs_DefaultReplacesVolumes"));
        QVERIFY(MountPath->isEnabled());
        Perform(QStringLiteral("click:rbPrefs_DefaultMountInVolumes"));
        QVERIFY(!MountPath->isEnabled());
        QVERIFY(DefaultUseVolumes);

        // The next new share is an SSH share, enabled (as new shares are from the first start); an
        // undefined one stays out of the menu.
        Perform(QStringLiteral("key:cbPrefs_DefaultShareType:Up"));
        QVERIFY(Find<QCheckBox>(fmMain, "cbPrefs_DefaultEnabled")->isChecked());
        fmMain->btnAddShareClick(nullptr);
        QCOMPARE(fmMain->Shares.size(), 1);
        QCOMPARE(fmMain->Shares[0].ShareType, stSSH);
        QVERIFY(fmMain->Shares[0].isEnabledInMenu);
        Perform(QStringLiteral("key:cbPrefs_DefaultShareType:Down"));
        fmMain->btnAddShareClick(nullptr);
        QCOMPARE(fmMain->Shares.size(), 2);
        QCOMPARE(fmMain->Shares[1].ShareType, stUndefined);
        QVERIFY(!fmMain->Shares[1].isEnabledInMenu);
    }

    // The folder button fills the path with the chosen folder; the file keeps "~" where it stood.
    void defaultMountFolder() {
        // The file stores "~/mnt/"; the field shows it expanded against HOME, while
        // NewShareDefaults keeps the "~" form.
        QDir().mkpath(QFileInfo(PrefsFile()).absolutePath());
        QFile File(PrefsFile());
        QVERIFY(File.open(QIODevice::WriteOnly));
        File.write("[ShareDefaults]\nDefault_UseVolumes=0\nCustomMountPath=~/mnt/\n");
        File.close();
        Start();
        auto* MountPath = Find<QLineEdit>(fmMain, "edPrefs_DefaultCustomMountPoint");
        QCOMPARE(MountPath->text(), QDir::homePath() + QStringLiteral("/mnt/"));
        QCOMPARE(fmMain->NewShareDefaults.CustomMountPath, QStringLiteral("~/mnt/"));

        const QString Chosen = ConfigHome->path() + QStringLiteral("/shares");
        QVERIFY(QDir().mkpath(Chosen));
        QObject Owner;
        QString Title;
        // WhenModal answers the folder dialog when it opens: it records the title, types the path
        // and accepts; Owner limits how long the hook lasts.
        WhenModal<QFileDialog>(&Owner, [&](QFileDialog* Dialog) {
            Title = Dialog->windowTitle();
            // As a user types the folder's path.
            Find<QLineEdit>(Dialog, "fileNameEdit")->setText(Chosen);
            static_cast<QDialog*>(Dialog)->accept();
        });
        QTest::mouseClick(Find<QToolButton>(fmMain, "btnPrefs_SelectDefaultMountpointFolder"),
                          Qt::LeftButton);
        QCOMPARE(Title, QStringLiteral("Select Default Custom Moinpoints Directory"));
        // A trailing slash is added to the chosen folder in the field, in the global and in the
        // saved file.
        QCOMPARE(MountPath->text(), Chosen + QLatin1Char('/'));
        QCOMPARE(DefaultCustomMountPath, Chosen + QLatin1Char('/'));
        fmMain->close();
        QCOMPARE(
            TIniFile(PrefsFile())
                .ReadString(QStringLiteral("ShareDefaults"), QStringLiteral("CustomMountPath"), QString()),
            Chosen + QLatin1Char('/'));
    }

    // "Server Status Check" beside the share tree is there exactly while polling is on, and grey
    // until a poll runs: from the start, and after each change of the setting.
    void pollingLabelFollowsTheSetting_data() {
        // Each row gives the file to start from, empty for a first start, and whether polling is
        // on.
        QTest::addColumn<QByteArray>("File");
        QTest::addColumn<bool>("On");
        QTest::newRow("first start") << QByteArray() << true;
        QTest::newRow("on in the file") << QByteArray("[Application]\nUseSSHStatusPolling=1\n") << true;
        QTest::newRow("off in the file") << QByteArray("[Application]\nUseSSHStatusPolling=0\n") << false;
    }
    void pollingLabelFollowsTheSetting() {
        QFETCH(QByteArray, File);
        QFETCH(bool, On);
        if (!File.isEmpty())
            QVERIFY(WritePreferences(ConfigHome->path(), File));
        Start();
        auto* Label = Find<QLabel>(fmMain, "lblAdvOptions_Polling");
        // The grey that means no poll has run yet.
        const QColor Grey(128, 128, 128);
        // isHidden reads the label's own flag, which is set even while the Preferences page covers
        // the share tree.
        QCOMPARE(!Label->isHidden(), On);
        if (On)
            QCOMPARE(Label->palette().color(QPalette::WindowText), Grey);
        Perform(QStringLiteral("click:cbPrefs_SSHStatusPolling"));
        QCOMPARE(!Label->isHidden(), !On);
        if (!On)
            QCOMPARE(Label->palette().color(QPalette::WindowText), Grey);
        // The share editor's pages were never switched meanwhile.
        Find<QTabWidget>(fmMain, "pcShareOrPreferences")
            ->setCurrentWidget(Find<QWidget>(fmMain, "tsShareDefinitions"));
        // isVisible also needs the share page to be shown, so switching to it checks that the
        // label really shows, with the flag set while the page was hidden.
        QCOMPARE(Label->isVisible(), !On);
    }

    // The network status above the share tree leads to the polling setting, as the polling label
    // does.
    void statusLabelsLeadToThePollingSetting_data() {
        // Each row names one clickable label beside the share tree.
        QTest::addColumn<QString>("Label");
        QTest::newRow("network status") << "lblNetworkStatus";
        QTest::newRow("server status check") << "lblAdvOptions_Polling";
    }
    // A click on either label switches to Preferences and marks the polling check box and its
    // label in bold; the focus arrives later, hence QTRY_VERIFY.
    void statusLabelsLeadToThePollingSetting() {
        QFETCH(QString, Label);
        Start();
        auto* Pages = Find<QTabWidget>(fmMain, "pcShareOrPreferences");
        Pages->setCurrentWidget(Find<QWidget>(fmMain, "tsShareDefinitions"));
        fmMain->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(fmMain));
        QTest::mouseClick(Find<QLabel>(fmMain, Label.toLatin1().constData()), Qt::LeftButton);
        QCOMPARE(Pages->currentWidget(), Find<QWidget>(fmMain, "tsPreferences"));
        auto* Box = Find<QCheckBox>(fmMain, "cbPrefs_SSHStatusPolling");
        QVERIFY(Box->font().bold());
        QVERIFY(Find<QLabel>(fmMain, "lblPrefs_SSHStatusPolling")->font().bold());
        QTRY_VERIFY(Box->hasFocus());
    }

    // New shares are in the menu unless the settings say otherwise: on at a first start and for
    // a file without the key, as stored where the file has it.
    void newSharesEnabledByDefault_data() {
        // Each row gives the starting file, empty for a first start, and whether new shares start
        // enabled.
        QTest::addColumn<QByteArray>("File");
        QTest::addColumn<bool>("Enabled");
        QTest::newRow("first start") << QByteArray() << true;
        QTest::newRow("file without the key") << QByteArray("[ShareDefaults]\nMenuLabel=Neu\n") << true;
        QTest::newRow("stored off") << QByteArray("[ShareDefaults]\nEnabled=0\n") << false;
        QTest::newRow("stored on") << QByteArray("[ShareDefaults]\nEnabled=1\n") << true;
    }
    void newSharesEnabledByDefault() {
        QFETCH(QByteArray, File);
        QFETCH(bool, Enabled);
        if (!File.isEmpty())
            QVERIFY(WritePreferences(ConfigHome->path(), File));
        Start();
        QCOMPARE(Find<QCheckBox>(fmMain, "cbPrefs_DefaultEnabled")->isChecked(), Enabled);
        QCOMPARE(DefaultEnabledInMenu, Enabled);
        // Closing saves the value back, so a file without the key gets "Enabled=1".
        fmMain->close();
        QCOMPARE(TIniFile(PrefsFile())
                     .ReadString(QStringLiteral("ShareDefaults"), QStringLiteral("Enabled"),
                                 QStringLiteral("<absent>")),
                 Bool(Enabled));
    }

    // Leaving the highlighted polling setting returns its font to normal.
    void highlightedPollingSettingReturnsToNormal() {
        // The bold is set by hand, as following a status label does; moving the focus to another
        // field returns both fonts to normal.
        Start();
        auto* Box = Find<QCheckBox>(fmMain, "cbPrefs_SSHStatusPolling");
        auto* Label = Find<QLabel>(fmMain, "lblPrefs_SSHStatusPolling");
        QFont Bold = Box->font();
        Bold.setBold(true);
        Box->setFont(Bold);
        Label->setFont(Bold);
        Box->setFocus();
        QVERIFY(Box->hasFocus());
        Find<QLineEdit>(fmMain, "edPrefs_DefaultMenuName")->setFocus();
        QVERIFY(!Box->font().bold());
        QVERIFY(!Label->font().bold());
    }
};

// The widgets need a full application object, so QTEST_MAIN is used.
QTEST_MAIN(TestSettingsPage)
#include "test_settingspage.moc"
