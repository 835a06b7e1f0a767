// The installer, run by the application's own client through a stand-in pkexec, into a
// temporary root; a stand-in systemctl notes what it is asked.

#include "helperclient.h"
#include "messageport.h"
#include "processrunner.h"
#include "testsupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <csignal>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const QString Label = QStringLiteral("com.quillbrook.DrovanaHelper");
const QString HelperProgram = QStringLiteral(DROVANA_TEST_HELPER_PATH);
const QString InstallerProgram = QStringLiteral(DROVANA_TEST_INSTALLER_PATH);

QByteArray ReadAll(const QString& Path) {
    QFile File(Path);
    return File.open(QIODevice::ReadOnly) ? File.readAll() : QByteArray("<missing>");
}

void WriteScript(const QString& Path, const QByteArray& Text) {
    QFile File(Path);
    QVERIFY(File.open(QIODevice::WriteOnly | QIODevice::Truncate));
    File.write(Text);
    File.close();
    QVERIFY(File.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
}

// Waits for a process that the installer detached; the test is its subreaper, so it ends here.
int WaitForExit(pid_t Pid, int TimeoutMs) {
    QElapsedTimer Clock;
    Clock.start();
    while (Clock.elapsed() < TimeoutMs) {
        int Status = 0;
        const pid_t Done = ::waitpid(Pid, &Status, WNOHANG);
        if (Done == Pid)
            return WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
        QThread::msleep(20);
    }
    return -1;
}

} // namespace

class TestHelperInstaller : public QObject {
    Q_OBJECT

    QTemporaryDir FDir;
    QString FRoot;
    QStringList FLog;
    THelperClient FClient;

    QString InRoot(const QString& Path) const { return FRoot + Path; }

    void NewRoot(const QString& Name) {
        FRoot = FDir.filePath(Name);
        QVERIFY(QDir().mkpath(FRoot));
        qputenv("DROVANA_TEST_ROOT", FRoot.toUtf8());
        qputenv("DROVANA_MESSAGE_PORT_DIR", InRoot(QStringLiteral("/run")).toUtf8());
    }

    QStringList SystemctlCalls() {
        if (!QFile::exists(FDir.filePath(QStringLiteral("systemctl.log"))))
            return {};
        return QString::fromUtf8(ReadAll(FDir.filePath(QStringLiteral("systemctl.log"))))
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    TProcessResult RunInstaller(const QString& Client, const QString& Helper, bool ThroughPkexec = true) {
        TProcessRequest Request;
        Request.Program = InstallerProgram;
        Request.Arguments = {QStringLiteral("--client"), Client, QStringLiteral("--helper"), Helper,
                             QStringLiteral("--root"),   FRoot};
        if (ThroughPkexec)
            Request.Environment.insert(QStringLiteral("PKEXEC_UID"), QString::number(::getuid()));
        else
            Request.UnsetEnvironment << QStringLiteral("PKEXEC_UID");
        return RunProcess(Request);
    }

    // A copy of Program whose property list Section says Plist instead.
    QString Altered(const QString& Program, const char* Section, const QByteArray& Plist) {
        static int Count = 0;
        const QString PlistFile = FDir.filePath(QStringLiteral("plist-%1.xml").arg(++Count));
        const QString Result = FDir.filePath(QStringLiteral("altered-%1").arg(Count));
        QFile File(PlistFile);
        File.open(QIODevice::WriteOnly);
        File.write(Plist);
        File.close();
        const QString S = QLatin1String(Section);
        const TProcessResult R =
            RunProcess(QStringLiteral("objcopy"),
                       {QStringLiteral("--remove-section"), S, QStringLiteral("--add-section"),
                        S + QLatin1Char('=') + PlistFile, Program, Result});
        return R.Succeeded() ? Result : QString();
    }

private slots:
    void initTestCase() {
        DROVANA_REQUIRE(::geteuid() == 0, QStringLiteral("the installer runs as root"));
        DROVANA_REQUIRE(!TestSupport::FindProgram(QStringLiteral("objcopy")).isEmpty(),
                        QStringLiteral("objcopy is missing"));
        QVERIFY(FDir.isValid());
        // Helpers that the installer detaches become children of this test, which then collects them.
        QCOMPARE(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        const QString Bin = FDir.filePath(QStringLiteral("bin"));
        QVERIFY(QDir().mkpath(Bin));
        const QByteArray Logs = FDir.path().toUtf8();
        // pkexec runs the installer as the user who asked it, told by PKEXEC_UID.
        WriteScript(Bin + QStringLiteral("/pkexec"),
                    "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + Logs +
                        "/pkexec.log'\n"
                        "PKEXEC_UID=$(id -u) exec \"$@\" --root \"$DROVANA_TEST_ROOT\"\n");
        // systemctl notes what it is asked; "restart" activates the socket that the installer's
        // units describe, as the service manager would.
        const QByteArray Activator = QFile::encodeName(qEnvironmentVariable("DROVANA_SOURCE_DIR") +
                                                       "/tests/helper/socketactivator.py");
        QVERIFY(QFile::exists(QString::fromUtf8(Activator)));
        WriteScript(Bin + QStringLiteral("/systemctl"),
                    "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + Logs +
                        "/systemctl.log'\n"
                        "[ \"$1\" = restart ] || exit 0\n"
                        "/usr/bin/python3 '" +
                        Activator + "' \"$DROVANA_TEST_ROOT\" " + Label.toUtf8() +
                        " </dev/null >/dev/null 2>>'" + Logs +
                        "/activator.err' &\n"
                        "for i in $(seq 200); do [ -s \"$DROVANA_TEST_ROOT/activator.ready\" ] && exit 0; "
                        "sleep 0.05; done\nexit 1\n");
        qputenv("PATH", Bin.toUtf8() + ":" + qgetenv("PATH"));
        FClient.HelperExecutable = HelperProgram;
        FClient.InstallerExecutable = InstallerProgram;
        FClient.SetLog([this](const QString& M, bool) { FLog << M; });
    }

    int PkexecCalls() { return int(ReadAll(FDir.filePath(QStringLiteral("pkexec.log"))).count('\n')); }

    // What the socket activation of a test root noted: "started PID" and "ended PID STATUS".
    QStringList Activations() {
        const QString Notes = InRoot(QStringLiteral("/activations"));
        if (!QFile::exists(Notes))
            return {};
        return QString::fromUtf8(ReadAll(Notes)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // The helper that the installer started directly, and the socket activation with the helper
    // it started, are stopped after each test (as the service manager stops its units).
    void cleanup() {
        if (FRoot.isEmpty())
            return;
        for (const QString& PidFile :
             {QStringLiteral("/run/com.quillbrook.DrovanaHelper.pid"), QStringLiteral("/activator.ready")}) {
            const pid_t Pid = pid_t(ReadAll(InRoot(PidFile)).trimmed().toInt());
            if (Pid <= 0 || !QFile::exists(QStringLiteral("/proc/%1").arg(Pid)))
                continue;
            ::kill(Pid, SIGTERM);
            if (WaitForExit(Pid, 5000) < 0) {
                ::kill(Pid, SIGKILL);
                WaitForExit(Pid, 5000);
            }
        }
        // The helper of the activation, once it ended, is collected here too.
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        FRoot.clear();
    }

    void init() {
        FLog.clear();
        QFile::remove(FDir.filePath(QStringLiteral("systemctl.log")));
    }

    void installsAndStartsTheHelperWithoutSystemd() {
        NewRoot(QStringLiteral("plain"));
        // Nothing answers: the client waits, installs, and then reaches the new helper.
        QVERIFY(FClient.ConnectHelperTool());
        QCOMPARE(FLog.mid(FLog.size() - 2), QStringList({QStringLiteral(" -> Helper Tool is not Responding"),
                                                         QStringLiteral("Helper Tool installed")}));
        QCOMPARE(FClient.GetHelperVersion(), QStringLiteral("v.1.0"));

        const QString Installed = InRoot(QStringLiteral("/usr/local/libexec/com.quillbrook.DrovanaHelper"));
        QCOMPARE(ReadAll(Installed), ReadAll(HelperProgram));
        QCOMPARE(QFileInfo(Installed).permissions() & 0x0777, QFileDevice::Permissions(0x0755));
        QCOMPARE(ReadAll(InRoot(QStringLiteral("/etc/com.quillbrook.DrovanaHelper/authorized-client"))),
                 "# The program that com.quillbrook.DrovanaHelper answers, and the user who runs "
                 "it.\nExecutable=" +
                     QFile::encodeName(FClient.ClientExecutable) +
                     "\nUser=" + QByteArray::number(::getuid()) + "\n");
        QVERIFY(ReadAll(InRoot(QStringLiteral("/etc/systemd/system/com.quillbrook.DrovanaHelper.socket")))
                    .contains("ListenSequentialPacket=/run/com.quillbrook.DrovanaHelper.sock\n"));
        QVERIFY(ReadAll(InRoot(QStringLiteral("/etc/systemd/system/com.quillbrook.DrovanaHelper.service")))
                    .contains("ExecStart=/usr/local/libexec/com.quillbrook.DrovanaHelper\n"));
        QVERIFY(QFile::exists(InRoot(QStringLiteral("/var/log/Drovana.stdout"))));
        QVERIFY(QFile::exists(InRoot(QStringLiteral("/var/log/Drovana.stderr"))));
        QVERIFY(SystemctlCalls().isEmpty());
        const pid_t First =
            pid_t(ReadAll(InRoot(QStringLiteral("/run/com.quillbrook.DrovanaHelper.pid"))).trimmed().toInt());
        QVERIFY(First > 0);
        QCOMPARE(QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(First)), Installed);

        // Installing again replaces the running helper.
        QVERIFY(FClient.InstallHelperTool());
        QCOMPARE(WaitForExit(First, 5000), 0);
        const pid_t Second =
            pid_t(ReadAll(InRoot(QStringLiteral("/run/com.quillbrook.DrovanaHelper.pid"))).trimmed().toInt());
        QVERIFY(Second > 0 && Second != First);
        // Nothing would start a directly started helper again, so QUITHELPER does not end it.
        QCOMPARE(FClient.SendHelperMessage(QStringLiteral("QUITHELPER")),
                 QStringLiteral("Quiting Helper Tool"));
        QCOMPARE(WaitForExit(Second, 2500), -1);
        QCOMPARE(FClient.GetHelperVersion(), QStringLiteral("v.1.0"));
        QVERIFY(ReadAll(FDir.filePath(QStringLiteral("pkexec.log")))
                    .startsWith(QByteArray(InstallerProgram.toUtf8() + " --client " +
                                           QFile::encodeName(FClient.ClientExecutable) + " --helper " +
                                           HelperProgram.toUtf8() + "\n")));
    }

    void enablesTheUnitsUnderSystemd() {
        NewRoot(QStringLiteral("systemd"));
        QVERIFY(QDir().mkpath(InRoot(QStringLiteral("/run/systemd/system"))));
        QVERIFY(FClient.InstallHelperTool());
        QCOMPARE(
            SystemctlCalls(),
            QStringList(
                {QStringLiteral("daemon-reload"),
                 QStringLiteral(
                     "enable com.quillbrook.DrovanaHelper.socket com.quillbrook.DrovanaHelper.service"),
                 QStringLiteral(
                     "restart com.quillbrook.DrovanaHelper.socket com.quillbrook.DrovanaHelper.service")}));
        QVERIFY(!QFile::exists(InRoot(QStringLiteral("/run/com.quillbrook.DrovanaHelper.pid"))));
        // The socket is the client's user's alone; the first request starts the helper.
        const QFileInfo Socket(InRoot(QStringLiteral("/run/com.quillbrook.DrovanaHelper.sock")));
        QCOMPARE(Socket.ownerId(), ::getuid());
        QCOMPARE(Socket.permissions() & 0x0777, QFileDevice::Permissions(0x0600));
        QVERIFY(Activations().isEmpty());
        QCOMPARE(FClient.GetHelperVersion(), QStringLiteral("v.1.0"));
        QCOMPARE(Activations().size(), 1);
    }

    // Start the application, quit it, start it again: the helper is installed once, and the
    // second start finds it at once, with or without a service manager to start it again.
    void startQuitStartInstallsOnce_data() {
        QTest::addColumn<bool>("systemd");
        QTest::newRow("started directly") << false;
        QTest::newRow("socket activation") << true;
    }
    void startQuitStartInstallsOnce() {
        QFETCH(bool, systemd);
        NewRoot(systemd ? QStringLiteral("again-systemd") : QStringLiteral("again-direct"));
        if (systemd)
            QVERIFY(QDir().mkpath(InRoot(QStringLiteral("/run/systemd/system"))));
        const int Asked = PkexecCalls();

        QVERIFY(FClient.ConnectHelperTool());
        QCOMPARE(PkexecCalls(), Asked + 1);
        FClient.SendHelperMessage(QStringLiteral("CLEARLIST"));
        QCOMPARE(FClient.SendHelperMessage(QStringLiteral("NEWLIST\nCOUNT=1\nURL0=127.0.0.1\nSSHUSERNAME0=\n"
                                                          "SSHPASSWORD0=FALSE\n")),
                 QStringLiteral("LIST UPDATED: Counted 1 entries"));
        QCOMPARE(FClient.SendHelperMessage(QStringLiteral("QUITHELPER")),
                 QStringLiteral("Quiting Helper Tool"));
        if (systemd) {
            // The helper ends at the end of its cycle; its socket stays with the service manager.
            QTRY_VERIFY_WITH_TIMEOUT(Activations().size() == 2, 5000);
            QVERIFY2(Activations().last().endsWith(QLatin1String(" 0")), qPrintable(Activations().last()));
        }

        FLog.clear();
        QVERIFY(FClient.ConnectHelperTool());
        QCOMPARE(PkexecCalls(), Asked + 1);
        QVERIFY2(FLog.isEmpty(), qPrintable(FLog.join(QLatin1Char('\n'))));
        // Either way the helper starts over with an empty list.
        QCOMPARE(FClient.SendHelperMessage(QStringLiteral("LISTSTATUS")), QStringLiteral("EMPTY LIST"));
        if (systemd)
            QVERIFY(Activations().size() == 3 && Activations().last().startsWith(QLatin1String("started")));
    }

    void unitsPassSystemdVerification() {
        const QString Analyze = TestSupport::FindProgram(QStringLiteral("systemd-analyze"));
        DROVANA_REQUIRE(!Analyze.isEmpty(), QStringLiteral("systemd-analyze is missing"));
        NewRoot(QStringLiteral("verify"));
        QVERIFY(QDir().mkpath(InRoot(QStringLiteral("/run/systemd/system"))));
        QVERIFY(FClient.InstallHelperTool());
        // The system's own units (sockets.target and the rest) are looked up inside the root.
        QVERIFY(QDir().mkpath(InRoot(QStringLiteral("/usr/lib/systemd"))));
        QVERIFY(QFile::link(QStringLiteral("/usr/lib/systemd/system"),
                            InRoot(QStringLiteral("/usr/lib/systemd/system"))));
        const TProcessResult R =
            RunProcess(Analyze, {QStringLiteral("verify"), QStringLiteral("--root=") + FRoot,
                                 QStringLiteral("/etc/systemd/system/com.quillbrook.DrovanaHelper.socket"),
                                 QStringLiteral("/etc/systemd/system/com.quillbrook.DrovanaHelper.service")});
        QStringList Complaints;
        for (const QString& Line :
             QString::fromUtf8(R.Output + R.ErrorOutput).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            if (!Line.startsWith(QLatin1String("Failed to resolve symlink")))
                Complaints << Line;
        QVERIFY2(R.Succeeded() && Complaints.isEmpty(), qPrintable(Complaints.join(QLatin1Char('\n'))));
    }

    void refusals_data() {
        QTest::addColumn<QString>("client");
        QTest::addColumn<QString>("helper");
        QTest::addColumn<bool>("throughPkexec");
        QTest::addColumn<QString>("complaint");
        const QString Self = FClient.ClientExecutable;
        const QByteArray Head = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>";
        const QByteArray Job =
            "<key>ProgramArguments</key><array><string>x</string></array><key>RunAtLoad</key><true/>"
            "<key>StandardOutPath</key><string>/var/log/o</string>"
            "<key>StandardErrorPath</key><string>/var/log/e</string>";
        QTest::newRow("client without a list") << QStringLiteral("/usr/bin/true") << HelperProgram << true
                                               << QStringLiteral("carries no Info property list");
        QTest::newRow("another application")
            << Altered(Self, "__info_plist",
                       Head +
                           "<key>CFBundleIdentifier</key><string>com.Example.Other</string>"
                           "<key>SMPrivilegedExecutables</key><dict><key>com.quillbrook.DrovanaHelper</key>"
                           "<string>identifier "
                           "&quot;com.quillbrook.DrovanaHelper&quot;</string></dict></dict></plist>")
            << HelperProgram << true << QStringLiteral("is not an authorised client");
        QTest::newRow("application naming another helper")
            << Altered(Self, "__info_plist",
                       Head +
                           "<key>CFBundleIdentifier</key><string>com.Quillbrook.Drovana</string>"
                           "<key>SMPrivilegedExecutables</key><dict><key>com.quillbrook.DrovanaHelper</key>"
                           "<string>identifier &quot;com.example.Other&quot;</string></dict></dict></plist>")
            << HelperProgram << true << QStringLiteral("as its privileged helper");
        QTest::newRow("helper under another label")
            << Self
            << Altered(
                   HelperProgram, "__launchd_plist",
                   Head +
                       "<key>Label</key><string>com.quillbrook.Other</string><key>MachServices</key><dict>"
                       "<key>com.quillbrook.Other</key><true/></dict>" +
                       Job + "</dict></plist>")
            << true << QStringLiteral("must both be");
        QTest::newRow("helper with a second port")
            << Self
            << Altered(
                   HelperProgram, "__launchd_plist",
                   Head +
                       "<key>Label</key><string>com.quillbrook.DrovanaHelper</string><key>MachServices</key>"
                       "<dict><key>com.quillbrook.DrovanaHelper</key><true/><key>other</key><true/></dict>" +
                       Job + "</dict></plist>")
            << true << QStringLiteral("exactly one message port");
        QTest::newRow("helper with relative log")
            << Self
            << Altered(
                   HelperProgram, "__launchd_plist",
                   Head +
                       "<key>Label</key><string>com.quillbrook.DrovanaHelper</string><key>MachServices</key>"
                       "<dict><key>com.quillbrook.DrovanaHelper</key><true/></dict>"
                       "<key>StandardOutPath</key><string>log</string>"
                       "<key>StandardErrorPath</key><string>/var/log/e</string></dict></plist>")
            << true << QStringLiteral("absolute paths");
        QTest::newRow("no helper") << Self << FDir.filePath(QStringLiteral("missing")) << true
                                   << QStringLiteral("There is no helper");
        QTest::newRow("not through pkexec")
            << Self << HelperProgram << false << QStringLiteral("through pkexec");
    }

    void refusals() {
        QFETCH(QString, client);
        QFETCH(QString, helper);
        QFETCH(bool, throughPkexec);
        QFETCH(QString, complaint);
        QVERIFY(!client.isEmpty() && !helper.isEmpty());
        NewRoot(QStringLiteral("refused-") +
                QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-')));
        const TProcessResult R = RunInstaller(client, helper, throughPkexec);
        QCOMPARE(R.ExitStatus, 1);
        QVERIFY2(QString::fromUtf8(R.ErrorOutput).contains(complaint), R.ErrorOutput.constData());
        // Nothing was put in place.
        QCOMPARE(QDir(FRoot).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
    }
};

QTEST_GUILESS_MAIN(TestHelperInstaller)
#include "test_helperinstaller.moc"
