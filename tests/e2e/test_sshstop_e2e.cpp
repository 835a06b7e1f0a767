// An SSH server that stops answering (sshd and its sessions stopped with SIGSTOP): file access on
// an SSHFS mount of it fails instead of hanging, and quitting during a mount of it ends the
// application and its tools at once.
#include "driversupport.h"
#include "e2esupport.h"
#include "mounttools.h"
#include "mounttools_mountstate.h"
#include "mounttools_routes.h"
#include "servicelog.h"
#include "sshsupport.h"
#include "testsupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cerrno>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

class TestSSHStopEndToEnd : public QObject {
    Q_OBJECT

    E2E::TSSHServer Server;
    QTemporaryDir Dir;

    QString Folder() const { return Dir.filePath(QStringLiteral("mounts/Root (127.0.0.1)")); }

private slots:
    void initTestCase() {
        DROVANA_REQUIRE(TestSupport::InTestNamespace() && ::geteuid() == 0,
                        "needs root inside the test namespace (scripts/run-tests)");
        QVERIFY(E2E::InPrivateMountNamespace());
        for (const char* Program : {"sshd", "sshfs", "fusermount3"})
            DROVANA_REQUIRE(E2E::HaveProgram(Program), QString::fromLatin1(Program) + " is not installed");
        const E2E::TStartResult Started = Server.Start();
        if (!Started.Ok)
            QFAIL(qPrintable("could not start sshd: " + Started.Reason));
    }
    void cleanupTestCase() {
        SetLogFunction({});
        Server.Resume();
        if (E2E::IsMountPoint(Folder()))
            ForceUnmountVolume(Folder());
        Server.Stop();
    }

    // The keep-alive gives a server that stopped answering up: the access fails with an error
    // within about a minute, where it used to wait for good.
    void fileAccessFailsOnceTheServerStopsAnswering() {
        TNetworkShare Share;
        InitShare(Share);
        Share.ShareType = stSSHFS;
        Share.MenuName = QStringLiteral("Files");
        Share.isEnabledInMenu = true;
        Share.URL = QStringLiteral("127.0.0.1");
        Share.Port = E2E::TSSHServer::Port;
        Share.Username = E2E::TSSHServer::KeyUser;
        Share.UseVolumes = false;
        Share.CustomMountPath = Dir.filePath(QStringLiteral("mounts")) + QLatin1Char('/');
        QStringList Log;
        SetLogFunction([&Log](const QString& Message, bool) { Log << Message; });
        TNetworkShares Shares{Share};
        QVERIFY2(MountWithSSHFS(Shares, Shares[0]),
                 qPrintable(Log.join('\n') + E2E::ReadFile(Server.LogPath())));
        SetLogFunction({});
        const QString File =
            Folder() + Server.HomeOf(E2E::TSSHServer::KeyUser) + QStringLiteral("/hello.txt");
        QCOMPARE(E2E::ReadFile(File), QByteArray("drovanakey"));

        Server.Pause();
        struct TOutcome {
            std::atomic<bool> Done{false};
            std::atomic<int> Error{0};
            std::atomic<qint64> AfterMs{0};
        };
        auto Outcome = std::make_shared<TOutcome>();
        // Read afresh from the server: a name the mount has not looked at yet.
        const QString Fresh =
            Folder() + Server.HomeOf(E2E::TSSHServer::KeyUser) + QStringLiteral("/not-seen-yet");
        std::thread([Fresh, Outcome] {
            QElapsedTimer Clock;
            Clock.start();
            struct stat Info;
            const int Result = ::stat(QFile::encodeName(Fresh).constData(), &Info);
            Outcome->Error = Result == 0 ? 0 : errno;
            Outcome->AfterMs = Clock.elapsed();
            Outcome->Done = true;
        }).detach();
        QTRY_VERIFY_WITH_TIMEOUT(Outcome->Done.load(), 120000);
        qInfo("file access ended after %lld ms with error %d", qint64(Outcome->AfterMs), int(Outcome->Error));
        // Any error but "no such file", which only a server that answered could give.
        QVERIFY2(Outcome->Error != 0 && Outcome->Error != ENOENT,
                 qPrintable(QString::number(Outcome->Error)));
        QVERIFY2(Outcome->AfterMs < 90000, qPrintable(QString::number(Outcome->AfterMs.load())));
        Server.Resume();
        ForceUnmountVolume(Folder());
        QTRY_VERIFY(!E2E::IsMountPoint(Folder()));
    }

    // Quitting while sshfs waits for the stopped server: the application ends at once with status
    // 0, sshfs and everything it started end with it, and the open preferences window's changes
    // are saved.
    void quitWhileAMountWaits() {
        DriverTest::THome Home;
        const QString QuitFile = Dir.filePath(QStringLiteral("quit-now"));
        Server.Pause();
        DriverTest::TRun Run;
        QVERIFY(
            Run.Start(Home.Environment(), {QStringLiteral("mountquit"), QuitFile, QStringLiteral("127.0.0.1"),
                                           QString::number(E2E::TSSHServer::Port), E2E::TSSHServer::KeyUser,
                                           Dir.filePath(QStringLiteral("quit-mounts")) + QLatin1Char('/')}));
        QVERIFY2(Run.WaitFor(QStringLiteral("mounting"), 60000).has_value(), qPrintable(Run.Output));
        // The tool and what it started, each in its process group.
        const QString Target = E2E::TSSHServer::KeyUser + QStringLiteral("@127.0.0.1:/");
        QList<qint64> Groups;
        QTRY_VERIFY(!E2E::ProcessesWithArgument(Target).isEmpty());
        for (const qint64 Pid : E2E::ProcessesWithArgument(Target)) {
            const pid_t Group = ::getpgid(pid_t(Pid));
            QVERIFY(Group > 0);
            QVERIFY(Group != pid_t(Run.Group));
            Groups << Group;
        }

        QElapsedTimer Clock;
        Clock.start();
        E2E::WriteFile(QuitFile, "now");
        QVERIFY(Run.Finish(10000));
        const qint64 EndedAfterMs = Clock.elapsed();
        qInfo("the application ended %lld ms after the quit", EndedAfterMs);
        QCOMPARE(Run.Process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(Run.Process.exitCode(), 0);
        QVERIFY2(EndedAfterMs < 2000, qPrintable(QString::number(EndedAfterMs)));
        for (const qint64 Group : std::as_const(Groups))
            QVERIFY2(!E2E::ProcessGroupRuns(Group), qPrintable(QString::number(Group)));
        QVERIFY(E2E::ProcessesWithArgument(Target).isEmpty());
        QVERIFY(!E2E::IsMountPoint(Dir.filePath(QStringLiteral("quit-mounts/Root (127.0.0.1)"))));
        QVERIFY2(E2E::ReadFile(Home.PreferencesFile()).contains("SSHStatusFrequency=17"),
                 qPrintable(Run.Output + Run.Errors));
        Server.Resume();
    }
};

QTEST_MAIN(TestSSHStopEndToEnd)
#include "test_sshstop_e2e.moc"
