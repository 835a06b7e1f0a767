// Quitting ends the whole application process with status 0 and leaves nothing running, whether
// the user quits or a signal or the end of the session asks for it.
#include "driversupport.h"
#include "fakehelper.h"
#include "testsupport.h"

#include "stringcipher.h"

#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using DriverTest::THome;
using DriverTest::TRun;

namespace {

// The key the runs encipher with (their DROVANA_CIPHER_KEY).
const QByteArray TestCipherKey = "quit-test-key";

struct TPreferences {
    int Shares = 5;
    // Asked before the preferences window opens.
    QString Password;
    // A share that mounts at start, over SSHFS from 127.0.0.1 at this port into Folder.
    quint16 MountAtStartPort = 0;
    QString MountFolder;
};

// A preference file as the program writes one, with Shares shares.
QByteArray PreferencesText(const TPreferences& Wanted) {
    const int Count = Wanted.Shares + (Wanted.MountAtStartPort ? 1 : 0);
    QByteArray Text =
        "[Info]\nFormatVersion=3\nShareCount=" + QByteArray::number(Count) + "\n\n[Application]\n";
    if (!Wanted.Password.isEmpty())
        Text += "SecretSauce=" + TStringCipher(TestCipherKey).EncryptString("10" + Wanted.Password).toUtf8() +
                "\n";
    for (int I = 1; I <= Count; ++I) {
        const bool Mounts = Wanted.MountAtStartPort && I == Count;
        Text += "\n[Share_" + QByteArray::number(I) + "]\nShareGUID={" +
                QByteArray::number(I, 16).rightJustified(8, '0').toUpper() +
                "-0000-0000-0000-000000000000}\nisEnabledInMenu=1\nMenuName=Share " + QByteArray::number(I) +
                "\nautoMenuName=0\n";
        if (Mounts)
            Text += "URL=127.0.0.1\nPort=" + QByteArray::number(Wanted.MountAtStartPort) +
                    "\nShareType=stSSHFS\nUseVolumes=0\nCustomMountPath=" +
                    QFile::encodeName(Wanted.MountFolder) + "/\nUsername=" +
                    TStringCipher(TestCipherKey).EncryptString(QStringLiteral("nobody")).toUtf8() +
                    "\nAutoMount=1\n";
        else
            Text += "URL=nas\nRemotePath=/share" + QByteArray::number(I) + "\nShareType=stSMB\n";
    }
    return Text;
}

bool WritePreferences(const THome& Home, const TPreferences& Wanted) {
    return TestSupport::WriteFileInFolders(Home.PreferencesFile(), PreferencesText(Wanted));
}

QProcessEnvironment WithTestKey(QProcessEnvironment Environment) {
    Environment.insert(QStringLiteral("DROVANA_CIPHER_KEY"), QString::fromLatin1(TestCipherKey));
    return Environment;
}

// What the run wrote to the system log after it said it was ending; nothing is expected.
QString AfterTheEnd(const QString& Errors) {
    const qsizetype End = Errors.indexOf(QStringLiteral("DROVANA: Terminating Application"));
    return End < 0 ? QStringLiteral("<no end>") : Errors.mid(End).section(QLatin1Char('\n'), 1).trimmed();
}

} // namespace

class TestQuit : public QObject {
    Q_OBJECT

private slots:
    void quitEndsTheProcess_data() {
        QTest::addColumn<QString>("Mode");
        QTest::addColumn<QString>("WindowVisible");
        QTest::addColumn<bool>("Saves");
        QTest::newRow("status-bar menu")
            << QStringLiteral("menu") << QStringLiteral("window-visible=0") << false;
        // Edits in an open window are only in memory: quitting from it saves them first.
        QTest::newRow("quit button, no status area")
            << QStringLiteral("button") << QStringLiteral("window-visible=1") << true;
    }
    void quitEndsTheProcess() {
        QFETCH(QString, Mode);
        QFETCH(QString, WindowVisible);
        QFETCH(bool, Saves);
        TFakeHelper Helper;
        THome Home;
        TRun App;
        QVERIFY(App.Start(Home.Environment(), {Mode}));
        QVERIFY2(App.Finish(), "the application did not end after Quit");
        QCOMPARE(App.Process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(App.Process.exitCode(), 0);
        QVERIFY2(App.Output.contains(WindowVisible), qPrintable(App.Output));
        QVERIFY2(App.Errors.contains(QStringLiteral("DROVANA: Terminating Application")),
                 qPrintable(App.Errors));
        QCOMPARE(App.Errors.count(QStringLiteral("DROVANA: Terminating Application")), 1);
        QVERIFY(Helper.Requests().contains(QByteArray("QUITHELPER")));
        // No process of its group is left.
        QVERIFY(!App.GroupLeft());

        QVERIFY(QFile::exists(Home.PreferencesFile()));
        QCOMPARE(TestSupport::ReadFile(Home.PreferencesFile()).contains("[ShareDefaults]"), Saves);
        QCOMPARE(App.Errors.contains(QStringLiteral("DROVANA: Saving Preferences (Terminating App)")), Saves);
    }

    // A logout, a shutdown or `kill` with the preferences window open and a setting changed there:
    // the change is saved, the helper is told, and the process ends as after Quit.
    void signalOrSessionEndQuits_data() {
        QTest::addColumn<QString>("Mode");
        QTest::addColumn<int>("Signal");
        QTest::addColumn<QString>("Reason");
        QTest::newRow("SIGTERM") << QStringLiteral("edit") << int(SIGTERM)
                                 << QStringLiteral("signal SIGTERM");
        QTest::newRow("SIGINT") << QStringLiteral("edit") << int(SIGINT) << QStringLiteral("signal SIGINT");
        QTest::newRow("SIGHUP") << QStringLiteral("edit") << int(SIGHUP) << QStringLiteral("signal SIGHUP");
        QTest::newRow("session end") << QStringLiteral("session") << 0
                                     << QStringLiteral("the desktop session ends");
    }
    void signalOrSessionEndQuits() {
        QFETCH(QString, Mode);
        QFETCH(int, Signal);
        QFETCH(QString, Reason);
        TFakeHelper Helper;
        THome Home;
        TRun App;
        QVERIFY(App.Start(Home.Environment(), {Mode}));
        QVERIFY2(App.WaitFor(QStringLiteral("ready")), qPrintable(App.Output));
        if (Signal != 0)
            App.Signal(Signal);
        QVERIFY2(App.Finish(), "the application did not end");
        QCOMPARE(App.Process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(App.Process.exitCode(), 0);
        QVERIFY(!App.GroupLeft());

        QVERIFY2(App.Errors.contains(QStringLiteral("DROVANA: Quitting: ") + Reason), qPrintable(App.Errors));
        QVERIFY2(App.Errors.contains(QStringLiteral("DROVANA: Saving Preferences (Terminating App)")),
                 qPrintable(App.Errors));
        QCOMPARE(App.Errors.count(QStringLiteral("DROVANA: Terminating Application")), 1);
        QCOMPARE(Helper.Requests().count(QByteArray("QUITHELPER")), 1);
        const QByteArray Preferences = TestSupport::ReadFile(Home.PreferencesFile());
        QVERIFY2(Preferences.contains("\nSSHStatusFrequency=17\n"), Preferences.constData());
    }

    // With the preferences protected by a password and no status area, the window opens at start
    // and asks for the password; nothing is asked before the password dialog exists. A quit
    // signal while it asks ends the program at once, without a word of a wrong password.
    void passwordAtStartWithoutStatusArea() {
        TFakeHelper Helper;
        THome Home;
        QVERIFY(WritePreferences(Home, {5, QStringLiteral("Open Sesame"), 0, QString()}));
        const QByteArray Written = TestSupport::ReadFile(Home.PreferencesFile());
        TRun App;
        QVERIFY(App.Start(WithTestKey(Home.Environment()), {QStringLiteral("startdialog")}));
        QVERIFY2(App.WaitFor(QStringLiteral("password-asked"), 20000).has_value(), qPrintable(App.Output));
        App.Signal(SIGTERM);
        QVERIFY2(App.Finish(15000), "the application did not end after SIGTERM");
        QCOMPARE(App.Process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(App.Process.exitCode(), 0);
        QVERIFY(!App.GroupLeft());
        QCOMPARE(App.Errors.count(QStringLiteral("DROVANA: Terminating Application")), 1);
        QCOMPARE(AfterTheEnd(App.Errors), QString());
        // The window never showed: nothing to save, and the file is as it was.
        QVERIFY(!App.Errors.contains(QStringLiteral("Saving Preferences")));
        QCOMPARE(TestSupport::ReadFile(Home.PreferencesFile()), Written);
    }

    // A quit signal in any state of the start ends the program, once, with status 0: while the
    // windows are still being made (before the event loop runs), while a dialog of the start
    // waits, and while a mount at start waits for a server that never answers.
    void quitSignalDuringStart_data() {
        QTest::addColumn<QString>("Mode");
        QTest::addColumn<int>("Shares");
        QTest::addColumn<QString>("Password");
        QTest::addColumn<bool>("MountAtStart");
        QTest::addColumn<QString>("SignalAfter");
        QTest::newRow("windows being made, 5 shares")
            << QStringLiteral("signalatstart") << 5 << QString() << false << QString();
        QTest::newRow("windows being made, 20000 shares")
            << QStringLiteral("signalatstart") << 20000 << QString() << false << QString();
        QTest::newRow("password dialog of the start")
            << QStringLiteral("startdialog") << 5 << QStringLiteral("Open Sesame") << false
            << QStringLiteral("password-asked");
        QTest::newRow("mount at start, server silent")
            << QStringLiteral("startmount") << 5 << QString() << true << QStringLiteral("mounting");
    }
    void quitSignalDuringStart() {
        QFETCH(QString, Mode);
        QFETCH(int, Shares);
        QFETCH(QString, Password);
        QFETCH(bool, MountAtStart);
        QFETCH(QString, SignalAfter);
        // Takes connections and never says a word: ssh waits for its greeting.
        QTcpServer Silent;
        QVERIFY(Silent.listen(QHostAddress::LocalHost));
        QTemporaryDir Mounts;
        TFakeHelper Helper;
        THome Home;
        QVERIFY(WritePreferences(
            Home, {Shares, Password, MountAtStart ? Silent.serverPort() : quint16(0), Mounts.path()}));
        const QByteArray Written = TestSupport::ReadFile(Home.PreferencesFile());
        TRun App;
        QVERIFY(App.Start(WithTestKey(Home.Environment()), {Mode}));
        if (!SignalAfter.isEmpty()) {
            QVERIFY2(App.WaitFor(SignalAfter, 60000).has_value(), qPrintable(App.Output));
            App.Signal(SIGTERM);
        }
        QVERIFY2(App.Finish(15000), "the quit signal was lost: the application did not end");
        QCOMPARE(App.Process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(App.Process.exitCode(), 0);
        QVERIFY(!App.GroupLeft());
        QVERIFY2(App.Errors.contains(QStringLiteral("DROVANA: Quitting: signal SIGTERM")),
                 qPrintable(App.Errors));
        QCOMPARE(App.Errors.count(QStringLiteral("DROVANA: Terminating Application")), 1);
        QCOMPARE(Helper.Requests().count(QByteArray("QUITHELPER")), 1);
        QCOMPARE(Helper.Requests().constLast(), QByteArray("QUITHELPER"));
        QCOMPARE(AfterTheEnd(App.Errors), QString());
        // No window was open: the file is as it was, every share in it.
        QCOMPARE(TestSupport::ReadFile(Home.PreferencesFile()), Written);
        // sshfs mounts before it logs in: the mount that the quit ended is gone with it.
        const bool MountLeft = TestSupport::ReadFile(QStringLiteral("/proc/self/mountinfo"))
                                   .contains(QByteArray(QFile::encodeName(Mounts.path()) + '/'));
        if (MountLeft)
            QProcess::execute(QStringLiteral("fusermount3"),
                              {QStringLiteral("-uz"), Mounts.filePath(QStringLiteral("Root (127.0.0.1)"))});
        QVERIFY(!MountLeft);
    }

    // Quitting while the helper is being installed (the administrator's prompt is up): the prompt
    // goes with the program, and nothing of the helper connection runs after the end.
    void helperInstallEndsWithTheProgram() {
        THome Home;
        QTemporaryDir NoHelper;
        const QString Asked = Home.Bin.filePath(QStringLiteral("pkexec.pid"));
        QVERIFY(TestSupport::WriteFile(Home.Bin.filePath(QStringLiteral("pkexec")),
                                       "#!/bin/sh\necho $$ > '" + QFile::encodeName(Asked) +
                                           "'\nexec sleep 60\n"));
        QVERIFY(QFile::setPermissions(Home.Bin.filePath(QStringLiteral("pkexec")),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QProcessEnvironment Environment = Home.Environment();
        Environment.insert(QStringLiteral("DROVANA_MESSAGE_PORT_DIR"), NoHelper.path());
        TRun App;
        QVERIFY(App.Start(Environment, {QStringLiteral("wait")}));
        QVERIFY2(App.WaitFor(QStringLiteral("ready")).has_value(), qPrintable(App.Output));
        // The helper is waited for two seconds, then installed.
        QTRY_VERIFY_WITH_TIMEOUT(TestSupport::NumberInFile(Asked) > 0, 30000);
        const qint64 Prompt = TestSupport::NumberInFile(Asked);
        App.Signal(SIGTERM);
        QVERIFY2(App.Finish(15000), "the application did not end after SIGTERM");
        QCOMPARE(App.Process.exitCode(), 0);
        QCOMPARE(App.Errors.count(QStringLiteral("DROVANA: Terminating Application")), 1);
        QCOMPARE(AfterTheEnd(App.Errors), QString());
        // The prompt ended with the program (a zombie left to the namespace's first process is
        // ended too).
        QTRY_VERIFY_WITH_TIMEOUT(
            TestSupport::ProcessState(Prompt) == 0 || TestSupport::ProcessState(Prompt) == 'Z', 5000);
        QVERIFY(!App.GroupLeft());
    }
};

QTEST_GUILESS_MAIN(TestQuit)
#include "test_quit.moc"
