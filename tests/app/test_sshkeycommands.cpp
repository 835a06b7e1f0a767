// The SSH key commands of the preferences window, driven through their buttons: the real
// ssh-keygen makes keys in a temporary home, a stand-in sshpass notes how the key would be
// installed (the real server is in tests/e2e/test_sshkeys_e2e.cpp).
#include "apptestsupport.h"
#include "browsertestsupport.h"
#include "cipherkey.h"
#include "drovanaprogram.h"
#include "fakehelper.h"
#include "mainunit.h"
#include "menutestsupport.h"
#include "mounttools.h"
#include "notificationcenter.h"
#include "recordingtools.h"
#include "sharetestsupport.h"
#include "sshtools.h"
#include "statusarea.h"
#include "systemtools.h"
#include "testsupport.h"
#include "vrx_ModalSheetDialog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <memory>

using AppTest::Find;
using ShareTest::NewShare;

namespace {

// One dialog as the answerer saw it: title, text, icon and the captions of its visible buttons.
struct TDialog {
    QString Title;
    QString Text;
    QMessageBox::Icon Icon = QMessageBox::NoIcon;
    QStringList Buttons;
};

// A fixed GUID, so the share written to the preferences file in undecipheredPasswordIsNotSent is
// the same share the tests select.
const QString ShareGUID = QStringLiteral("{5A8E0C1D-2B3F-4A6E-9C7D-0E1F2A3B4C5D}");

// Creates the parent folder first, so the key can be written into a fresh temporary home. Returns
// true only when ssh-keygen exits with 0.
bool MakeKey(const QString& Path) {
    QDir().mkpath(QFileInfo(Path).absolutePath());
    return QProcess::execute(QStringLiteral("ssh-keygen"),
                             {"-q", "-t", "ed25519", "-N", "", "-C", "test key", "-f", Path}) == 0;
}

QByteArray ReadFile(const QString& Path) {
    QFile File(Path);
    return File.open(QIODevice::ReadOnly) ? File.readAll() : QByteArray("<none>");
}

} // namespace

class TestSSHKeyCommands : public QObject {
    Q_OBJECT

    std::unique_ptr<TFakeHelper> Helper;
    // Set as the notification center for the whole test case; its Delivered list is cleared in
    // init.
    MenuTest::TRecordingCenter Notifications;
    // A new HOME for each test, so every key file starts out absent and one test's key never leaks
    // into the next.
    std::unique_ptr<QTemporaryDir> Home;
    std::unique_ptr<QTemporaryDir> ConfigHome;
    std::unique_ptr<TRecordingTools> Tools;
    QList<TDialog> Dialogs;
    // Captions of the buttons that answer the coming dialogs, in turn; then "OK".
    QStringList Answers;
    // HOME as it was before the test case, saved in initTestCase and put back after each test.
    QByteArray OldHome;

    template <typename T> T* W(const char* Name) { return Find<T>(fmMain, Name); }
    // The key path under the temporary home. Start copies it into SSHKeyFile so the window checks
    // this file.
    QString Key() const { return Home->filePath(QStringLiteral(".ssh/id_rsa")); }
    QString Password() { return W<QLineEdit>("edPassword")->text(); }

    // SSHKeyFile is set before show(), because showing the window reads the labels again (see
    // labelsRefreshWhenShown). The window must be active before the buttons are clicked.
    void Start(const TNetworkShares& List = {}) {
        CreateApplicationWindows();
        SSHKeyFile = Key();
        fmMain->show();
        fmMain->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(fmMain));
        fmMain->Shares = List;
        fmMain->RebuildShareTree(QString());
        fmMain->UpdateSSHKeyLabels();
    }
    void Select(int Row) {
        auto* Tree = W<QTreeWidget>("tvDefinedShares");
        Tree->setCurrentItem(Tree->topLevelItem(Row));
    }
    // An SSH share on this machine with a password, selected in the editor.
    void StartWithShellShare() {
        TNetworkShare Share = NewShare(QStringLiteral("Shell"), stSSH);
        Share.ShareGUID = ShareGUID;
        Share.URL = QStringLiteral("127.0.0.1");
        Share.Username = QStringLiteral("anne");
        // A password with a space and quotes, so the test can see that it never appears in the
        // sshpass arguments.
        Share.Password = QStringLiteral("pass 'word'");
        // Port 22 gives a verify command without -p; installWithMissingKeyGeneratesItFirst changes
        // it to 2222 after Start to get "ssh -p 2222".
        Share.Port = 22;
        Start({Share});
        Select(0);
    }
    void ClickGenerate() {
        // The generate button is on the preferences page, so that page is brought to the front
        // before the button must be visible and is clicked.
        W<QTabWidget>("pcShareOrPreferences")->setCurrentWidget(W<QWidget>("tsPreferences"));
        auto* Generate = W<QPushButton>("btnGenerateSSHKey");
        QVERIFY(Generate->isVisible());
        QTest::mouseClick(Generate, Qt::LeftButton);
    }
    void ClickInstall() {
        auto* Install = W<QPushButton>("btnGenerateAndInstallSSHKey");
        QVERIFY(Install->isVisibleTo(fmMain));
        QTest::mouseClick(Install, Qt::LeftButton);
    }
    // Each recorded run of sshpass stands for one attempt to install the key.
    QList<TRecordingTools::TCall> Installs() const { return Tools->CallsOf(QStringLiteral("sshpass")); }
    void ExpectLabels(bool Exists) {
        auto* Label = W<QLabel>("lblSSHKeyExists");
        QCOMPARE(Label->text(),
                 Exists ? QStringLiteral("~/.ssh/id_rsa") : QStringLiteral("SSHKey File missing"));
        // A present key is shown in the window's normal text colour, a missing one in pure red;
        // the text is bold in both cases.
        QCOMPARE(Label->palette().color(QPalette::WindowText),
                 Exists ? fmMain->palette().color(QPalette::WindowText) : QColor(255, 0, 0));
        QVERIFY(Label->font().bold());
        QCOMPARE(W<QPushButton>("btnGenerateAndInstallSSHKey")->text(),
                 Exists ? QStringLiteral("(Re)Install SSH Key")
                        : QStringLiteral("Generate && Install SSH Key"));
        // Shown or hidden on its page, whichever page is shown now.
        QCOMPARE(W<QPushButton>("btnGenerateSSHKey")->isHidden(), Exists);
    }

private slots:
    void initTestCase() {
        DROVANA_REQUIRE(!TestSupport::FindProgram(QStringLiteral("ssh-keygen")).isEmpty(),
                        "ssh-keygen is not installed");
        Helper = std::make_unique<TFakeHelper>();
        SetNotificationCenter(&Notifications);
        SetStatusAreaProbe([] { return true; });
        OldHome = qgetenv("HOME");
        // Answers every box without showing it: records it, then presses the button whose caption
        // is the next entry of Answers, or "OK" once Answers is empty. If no caption matches, it
        // returns nullptr.
        SetSheetDialogAnswerer([this](QMessageBox& Box) -> QAbstractButton* {
            TDialog Dialog{Box.windowTitle(), Box.text(), Box.icon(), {}};
            for (QAbstractButton* Button : Box.buttons())
                if (Button->isVisibleTo(&Box))
                    Dialog.Buttons << Button->text();
            Dialogs << Dialog;
            const QString Press = Answers.isEmpty() ? QStringLiteral("OK") : Answers.takeFirst();
            for (QAbstractButton* Button : Box.buttons())
                if (Button->text() == Press)
                    return Button;
            return nullptr;
        });
    }
    void init() {
        Home = std::make_unique<QTemporaryDir>();
        ConfigHome = std::make_unique<QTemporaryDir>();
        // HOME and XDG_CONFIG_HOME point at the temporary folders, so the keys and the preferences
        // are read from and written to places this test owns.
        qputenv("HOME", QFile::encodeName(Home->path()));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(ConfigHome->path()));
        // A fresh recorder for each test, so the call lists start empty. sshpass is recorded and
        // handed to the SSH tools through SetSSHToolPaths.
        Tools = std::make_unique<TRecordingTools>();
        Tools->Install(QStringLiteral("sshpass"));
        TSSHToolPaths Paths;
        Paths.SSHPass = Tools->PathOf(QStringLiteral("sshpass"));
        SetSSHToolPaths(Paths);
        Dialogs.clear();
        Answers.clear();
        Notifications.Delivered.clear();
    }
    void cleanup() {
        DestroyApplicationWindows();
        ResetShareDefaults();
        // Puts the SSH tool paths back to their defaults before the recorder holding the sshpass
        // program is destroyed.
        SetSSHToolPaths(TSSHToolPaths());
        Tools.reset();
        qputenv("HOME", OldHome);
    }
    void cleanupTestCase() {
        SetSheetDialogAnswerer({});
        SetStatusAreaProbe({});
        SetNotificationCenter(nullptr);
        Helper.reset();
    }

    // The label, the editor's button caption and the generate button follow the key file, both
    // ways.
    void labelsFollowTheKeyFiles() {
        Start();
        ExpectLabels(false);
        QVERIFY(MakeKey(Key()));
        // Each change to the key file is followed by a call to UpdateSSHKeyLabels before the
        // labels are checked.
        fmMain->UpdateSSHKeyLabels();
        ExpectLabels(true);
        QVERIFY(QFile::remove(Key()));
        fmMain->UpdateSSHKeyLabels();
        ExpectLabels(false);
        QCOMPARE(W<QGroupBox>("pnRSAKey")->title(), QStringLiteral("SSH RSA key"));
        QCOMPARE(W<QLabel>("lblSSHKeyCaption")->text(), QStringLiteral("SSH-Key:"));
        QCOMPARE(W<QPushButton>("btnGenerateSSHKey")->text(), QStringLiteral("Generate SSH Key"));
    }

    // The preferences window is shown again: the labels are read afresh.
    void labelsRefreshWhenShown() {
        Start();
        // The key is made while the window is hidden, and no update call is made; only show() can
        // bring the labels up to date.
        fmMain->hide();
        QVERIFY(MakeKey(Key()));
        fmMain->show();
        ExpectLabels(true);
    }

    void generateButtonMakesTheKey() {
        Start();
        ClickGenerate();
        QCOMPARE(Dialogs.size(), 1);
        QCOMPARE(Dialogs[0].Title, QStringLiteral("Successful Created a SSH Key File"));
        QCOMPARE(Dialogs[0].Text, QStringLiteral("You can find it here:\n") + Key());
        // The success message wears the same dialog kind as the failure.
        QCOMPARE(Dialogs[0].Icon, QMessageBox::Critical);
        QCOMPARE(Dialogs[0].Buttons, QStringList{QStringLiteral("OK")});
        // Whatever type MakeKey uses, the key made through the button must have an RSA public key
        // next to it.
        QVERIFY(ReadFile(Key() + QStringLiteral(".pub")).startsWith("ssh-rsa "));
        ExpectLabels(true);
    }

    void generateButtonReportsFailure() {
        Start();
        // A file where the key's folder should be: nothing can be made there.
        QFile Blocker(Home->filePath(QStringLiteral(".ssh")));
        QVERIFY(Blocker.open(QIODevice::WriteOnly));
        Blocker.close();
        ClickGenerate();
        QCOMPARE(Dialogs.size(), 1);
        QCOMPARE(Dialogs[0].Title, QStringLiteral("Error Creating SSH Key File"));
        QCOMPARE(Dialogs[0].Text, QStringLiteral("I was unable to create a SSHKey at:\n") + Key());
        QCOMPARE(Dialogs[0].Icon, QMessageBox::Critical);
        ExpectLabels(false);
    }

    // Key present, installed, and the password blanked on request: through the edit, so the
    // share and the editor agree.
    void installWithPresentKey() {
        QVERIFY(MakeKey(Key()));
        const QByteArray Private = ReadFile(Key());
        StartWithShellShare();
        // Answers the password question with Yes, so the password is blanked.
        Answers << QStringLiteral("Yes");
        ClickInstall();
        QCOMPARE(Dialogs.size(), 1);
        QCOMPARE(Dialogs[0].Title, QStringLiteral("SSH Key File Installed"));
        QCOMPARE(
            Dialogs[0].Text,
            QStringLiteral("The SSH Key has been Installed on your SSH server.\n\n"
                           "You can verify this by testing SSH access in the desktop's terminal:\n"
                           "ssh anne@127.0.0.1\n\n"
                           "To utilize the SSH Key, you will have to blank your password (recommended).\n\n"
                           "Would you like me to blank the password for you?\n"));
        QCOMPARE(Dialogs[0].Icon, QMessageBox::Question);
        QCOMPARE(Dialogs[0].Buttons, (QStringList{"Yes", "No"}));
        // The key was not made again.
        QCOMPARE(ReadFile(Key()), Private);

        const QList<TRecordingTools::TCall> Calls = Installs();
        QCOMPARE(Calls.size(), 1);
        const QStringList Arguments = Calls[0].Arguments;
        // sshpass -e takes the password from the SSHPASS environment variable; the checks below
        // confirm that it travels only there and never in the arguments.
        QCOMPARE(Arguments.mid(0, 2), (QStringList{"-e", "ssh-copy-id"}));
        QCOMPARE(Arguments.value(Arguments.indexOf(QStringLiteral("-i")) + 1), Key());
        QCOMPARE(Arguments.last(), QStringLiteral("anne@127.0.0.1"));
        QVERIFY(!Arguments.join(QLatin1Char('\n')).contains(QStringLiteral("pass 'word'")));
        QCOMPARE(Calls[0].Environment.value(QStringLiteral("SSHPASS")), QStringLiteral("pass 'word'"));

        QCOMPARE(fmMain->Shares[0].Password, QString());
        QCOMPARE(Password(), QString());
        // With the password blanked, the install button is no longer visible in the editor.
        QVERIFY(!W<QPushButton>("btnGenerateAndInstallSSHKey")->isVisibleTo(fmMain));
    }

    void installWithMissingKeyGeneratesItFirst() {
        StartWithShellShare();
        fmMain->Shares[0].Port = 2222;
        // No to blanking the password, so the password stays.
        Answers << QStringLiteral("No");
        ClickInstall();
        QCOMPARE(Dialogs.size(), 1);
        QCOMPARE(Dialogs[0].Title, QStringLiteral("SSH Key File Generated & Installed"));
        QVERIFY2(Dialogs[0].Text.startsWith(
                     QStringLiteral("The SSH Key has been Generated and Installed on your SSH server.\n\n"
                                    "You can verify this by testing SSH access in the desktop's terminal:\n"
                                    "ssh -p 2222 anne@127.0.0.1\n\n")),
                 qPrintable(Dialogs[0].Text));
        // The missing key was generated before it was installed, in the same click.
        QVERIFY(ReadFile(Key() + QStringLiteral(".pub")).startsWith("ssh-rsa "));
        QCOMPARE(Installs().size(), 1);
        // Answered No: the password stays.
        QCOMPARE(fmMain->Shares[0].Password, QStringLiteral("pass 'word'"));
        QCOMPARE(Password(), QStringLiteral("pass 'word'"));
        ExpectLabels(true);
    }

    // The editor hides the button without a selection, so the handler is called as such.
    void missingKeyWithoutSelectionIsMadeSilently() {
        Start({NewShare(QStringLiteral("Shell"), stSSH)});
        QVERIFY(W<QTreeWidget>("tvDefinedShares")->selectedItems().isEmpty());
        fmMain->btnGenerateAndInstallSSHKeyClick();
        QVERIFY(Dialogs.isEmpty());
        QVERIFY(Installs().isEmpty());
        QVERIFY(QFileInfo::exists(Key() + QStringLiteral(".pub")));
        ExpectLabels(true);
    }

    void keyThatCannotBeMadeAborts() {
        // The blocker is made before the window starts, so the install fails at making the key and
        // sshpass is never run.
        QFile Blocker(Home->filePath(QStringLiteral(".ssh")));
        QVERIFY(Blocker.open(QIODevice::WriteOnly));
        Blocker.close();
        StartWithShellShare();
        ClickInstall();
        QCOMPARE(Dialogs.size(), 1);
        QCOMPARE(Dialogs[0].Title, QStringLiteral("Error Creating SSH Key File"));
        QCOMPARE(Dialogs[0].Text, QStringLiteral("I was unable to create a SSHKey at:\n") + Key() +
                                      QStringLiteral("\n\nAborting Generate & Install SSH Key.\n"));
        QCOMPARE(Dialogs[0].Icon, QMessageBox::Critical);
        QVERIFY(Installs().isEmpty());
    }

    // A server that does not answer the ping: the user decides whether to go on.
    void failedPingAsks_data() {
        QTest::addColumn<QString>("Answer");
        QTest::addColumn<int>("InstallCalls");
        // Stopping leaves no install and only the ping question. Going on adds one sshpass run and
        // its result dialog, hence the 1 + InstallCalls dialogs below.
        QTest::newRow("stop") << "No" << 0;
        QTest::newRow("go on") << "Yes" << 1;
    }
    void failedPingAsks() {
        QFETCH(QString, Answer);
        QFETCH(int, InstallCalls);
        QVERIFY(MakeKey(Key()));
        // ping is recorded with a second argument of 1, which this test treats as a failed ping of
        // the server.
        Tools->Install(QStringLiteral("ping"), 1);
        StartWithShellShare();
        // The first answer goes to the ping question; the No answers the password question that
        // follows a successful install.
        Answers << Answer << QStringLiteral("No");
        ClickInstall();
        QVERIFY(!Dialogs.isEmpty());
        QCOMPARE(Dialogs[0].Title, QStringLiteral("Possible Server Address issue"));
        QCOMPARE(
            Dialogs[0].Text,
            QStringLiteral("A quick PING to the server (127.0.0.1) failed.\n\n"
                           "This may indicate that the server is not online, or that the server does not "
                           "allow pinging, or that the Server Address is wrong.\n\n"
                           "Do you want to continue trying to install the SSH Key on this server?\n"));
        QCOMPARE(Dialogs[0].Icon, QMessageBox::Warning);
        QCOMPARE(Dialogs[0].Buttons, (QStringList{"Yes", "No"}));
        const QList<TRecordingTools::TCall> Pings = Tools->CallsOf(QStringLiteral("ping"));
        QCOMPARE(Pings.size(), 1);
        QCOMPARE(Pings[0].Arguments.last(), QStringLiteral("127.0.0.1"));
        QCOMPARE(Installs().size(), InstallCalls);
        QCOMPARE(Dialogs.size(), 1 + InstallCalls);
        QCOMPARE(fmMain->Shares[0].Password, QStringLiteral("pass 'word'"));
    }

    void failedInstallIsReported() {
        QVERIFY(MakeKey(Key()));
        // sshpass is recorded with a second argument of 5, which makes the install fail. The
        // failure dialog's OK is pressed because Answers is empty.
        Tools->Install(QStringLiteral("sshpass"), 5);
        StartWithShellShare();
        ClickInstall();
        QCOMPARE(Installs().size(), 1);
        QCOMPARE(Dialogs.size(), 1);
        QCOMPARE(Dialogs[0].Title, QStringLiteral("SSH Key File Install Failed"));
        QCOMPARE(Dialogs[0].Text,
                 QStringLiteral("I was unable to install the SSHKey on your SSH enabled server.\n") + Key() +
                     QStringLiteral("\n\nVerify Server Address, Username and Password.\n\n"
                                    "Aborting Generate & Install SSH Key.\n"));
        QCOMPARE(Dialogs[0].Icon, QMessageBox::Critical);
        QCOMPARE(fmMain->Shares[0].Password, QStringLiteral("pass 'word'"));
    }

    // An SSH share with a stored password is warned about; the warning names and opens the README's
    // section on keys.
    void passwordWarningLeadsToKeyHelp() {
        StartWithShellShare();
        // The help address is built from the folder the application runs from, and must end the
        // warning text.
        const QUrl Help(QStringLiteral("file://") + QCoreApplication::applicationDirPath() +
                        QStringLiteral("/README.md#ssh-keys"));
        auto* Warning = W<QLabel>("lblWarning_Explain");
        QVERIFY(Warning->isVisibleTo(fmMain));
        QVERIFY2(Warning->text().endsWith(QStringLiteral("For more details see: ") + Help.toString()),
                 qPrintable(Warning->text()));
        // The browser records the URLs with the file scheme that are opened, so the click can be
        // checked without opening anything.
        AppTest::TBrowser Browser(QStringLiteral("file"));
        QTest::mouseClick(Warning, Qt::LeftButton);
        QCOMPARE(Browser.Opened, QList<QUrl>{Help});
    }

    // A stored password that could not be deciphered never reaches the server.
    void undecipheredPasswordIsNotSent() {
        QVERIFY(MakeKey(Key()));
        // The username is encrypted with the application's cipher key, but the password with
        // another key, so only the password fails to decipher.
        QVERIFY(AppTest::WritePreferences(
            ConfigHome->path(),
            "[Info]\nShareCount=1\n[Share_1]\nShareGUID=" + ShareGUID.toLatin1() +
                "\nMenuName=Shell\nURL=127.0.0.1\nShareType=stSSH\nUseLogin=1\nUsername=" +
                EncryptString(CipherKey().toUtf8(), QByteArray("anne")) +
                "\nPassword=" + EncryptString(QByteArray("OtherKey"), QByteArray("pass")) + "\n"));
        // Starts the windows without Start, so the shares come from the preferences file instead
        // of being assigned by the test.
        CreateApplicationWindows();
        SSHKeyFile = Key();
        fmMain->show();
        QVERIFY(QTest::qWaitForWindowExposed(fmMain));
        QCOMPARE(fmMain->Shares.size(), 1);
        Select(0);
        ClickInstall();
        // No sshpass run, yet an install-failed dialog is shown and the refusal is written to the
        // window's log.
        QVERIFY(Installs().isEmpty());
        QCOMPARE(Dialogs.size(), 1);
        QCOMPARE(Dialogs[0].Title, QStringLiteral("SSH Key File Install Failed"));
        QVERIFY(AppTest::LogMessages(fmMain).contains(
            QStringLiteral("Installing the SSH key for \"Shell\" refused: its stored password could not be "
                           "deciphered (was the file written under another cipher key?). Enter it again in "
                           "the share editor.")));
    }
};

QTEST_MAIN(TestSSHKeyCommands)
#include "test_sshkeycommands.moc"
