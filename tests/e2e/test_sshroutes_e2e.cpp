// SSHFS mounts and SSH sessions for real: sshd on 127.0.0.1 with test accounts that exist only
// in this test's mount namespace, sshfs into a folder whose name has a blank and a quote, and
// sessions in xterm on an Xvfb display.
#include "drovanaprogram.h"
#include "e2esupport.h"
#include "eventpeers.h"
#include "fakehelper.h"
#include "mainunit.h"
#include "mounttools.h"
#include "mounttools_mountstate.h"
#include "mounttools_routes.h"
#include "notificationcenter.h"
#include "processscan.h"
#include "servicelog.h"
#include "sshsupport.h"
#include "statusarea.h"
#include "terminal.h"
#include "testsupport.h"
#include "vrx_ModalSheetDialog.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <pwd.h>
#include <unistd.h>

#include "menutestsupport.h"

using namespace MenuTest;

class TestSSHRoutesEndToEnd : public QObject {
    Q_OBJECT

    E2E::TSSHServer Server;
    E2E::TXDisplay Display;
    QTemporaryDir Dir;
    QStringList Log;
    TRecordingCenter Notifications;

    QString Parent() const { return Dir.filePath(QStringLiteral("mount dir's")); }
    QString Folder() const { return Parent() + QStringLiteral("/Root (127.0.0.1)"); }

    // The menu caption of a share of the kind for User ("local" for a share without a user name).
    static QString NameOf(TNetworkShareType Type, const QString& User) {
        return ShareTypeShortName(Type) + QLatin1Char(' ') +
               (User.isEmpty() ? QStringLiteral("local") : User);
    }

    // The home folder of an account of the server.
    QString HomeOf(const QString& Account) const {
        return Account == E2E::TSSHServer::LocalAccount() ? Server.ClientHome() : Server.HomeOf(Account);
    }

    TNetworkShare Share(TNetworkShareType Type, const QString& User, const QString& Password) const {
        TNetworkShare S;
        InitShare(S);
        S.ShareType = Type;
        S.MenuName = NameOf(Type, User);
        S.autoMenuName = false;
        S.isEnabledInMenu = true;
        S.URL = QStringLiteral("127.0.0.1");
        S.Port = E2E::TSSHServer::Port;
        S.Username = User;
        S.Password = Password;
        S.UseVolumes = false;
        S.CustomMountPath = Parent() + QLatin1Char('/');
        return S;
    }

    // The accounts of the test's server: one that logs in with a key, one with a password, and
    // this process's own, which ssh logs in as when the share names no user.
    static void LoginRows() {
        QTest::addColumn<QString>("User");
        QTest::addColumn<QString>("Password");
        QTest::addColumn<QString>("Account");
        QTest::newRow("key login") << E2E::TSSHServer::KeyUser << QString() << E2E::TSSHServer::KeyUser;
        QTest::newRow("password login")
            << E2E::TSSHServer::PasswordUser << E2E::TSSHServer::Password << E2E::TSSHServer::PasswordUser;
        QTest::newRow("key login, no user name") << QString() << QString() << E2E::TSSHServer::LocalAccount();
    }

    // The application's windows with what they reach outside stood in for: notifications
    // recorded, dialogs answered, and the network taken as up (the test's namespace has no link but
    // loopback, which counts as no network). The guard returned takes them away again.
    [[nodiscard]] auto OpenApplication() {
        Notifications.Delivered.clear();
        SetNotificationCenter(&Notifications);
        SetStatusAreaProbe([] { return true; });
        SetSheetDialogAnswerer([](QMessageBox& Box) { return Box.buttons().value(0); });
        SetNetworkActiveProbe([] { return true; });
        CreateRunningWindows();
        fmMain->ShowNotifications = true;
        return qScopeGuard([] {
            DestroyApplicationWindows();
            SetNetworkActiveProbe({});
            SetSheetDialogAnswerer({});
            SetStatusAreaProbe({});
            SetNotificationCenter(nullptr);
        });
    }

    // The status timer's tick, as the timer would run it.
    static void Tick() { fmMain->StatusUpdateTimerTimer(); }

    // What the terminal window Window runs: its child that is no terminal itself.
    static TProcessInfo ShellOf(qint64 Window) {
        for (const TProcessInfo& Process : ListProcessesOfUser(::getuid()))
            if (Process.ParentPid == Window && !Process.Arguments.value(0).endsWith(QLatin1String("xterm")))
                return Process;
        return {};
    }

    // Ends the login shell of User's session on the server, as "exit" typed into it would: the
    // server closes the connection and ssh ends. False while there is none yet.
    static bool EndShellOnTheServer(const QString& User) {
        const passwd* Account = ::getpwnam(User.toLocal8Bit().constData());
        if (!Account)
            return false;
        bool Ended = false;
        const QList<TProcessInfo> Theirs = ListProcessesOfUser(Account->pw_uid);
        for (const TProcessInfo& Session : Theirs) {
            if (!Session.Arguments.value(0).startsWith(QStringLiteral("sshd: ") + User +
                                                       QStringLiteral("@pts/")))
                continue;
            for (const TProcessInfo& Shell : Theirs)
                if (Shell.ParentPid == Session.Pid)
                    Ended = ::kill(Shell.Pid, SIGKILL) == 0 || Ended;
        }
        return Ended;
    }

    // What the session's window and the server said, for a failure message.
    QString SessionRecord(const QString& TerminalLog) const {
        return QStringLiteral("\n--- terminal:\n") + QString::fromUtf8(TestSupport::ReadFile(TerminalLog)) +
               QStringLiteral("\n--- sshd:\n") +
               QString::fromUtf8(E2E::ReadFile(Server.LogPath()).right(3000)) +
               QStringLiteral("\n--- log:\n") + LogLines(fmMain).join(QLatin1Char('\n'));
    }

private slots:
    void initTestCase() {
        DROVANA_REQUIRE(TestSupport::InTestNamespace() && ::geteuid() == 0,
                        "needs root inside the test namespace (scripts/run-tests)");
        QVERIFY(E2E::InPrivateMountNamespace());
        for (const char* Program : {"sshd", "sshfs", "sshpass", "xterm", "Xvfb", "fusermount3"})
            DROVANA_REQUIRE(E2E::HaveProgram(Program), QString::fromLatin1(Program) + " is not installed");
        for (const E2E::TStartResult& Started : {Server.Start(), Display.Start()})
            if (!Started.Ok)
                QFAIL(qPrintable("could not start a peer: " + Started.Reason));
        SetTerminalCommand({QStringLiteral("xterm"), QStringLiteral("-e")});
    }
    void cleanupTestCase() {
        SetLogFunction({});
        SetTerminalCommand({});
        if (E2E::IsMountPoint(Folder()))
            UnmountVolume(Folder());
        Display.Stop();
        Server.Stop();
    }
    void init() {
        Log.clear();
        SetLogFunction([this](const QString& Message, bool) { Log << Message; });
    }
    void cleanup() {
        if (E2E::IsMountPoint(Folder()))
            UnmountVolume(Folder());
    }

    void sshfsWithKey() {
        TNetworkShares Shares{Share(stSSHFS, E2E::TSSHServer::KeyUser, QString())};
        QVERIFY2(MountWithSSHFS(Shares, Shares[0]),
                 qPrintable(Log.join('\n') + E2E::ReadFile(Server.LogPath())));
        QCOMPARE(
            E2E::ReadFile(Folder() + Server.HomeOf(E2E::TSSHServer::KeyUser) + QStringLiteral("/hello.txt")),
            QByteArray("drovanakey"));
        // The server's key was recorded at first contact, in the account's own home folder.
        QProcess Lookup;
        Lookup.start(QStringLiteral("ssh-keygen"),
                     {QStringLiteral("-F"), QStringLiteral("[127.0.0.1]:2222"), QStringLiteral("-f"),
                      Server.ClientHome() + QStringLiteral("/.ssh/known_hosts")});
        QVERIFY(Lookup.waitForFinished(10000));
        QCOMPARE(Lookup.exitCode(), 0);

        const QString Report = RefreshMountStates(Shares);
        QVERIFY(Shares[0].IsMounted);
        QCOMPARE(Shares[0].MountPoint, Folder());
        QVERIFY2(Report.contains(QStringLiteral(" -> Server     : 127.0.0.1 (drovanakey@127.0.0.1:/)\n")),
                 qPrintable(Report));
        QVERIFY(Report.contains(QStringLiteral("    Mountpoint : ") + Folder() + QLatin1Char('\n')));
        QVERIFY(Report.contains(QStringLiteral("    Mount Type : SSHFS (sshfs - ")));
        QVERIFY(Report.contains(QStringLiteral("(Login with SSH Keys)\n    In list    : Yes")));

        QCOMPARE(UnmountVolume(Folder()), QString());
        RefreshMountStates(Shares);
        QVERIFY(!Shares[0].IsMounted);
        QVERIFY(!E2E::IsMountPoint(Folder()));
    }

    // Without a user name ssh logs in under this process's account's name, with its key.
    void sshfsWithoutAUserName() {
        TNetworkShares Shares{Share(stSSHFS, QString(), QString())};
        QVERIFY2(MountWithSSHFS(Shares, Shares[0]),
                 qPrintable(Log.join('\n') + E2E::ReadFile(Server.LogPath()).right(2000)));
        QCOMPARE(E2E::ReadFile(Folder() + Server.ClientHome() + QStringLiteral("/hello.txt")),
                 E2E::TSSHServer::LocalAccount().toUtf8());
        const QString Report = RefreshMountStates(Shares);
        QVERIFY2(Shares[0].IsMounted, qPrintable(Report));
        QCOMPARE(Shares[0].MountPoint, Folder());
        QCOMPARE(UnmountVolume(Folder()), QString());
    }

    // A wrong password is told as a login the server refused.
    void sshfsWithPassword_data() {
        QTest::addColumn<QString>("Password");
        QTest::addColumn<bool>("Mounts");
        QTest::addColumn<QString>("Reason");
        QTest::newRow("right password") << E2E::TSSHServer::Password << true << QString();
        QTest::newRow("wrong password") << QStringLiteral("pa ss wrong") << false
                                        << "Error - Login refused: unknown user or invalid password";
    }
    void sshfsWithPassword() {
        QFETCH(QString, Password);
        QFETCH(bool, Mounts);
        QFETCH(QString, Reason);
        TNetworkShares Shares{Share(stSSHFS, E2E::TSSHServer::PasswordUser, Password)};
        QString Told;
        QCOMPARE(MountWithSSHFS(Shares, Shares[0], &Told), Mounts);
        QVERIFY2(Told == Reason, qPrintable(Told + '\n' + Log.join('\n')));
        const QString Report = RefreshMountStates(Shares);
        QCOMPARE(Shares[0].IsMounted, Mounts);
        QVERIFY(!E2E::AnyProcessArgumentContains(QStringLiteral("pa ss")));
        if (!Mounts) {
            QVERIFY(!E2E::IsMountPoint(Folder()));
            QTRY_VERIFY(E2E::ProcessesWithArgument(QStringLiteral("drovanapw@127.0.0.1:/")).isEmpty());
            return;
        }
        QCOMPARE(E2E::ReadFile(Folder() + Server.HomeOf(E2E::TSSHServer::PasswordUser) +
                               QStringLiteral("/hello.txt")),
                 QByteArray("drovanapw"));
        QVERIFY(Report.contains(QStringLiteral("(Login with Password)\n    In list    : Yes")));
        QCOMPARE(UnmountVolume(Folder()), QString());
        QVERIFY(!E2E::IsMountPoint(Folder()));
    }

    // A session in a real terminal window is found and closed; the sshfs connection to the same
    // server with the same account is never taken for it, and stays.
    void sessionInATerminal_data() { LoginRows(); }
    void sessionInATerminal() {
        QFETCH(QString, User);
        QFETCH(QString, Password);
        QFETCH(QString, Account);
        TNetworkShares Shares{Share(stSSHFS, User, Password), Share(stSSH, User, Password)};
        QVERIFY2(MountWithSSHFS(Shares, Shares[0]),
                 qPrintable(Log.join('\n') + E2E::ReadFile(Server.LogPath())));
        QVERIFY(!IsSSHSessionActive(Shares[1]));

        QVERIFY2(OpenSSHTerminal(QStringLiteral("Welcome to your SSH session as ") + User +
                                     QStringLiteral(" on 127.0.0.1."),
                                 Shares[1]),
                 qPrintable(Log.join('\n')));
        // Logged in for real: the server runs a session with a terminal for the account.
        QTRY_VERIFY_WITH_TIMEOUT(
            E2E::AnyProcessArgumentContains(QStringLiteral("sshd: ") + Account + QStringLiteral("@pts/")),
            20000);
        QVERIFY(IsSSHSessionActive(Shares[1]));
        QVERIFY(!E2E::AnyProcessArgumentContains(QStringLiteral("pa ss")));
        const QString Report = RefreshMountStates(Shares);
        QVERIFY(Shares[0].IsMounted);
        QVERIFY(Shares[1].IsMounted);
        QVERIFY2(
            Report.startsWith(QStringLiteral(" -> Server     : 127.0.0.1 (SSH)\n    Port       : 2222\n")),
            qPrintable(Report));

        QVERIFY(CloseSSHSession(Shares[1]));
        QVERIFY(!IsSSHSessionActive(Shares[1]));
        QTRY_VERIFY(
            !E2E::AnyProcessArgumentContains(QStringLiteral("sshd: ") + Account + QStringLiteral("@pts/")));
        QCOMPARE(E2E::ReadFile(Folder() + HomeOf(Account) + QStringLiteral("/hello.txt")), Account.toUtf8());
        QCOMPARE(UnmountVolume(Folder()), QString());
    }

    // The share counts as connected exactly while its ssh runs, whatever the helper's last pass
    // saw and whatever else names the server: the terminal window stays after the session, and the
    // user is told each real change once. The window shows the welcome text, and its shell keeps no
    // password once ssh has ended.
    void sessionStateFollowsTheSession_data() { LoginRows(); }
    void sessionStateFollowsTheSession() {
        QFETCH(QString, User);
        QFETCH(QString, Password);
        QFETCH(QString, Account);
        E2E::THelperDaemon Helper;
        const E2E::TStartResult Started = Helper.Start(QString::fromUtf8(DROVANA_TEST_HELPER_PATH));
        QVERIFY2(Started.Ok, qPrintable(Started.Reason));
        const QString TerminalLog =
            Dir.filePath(QStringLiteral("terminal-") + Account + QStringLiteral(".log"));
        SetTerminalCommand({QStringLiteral("xterm"), QStringLiteral("-l"), QStringLiteral("-lf"), TerminalLog,
                            QStringLiteral("-e")});
        SetNotificationCenter(&Notifications);
        SetStatusAreaProbe([] { return true; });
        SetSheetDialogAnswerer([](QMessageBox& Box) { return Box.buttons().value(0); });
        SetNetworkActiveProbe([] { return true; });
        const auto Restore = qScopeGuard([] {
            // The terminal windows this test opened.
            for (const qint64 Pid : E2E::ProcessesWithArgument(QStringLiteral("-lf")))
                ::kill(pid_t(Pid), SIGKILL);
            DestroyApplicationWindows();
            SetNetworkActiveProbe({});
            SetSheetDialogAnswerer({});
            SetStatusAreaProbe({});
            SetNotificationCenter(nullptr);
            SetTerminalCommand({QStringLiteral("xterm"), QStringLiteral("-e")});
        });
        CreateApplicationWindows();
        fmMain->StatusUpdateTimer->stop();
        fmMain->ShowNotifications = true;
        fmMain->UseSSHStatusPolling = true;
        const QString Name = NameOf(stSSH, User);
        fmMain->Shares = {Share(stSSH, User, Password)};
        fmMain->UpdateHelperChecklist();
        fmMain->UpdateTrayMenu();
        const auto HelperSays = [](const char* Status) {
            return fmMain->SendHelperMessage(QStringLiteral("LISTSTATUS")).contains(QLatin1String(Status));
        };
        // The helper has looked once before the session is opened.
        QTRY_VERIFY_WITH_TIMEOUT(HelperSays("STATUS0=SSHINACTIVE\n"), 20000);
        Notifications.Delivered.clear();

        const QString Established =
            QStringLiteral("SSH Connection Established.|SSH Connection to 127.0.0.1 (user:") + User +
            QStringLiteral(") has been Established.");
        const QString Terminated =
            QStringLiteral("SSH Connection Terminated.|SSH Connection to 127.0.0.1 (user:") + User +
            QStringLiteral(") has been Terminated.");
        ShareItem(fmMain, Name)->trigger();
        QVERIFY(MountRequestsDone(fmMain));
        QVERIFY2(fmMain->Shares[0].IsMounted, qPrintable(LogLines(fmMain).join('\n')));
        // Ticks with the helper's report older than the session, then with one that has seen it.
        Tick();
        QTRY_VERIFY_WITH_TIMEOUT(HelperSays("STATUS0=SSHACTIVE\n"), 20000);
        Tick();
        QVERIFY2(fmMain->Shares[0].IsMounted, qPrintable(SessionRecord(TerminalLog)));
        QCOMPARE(Notifications.Delivered, QStringList{Established});
        QTRY_VERIFY_WITH_TIMEOUT(
            TestSupport::ReadFile(TerminalLog)
                .contains(QByteArray("Welcome to your SSH session as " + User.toUtf8() + " on 127.0.0.1.")),
            20000);

        // "exit" in the session: ssh ends, and its window stays with a shell of its own.
        const QList<qint64> Windows = E2E::ProcessesWithArgument(TerminalLog);
        QCOMPARE(Windows.size(), 1);
        // Logged in for real before the shell is ended: the session ends only with it.
        QVERIFY2(QTest::qWaitFor([&] { return EndShellOnTheServer(Account); }, 20000),
                 qPrintable(SessionRecord(TerminalLog)));

        QTRY_VERIFY_WITH_TIMEOUT(!IsSSHSessionRunning(fmMain->Shares[0]), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(ShellOf(Windows[0]).Pid > 0 &&
                                     !ShellOf(Windows[0]).Arguments.contains(QStringLiteral("drovana-ssh")),
                                 20000);
        const QByteArray Environment =
            TestSupport::ReadFile(QStringLiteral("/proc/%1/environ").arg(ShellOf(Windows[0]).Pid));
        QVERIFY(!Environment.isEmpty());
        QVERIFY(!Environment.startsWith("SSHPASS=") && !Environment.contains(QByteArray("\0SSHPASS=", 9)));
        QCOMPARE(E2E::ProcessesWithArgument(TerminalLog), Windows);
        QTRY_VERIFY_WITH_TIMEOUT(HelperSays("STATUS0=SSHINACTIVE\n"), 20000);
        Tick();
        QVERIFY(!fmMain->Shares[0].IsMounted);
        Tick();
        QCOMPARE(Notifications.Delivered, QStringList({Established, Terminated}));
        QCOMPARE(ShareItems(fmMain), QStringList{Name});

        // Opened again and closed from the menu: nothing says it came back.
        Notifications.Delivered.clear();
        ShareItem(fmMain, Name)->trigger();
        QVERIFY(MountRequestsDone(fmMain));
        QVERIFY(fmMain->Shares[0].IsMounted);
        QTRY_VERIFY_WITH_TIMEOUT(HelperSays("STATUS0=SSHACTIVE\n"), 20000);
        SubItem(ShareItem(fmMain, Name), QStringLiteral("Close SSH Session"))->trigger();
        QVERIFY(MountRequestsDone(fmMain));
        QVERIFY(!fmMain->Shares[0].IsMounted);
        QTRY_VERIFY_WITH_TIMEOUT(HelperSays("STATUS0=SSHINACTIVE\n"), 20000);
        Tick();
        Tick();
        QVERIFY(!fmMain->Shares[0].IsMounted);
        QCOMPARE(Notifications.Delivered, QStringList{Established});
        QCOMPARE(ShareItems(fmMain), QStringList{Name});
        QCOMPARE(E2E::ProcessesWithArgument(TerminalLog).size(), 2);
    }

    // From the status-bar menu with a wrong password: the user is told that the login was refused,
    // as a failure, and the share is not mounted.
    void refusedLoginFromTheMenu() {
        TFakeHelper Helper;
        const auto Application = OpenApplication();
        fmMain->Shares = {Share(stSSHFS, E2E::TSSHServer::PasswordUser, QStringLiteral("pa ss wrong"))};
        fmMain->UpdateTrayMenu();
        const QString Name = NameOf(stSSHFS, E2E::TSSHServer::PasswordUser);
        // Whether the share showed as mounted while its attempt ran.
        bool MarkedMeanwhile = false;
        TestSupport::Every10ms(fmMain, [&MarkedMeanwhile] {
            MarkedMeanwhile = MarkedMeanwhile || (fmMain->MountInProgress() && fmMain->Shares[0].IsMounted);
            return false;
        });
        ShareItem(fmMain, Name)->trigger();
        QVERIFY(MountRequestsDone(fmMain));
        // The volume events that came during the attempt are handled after it.
        QTRY_VERIFY(fmMain->HeldVolumeEvents.isEmpty());
        QTest::qWait(100);
        const QString Seen =
            Notifications.Delivered.join('\n') + QStringLiteral("\n---\n") + LogLines(fmMain).join('\n');
        QVERIFY2(!fmMain->Shares[0].IsMounted, qPrintable(Seen));
        QVERIFY2(!MarkedMeanwhile, qPrintable(Seen));
        // A volume that came and went during the refused attempt was never the user's to hear of.
        QVERIFY2(Notifications.Delivered.filter(QStringLiteral(" Event|")).isEmpty(), qPrintable(Seen));
        QVERIFY2(
            Notifications.Delivered.contains(QStringLiteral("Mounting failed|Mounting \"") + Name +
                                             QStringLiteral("\" seems to have failed. Error - Login "
                                                            "refused: unknown user or invalid password")),
            qPrintable(Seen));
        QVERIFY2(Notifications.Delivered.filter(QStringLiteral("Successful mount")).isEmpty(),
                 qPrintable(Seen));
        QVERIFY(E2E::ReadFile(Server.LogPath()).contains("Failed password for drovanapw"));
    }

    // From the status-bar menu: the SSHFS share is mounted and unmounted, the SSH share's
    // session opened and closed.
    void fromTheMenu() {
        TFakeHelper Helper;
        const auto Application = OpenApplication();
        fmMain->RevealInFileManager = [](const QString&, bool) {};
        const QString User = E2E::TSSHServer::KeyUser;
        fmMain->Shares = {Share(stSSHFS, User, QString()), Share(stSSH, User, QString())};
        fmMain->UpdateTrayMenu();

        ShareItem(fmMain, QStringLiteral("SSHFS drovanakey"))->trigger();
        QVERIFY(MountRequestsDone(fmMain));
        QVERIFY2(fmMain->Shares[0].IsMounted, qPrintable(LogLines(fmMain).join('\n')));
        QCOMPARE(fmMain->Shares[0].MountPoint, Folder());
        QVERIFY(SubItems(ShareItem(fmMain, QStringLiteral("SSHFS drovanakey"))).contains("Unmount Share"));

        ShareItem(fmMain, QStringLiteral("SSH drovanakey"))->trigger();
        QVERIFY(MountRequestsDone(fmMain));
        const QString Seen =
            Notifications.Delivered.join('\n') + QStringLiteral("\n---\n") + LogLines(fmMain).join('\n');
        QVERIFY2(fmMain->Shares[1].IsMounted, qPrintable(Seen));
        QVERIFY2(Notifications.Delivered.contains("SSH Connection Established.|SSH Connection to 127.0.0.1 "
                                                  "(user:drovanakey) has been Established."),
                 qPrintable(Seen));
        SubItem(ShareItem(fmMain, QStringLiteral("SSH drovanakey")), QStringLiteral("Close SSH Session"))
            ->trigger();
        QVERIFY(MountRequestsDone(fmMain));
        QVERIFY(!fmMain->Shares[1].IsMounted);
        QVERIFY(fmMain->Shares[0].IsMounted);

        SubItem(ShareItem(fmMain, QStringLiteral("SSHFS drovanakey")), QStringLiteral("Unmount Share"))
            ->trigger();
        QVERIFY(MountRequestsDone(fmMain));
        QVERIFY(!fmMain->Shares[0].IsMounted);
        QVERIFY(!E2E::IsMountPoint(Folder()));
        QVERIFY(!Notifications.Delivered.join('\n').contains(QStringLiteral("failed")));
    }
};

QTEST_MAIN(TestSSHRoutesEndToEnd)
#include "test_sshroutes_e2e.moc"
